#pragma once

#include "core/auth/tokenstore.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QCheckBox;

class QComboBox;
class QGridLayout;
class QLabel;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zumbex::accounts {
class AccountModel;
}

namespace zumbex::ui {

class SignInBox;
class WatchedFoldersBox;
class YesNoCheckBox;

// The account band of the configuration window (Panel2): the selector, the
// fields of the current CUENTAS row, the presets, the credentials copy, the
// show-password buttons and the alert style. Edits go into the model's
// current row and stay pending there; choosing another account writes them.
class AccountEditor : public QWidget
{
    Q_OBJECT

public:
    enum class UnsavedChoice { VerifyAndSave, Discard, Stay };
    // Asked when the user leaves an account with unsaved changes; the default
    // asks in a message box in the editor's language.
    using UnsavedQuestion = std::function<UnsavedChoice(QWidget *owner, const QString &account)>;
    // Asked before an account is deleted; true deletes.
    using DeleteQuestion = std::function<bool(QWidget *owner, const QString &account)>;
    // Runs the account check and, when it stores the row, `then`.
    using VerifyFunction = std::function<void(std::function<void()> then)>;

    explicit AccountEditor(QWidget *parent = nullptr);

    void setUnsavedQuestion(UnsavedQuestion ask) { m_askUnsaved = std::move(ask); }
    void setDeleteQuestion(DeleteQuestion ask) { m_askDelete = std::move(ask); }
    void setVerifyFunction(VerifyFunction verify) { m_verify = std::move(verify); }
    // The language of the questions and the name entry's placeholder.
    void setLanguage(int idioma);

    // Whether the current account holds changes the user made and did not store.
    bool hasUnsavedChanges() const;
    // Before leaving the current account: without unsaved changes `then` runs
    // at once; otherwise the user chooses to verify and save (then runs after
    // a successful check), to discard the changes (then runs) or to stay.
    // Returns whether `then` ran at once.
    bool settleUnsaved(const std::function<void()> &then);

    // Shows the first account, browsing.
    void setModel(accounts::AccountModel *model);
    accounts::AccountModel *model() const { return m_model; }
    // The account's choice between its password and the provider's sign-in.
    SignInBox *signInBox() const { return m_signInBox; }
    int currentRow() const { return m_row; }
    bool isAdding() const { return m_adding; }

    // The shown text of the style list.
    QString styleText() const;
    // Marks the controls (objectNames) of a check's gaps; clears the others.
    void markControls(const QStringList &names);
    // After a successful check: the selector shows the row, browsing again.
    void finishChecked();
    // Locks the band while a check runs.
    void setChecking(bool checking);
    // Where listing the server's folders gets an access token.
    void setAccessTokenSource(auth::AccessTokenSource source);
    // Stores the folders ticked for the current account (once its row is
    // stored). Throws StoreError.
    void storeWatchedFolders();

    // Handlers; the design's names follow each.
    void addAccount(); // SpeedButton1Click
    // SpeedButton2Click: deletes the account, or drops the new one.
    void deleteAccount();
    void applyPreset(int index); // SpeedButton3/11/14/15
    void copyCredentialsToSmtp(); // AdvGlassButton1Click
    // DBEdit9Change: a display name typed in fills in the account's alert style.
    void displayNameEdited();
    void alertStyleChosen(int index); // EstiloChange
    // The selector's choice; pending changes of the current row are written first.
    void selectAccount(int row);

signals:
    // A write of the current row failed; `message` is for the user's error box.
    void storeFailed(const QString &message);
    // An account left the model (deleted, or a new one dropped) and no other
    // row carries its name: what is kept under that name may go.
    void accountRemoved(const QString &name);
    // The user typed the name of the account being added.
    void newNameEdited(const QString &name);

private:
    void buildLayout();
    void beginAdding();
    void bindEdit(QLineEdit *edit, const QString &column, bool integer = false);
    void setBrowsing();
    void refresh();
    void refreshStylePreview();
    bool writePending();
    QLineEdit *makeEdit(const char *name, const QString &column, bool integer = false);
    // A masked password edit with its press-to-show button.
    QHBoxLayout *makePasswordRow(const char *editName, const QString &column,
                                 const char *buttonName, QWidget *parent);
    YesNoCheckBox *makeFlag(const char *name, const QString &text, const QString &column);

    QString currentName() const;
    // Drops the current row; emits accountRemoved when its name is free then.
    void removeCurrentRow();

    accounts::AccountModel *m_model = nullptr;
    int m_row = -1;
    bool m_adding = false;
    bool m_refreshing = false;
    bool m_showingRow = false;
    int m_language = 0;
    UnsavedQuestion m_askUnsaved;
    DeleteQuestion m_askDelete;
    VerifyFunction m_verify;

    QHash<QLineEdit *, QString> m_editColumns;
    QHash<YesNoCheckBox *, QString> m_flagColumns;
    QComboBox *m_selector = nullptr; // DBLookupComboBox1
    QLineEdit *m_newName = nullptr; // DBEdit11
    QPushButton *m_insert = nullptr; // SpeedButton1
    QPushButton *m_delete = nullptr; // SpeedButton2
    QComboBox *m_style = nullptr; // DBComboBox1
    QLabel *m_stylePreview = nullptr;
    QWidget *m_fields = nullptr;
    SignInBox *m_signInBox = nullptr;
    QCheckBox *m_actOnServer = nullptr; // ACCIONES_SERVIDOR: 1 on, else off
    WatchedFoldersBox *m_folders = nullptr; // CARPETAS of an IMAP account
    int m_foldersRow = -1; // the row whose folders m_folders shows
    void refreshFolders(bool imap);
    void addSignInBox(QGridLayout *grid, int row, QWidget *parent);
};

// The marking of an empty required field, kept as the property "marked".
void setMarked(QWidget *widget, bool marked);

} // namespace zumbex::ui
