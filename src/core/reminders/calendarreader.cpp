/*
 * Turns the text of one iCalendar file into dated entries that touch a date window, using libical
 * to parse it and to step through recurrence rules. eventsFromText parses the text, rejects roots
 * that are not a calendar or an event, and gathers the VEVENTs with eventsOf. A first pass
 * records, per UID, the local dates that edited occurrences (RECURRENCE-ID) replace. A second pass
 * hands each event to Collector::read, which adds it once or expands its DTSTART, RRULEs and
 * RDATEs less EXDATEs and replaced dates. One step budget in the Collector is shared by every rule
 * of the file.
 */
#include "core/reminders/calendarreader.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <libical/ical.h>

#include <memory>

namespace zumbex::reminders {

namespace {

// A rule that makes more occurrences than this before leaving the window
// (one every second, say) is cut short there, and so is a file whose rules
// together make more.
constexpr int maxStepsPerRule = 20000;
constexpr int maxStepsPerFile = 200000;

// A DATE or DATE-TIME value as the local calendar date.
QDate localDate(icaltimetype time)
{
    // A null or invalid time yields an invalid QDate, which read, take and add each treat as no
    // date at all.
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time))
        return {};
    // All-day and floating values keep their written date; no zone conversion applies.
    if (time.is_date || !time.zone)
        return QDate(time.year, time.month, time.day);
    // A zoned time goes through epoch seconds to the machine's local date, so 23:30 in a zone east
    // of the local one can land on the day before.
    const time_t seconds = icaltime_as_timet_with_zone(time, time.zone);
    return QDateTime::fromSecsSinceEpoch(qint64(seconds)).date();
}

// Copies `like` and swaps only the date, so the time of day, zone and DATE flag match DTSTART and
// the iterator start is of the same kind.
icaltimetype timeOf(QDate date, const icaltimetype &like)
{
    icaltimetype time = like;
    time.year = date.year();
    time.month = date.month();
    time.day = date.day();
    return time;
}

QString subjectOf(icalcomponent *event)
{
    const char *summary = icalcomponent_get_summary(event);
    // A missing SUMMARY gives an empty subject.
    return QString::fromUtf8(summary ? summary : "").trimmed();
}

QString uidOf(icalcomponent *event)
{
    const char *uid = icalcomponent_get_uid(event);
    // A missing UID gives an empty string, so all UID-less items share one key in `replaced`.
    return QString::fromUtf8(uid ? uid : "");
}

// Holds references to the window and the output vector, so it must not outlive them.
struct Collector
{
    const DateWindow &window;
    std::vector<CalendarEntry> &into;
    // Per UID, the dates of occurrences that an edited item replaces.
    QHash<QString, QSet<QDate>> replaced;
    int stepsLeft = maxStepsPerFile;

    void add(const QString &subject, QDate start, qint64 span)
    {
        if (!start.isValid())
            return;
        // Example: window Mar 1–31, start Feb 28, span 2 gives end Mar 2, which lies in the
        // window, so the entry is kept.
        const QDate end = start.addDays(span);
        if (window.contains(start) || window.contains(end))
            into.push_back({subject, start, end});
    }

    void expand(icalcomponent *event, const QString &subject, icaltimetype dtstart, qint64 span);
    void read(icalcomponent *event);
};

void Collector::expand(icalcomponent *event, const QString &subject, icaltimetype dtstart,
                       qint64 span)
{
    // A copy: the EXDATEs added below stay with this event and do not reach `replaced`.
    QSet<QDate> skipped = replaced.value(uidOf(event));
    for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
        icaltimetype excluded = icalproperty_get_exdate(p);
        // A zoneless DATE-TIME exclusion borrows DTSTART's zone so it converts to the same local
        // date as the occurrence it names.
        if (!excluded.zone && !excluded.is_date)
            excluded.zone = dtstart.zone;
        skipped.insert(localDate(excluded));
    }
    QSet<QDate> dates;
    // Keeps one entry per local date, whether an occurrence comes from DTSTART, a rule or an
    // RDATE.
    auto take = [&](icaltimetype occurrence) {
        if (!occurrence.zone)
            occurrence.zone = dtstart.zone;
        const QDate date = localDate(occurrence);
        if (date.isValid() && !skipped.contains(date) && !dates.contains(date)) {
            dates.insert(date);
            add(subject, date, span);
        }
    };

    // The rule's own repeat of DTSTART is then dropped by `dates`.
    take(dtstart); // the first occurrence, whatever the rules say
    // An occurrence starting before this cannot reach the window. Example: first Mar 10, span 2
    // gives Mar 7; Mar 7 ends Mar 9, outside. Negative spans count as 0.
    const QDate earliest = window.first.addDays(-std::max<qint64>(span, 0) - 1);
    for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(p);
        if (rule.freq == ICAL_NO_RECURRENCE)
            continue;
        // The iterator is freed on every exit from this rule's pass.
        std::unique_ptr<icalrecur_iterator, void (*)(icalrecur_iterator *)> it(
            icalrecur_iterator_new(rule, dtstart), icalrecur_iterator_free);
        if (!it)
            continue;
        // Without a count, start near the window rather than at the first date.
        if (rule.count == 0 && localDate(dtstart) < earliest)
            icalrecur_iterator_set_start(it.get(), timeOf(earliest, dtstart));
        // Dates as written differ from local dates by a day at most: the
        // zone conversion (slow) runs once per written date.
        QDate lastWritten;
        // Skipped steps still use up both budgets; once the file budget is spent, later rules
        // yield nothing, though DTSTART and RDATEs are still taken.
        for (int step = 0; step < maxStepsPerRule && stepsLeft > 0; ++step, --stepsLeft) {
            const icaltimetype next = icalrecur_iterator_next(it.get());
            if (icaltime_is_null_time(next))
                break;
            const QDate written(next.year, next.month, next.day);
            // Occurrences rise, and a local date is at most a day off the written one, so anything
            // past last + 1 ends this rule.
            if (!written.isValid() || written > window.last.addDays(1))
                break;
            // The extra day before `earliest` allows for the same one-day zone shift.
            if (written == lastWritten || written < earliest.addDays(-1))
                continue; // the same day again, or too early to end in the window
            lastWritten = written;
            take(next);
        }
    }
    for (icalproperty *p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype rdate = icalproperty_get_rdate(p);
        // An RDATE given as a PERIOD contributes its start.
        take(icaltime_is_null_time(rdate.time) ? rdate.period.start : rdate.time);
    }
}

// A recurring item that is not itself an edit is expanded; an edited occurrence or a plain item is
// added once with its own dates.
void Collector::read(icalcomponent *event)
{
    const QString subject = subjectOf(event);
    const icaltimetype dtstart = icalcomponent_get_dtstart(event);
    const QDate start = localDate(dtstart);
    QDate end = localDate(icalcomponent_get_dtend(event));
    if (!start.isValid())
        return;
    // A missing DTEND gives a span of 0.
    if (!end.isValid())
        end = start;
    const qint64 span = start.daysTo(end);
    const bool recurring = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY)
        || icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
    const bool edited = !icaltime_is_null_time(icalcomponent_get_recurrenceid(event));
    if (recurring && !edited)
        expand(event, subject, dtstart, span);
    else
        add(subject, start, span);
}

// Takes a lone VCALENDAR, an XROOT holding several, or a bare VEVENT; any other root gives no
// events. The pointers stay owned by `root`.
std::vector<icalcomponent *> eventsOf(icalcomponent *root)
{
    std::vector<icalcomponent *> events;
    auto collect = [&](icalcomponent *calendar) {
        for (icalcomponent *event
             = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
             event; event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
            events.push_back(event);
    };
    switch (icalcomponent_isa(root)) {
    case ICAL_VCALENDAR_COMPONENT:
        collect(root);
        break;
    case ICAL_XROOT_COMPONENT:
        for (icalcomponent *calendar
             = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
             calendar; calendar = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
            collect(calendar);
        break;
    case ICAL_VEVENT_COMPONENT:
        events.push_back(root);
        break;
    default:
        break;
    }
    return events;
}

} // namespace

std::vector<CalendarEntry> eventsFromText(const QByteArray &bytes, const QString &file,
                                          const DateWindow &window)
{
    std::unique_ptr<icalcomponent, void (*)(icalcomponent *)> root(
        icalparser_parse_string(bytes.constData()), icalcomponent_free);
    if (!root)
        throw ImportError(QStringLiteral("%1 is not a readable iCalendar file").arg(file));
    const icalcomponent_kind kind = icalcomponent_isa(root.get());
    if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_XROOT_COMPONENT
        && kind != ICAL_VEVENT_COMPONENT)
        throw ImportError(QStringLiteral("%1 holds no calendar").arg(file));

    const std::vector<icalcomponent *> events = eventsOf(root.get());
    std::vector<CalendarEntry> entries;
    Collector collector {window, entries, {}, maxStepsPerFile};
    // This pass runs before any read, so a replaced date is known whether the edited item comes
    // before or after its master in the file.
    for (icalcomponent *event : events) {
        const icaltimetype id = icalcomponent_get_recurrenceid(event);
        if (!icaltime_is_null_time(id))
            collector.replaced[uidOf(event)].insert(localDate(id));
    }
    for (icalcomponent *event : events)
        collector.read(event);
    return entries;
}

} // namespace zumbex::reminders
