/*
 * Keeps the Import group's two check boxes and two source fields in step with four preferences.
 * The fields are filled by load at construction, and every later toggle or edit rewrites all four
 * at once through save. m_loading keeps the signals that load itself raises from writing half-read
 * values back. The labels come from Spanish/English pairs chosen by language index, and the four
 * browse buttons fill a field from a file or a folder dialog.
 */
#include "ui/config/importgroup.h"

#include "core/reminders/agendaimport.h"
#include "core/settings/preferences.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

namespace zumbex::ui {

namespace {

// One label in both languages; pickText chooses English for index 1 and Spanish for every other
// index.
struct ImportText
{
    const char *spanish;
    const char *english;
};

QString pickText(const ImportText &text, int idioma)
{
    // The texts are read as UTF-8 because the Spanish ones contain characters such as "ñ".
    return QString::fromUtf8(idioma == 1 ? text.english : text.spanish);
}

constexpr ImportText titleText {"Importar agenda", "Import contacts and calendar"};
constexpr ImportText contactsText {"Cumpleaños de los contactos", "Birthdays of contacts"};
constexpr ImportText calendarText {"Eventos del calendario", "Calendar events"};
constexpr ImportText fileText {"Fichero...", "File..."};
constexpr ImportText folderText {"Carpeta...", "Folder..."};
constexpr ImportText contactsHint {"Fichero o carpeta vCard (.vcf)", "vCard file or folder (.vcf)"};
constexpr ImportText calendarHint {"Fichero o carpeta iCalendar (.ics)",
                                   "iCalendar file or folder (.ics)"};

} // namespace

ImportGroup::ImportGroup(QWidget *parent)
    : QGroupBox(parent)
    , m_contacts(new QCheckBox(this))
    , m_calendar(new QCheckBox(this))
    , m_contactsPath(new QLineEdit(this))
    , m_calendarPath(new QLineEdit(this))
{
    setObjectName(QStringLiteral("ImportGroup"));
    m_contacts->setObjectName(QStringLiteral("Cumple_Contactos"));
    m_calendar->setObjectName(QStringLiteral("Eventos_Calendario"));
    m_contactsPath->setObjectName(QStringLiteral("Fichero_Contactos"));
    m_calendarPath->setObjectName(QStringLiteral("Fichero_Calendario"));
    m_contactsPath->setClearButtonEnabled(true);
    m_calendarPath->setClearButtonEnabled(true);

    auto *layout = new QGridLayout(this);
    const char *buttonNames[4]
        = {"ContactsFile", "ContactsFolder", "CalendarFile", "CalendarFolder"};
    // The order matters: the layout and the connects below take 0 and 1 as the contacts buttons
    // and 2 and 3 as the calendar buttons.
    for (int i = 0; i < 4; ++i) {
        m_buttons[i] = new QPushButton(this);
        m_buttons[i]->setObjectName(QString::fromLatin1(buttonNames[i]));
    }
    // Each check box spans all three columns on rows 0 and 2; beneath it sit its path field and
    // its file and folder buttons, and only the path column stretches.
    layout->addWidget(m_contacts, 0, 0, 1, 3);
    layout->addWidget(m_contactsPath, 1, 0);
    layout->addWidget(m_buttons[0], 1, 1);
    layout->addWidget(m_buttons[1], 1, 2);
    layout->addWidget(m_calendar, 2, 0, 1, 3);
    layout->addWidget(m_calendarPath, 3, 0);
    layout->addWidget(m_buttons[2], 3, 1);
    layout->addWidget(m_buttons[3], 3, 2);
    layout->setColumnStretch(0, 1);

    // Both letter cases are listed so that upper-case extensions also show in the dialog.
    const QString vcards = QStringLiteral("vCard (*.vcf *.VCF)");
    const QString calendars = QStringLiteral("iCalendar (*.ics *.ICS)");
    connect(m_buttons[0], &QPushButton::clicked, this,
            [=, this] { pick(m_contactsPath, false, vcards); });
    connect(m_buttons[1], &QPushButton::clicked, this,
            [=, this] { pick(m_contactsPath, true, vcards); });
    connect(m_buttons[2], &QPushButton::clicked, this,
            [=, this] { pick(m_calendarPath, false, calendars); });
    connect(m_buttons[3], &QPushButton::clicked, this,
            [=, this] { pick(m_calendarPath, true, calendars); });
    // Each toggle and each keystroke in a path field writes all four preferences again.
    connect(m_contacts, &QCheckBox::toggled, this, &ImportGroup::save);
    connect(m_calendar, &QCheckBox::toggled, this, &ImportGroup::save);
    connect(m_contactsPath, &QLineEdit::textChanged, this, &ImportGroup::save);
    connect(m_calendarPath, &QLineEdit::textChanged, this, &ImportGroup::save);

    // The labels are in Spanish until the window calls setLanguage with another index.
    load();
    setLanguage(0);
}

void ImportGroup::load()
{
    // setChecked and setText emit toggled and textChanged, which reach save; the flag makes save
    // return, so a box loaded early is not written over the stored values of those not yet read.
    m_loading = true;
    // A type error thrown partway leaves the boxes already read loaded and the rest in their
    // current state.
    try {
        settings::Preferences preferences;
        m_contacts->setChecked(preferences.get(settings::Pref::Cumple_Contactos));
        m_calendar->setChecked(preferences.get(settings::Pref::Eventos_Calendario));
        m_contactsPath->setText(preferences.get(settings::Pref::Fichero_Contactos));
        m_calendarPath->setText(preferences.get(settings::Pref::Fichero_Calendario));
        preferences.sync();
    } catch (const settings::PreferenceTypeError &) {
        // A damaged value keeps the box's current state; saving rewrites it.
    }
    m_loading = false;
}

void ImportGroup::save()
{
    if (m_loading)
        return;
    settings::Preferences preferences;
    preferences.set(settings::Pref::Cumple_Contactos, m_contacts->isChecked());
    preferences.set(settings::Pref::Eventos_Calendario, m_calendar->isChecked());
    // Trimmed only in the stored value; the field keeps whatever blanks were typed.
    preferences.set(settings::Pref::Fichero_Contactos, m_contactsPath->text().trimmed());
    preferences.set(settings::Pref::Fichero_Calendario, m_calendarPath->text().trimmed());
    preferences.sync();
}

void ImportGroup::setLanguage(int idioma)
{
    m_idioma = idioma;
    setTitle(pickText(titleText, idioma));
    m_contacts->setText(pickText(contactsText, idioma));
    m_calendar->setText(pickText(calendarText, idioma));
    m_buttons[0]->setText(pickText(fileText, idioma));
    m_buttons[1]->setText(pickText(folderText, idioma));
    m_buttons[2]->setText(pickText(fileText, idioma));
    m_buttons[3]->setText(pickText(folderText, idioma));
    m_contactsPath->setPlaceholderText(pickText(contactsHint, idioma));
    // An empty calendar source falls back to the desktop's own calendar.
    const QString found = reminders::defaultCalendarFile();
    // The placeholder shows the file an empty field stands for when one is found, otherwise the
    // kind of file expected.
    m_calendarPath->setPlaceholderText(found.isEmpty() ? pickText(calendarHint, idioma) : found);
}

void ImportGroup::pick(QLineEdit *target, bool folder, const QString &filter)
{
    // The dialog opens at the field's current path, or at the home folder when the field is empty.
    const QString start = target->text().isEmpty() ? QDir::homePath() : target->text();
    const QString chosen = folder ? QFileDialog::getExistingDirectory(this, title(), start)
                                  : QFileDialog::getOpenFileName(this, title(), start, filter);
    // A cancelled dialog returns an empty string and leaves the field alone; a chosen path reaches
    // save through textChanged.
    if (!chosen.isEmpty())
        target->setText(chosen);
}

} // namespace zumbex::ui
