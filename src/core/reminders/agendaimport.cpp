/*
 * Imports birthdays from vCard files and calendar items from iCalendar files into CUMPLEANOS and
 * CALENDARIO. sourceFiles resolves a configured path to a file list, and readContacts/readCalendar
 * read those files under one shared byte budget per source. importContacts and importCalendar take
 * the parsed entries from a ContainedReader, filter them and keep one per key as the column stores
 * it. They then empty and refill the table in one transaction through replaceTable. runImport
 * chains the two steps and turns failures into an ImportResult, and importReport builds the
 * message shown for it.
 */
#include "core/reminders/agendaimport.h"

#include "core/l10n/texts.h"
#include "core/reminders/calendarreader.h"
#include "core/reminders/cardreader.h"
#include "core/reminders/importreader.h"
#include "core/reminders/reminders.h"
#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <memory>

namespace zumbex::reminders {

namespace {

QString tooLarge(const QString &file)
{
    // Gives the limit in whole megabytes: 64 * 1024 * 1024 bytes shows as 64.
    return QStringLiteral("%1 is too large to import: a file or folder may hold at most %2 MB")
        .arg(file)
        .arg(maxImportSourceBytes / (1024 * 1024));
}

// `budget`: the bytes the source may still take; what is read is taken off.
QByteArray readWhole(const QString &file, qint64 &budget)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("Cannot read %1: %2").arg(file, in.errorString()));
    // The size known before reading is only a first check: the file may grow.
    if (in.size() > budget)
        throw ImportError(tooLarge(file));
    // Reading at most budget + 1 bytes reveals a file that grew past the budget by one extra byte,
    // without reading all of it.
    QByteArray bytes = in.read(budget + 1);
    if (bytes.size() > budget)
        throw ImportError(tooLarge(file));
    // The budget is shared by every file of a folder; for example, two 40 MB files leave 24 MB
    // after the first, so the second throws.
    budget -= bytes.size();
    // A UTF-8 byte order mark, as some exporters write, is not part of the text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes;
}

} // namespace

namespace {

void readCards(const QString &file, qint64 &budget, std::vector<ContactEntry> &into)
{
    // The parsed cards are appended in file order, so earlier files come first when duplicates are
    // resolved.
    std::vector<ContactEntry> cards = contactsFromText(readWhole(file, budget), file);
    into.insert(into.end(), cards.begin(), cards.end());
}

void readCalendarFile(const QString &file, const DateWindow &window, qint64 &budget,
                      std::vector<CalendarEntry> &into)
{
    std::vector<CalendarEntry> events = eventsFromText(readWhole(file, budget), file, window);
    into.insert(into.end(), events.begin(), events.end());
}

// One item per key as the column keeps it (two values that differ only past
// the column width are one row), in the order the keys were first met; a
// later item takes the place of the kept one when `better(later, kept)`.
template<typename Item, typename KeyOf, typename Better>
std::vector<Item> onePerStoredKey(const std::vector<Item> &items, QStringView table,
                                  QStringView column, KeyOf keyOf, Better better)
{
    std::vector<Item> kept;
    QHash<QString, size_t> byKey;
    for (const Item &item : items) {
        // The key is the value as RowWriter::fit shapes it for the column, so entries that would
        // land as the same stored value are merged here instead of clashing in the table.
        const QString key = store::RowWriter::fit(table, column, keyOf(item)).toString();
        const auto found = byKey.constFind(key);
        if (found == byKey.cend()) {
            // Storing the index lets a better later item replace the kept one in place, keeping
            // the first item's position.
            byKey.insert(key, kept.size());
            kept.push_back(item);
        } else if (better(item, kept[*found])) {
            kept[*found] = item;
        }
    }
    return kept;
}

// The contacts to store: with a name and a birthday or an address; one per
// name, the first with a birthday, else the first.
std::vector<ContactEntry> contactsToStore(std::vector<ContactEntry> contacts, QDate today)
{
    // Drops entries with no name, and entries with neither a past birthday nor an email; a card
    // with only an email stays and is stored without a birthday.
    std::erase_if(contacts, [today](const ContactEntry &contact) {
        return contact.fullName.isEmpty()
            || (!isPastBirthday(contact.birthday, today) && contact.email.isEmpty());
    });
    return onePerStoredKey(
        contacts, u"CUMPLEANOS", u"NOMBRE", [](const ContactEntry &c) { return c.fullName; },
        [today](const ContactEntry &later, const ContactEntry &kept) {
            // A later card wins only if it has a past birthday and the kept one does not, so among
            // several cards with birthdays the first one stays.
            return isPastBirthday(later.birthday, today) && !isPastBirthday(kept.birthday, today);
        });
}

// Whether occurrence `a` is a better pick than `b` for reminding from `today`:
// one not yet over beats a past one; among those not over the earlier wins,
// among past ones the later.
bool betterOccurrence(const CalendarEntry &a, const CalendarEntry &b, QDate today)
{
    // An item whose end is today or later counts as ahead, so one under way beats anything already
    // past. With today as day 10, an item on days 1–12 beats one starting on day 20 because it
    // starts earlier. Among past items, one starting on day 5 beats one starting on day 2.
    const bool aAhead = a.end >= today;
    const bool bAhead = b.end >= today;
    if (aAhead != bAhead)
        return aAhead;
    return aAhead ? a.start < b.start : a.start > b.start;
}

// The items to store: with a subject; one per subject, its best occurrence.
std::vector<CalendarEntry> eventsToStore(std::vector<CalendarEntry> events, QDate today)
{
    // Items without a subject have no key and are dropped before deduplication.
    std::erase_if(events, [](const CalendarEntry &event) { return event.subject.isEmpty(); });
    return onePerStoredKey(
        events, u"CALENDARIO", u"ASUNTO", [](const CalendarEntry &e) { return e.subject; },
        [today](const CalendarEntry &later, const CalendarEntry &kept) {
            return betterOccurrence(later, kept, today);
        });
}

// Runs `fill` inside one transaction after emptying `table`; a failure rolls
// back and leaves the previous rows.
template<typename Fill>
int replaceTable(store::Connection &connection, const QString &table, Fill fill)
{
    try {
        store::Transaction transaction(connection);
        store::RowWriter writer(connection);
        // An empty condition removes every row, but only as part of this transaction.
        writer.remove(table, QString(), {});
        const int stored = fill(writer);
        transaction.commit();
        return stored;
    } catch (const store::StoreError &error) {
        // Only store errors are translated here; an ImportError thrown inside fill passes through
        // unchanged, and in both cases commit is never reached.
        throw ImportError(error.message());
    }
}

} // namespace

QStringList sourceFiles(const QString &path, const QString &suffix)
{
    // A whitespace-only path counts as no source.
    if (path.trimmed().isEmpty())
        throw ImportError(QStringLiteral("No source is configured"));
    const QFileInfo info(path);
    // A single file is returned whatever its suffix; the suffix only filters folder contents.
    if (info.isFile())
        return {info.absoluteFilePath()};
    // The path exists but is neither a file nor a folder, such as a pipe or a device.
    if (info.exists() && !info.isDir())
        throw ImportError(QStringLiteral("%1 is not a file or a folder").arg(path));
    if (!info.isDir())
        throw ImportError(QStringLiteral("%1 does not exist").arg(path));
    QStringList files;
    // The pattern is "*." plus the suffix, and only readable files are listed, including those in
    // subfolders.
    QDirIterator it(path, {QStringLiteral("*.") + suffix}, QDir::Files | QDir::Readable,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // Sorting fixes the reading order, and with it which duplicate counts as first.
    files.sort();
    if (files.isEmpty())
        throw ImportError(QStringLiteral("%1 holds no .%2 file").arg(path, suffix));
    return files;
}

std::vector<ContactEntry> readContacts(const QString &path)
{
    std::vector<ContactEntry> contacts;
    // Each source starts with its own full budget.
    qint64 budget = maxImportSourceBytes;
    for (const QString &file : sourceFiles(path, QStringLiteral("vcf")))
        readCards(file, budget, contacts);
    return contacts;
}

std::vector<CalendarEntry> readCalendar(const QString &path, const DateWindow &window)
{
    std::vector<CalendarEntry> events;
    qint64 budget = maxImportSourceBytes;
    for (const QString &file : sourceFiles(path, QStringLiteral("ics")))
        readCalendarFile(file, window, budget, events);
    return events;
}

DateWindow eventWindow(QDate today)
{
    // The window runs from one year back to two years ahead, both ends included, as
    // DateWindow::contains checks.
    return {today.addYears(-1), today.addYears(2)};
}

bool isPastBirthday(const std::optional<QDate> &birthday, QDate today)
{
    // A missing, invalid or future date gives false.
    return birthday && birthday->isValid() && *birthday <= today;
}

int importContacts(store::Connection &connection, const QString &path, ContainedReader &reader,
                   QDate today)
{
    // Reading, filtering and deduplication all happen before replaceTable, so a source that fails
    // to read throws before any row is removed.
    const std::vector<ContactEntry> contacts = contactsToStore(reader.contacts(path), today);
    return replaceTable(connection, QStringLiteral("CUMPLEANOS"), [&](store::RowWriter &writer) {
        for (const ContactEntry &contact : contacts) {
            // Contacts without a past birthday are stored with 1 January of NoBirthdayYear, so
            // FECHA is never empty.
            const QDate date = isPastBirthday(contact.birthday, today)
                ? *contact.birthday
                : QDate(NoBirthdayYear, 1, 1);
            // The row error is rethrown with the contact's name; replaceTable lets an ImportError
            // through without committing.
            try {
                writer.insert(QStringLiteral("CUMPLEANOS"),
                              {{QStringLiteral("NOMBRE"), contact.fullName},
                               {QStringLiteral("FECHA"), date},
                               {QStringLiteral("EMAIL"),
                                contact.email.isEmpty() ? QVariant() : QVariant(contact.email)}});
            } catch (const store::StoreError &error) {
                throw ImportError(QStringLiteral("%1: %2").arg(contact.fullName, error.message()));
            }
        }
        return int(contacts.size());
    });
}

int importCalendar(store::Connection &connection, const QString &path, ContainedReader &reader,
                   QDate today)
{
    const std::vector<CalendarEntry> events
        = eventsToStore(reader.events(path, eventWindow(today)), today);
    return replaceTable(connection, QStringLiteral("CALENDARIO"), [&](store::RowWriter &writer) {
        for (const CalendarEntry &event : events) {
            try {
                writer.insert(QStringLiteral("CALENDARIO"),
                              {{QStringLiteral("FECHAINICIO"), event.start},
                               {QStringLiteral("FECHAFINAL"), event.end},
                               {QStringLiteral("ASUNTO"), event.subject}});
            } catch (const store::StoreError &error) {
                throw ImportError(QStringLiteral("%1: %2").arg(event.subject, error.message()));
            }
        }
        return int(events.size());
    });
}

QString defaultCalendarFile()
{
    const QString file
        = paths::dataHome() + QStringLiteral("/evolution/calendar/system/calendar.ics");
    // Returns empty when the file is missing, so configuredSources leaves the calendar source
    // empty.
    return QFileInfo(file).isFile() ? file : QString();
}

ImportSources configuredSources(settings::Preferences &preferences)
{
    ImportSources sources;
    // The preference values are trimmed; only an empty calendar value falls back to the default
    // file.
    sources.contacts = preferences.get(settings::Pref::Fichero_Contactos).trimmed();
    sources.calendar = preferences.get(settings::Pref::Fichero_Calendario).trimmed();
    if (sources.calendar.isEmpty())
        sources.calendar = defaultCalendarFile();
    return sources;
}

ImportResult runImport(store::Connection &connection, const ImportRequest &request,
                       ContainedReader &reader)
{
    ImportResult result;
    try {
        // Contacts run first; if they throw, the calendar step is skipped and eventsStored stays
        // -1.
        if (request.contacts)
            result.contactsStored
                = importContacts(connection, request.sources.contacts, reader, request.today);
        if (request.calendar)
            result.eventsStored
                = importCalendar(connection, request.sources.calendar, reader, request.today);
    } catch (const ImportError &error) {
        result.error = error.message();
    } catch (const std::exception &error) {
        // Other exceptions are caught as well, so runImport reports errors in result.error instead
        // of throwing them.
        result.error = QString::fromUtf8(error.what());
    }
    return result;
}

ImportReport importReport(const ImportResult &result, int idioma)
{
    // An idioma of 0 selects Spanish; any other value selects English.
    const bool spanish = idioma == 0;
    ImportReport report;
    report.failed = !result.ok();
    report.title = l10n::text(l10n::mainWindowTexts(), u"ADQUIRIRDATOSOUTLOOK1", idioma);
    QStringList lines;
    // A step that did not run or did not finish stays at -1 and gets no line.
    if (result.contactsStored >= 0)
        lines << (spanish ? QStringLiteral("Cumpleaños importados: %1")
                          : QStringLiteral("Birthdays imported: %1"))
                     .arg(result.contactsStored);
    if (result.eventsStored >= 0)
        lines << (spanish ? QStringLiteral("Eventos importados: %1")
                          : QStringLiteral("Events imported: %1"))
                     .arg(result.eventsStored);
    if (report.failed)
        lines << (spanish ? QStringLiteral("La importación ha fallado; se conservan los datos "
                                           "anteriores: %1")
                          : QStringLiteral("The import failed; the previous data are kept: %1"))
                     .arg(result.error);
    report.message = lines.join(QLatin1Char('\n'));
    return report;
}

} // namespace zumbex::reminders
