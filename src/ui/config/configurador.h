#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QPushButton;
class QThreadPool;
class QStatusBar;

namespace zumbex::store {
class DataStore;
}
namespace zumbex::accounts {
class AccountModel;
}

namespace zumbex::ui {

class AccountEditor;
class AccountVerification;
class AlertManager;
class GridsPanel;
class ImportGroup;
class PreferencesPage;
class SoundPlayer;

// The configuration window: the account editor in the upper band, the
// preferences, the block-list, birthday and event grids and the test alert
// below, the status bar at the bottom. Fixed 1008 × 650, centred. It is
// filled on its first showing (FormActivate) and stores on closing
// (FormClose): pending account changes are dropped, birthday and event
// changes written, the preferences written.
class TConfigurador : public QDialog
{
    Q_OBJECT

public:
    explicit TConfigurador(store::DataStore &store, QWidget *parent = nullptr);
    ~TConfigurador() override;

    // Restyles the whole program by a style of the style list (index and
    // name); called at once when the user picks a style. The default applies
    // the program's visual style of that name.
    using ProgramStyleFunction = std::function<void(int index, const QString &name)>;
    void setProgramStyleFunction(ProgramStyleFunction apply) { m_applyStyle = std::move(apply); }

    int language() const { return m_idioma; }
    AccountEditor *accountEditor() const { return m_editor; }
    AccountVerification *verification() const { return m_verification; }
    PreferencesPage *preferencesPage() const { return m_preferences; }
    GridsPanel *grids() const { return m_grids; }
    QStatusBar *statusBar() const { return m_status; }
    AlertManager *testAlertManager() const { return m_aviso.get(); }
    // Waits for the keyring and data-file work on sign-ins (removals) to end.
    void waitForTokenWork();

    // Handlers; the design's names where they differ follow each.
    void FormActivate();
    void FormClose();
    void GUARDA_DATOS();
    void Cambia_Idioma();
    void languageChosen(); // IdiomaChange
    void globalStyleChosen(int index, const QString &name); // Estilo_GlobalChange
    void soundChosen(); // sonidoChange
    void previewSound(const QString &sound); // SpeedButton4Click
    void showTestAlert(); // SpeedButton5Click

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    // Escape and the close button: an account with unsaved changes asks first.
    void reject() override;

private:
    void useSignInTokens();
    void showMessage(int icon, const QString &text);

    store::DataStore &m_store;
    ProgramStyleFunction m_applyStyle;
    AccountEditor *m_editor = nullptr;
    AccountVerification *m_verification = nullptr;
    PreferencesPage *m_preferences = nullptr;
    GridsPanel *m_grids = nullptr;
    ImportGroup *m_import = nullptr;
    int m_importPage = -1;
    QStatusBar *m_status = nullptr;
    std::unique_ptr<accounts::AccountModel> m_accounts;
    std::unique_ptr<AlertManager> m_aviso;
    SoundPlayer *m_sound = nullptr;
    QThreadPool *m_tokenWork = nullptr;
    int m_idioma = 0;
    bool m_filled = false;
    bool m_closed = false;
};

} // namespace zumbex::ui
