/*
 * Builds the preferences page of the configuration window and moves its values to and from a
 * Preferences store. Each spin box, list, check box and two-choice radio group stands for one
 * preference key. The constructor lays out the widgets and gives them the table's defaults. load
 * reads every key through readOrDefault, which writes the default back for a missing or wrongly
 * typed value, and then syncs. save writes every widget back and syncs. The radio groups are
 * looked up by name in m_groups, and the data-key and token-place notes by object name.
 * GapNumberLabel lays a spin box over the widest run of blanks in its own text.
 */
#include "ui/config/preferencespage.h"

#include "core/l10n/texts.h"
#include "core/settings/preferences.h"
#include "core/store/datakey.h"
#include "ui/styles/visualstyles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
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
    // One default serves both as the fallback for a missing value and as the replacement for a
    // value of the wrong type.
    const T fallback = settings::configurationDefault(key);
    try {
        return store.get(key, fallback);
    } catch (const PreferenceTypeError &) {
        // The bad value is overwritten, so the next read finds the right type.
        store.set(key, fallback);
        return fallback;
    }
}

void setRangeOf(QSpinBox *edit, TypedPrefKey<int> key)
{
    // The limits come from the preference table's row for the key; a QSpinBox also clamps any
    // value set to them, including one read by load.
    const settings::PrefRange range = settings::preferenceRow(key).range;
    edit->setRange(range.minimum, range.maximum);
}

QLabel *label(const char *name, const QString &text, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    // An empty name leaves the object name unset.
    if (*name)
        result->setObjectName(QLatin1String(name));
    return result;
}

} // namespace

const QStringList &soundNames()
{
    // The position matters: load and save treat a sound's index here as its Numero_Sonido value.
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
    // The spin box is reparented to the label, so it is drawn inside the label and moves with it;
    // placeEdit sets its geometry.
    setObjectName(QLatin1String(name));
    m_edit->setParent(this);
    m_edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_edit->setAlignment(Qt::AlignCenter);
}

QSize GapNumberLabel::sizeHint() const
{
    QSize hint = QLabel::sizeHint();
    // The label is at least as tall as the spin box, so the spin box is not clipped.
    hint.setHeight(std::max(hint.height(), m_edit->sizeHint().height()));
    return hint;
}

void GapNumberLabel::placeEdit()
{
    // The gap: the longest run of blanks inside the text.
    const QString shown = text();
    int bestStart = -1;
    int bestLength = 0;
    // i walks the text and j finds the end of each run of blanks; with the strict comparison, the
    // first of two equally long runs is kept.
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
    // A text with no run of three or more blanks puts the spin box at the right edge, 44 pixels
    // wide.
    if (bestLength < 3) {
        m_edit->setGeometry(width() - 44, 0, 44, height());
        return;
    }
    const QFontMetrics metrics(font());
    // One blank is left free on each side of the spin box. For a run of 11 blanks starting at
    // index 26, the spin box begins after the first 27 characters and is as wide as 9 blanks less
    // 2 pixels, and never narrower than 30.
    const int left = metrics.horizontalAdvance(shown.left(bestStart + 1));
    const int gap = metrics.horizontalAdvance(QString(bestLength - 2, QLatin1Char(' '))) - 2;
    const int editWidth = std::max(gap, 30);
    const int editHeight = std::min(height(), m_edit->sizeHint().height());
    // Centred vertically, no taller than the label.
    m_edit->setGeometry(left, (height() - editHeight) / 2, editWidth, editHeight);
}

void GapNumberLabel::paintEvent(QPaintEvent *event)
{
    // Placed again on every paint, so it follows resizes and changes of font or text, such as
    // relabelling, without handlers of its own.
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
    m_pollMinutes = numberEdit("Minutos", Pref::MINUTOS_CHECKMAIL);
    m_alertSeconds = numberEdit("Segundos", Pref::SEGUNDOS_AVISO);
    m_restingOpacity = numberEdit("Brillo1", Pref::BRILLO1);
    m_hoverOpacity = numberEdit("Brillo2", Pref::BRILLO2);
    int row = 0;
    numbers->addWidget(label("lblTime", QStringLiteral("Revisar correo cada"), this), row, 0);
    numbers->addWidget(m_pollMinutes, row, 1);
    numbers->addWidget(label("Label10", QStringLiteral("min."), this), row++, 2);
    numbers->addWidget(label("Label1", QStringLiteral("Duracion avisos:"), this), row, 0);
    numbers->addWidget(m_alertSeconds, row, 1);
    numbers->addWidget(label("Label11", QStringLiteral("Seg."), this), row++, 2);
    numbers->addWidget(label("Label3", QStringLiteral("Brillo de Aviso en espera"), this), row, 0);
    numbers->addWidget(m_restingOpacity, row, 1);
    numbers->addWidget(label("Label12b", QStringLiteral("(0-255)"), this), row++, 2);
    numbers->addWidget(label("Label4", QStringLiteral("Brillo de Aviso activo"), this), row, 0);
    numbers->addWidget(m_hoverOpacity, row, 1);
    numbers->addWidget(label("Label13", QStringLiteral("(0-255)"), this), row++, 2);

    m_styleList = new QComboBox(this);
    m_styleList->setObjectName(QStringLiteral("Estilo_Global"));
    m_styleList->addItems(programStyleNames());
    // activated is emitted only for the user's choice, so setCurrentIndex in load does not emit
    // styleChosen.
    connect(m_styleList, &QComboBox::activated, this,
            [this](int index) { emit styleChosen(index, m_styleList->itemText(index)); });
    numbers->addWidget(label("Label15", QStringLiteral("Aspecto Visual de Programa"), this), row,
                       0);
    numbers->addWidget(m_styleList, row++, 1, 1, 2);

    m_languageList = new QComboBox(this);
    m_languageList->setObjectName(QStringLiteral("Idioma"));
    m_languageList->addItems({QStringLiteral("Español"), QStringLiteral("English")});
    connect(m_languageList, &QComboBox::activated, this, &PreferencesPage::languageChosen);
    // The token note is rewritten in the language just chosen.
    connect(m_languageList, &QComboBox::activated, this, &PreferencesPage::showTokenPlace);
    numbers->addWidget(label("Label6", QStringLiteral("Idioma"), this), row, 0);
    numbers->addWidget(m_languageList, row++, 1, 1, 2);

    // Created without a parent because GapNumberLabel reparents it.
    m_birthdayLeadDays = new QSpinBox;
    m_birthdayLeadDays->setObjectName(QStringLiteral("NxNumberEdit1"));
    setRangeOf(m_birthdayLeadDays, Pref::Dias_Cumple);
    m_eventLeadDays = new QSpinBox;
    m_eventLeadDays->setObjectName(QStringLiteral("NxNumberEdit2"));
    setRangeOf(m_eventLeadDays, Pref::Dias_Calendario);
    auto *birthdayLabel = new GapNumberLabel("Label7", m_birthdayLeadDays, this);
    // The run of blanks marks where the spin box sits.
    birthdayLabel->setText(QStringLiteral("Avisar Cumpleaños antes de           dias "));
    auto *eventLabel = new GapNumberLabel("Label8", m_eventLeadDays, this);
    eventLabel->setText(QStringLiteral("Avisar Recordatorios antes de           dias "));
    numbers->addWidget(birthdayLabel, row++, 0, 1, 3);
    numbers->addWidget(eventLabel, row++, 0, 1, 3);
    numbers->setColumnStretch(0, 1);
    outer->addLayout(numbers, 0, 0, Qt::AlignTop);

    // Switches and alert presentation.
    auto *switches = new QVBoxLayout;
    switches->setSpacing(3);
    m_seenOnClose = checkBox("Cerrar_Aviso", QStringLiteral("No repetir Aviso al cerrarlo"));
    m_playSound = checkBox("CheckBox1", QStringLiteral("Eminir Sonido de Nuevos Email"));
    // clicked comes only from the user; load calls alertSoundToggled itself after setChecked.
    connect(m_playSound, &QCheckBox::clicked, this, &PreferencesPage::alertSoundToggled);
    m_soundList = new QComboBox(this);
    m_soundList->setObjectName(QStringLiteral("Sonido"));
    m_soundList->addItems(soundNames());
    connect(m_soundList, &QComboBox::activated, this, &PreferencesPage::soundChanged);
    auto *preview = new QToolButton(this);
    preview->setObjectName(QStringLiteral("SpeedButton4"));
    preview->setText(QStringLiteral("▶"));
    connect(preview, &QToolButton::clicked, this, [this]() { emit previewSound(soundName()); });
    m_clickOpensMailProgram = checkBox(
        "CheckBox2", QStringLiteral("Abrir programa de correo al hacer click en la Alerta"));
    m_startAtLogon = checkBox("CheckBox3", QStringLiteral("Arrancar al iniciar sesión"));
    m_discreetMode
        = checkBox("modo_discreto", QStringLiteral("Modo discreto al revisar cuentas de correo"));
    m_splashScreen
        = checkBox("Splash", QStringLiteral("Pantalla bienvenida al iniciar el programa"));
    m_instantAlerts = checkBox("AVISO_INMEDIATO", QStringLiteral("Aviso inmediato (IMAP IDLE)"));
    m_desktopNotifications
        = checkBox("Estilo_Avisos", QStringLiteral("Avisos como notificaciones del escritorio"));
    m_respectQuiet = checkBox(
        "NO_MOLESTAR", QStringLiteral("Respetar No molestar y las ventanas a pantalla completa"));

    auto *soundRow = new QHBoxLayout;
    soundRow->addSpacing(22);
    soundRow->addWidget(m_soundList, 1);
    soundRow->addWidget(preview);
    switches->addWidget(m_seenOnClose);
    switches->addWidget(m_playSound);
    switches->addLayout(soundRow);
    switches->addWidget(m_clickOpensMailProgram);
    switches->addWidget(m_startAtLogon);
    switches->addWidget(m_discreetMode);
    switches->addWidget(m_splashScreen);
    switches->addWidget(m_instantAlerts);
    switches->addWidget(m_respectQuiet);
    switches->addWidget(m_desktopNotifications);
    // One line when the data file keeps the built-in key for want of a keyring.
    QLabel *dataKeyNote = label("DataKeyNote", QString(), this);
    dataKeyNote->setWordWrap(true);
    dataKeyNote->hide();
    switches->addWidget(dataKeyNote);
    // A keyring request dismissed once is not repeated at every start; the
    // user can have it asked again.
    auto *dataKeyRetry = new QPushButton(this);
    dataKeyRetry->setObjectName(QStringLiteral("DataKeyRetry"));
    dataKeyRetry->hide();
    // Clearing the declined flag and rewriting the note takes effect at once, and the button hides
    // until load shows it again.
    connect(dataKeyRetry, &QPushButton::clicked, this, [this, dataKeyNote, dataKeyRetry] {
        store::setKeyringDeclined(false);
        dataKeyNote->setText(store::dataKeyRetryNote(m_languageList->currentIndex()));
        dataKeyRetry->hide();
    });
    switches->addWidget(dataKeyRetry, 0, Qt::AlignLeft);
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
    // Kept so that addAction can add rows to this column.
    m_switches = switches;
    outer->addLayout(switches, 0, 1);
    outer->addLayout(radios, 1, 0, 1, 2);
    outer->setColumnStretch(0, 0);
    // Column 1 takes the spare width, and the numbers column keeps its natural size.
    outer->setColumnStretch(1, 1);

    // Design-time state: the defaults of the preference table.
    m_pollMinutes->setValue(5);
    m_alertSeconds->setValue(30);
    m_restingOpacity->setValue(170);
    m_hoverOpacity->setValue(250);
    // Discreet mode, quiet hours and desktop notifications start unchecked.
    for (QCheckBox *box : {m_seenOnClose, m_playSound, m_clickOpensMailProgram, m_startAtLogon,
                           m_splashScreen, m_instantAlerts})
        box->setChecked(true);
    m_birthdayLeadDays->setValue(1);
    m_eventLeadDays->setValue(1);
    // Enables the sound list and preview button to match the sound check box.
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
    // The ids are 0 and 1, and the buttons are named "<group>.0" and "<group>.1".
    for (const QString &text : {first, second}) {
        auto *radio = new QRadioButton(text, box);
        radio->setObjectName(QStringLiteral("%1.%2").arg(QLatin1String(name)).arg(id));
        group->addButton(radio, id++);
        layout->addWidget(radio);
    }
    group->button(0)->setChecked(true);
    // Keyed by the group's name, which radioIndex and setRadioIndex look up.
    m_groups.insert(QLatin1String(name), group);
    return box;
}

int PreferencesPage::radioIndex(const QString &group) const
{
    const QButtonGroup *buttons = m_groups.value(group);
    // An unknown group, or a group with nothing checked (checkedId is -1), gives 0.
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
    return m_languageList->currentIndex();
}

QString PreferencesPage::soundName() const
{
    return m_soundList->currentText();
}

QString PreferencesPage::styleName() const
{
    return m_styleList->currentText();
}

void PreferencesPage::addAction(QWidget *button)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    // The row goes after the stretch added in the constructor, so the button sits at the bottom of
    // the column, on the right.
    m_switches->addLayout(row);
}

void PreferencesPage::alertSoundToggled()
{
    const bool on = m_playSound->isChecked();
    m_soundList->setEnabled(on);
    // The preview button has no member, so it is found by its object name.
    if (auto *preview = findChild<QToolButton *>(QStringLiteral("SpeedButton4")))
        preview->setEnabled(on);
}

void PreferencesPage::load(Preferences &store)
{
    m_pollMinutes->setValue(readOrDefault(store, Pref::MINUTOS_CHECKMAIL));
    m_alertSeconds->setValue(readOrDefault(store, Pref::SEGUNDOS_AVISO));
    m_restingOpacity->setValue(readOrDefault(store, Pref::BRILLO1));
    m_hoverOpacity->setValue(readOrDefault(store, Pref::BRILLO2));
    m_seenOnClose->setChecked(readOrDefault(store, Pref::CERRAR_AVISO));
    m_playSound->setChecked(readOrDefault(store, Pref::Sonido_Aviso));
    // The text first, then the index, which decides.
    m_soundList->setCurrentIndex(m_soundList->findText(readOrDefault(store, Pref::Fichero_Sonido)));
    const int sound = readOrDefault(store, Pref::Numero_Sonido);
    // An index outside the list gives -1 and leaves no sound selected, even if the text matched;
    // with the 14 names, 20 gives -1.
    m_soundList->setCurrentIndex(sound >= 0 && sound < m_soundList->count() ? sound : -1);
    setRadioIndex(QStringLiteral("Forma_Avisos"), readOrDefault(store, Pref::Aparicion));
    setRadioIndex(QStringLiteral("Forma_Avisos2"), readOrDefault(store, Pref::Desaparicion));
    const int skin = readOrDefault(store, Pref::ID_SkinGlobal);
    // The same rule as for the sound: an index outside the style list selects nothing.
    m_styleList->setCurrentIndex(skin >= 0 && skin < m_styleList->count() ? skin : -1);
    m_clickOpensMailProgram->setChecked(readOrDefault(store, Pref::Check_Email));
    m_startAtLogon->setChecked(readOrDefault(store, Pref::Iniciar_Windows));
    int languageIndex = readOrDefault(store, Pref::Idioma);
    // A language index out of range becomes 0, and 0 is written back.
    if (!settings::inRange(Pref::Idioma, languageIndex)) {
        languageIndex = 0;
        store.set(Pref::Idioma, 0);
    }
    m_languageList->setCurrentIndex(languageIndex);
    if (auto *note = findChild<QLabel *>(QStringLiteral("DataKeyNote"))) {
        note->setText(store::dataKeyNote(languageIndex));
        // A note with no text stays hidden.
        note->setVisible(!note->text().isEmpty());
    }
    if (auto *retry = findChild<QPushButton *>(QStringLiteral("DataKeyRetry"))) {
        retry->setText(l10n::isSpanish(languageIndex) ? QStringLiteral("Pedir de nuevo el llavero")
                                                      : QStringLiteral("Ask the keyring again"));
        // Shown only while the data key came from a declined keyring and the declined flag is
        // still set.
        retry->setVisible(store::dataKeySource() == store::DataKeySource::KeyringDeclined
                          && store::keyringDeclined());
    }
    // Runs after the language is set, so the note is written in that language.
    showTokenPlace();
    m_birthdayLeadDays->setValue(readOrDefault(store, Pref::Dias_Cumple));
    m_eventLeadDays->setValue(readOrDefault(store, Pref::Dias_Calendario));
    m_discreetMode->setChecked(readOrDefault(store, Pref::Modo_discreto));
    m_splashScreen->setChecked(readOrDefault(store, Pref::Splash));
    m_instantAlerts->setChecked(readOrDefault(store, Pref::AVISO_INMEDIATO));
    m_respectQuiet->setChecked(readOrDefault(store, Pref::NO_MOLESTAR));
    // Nothing chosen yet: the platform's choice is shown (and kept on save).
    const int style = readOrDefault(store, Pref::Estilo_Avisos);
    // 2 checks the box and 1 clears it; any other value checks it only when the platform name
    // starts with "wayland". save stores only 1 or 2, so the choice is fixed from then on.
    m_desktopNotifications->setChecked(
        style == 2
        || (style != 1 && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))));
    setRadioIndex(QStringLiteral("Localizacion"), readOrDefault(store, Pref::Localizacion));
    // The sync also writes out any defaults or corrections set by readOrDefault.
    store.sync();
    // setChecked does not emit clicked, so the sound controls are enabled to match here.
    alertSoundToggled();
}

void PreferencesPage::save(Preferences &store) const
{
    store.set(Pref::MINUTOS_CHECKMAIL, m_pollMinutes->value());
    store.set(Pref::SEGUNDOS_AVISO, m_alertSeconds->value());
    store.set(Pref::BRILLO1, m_restingOpacity->value());
    store.set(Pref::BRILLO2, m_hoverOpacity->value());
    store.set(Pref::CERRAR_AVISO, m_seenOnClose->isChecked());
    store.set(Pref::Sonido_Aviso, m_playSound->isChecked());
    store.set(Pref::Fichero_Sonido, m_soundList->currentText());
    // With nothing selected, the index -1 and the empty text are stored as they are.
    store.set(Pref::Numero_Sonido, m_soundList->currentIndex());
    store.set(Pref::Aparicion, radioIndex(QStringLiteral("Forma_Avisos")));
    store.set(Pref::Desaparicion, radioIndex(QStringLiteral("Forma_Avisos2")));
    store.set(Pref::ID_SkinGlobal, m_styleList->currentIndex());
    store.set(Pref::Check_Email, m_clickOpensMailProgram->isChecked());
    store.set(Pref::Iniciar_Windows, m_startAtLogon->isChecked());
    // With nothing selected, index -1 is stored as 0.
    store.set(Pref::Idioma, std::max(m_languageList->currentIndex(), 0));
    store.set(Pref::Dias_Cumple, m_birthdayLeadDays->value());
    store.set(Pref::Dias_Calendario, m_eventLeadDays->value());
    store.set(Pref::Modo_discreto, m_discreetMode->isChecked());
    store.set(Pref::Splash, m_splashScreen->isChecked());
    store.set(Pref::AVISO_INMEDIATO, m_instantAlerts->isChecked());
    store.set(Pref::NO_MOLESTAR, m_respectQuiet->isChecked());
    // Only 2 or 1 is written, so the platform choice that load makes for other values ends after
    // the first save.
    store.set(Pref::Estilo_Avisos, m_desktopNotifications->isChecked() ? 2 : 1);
    store.set(Pref::Localizacion, radioIndex(QStringLiteral("Localizacion")));
    store.sync();
}

void PreferencesPage::setTokensInKeyring(bool inKeyring)
{
    // An explicit answer replaces the guess made from the data key's source.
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
        = m_tokensInKeyring.value_or(store::dataKeySource() != store::DataKeySource::BuiltIn);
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
