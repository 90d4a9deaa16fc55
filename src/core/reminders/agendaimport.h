#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace zumbex::settings {
class Preferences;
}
namespace zumbex::store {
class Connection;
}

namespace zumbex::reminders {

class ContainedReader;

// What one source (a file, or a folder of files together) may hold: an
// address book or a calendar is far smaller, and a larger file would hold the
// import for minutes.
inline constexpr qint64 maxImportSourceBytes = 64 * 1024 * 1024;

// A source that cannot be read or a table that refuses the imported rows.
class ImportError : public std::runtime_error
{
public:
    explicit ImportError(const QString &message)
        : std::runtime_error(message.toStdString())
    { }
    QString message() const { return QString::fromUtf8(what()); }
};

// One contact as an address book file gives it.
struct ContactEntry
{
    QString fullName;
    QString email; // the first address, empty when none
    std::optional<QDate> birthday; // year UnknownBirthYear when the card omits it
};

// One calendar item as a calendar file gives it.
struct CalendarEntry
{
    QString subject;
    QDate start;
    QDate end;
};

// A span of days, both ends included.
struct DateWindow
{
    QDate first;
    QDate last;
    bool contains(QDate date) const { return date.isValid() && date >= first && date <= last; }
};

// Calendar items with a start or an end in this window around `today` are
// imported: from one year back to two years ahead.
DateWindow eventWindow(QDate today);
// A birthday counts when it is a real date not after `today`; any other (a
// date still to come, or none) counts as no birthday.
bool isPastBirthday(const std::optional<QDate> &birthday, QDate today);

// The files a source names: the file itself, or every .vcf / .ics file in a
// folder and its subfolders (sorted). ImportError when nothing is there or
// the source is neither a file nor a folder (a pipe, a device).
QStringList sourceFiles(const QString &path, const QString &suffix);

// A vCard BDAY value: 1980-03-03 or 19800303 (a time after "T" is ignored),
// --03-03 or --0303 without year (stored with the year UnknownBirthYear).
// Reduced forms and free text give nothing.
std::optional<QDate> birthdayFromVcard(const QString &value);

// vCard 2.1, 3.0 and 4.0: every card of every file of the source, in this
// process (the reader program's work; the program itself reads through a
// ContainedReader). ImportError when the source holds more than
// maxImportSourceBytes.
std::vector<ContactEntry> readContacts(const QString &path);
// iCalendar: the occurrences inside `window` of every VEVENT of every file of
// the source (see eventsFromText), in this process, as above.
std::vector<CalendarEntry> readCalendar(const QString &path, const DateWindow &window);

// Replace CUMPLEANOS / CALENDARIO with what the source yields, read through
// `reader`, after the selection rules, in one transaction: on any error the
// previous rows stay and ImportError is thrown. Returns the number of rows
// stored. `today` places the birthday limit and the event window.
// A name met more than once keeps the card with a birthday, else the first;
// a subject met more than once keeps its next occurrence from today (the one
// under way or the nearest to come), else its latest past one.
int importContacts(store::Connection &connection, const QString &path, ContainedReader &reader,
                   QDate today = QDate::currentDate());
int importCalendar(store::Connection &connection, const QString &path, ContainedReader &reader,
                   QDate today = QDate::currentDate());

// GNOME's local calendar when it exists, else empty.
QString defaultCalendarFile();

struct ImportSources
{
    QString contacts; // Fichero_Contactos
    QString calendar; // Fichero_Calendario, else GNOME's local calendar
};
// The sources from the preferences (empty values written back when missing).
ImportSources configuredSources(settings::Preferences &preferences);

struct ImportRequest
{
    bool contacts = false; // Cumple_Contactos
    bool calendar = false; // Eventos_Calendario
    ImportSources sources;
    QDate today = QDate::currentDate();
};

struct ImportResult
{
    int contactsStored = -1; // -1: not run
    int eventsStored = -1;
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Contacts first, then the calendar, read through `reader`; an error ends the
// run there.
ImportResult runImport(store::Connection &connection, const ImportRequest &request,
                       ContainedReader &reader);

// The balloon that reports a run, in the language of `idioma`.
struct ImportReport
{
    QString title;
    QString message;
    bool failed = false;
};
ImportReport importReport(const ImportResult &result, int idioma);

} // namespace zumbex::reminders
