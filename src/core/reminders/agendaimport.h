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

// A source that cannot be read or a table that refuses the imported rows.
class ImportError : public std::runtime_error
{
public:
    explicit ImportError(const QString &message);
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

// Birthdays before this date count; later ones (or none) count as no birthday.
inline const QDate BirthdayLimit {2020, 1, 1};
// Items with a start or an end in this window are imported, ends included.
inline const QDate EventWindowFirst {2010, 1, 1};
inline const QDate EventWindowLast {2020, 12, 31};

// The files a source names: the file itself, or every .vcf / .ics file in a
// folder and its subfolders (sorted). ImportError when nothing is there.
QStringList sourceFiles(const QString &path, const QString &suffix);

// A vCard BDAY value: 1980-03-03 or 19800303 (a time after "T" is ignored),
// --03-03 or --0303 without year (stored with the year UnknownBirthYear).
// Reduced forms and free text give nothing.
std::optional<QDate> birthdayFromVcard(const QString &value);

// vCard 2.1, 3.0 and 4.0: every card of every file of the source.
std::vector<ContactEntry> readContacts(const QString &path);
// iCalendar: every VEVENT of every file of the source. Times with a zone are
// taken as local dates; all-day and floating dates as they stand.
std::vector<CalendarEntry> readCalendar(const QString &path);

// Replace CUMPLEANOS / CALENDARIO with what the source yields, after the
// selection rules, in one transaction: on any error the previous rows stay
// and ImportError is thrown. Returns the number of rows stored.
int importContacts(store::Connection &connection, const QString &path);
int importCalendar(store::Connection &connection, const QString &path);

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
};

struct ImportResult
{
    int contactsStored = -1; // -1: not run
    int eventsStored = -1;
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Contacts first, then the calendar; an error ends the run there.
ImportResult runImport(store::Connection &connection, const ImportRequest &request);

// The balloon that reports a run, in the language of `idioma`.
struct ImportReport
{
    QString title;
    QString message;
    bool failed = false;
};
ImportReport importReport(const ImportResult &result, int idioma);

} // namespace zumbex::reminders
