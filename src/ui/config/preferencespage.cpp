#include "ui/config/preferencespage.h"

#include "core/l10n/texts.h"
#include "core/settings/preferences.h"
#include "platform/datakey.h"
#include "ui/styles/visualstyles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace zumbex::ui {

namespace {

using settings::Preferences;
using settings::PreferenceTypeError;

using settings::Pref;
using settings::TypedPrefKey;

// The stored value, else the window's default, which is written; also in
// place of a value of the wrong kind.
template<typename T>
T readOrDefault(Preferences &store, TypedPrefKey<T> key)
{
    const T fallback = settings::configurationDefault(key);
    try {
        return store.get(key, fallback);
    } catch (const PreferenceTypeError &) {
        store.set(key, fallback);
        return fallback;
    }
}

void setRangeOf(QSpinBox *edit, TypedPrefKey<int> key)
{
    const settings::PrefRange range = settings::preferenceRow(key).range;
    edit->setRange(range.minimum, range.maximum);
}

QLabel *label(const char *name, const QString &text, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    if (*name)
        result->setObjectName(QLatin1String(name));
    return result;
}

} // namespace

const QStringList &soundNames()
{
    static const QStringList names = {
        QStringLiteral("Tada"),         QStringLiteral("Ring"),
        QStringLiteral("Tada"),         QStringLiteral("Ring"),
        QStringLiteral("Notificador1"), QStringLiteral("Notificador2"),
        QStringLiteral("Notificador3"), QStringLiteral("Notificador4"),
        QStringLiteral("Notificador5"), QStringLiteral("Notificador6"),
        QStringLiteral("Notificador7"), QStringLiteral("Notificador8"),
        QStringLiteral("Notificador9"), QStringLiteral("Notificador10"),
    };
    return names;
}

const QStringList &programStyleNames()
{
    // The program's visual styles, in the order of ID_SkinGlobal.
    static const QStringList names = visualStyleNames();
    return names;
}

GapNumberLabel::GapNumberLabel(const char *name, QSpinBox *edit, QWidget *parent)
    : QLabel(parent)
    , m_edit(edit)
{
    setObjectName(QLatin1String(name));
    m_edit->setParent(this);
    m_edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_edit->setAlignment(Qt::AlignCenter);
}

QSize GapNumberLabel::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    hint.setHeight(std::max(hint.height(), m_edit->sizeHint().height()));
    return hint;
}

void GapNumberLabel::placeEdit()
{
    // The gap: the longest run of blanks inside the text.
    const QString shown = text();
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < shown.size();) {
        if (shown.at(i) != QLatin1Char(' ')) {
            ++i;
            continue;
        }
        int j = i;
        while (j < shown.size() && shown.at(j) == QLatin1Char(' '))
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    if (bestLength < 3) {
        m_edit->setGeometry(width() - 44, 0, 44, height());
        return;
    }
    const QFontMetrics metrics(font());
    const int left = metrics.horizontalAdvance(shown.left(bestStart + 1));
    const int gap = metrics.horizontalAdvance(QString(bestLength - 2, QLatin1Char(' '))) - 2;
    const int editWidth = std::max(gap, 30);
    const int editHeight = std::min(height(), m_edit->sizeHint().height());
    m_edit->setGeometry(left, (height() - editHeight) / 2, editWidth, editHeight);
}

void GapNumberLabel::paintEvent(QPaintEvent *event)
{
    placeEdit();
    QLabel::paintEvent(event);
}

PreferencesPage::PreferencesPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Preferencias"));
    auto *outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setHorizontalSpacing(8);
    outer->setVerticalSpacing(8);

    // Numbers and lists.
    auto *numbers = new QGridLayout;
    numbers->setVerticalSpacing(5);
    m_minutos = numberEdit("Minutos", Pref::MINUTOS_CHECKMAIL);
    m_segundos = numberEdit("Segundos", Pref::SEGUNDOS_AVISO);
    m_brillo1 = numberEdit("Brillo1", Pref::BRILLO1);
    m_brillo2 = numberEdit("Brillo2", Pref::BRILLO2);
    int row = 0;
    numbers->addWidget(label("lblTime", QStringLiteral("Revisar correo cada"), this), row, 0);
    numbers->addWidget(m_minutos, row, 1);
    numbers->addWidget(label("Label10", QStringLiteral("min."), this), row++, 2);
    numbers->addWidget(label("Label1", QStringLiteral("Duracion avisos:"), this), row, 0);
    numbers->addWidget(m_segundos, row, 1);
    numbers->addWidget(label("Label11", QStringLiteral("Seg."), this), row++, 2);
    numbers->addWidget(label("Label3", QStringLiteral("Brillo de Aviso en espera"), this), row, 0);
    numbers->addWidget(m_brillo1, row, 1);
    numbers->addWidget(label("Label12b", QStringLiteral("(0-255)"), this), row++, 2);
    numbers->addWidget(label("Label4", QStringLiteral("Brillo de Aviso activo"), this), row, 0);
    numbers->addWidget(m_brillo2, row, 1);
    numbers->addWidget(label("Label13", QStringLiteral("(0-255)"), this), row++, 2);

    m_estilo = new QComboBox(this);
    m_estilo->setObjectName(QStringLiteral("Estilo_Global"));
    m_estilo->addItems(programStyleNames());
    connect(m_estilo, &QComboBox::activated, this,
            [this](int index) { emit styleChosen(index, m_estilo->itemText(index)); });
    numbers->addWidget(label("Label15", QStringLiteral("Aspecto Visual de Programa"), this), row,
                       0);
    numbers->addWidget(m_estilo, row++, 1, 1, 2);

    m_idioma = new QComboBox(this);
    m_idioma->setObjectName(QStringLiteral("Idioma"));
    m_idioma->addItems({QStringLiteral("Español"), QStringLiteral("English")});
    connect(m_idioma, &QComboBox::activated, this, &PreferencesPage::languageChosen);
    connect(m_idioma, &QComboBox::activated, this, &PreferencesPage::showTokenPlace);
    numbers->addWidget(label("Label6", QStringLiteral("Idioma"), this), row, 0);
    numbers->addWidget(m_idioma, row++, 1, 1, 2);

    m_diasCumple = new QSpinBox;
    m_diasCumple->setObjectName(QStringLiteral("NxNumberEdit1"));
    setRangeOf(m_diasCumple, Pref::Dias_Cumple);
    m_diasCalendario = new QSpinBox;
    m_diasCalendario->setObjectName(QStringLiteral("NxNumberEdit2"));
    setRangeOf(m_diasCalendario, Pref::Dias_Calendario);
    auto *cumple = new GapNumberLabel("Label7", m_diasCumple, this);
    cumple->setText(QStringLiteral("Avisar Cumpleaños antes de           dias "));
    auto *calendario = new GapNumberLabel("Label8", m_diasCalendario, this);
    calendario->setText(QStringLiteral("Avisar Recordatorios antes de           dias "));
    numbers->addWidget(cumple, row++, 0, 1, 3);
    numbers->addWidget(calendario, row++, 0, 1, 3);
    numbers->setColumnStretch(0, 1);
    outer->addLayout(numbers, 0, 0, Qt::AlignTop);

    // Switches and alert presentation.
    auto *switches = new QVBoxLayout;
    switches->setSpacing(3);
    m_cerrarAviso = checkBox("Cerrar_Aviso", QStringLiteral("No repetir Aviso al cerrarlo"));
    m_sonidoAviso = checkBox("CheckBox1", QStringLiteral("Eminir Sonido de Nuevos Email"));
    connect(m_sonidoAviso, &QCheckBox::clicked, this, &PreferencesPage::alertSoundToggled);
    m_sonido = new QComboBox(this);
    m_sonido->setObjectName(QStringLiteral("Sonido"));
    m_sonido->addItems(soundNames());
    connect(m_sonido, &QComboBox::activated, this, &PreferencesPage::soundChanged);
    auto *preview = new QToolButton(this);
    preview->setObjectName(QStringLiteral("SpeedButton4"));
    preview->setText(QStringLiteral("▶"));
    connect(preview, &QToolButton::clicked, this, [this]() { emit previewSound(soundName()); });
    m_checkEmail = checkBox("CheckBox2",
                            QStringLiteral("Abrir programa de correo al hacer click en la Alerta"));
    m_iniciar = checkBox("CheckBox3", QStringLiteral("Iniciar con Windows"));
    m_discreto
        = checkBox("modo_discreto", QStringLiteral("Modo discreto al revisar cuentas de correo"));
    m_splash = checkBox("Splash", QStringLiteral("Pantalla bienvenida al iniciar el programa"));
    m_avisoInmediato = checkBox("AVISO_INMEDIATO", QStringLiteral("Aviso inmediato (IMAP IDLE)"));

    auto *soundRow = new QHBoxLayout;
    soundRow->addSpacing(22);
    soundRow->addWidget(m_sonido, 1);
    soundRow->addWidget(preview);
    switches->addWidget(m_cerrarAviso);
    switches->addWidget(m_sonidoAviso);
    switches->addLayout(soundRow);
    switches->addWidget(m_checkEmail);
    switches->addWidget(m_iniciar);
    switches->addWidget(m_discreto);
    switches->addWidget(m_splash);
    switches->addWidget(m_avisoInmediato);
    // One line when the data file keeps the built-in key for want of a keyring.
    QLabel *dataKeyNote = label("DataKeyNote", QString(), this);
    dataKeyNote->setWordWrap(true);
    dataKeyNote->hide();
    switches->addWidget(dataKeyNote);
    // One line on where provider sign-ins are kept.
    QLabel *tokenPlaceNote = label("TokenPlaceNote", QString(), this);
    tokenPlaceNote->setWordWrap(true);
    switches->addWidget(tokenPlaceNote);

    auto *radios = new QHBoxLayout;
    radios->addWidget(radioGroup("Forma_Avisos", QStringLiteral("Presentacion Avisos"),
                                 QStringLiteral("Aparicion Gradual"),
                                 QStringLiteral("Aparicion Lateral")));
    radios->addWidget(radioGroup("Forma_Avisos2", QStringLiteral(" "),
                                 QStringLiteral("Desaparicion Gradual"),
                                 QStringLiteral("Desaparicion Lateral")));
    radios->addWidget(radioGroup("Localizacion", QStringLiteral("Localizacion Avisos"),
                                 QStringLiteral("Arriba/Derecha"),
                                 QStringLiteral("Abajo/Derecha")));
    switches->addStretch(1);
    m_switches = switches;
    outer->addLayout(switches, 0, 1);
    outer->addLayout(radios, 1, 0, 1, 2);
    outer->setColumnStretch(0, 0);
    outer->setColumnStretch(1, 1);

    // Design-time state: the defaults of the preference table.
    m_minutos->setValue(5);
    m_segundos->setValue(30);
    m_brillo1->setValue(170);
    m_brillo2->setValue(250);
    for (QCheckBox *box :
         {m_cerrarAviso, m_sonidoAviso, m_checkEmail, m_iniciar, m_splash, m_avisoInmediato})
        box->setChecked(true);
    m_diasCumple->setValue(1);
    m_diasCalendario->setValue(1);
    alertSoundToggled();
}

QSpinBox *PreferencesPage::numberEdit(const char *name, settings::TypedPrefKey<int> key)
{
    auto *edit = new QSpinBox(this);
    edit->setObjectName(QLatin1String(name));
    setRangeOf(edit, key);
    edit->setAlignment(Qt::AlignCenter);
    edit->setMinimumWidth(58);
    return edit;
}

QCheckBox *PreferencesPage::checkBox(const char *name, const QString &text)
{
    auto *box = new QCheckBox(text, this);
    box->setObjectName(QLatin1String(name));
    return box;
}

QWidget *PreferencesPage::radioGroup(const char *name, const QString &title, const QString &first,
                                     const QString &second)
{
    auto *box = new QGroupBox(title, this);
    box->setObjectName(QLatin1String(name));
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(2);
    auto *group = new QButtonGroup(box);
    int id = 0;
    for (const QString &text : {first, second}) {
        auto *radio = new QRadioButton(text, box);
        radio->setObjectName(QStringLiteral("%1.%2").arg(QLatin1String(name)).arg(id));
        group->addButton(radio, id++);
        layout->addWidget(radio);
    }
    group->button(0)->setChecked(true);
    m_groups.insert(QLatin1String(name), group);
    return box;
}

int PreferencesPage::radioIndex(const QString &group) const
{
    const QButtonGroup *buttons = m_groups.value(group);
    return buttons ? std::max(buttons->checkedId(), 0) : 0;
}

void PreferencesPage::setRadioIndex(const QString &group, int index)
{
    QButtonGroup *buttons = m_groups.value(group);
    if (!buttons)
        return;
    if (QAbstractButton *button = buttons->button(index)) {
        button->setChecked(true);
    } else {
        // An index outside the group leaves nothing selected.
        buttons->setExclusive(false);
        for (QAbstractButton *b : buttons->buttons())
            b->setChecked(false);
        buttons->setExclusive(true);
    }
}

int PreferencesPage::language() const
{
    return m_idioma->currentIndex();
}

QString PreferencesPage::soundName() const
{
    return m_sonido->currentText();
}

QString PreferencesPage::styleName() const
{
    return m_estilo->currentText();
}

void PreferencesPage::addAction(QWidget *button)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    m_switches->addLayout(row);
}

void PreferencesPage::alertSoundToggled()
{
    const bool on = m_sonidoAviso->isChecked();
    m_sonido->setEnabled(on);
    if (auto *preview = findChild<QToolButton *>(QStringLiteral("SpeedButton4")))
        preview->setEnabled(on);
}

void PreferencesPage::load(Preferences &store)
{
    m_minutos->setValue(readOrDefault(store, Pref::MINUTOS_CHECKMAIL));
    m_segundos->setValue(readOrDefault(store, Pref::SEGUNDOS_AVISO));
    m_brillo1->setValue(readOrDefault(store, Pref::BRILLO1));
    m_brillo2->setValue(readOrDefault(store, Pref::BRILLO2));
    m_cerrarAviso->setChecked(readOrDefault(store, Pref::CERRAR_AVISO));
    m_sonidoAviso->setChecked(readOrDefault(store, Pref::Sonido_Aviso));
    // The text first, then the index, which decides.
    m_sonido->setCurrentIndex(m_sonido->findText(readOrDefault(store, Pref::Fichero_Sonido)));
    const int sound = readOrDefault(store, Pref::Numero_Sonido);
    m_sonido->setCurrentIndex(sound >= 0 && sound < m_sonido->count() ? sound : -1);
    setRadioIndex(QStringLiteral("Forma_Avisos"), readOrDefault(store, Pref::Aparicion));
    setRadioIndex(QStringLiteral("Forma_Avisos2"), readOrDefault(store, Pref::Desaparicion));
    const int skin = readOrDefault(store, Pref::ID_SkinGlobal);
    m_estilo->setCurrentIndex(skin >= 0 && skin < m_estilo->count() ? skin : -1);
    m_checkEmail->setChecked(readOrDefault(store, Pref::Check_Email));
    m_iniciar->setChecked(readOrDefault(store, Pref::Iniciar_Windows));
    int idioma = readOrDefault(store, Pref::Idioma);
    if (!settings::inRange(Pref::Idioma, idioma)) {
        idioma = 0;
        store.set(Pref::Idioma, 0);
    }
    m_idioma->setCurrentIndex(idioma);
    if (auto *note = findChild<QLabel *>(QStringLiteral("DataKeyNote"))) {
        note->setText(platform::dataKeyNote(idioma));
        note->setVisible(!note->text().isEmpty());
    }
    showTokenPlace();
    m_diasCumple->setValue(readOrDefault(store, Pref::Dias_Cumple));
    m_diasCalendario->setValue(readOrDefault(store, Pref::Dias_Calendario));
    m_discreto->setChecked(readOrDefault(store, Pref::Modo_discreto));
    m_splash->setChecked(readOrDefault(store, Pref::Splash));
    m_avisoInmediato->setChecked(readOrDefault(store, Pref::AVISO_INMEDIATO));
    setRadioIndex(QStringLiteral("Localizacion"), readOrDefault(store, Pref::Localizacion));
    store.sync();
    alertSoundToggled();
}

void PreferencesPage::save(Preferences &store) const
{
    store.set(Pref::MINUTOS_CHECKMAIL, m_minutos->value());
    store.set(Pref::SEGUNDOS_AVISO, m_segundos->value());
    store.set(Pref::BRILLO1, m_brillo1->value());
    store.set(Pref::BRILLO2, m_brillo2->value());
    store.set(Pref::CERRAR_AVISO, m_cerrarAviso->isChecked());
    store.set(Pref::Sonido_Aviso, m_sonidoAviso->isChecked());
    store.set(Pref::Fichero_Sonido, m_sonido->currentText());
    store.set(Pref::Numero_Sonido, m_sonido->currentIndex());
    store.set(Pref::Aparicion, radioIndex(QStringLiteral("Forma_Avisos")));
    store.set(Pref::Desaparicion, radioIndex(QStringLiteral("Forma_Avisos2")));
    store.set(Pref::ID_SkinGlobal, m_estilo->currentIndex());
    store.set(Pref::Check_Email, m_checkEmail->isChecked());
    store.set(Pref::Iniciar_Windows, m_iniciar->isChecked());
    store.set(Pref::Idioma, std::max(m_idioma->currentIndex(), 0));
    store.set(Pref::Dias_Cumple, m_diasCumple->value());
    store.set(Pref::Dias_Calendario, m_diasCalendario->value());
    store.set(Pref::Modo_discreto, m_discreto->isChecked());
    store.set(Pref::Splash, m_splash->isChecked());
    store.set(Pref::AVISO_INMEDIATO, m_avisoInmediato->isChecked());
    store.set(Pref::Localizacion, radioIndex(QStringLiteral("Localizacion")));
    store.sync();
}

void PreferencesPage::setTokensInKeyring(bool inKeyring)
{
    m_tokensInKeyring = inKeyring;
    showTokenPlace();
}

void PreferencesPage::showTokenPlace()
{
    auto *note = findChild<QLabel *>(QStringLiteral("TokenPlaceNote"));
    if (!note)
        return;
    // The data key's choice already found whether a keyring answers.
    const bool inKeyring
        = m_tokensInKeyring.value_or(platform::dataKeySource() != platform::DataKeySource::BuiltIn);
    const bool spanish = l10n::isSpanish(language());
    if (inKeyring) {
        note->setText(spanish ? QStringLiteral("Las sesiones iniciadas con el proveedor se "
                                               "guardan en el llavero del sistema")
                              : QStringLiteral("Provider sign-ins are kept in the system keyring"));
    } else {
        note->setText(spanish ? QStringLiteral("Las sesiones iniciadas con el proveedor se "
                                               "guardan en el fichero de datos cifrado")
                              : QStringLiteral("Provider sign-ins are kept in the encrypted data "
                                               "file"));
    }
}

} // namespace zumbex::ui
