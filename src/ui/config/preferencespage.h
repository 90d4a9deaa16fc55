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

    QSpinBox *m_minutos, *m_segundos, *m_brillo1, *m_brillo2, *m_diasCumple, *m_diasCalendario;
    QCheckBox *m_cerrarAviso, *m_sonidoAviso, *m_checkEmail, *m_iniciar, *m_discreto, *m_splash,
        *m_avisoInmediato;
    QComboBox *m_sonido, *m_estilo, *m_idioma;
    QHash<QString, QButtonGroup *> m_groups;
    QVBoxLayout *m_switches = nullptr;
    std::optional<bool> m_tokensInKeyring;
};

// The fourteen entries of the sound list and the eight program styles.
const QStringList &soundNames();
const QStringList &programStyleNames();

} // namespace zumbex::ui
