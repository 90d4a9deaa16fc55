#pragma once

#include "core/settings/preferencetable.h"

#include <QHash>
#include <QLabel>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QVBoxLayout;

namespace zumbex::settings {
class Preferences;
}

namespace zumbex::ui {

// A label whose text keeps a run of blanks for a number edit: the edit sits
// in that gap, wherever the gap falls in the current language.
class GapNumberLabel : public QLabel
{
    Q_OBJECT

public:
    GapNumberLabel(const char *name, QSpinBox *edit, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void placeEdit();
    QSpinBox *m_edit;
};

// The program's preferences in the configuration window: the twenty values
// of the preference store with their controls. load() fills the controls
// (writing the default of every missing value), save() is GUARDA_DATOS.
class PreferencesPage : public QWidget
{
    Q_OBJECT

public:
    explicit PreferencesPage(QWidget *parent = nullptr);

    // Fills the controls; a missing value (or one of the wrong kind) shows its
    // default and the default is written. A stored language outside 0-1 is
    // shown and written as 0.
    void load(settings::Preferences &store);
    // Writes all twenty values from the controls (GUARDA_DATOS).
    void save(settings::Preferences &store) const;

    int language() const; // the language list's index
    int radioIndex(const QString &group) const;
    QString soundName() const; // the sound list's text
    QString styleName() const;

    // CheckBox1Click: the sound list and its preview follow the alert sound switch.
    void alertSoundToggled();
    // Where provider sign-ins went when one was last kept (the TokenPlaceNote
    // line); until then the keyring the data key found, or did not, tells.
    void setTokensInKeyring(bool inKeyring);
    // Puts a button under the switches (the test alert).
    void addAction(QWidget *button);

signals:
    void soundChanged(); // sonidoChange
    void styleChosen(int index, const QString &name); // Estilo_GlobalChange
    void languageChosen(int index); // IdiomaChange
    void previewSound(const QString &name); // SpeedButton4Click

private:
    QSpinBox *numberEdit(const char *name, settings::TypedPrefKey<int> key);
    QWidget *radioGroup(const char *name, const QString &title, const QString &first,
                        const QString &second);
    QCheckBox *checkBox(const char *name, const QString &text);
    void setRadioIndex(const QString &group, int index);
    void showTokenPlace();

    // The controls of the stored values, each named by its preference.
    QSpinBox *m_pollMinutes; // MINUTOS_CHECKMAIL
    QSpinBox *m_alertSeconds; // SEGUNDOS_AVISO
    QSpinBox *m_restingOpacity; // BRILLO1: the mouse elsewhere
    QSpinBox *m_hoverOpacity; // BRILLO2: the mouse over the alert
    QSpinBox *m_birthdayLeadDays; // Dias_Cumple
    QSpinBox *m_eventLeadDays; // Dias_Calendario
    QCheckBox *m_seenOnClose; // CERRAR AVISO: closing an alert marks its message seen
    QCheckBox *m_playSound; // Sonido_Aviso
    QCheckBox *m_clickOpensMailProgram; // Check_Email
    QCheckBox *m_startAtLogon; // Iniciar_Windows
    QCheckBox *m_discreetMode; // Modo_discreto
    QCheckBox *m_splashScreen; // Splash
    QCheckBox *m_instantAlerts; // AVISO_INMEDIATO
    QCheckBox *m_respectQuiet; // NO_MOLESTAR
    QCheckBox *m_desktopNotifications; // Estilo_Avisos
    QComboBox *m_soundList; // Fichero_Sonido
    QComboBox *m_styleList; // ID_SkinGlobal
    QComboBox *m_languageList; // Idioma
    QHash<QString, QButtonGroup *> m_groups;
    QVBoxLayout *m_switches = nullptr;
    std::optional<bool> m_tokensInKeyring;
};

// The fourteen entries of the sound list and the eight program styles.
const QStringList &soundNames();
const QStringList &programStyleNames();

} // namespace zumbex::ui
