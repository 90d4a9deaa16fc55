#include "core/reminders/agendaimport.h"

#include "core/l10n/texts.h"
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
#include <QRegularExpression>

#include <libical/ical.h>
#include <vf_iface.h>

#include <memory>
#include <mutex>

namespace zumbex::reminders {

namespace {

// The vCard library keeps its search state in globals.
std::mutex vcardMutex;

QByteArray readWhole(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("Cannot read %1: %2").arg(file, in.errorString()));
    QByteArray bytes = in.readAll();
    // A UTF-8 byte order mark, as some exporters write, is not part of the text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return bytes;
}

// vCard text escapes: \, \; \\ and \n.
QString unescapeVcardText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text.at(++i);
            out += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(' ') : next;
        } else {
            out += c;
        }
    }
    return out;
}

// Every value string of a property joined again: the library splits values at ';'.
QString propertyText(VF_PROP_T *prop)
{
    QStringList parts;
    for (uint32_t i = 0;; ++i) {
        const char *value = vf_get_prop_value_string(prop, i);
        if (!value)
            break;
        parts << QString::fromUtf8(value);
    }
    return parts.join(QLatin1Char(';'));
}

QString firstPropertyText(VF_OBJECT_T *card, const char *name)
{
    VF_PROP_T *prop = nullptr;
    if (!vf_get_property(&prop, card, VFGP_FIND, nullptr, name, nullptr))
        return {};
    return unescapeVcardText(propertyText(prop)).trimmed();
}

// The structured name "Family;Given;Additional;Prefix;Suffix" as "Given Family".
QString nameFromStructured(VF_OBJECT_T *card)
{
    VF_PROP_T *prop = nullptr;
    if (!vf_get_property(&prop, card, VFGP_FIND, nullptr, "N", nullptr))
        return {};
    QStringList words;
    for (uint32_t index : {3u, 1u, 2u, 0u, 4u}) {
        const char *value = vf_get_prop_value_string(prop, index);
        if (value && *value)
            words << unescapeVcardText(QString::fromUtf8(value)).trimmed();
    }
    words.removeAll(QString());
    return words.join(QLatin1Char(' '));
}

} // namespace

std::optional<QDate> birthdayFromVcard(const QString &value)
{
    static const QRegularExpression full(QStringLiteral("^(\\d{4})-?(\\d{2})-?(\\d{2})(?:T.*)?$"));
    static const QRegularExpression noYear(QStringLiteral("^--(\\d{2})-?(\\d{2})(?:T.*)?$"));
    QRegularExpressionMatch match = full.match(value);
    int year = 0;
    int month = 0;
    int day = 0;
    if (match.hasMatch()) {
        year = match.captured(1).toInt();
        month = match.captured(2).toInt();
        day = match.captured(3).toInt();
    } else if ((match = noYear.match(value)).hasMatch()) {
        year = UnknownBirthYear;
        month = match.captured(1).toInt();
        day = match.captured(2).toInt();
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

namespace {

void readCards(const QString &file, std::vector<ContactEntry> &into)
{
    QByteArray bytes = readWhole(file);
    std::lock_guard lock(vcardMutex);
    VF_OBJECT_T *objects = nullptr;
    VF_PARSER_T *parser = nullptr;
    if (!vf_parse_init(&parser, &objects))
        throw ImportError(QStringLiteral("Out of memory reading %1").arg(file));
    const bool parsed = vf_parse_text(parser, bytes.data(), int(bytes.size()));
    const bool ended = vf_parse_end(parser);
    std::unique_ptr<VF_OBJECT_T, void (*)(VF_OBJECT_T *)> owner(
        objects, [](VF_OBJECT_T *o) { vf_delete_object(o, TRUE); });
    if (!parsed || !ended)
        throw ImportError(QStringLiteral("%1 is not a readable vCard file").arg(file));

    int cards = 0;
    for (VF_OBJECT_T *card = objects; card;) {
        if (qstricmp(vf_get_object_type(card), "VCARD") == 0) {
            ++cards;
            ContactEntry entry;
            entry.fullName = firstPropertyText(card, "FN");
            if (entry.fullName.isEmpty())
                entry.fullName = nameFromStructured(card);
            entry.email = firstPropertyText(card, "EMAIL");
            entry.birthday = birthdayFromVcard(firstPropertyText(card, "BDAY"));
            into.push_back(entry);
        }
        if (!vf_get_next_object(&card))
            break;
    }
    if (cards == 0)
        throw ImportError(QStringLiteral("%1 holds no vCard").arg(file));
}

// A DATE or DATE-TIME value as the local calendar date.
QDate localDate(icaltimetype time)
{
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return {};
    if (time.is_date || !time.zone)
        return QDate(time.year, time.month, time.day);
    const time_t seconds = icaltime_as_timet_with_zone(time, time.zone);
    return QDateTime::fromSecsSinceEpoch(qint64(seconds)).date();
}

CalendarEntry entryFrom(icalcomponent *event)
{
    CalendarEntry entry;
    const char *summary = icalcomponent_get_summary(event);
    entry.subject = QString::fromUtf8(summary ? summary : "").trimmed();
    entry.start = localDate(icalcomponent_get_dtstart(event));
    entry.end = localDate(icalcomponent_get_dtend(event));
    if (!entry.end.isValid())
        entry.end = entry.start;
    return entry;
}

void readEvents(icalcomponent *calendar, std::vector<CalendarEntry> &into)
{
    for (icalcomponent *event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
         event; event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
        into.push_back(entryFrom(event));
}

void readCalendarFile(const QString &file, std::vector<CalendarEntry> &into)
{
    const QByteArray bytes = readWhole(file);
    std::unique_ptr<icalcomponent, void (*)(icalcomponent *)> root(
        icalparser_parse_string(bytes.constData()), icalcomponent_free);
    if (!root)
        throw ImportError(QStringLiteral("%1 is not a readable iCalendar file").arg(file));
    switch (icalcomponent_isa(root.get())) {
    case ICAL_VCALENDAR_COMPONENT:
        readEvents(root.get(), into);
        break;
    case ICAL_XROOT_COMPONENT:
        for (icalcomponent *calendar
             = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
             calendar;
             calendar = icalcomponent_get_next_component(root.get(), ICAL_VCALENDAR_COMPONENT))
            readEvents(calendar, into);
        break;
    case ICAL_VEVENT_COMPONENT:
        into.push_back(entryFrom(root.get()));
        break;
    default:
        throw ImportError(QStringLiteral("%1 holds no calendar").arg(file));
    }
}

bool inWindow(QDate date)
{
    return date.isValid() && date >= EventWindowFirst && date <= EventWindowLast;
}

// Runs `fill` inside one transaction after emptying `table`; a failure rolls
// back and leaves the previous rows.
template<typename Fill>
int replaceTable(store::Connection &connection, const QString &table, Fill fill)
{
    try {
        store::Transaction transaction(connection);
        store::RowWriter writer(connection);
        writer.remove(table, QString(), {});
        const int stored = fill(writer);
        transaction.commit();
        return stored;
    } catch (const store::StoreError &error) {
        throw ImportError(error.message());
    }
}

} // namespace

ImportError::ImportError(const QString &message)
    : std::runtime_error(message.toStdString())
{ }

QStringList sourceFiles(const QString &path, const QString &suffix)
{
    if (path.trimmed().isEmpty())
        throw ImportError(QStringLiteral("No source is configured"));
    const QFileInfo info(path);
    if (info.isFile())
        return {info.absoluteFilePath()};
    if (!info.isDir())
        throw ImportError(QStringLiteral("%1 does not exist").arg(path));
    QStringList files;
    QDirIterator it(path, {QStringLiteral("*.") + suffix}, QDir::Files | QDir::Readable,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    if (files.isEmpty())
        throw ImportError(QStringLiteral("%1 holds no .%2 file").arg(path, suffix));
    return files;
}

std::vector<ContactEntry> readContacts(const QString &path)
{
    std::vector<ContactEntry> contacts;
    for (const QString &file : sourceFiles(path, QStringLiteral("vcf")))
        readCards(file, contacts);
    return contacts;
}

std::vector<CalendarEntry> readCalendar(const QString &path)
{
    std::vector<CalendarEntry> events;
    for (const QString &file : sourceFiles(path, QStringLiteral("ics")))
        readCalendarFile(file, events);
    return events;
}

int importContacts(store::Connection &connection, const QString &path)
{
    const std::vector<ContactEntry> contacts = readContacts(path);
    return replaceTable(connection, QStringLiteral("CUMPLEANOS"), [&](store::RowWriter &writer) {
        int stored = 0;
        for (const ContactEntry &contact : contacts) {
            if (contact.fullName.isEmpty())
                continue;
            const bool hasBirthday = contact.birthday && *contact.birthday < BirthdayLimit;
            if (!hasBirthday && contact.email.isEmpty())
                continue;
            const QDate date = contact.birthday ? *contact.birthday : QDate(NoBirthdayYear, 1, 1);
            try {
                writer.insert(QStringLiteral("CUMPLEANOS"),
                              {{QStringLiteral("NOMBRE"), contact.fullName},
                               {QStringLiteral("FECHA"), date},
                               {QStringLiteral("EMAIL"),
                                contact.email.isEmpty() ? QVariant() : QVariant(contact.email)}});
            } catch (const store::StoreError &error) {
                throw ImportError(QStringLiteral("%1: %2").arg(contact.fullName, error.message()));
            }
            ++stored;
        }
        return stored;
    });
}

int importCalendar(store::Connection &connection, const QString &path)
{
    const std::vector<CalendarEntry> events = readCalendar(path);
    return replaceTable(connection, QStringLiteral("CALENDARIO"), [&](store::RowWriter &writer) {
        int stored = 0;
        for (const CalendarEntry &event : events) {
            if (event.subject.isEmpty() || !(inWindow(event.start) || inWindow(event.end)))
                continue;
            try {
                writer.insert(QStringLiteral("CALENDARIO"),
                              {{QStringLiteral("FECHAINICIO"), event.start},
                               {QStringLiteral("FECHAFINAL"), event.end},
                               {QStringLiteral("ASUNTO"), event.subject}});
            } catch (const store::StoreError &error) {
                throw ImportError(QStringLiteral("%1: %2").arg(event.subject, error.message()));
            }
            ++stored;
        }
        return stored;
    });
}

QString defaultCalendarFile()
{
    const QString file
        = paths::dataHome() + QStringLiteral("/evolution/calendar/system/calendar.ics");
    return QFileInfo(file).isFile() ? file : QString();
}

ImportSources configuredSources(settings::Preferences &preferences)
{
    ImportSources sources;
    sources.contacts = preferences.text(QStringLiteral("Fichero_Contactos"), QString()).trimmed();
    sources.calendar = preferences.text(QStringLiteral("Fichero_Calendario"), QString()).trimmed();
    if (sources.calendar.isEmpty())
        sources.calendar = defaultCalendarFile();
    return sources;
}

ImportResult runImport(store::Connection &connection, const ImportRequest &request)
{
    ImportResult result;
    try {
        if (request.contacts)
            result.contactsStored = importContacts(connection, request.sources.contacts);
        if (request.calendar)
            result.eventsStored = importCalendar(connection, request.sources.calendar);
    } catch (const ImportError &error) {
        result.error = error.message();
    } catch (const std::exception &error) {
        result.error = QString::fromUtf8(error.what());
    }
    return result;
}

ImportReport importReport(const ImportResult &result, int idioma)
{
    const bool spanish = idioma == 0;
    ImportReport report;
    report.failed = !result.ok();
    report.title = l10n::text(l10n::mainWindowTexts(), u"ADQUIRIRDATOSOUTLOOK1", idioma);
    QStringList lines;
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
