/*
 * Builds the day's reminder alerts from the calendar and birthday tables. Procesar_Eventos reads
 * each row's date through storedDate, finds its next yearly occurrence with nextOccurrence, and
 * keeps it only when dueReminder finds it inside the lead window and not dismissed today.
 * shortDate formats that occurrence for the alert text. Events come before birthdays, each in
 * rowid order, and the sound is asked for only when at least one alert was made.
 */
#include "core/reminders/reminders.h"

#include "core/settings/variables.h"
#include "core/store/sqlite.h"

namespace zumbex::reminders {

namespace {

QDate dayInYear(int year, int month, int day)
{
    // Example: 29 February in 2025 becomes 28 February 2025, where QDate(2025, 2, 29) would be
    // invalid.
    if (month == 2 && day == 29 && !QDate::isLeapYear(year))
        day = 28;
    return QDate(year, month, day);
}

struct Due
{
    QDate occurrence;
    qint64 daysLeft;
};

// Whether a row with this stored date and dismissal date is due today.
std::optional<Due> dueReminder(QDate date, const QVariant &dismissed, QDate today, int leadDays)
{
    const QDate occurrence = nextOccurrence(date, today);
    if (!occurrence.isValid())
        return std::nullopt;
    // Example: an occurrence on 10 June with leadDays 1 is due from 9 June; on 8 June the shifted
    // date 9 June is after today, so nothing is raised.
    if (occurrence.addDays(-leadDays) > today)
        return std::nullopt;
    // Only a dismissal dated today blocks the row. A null or unreadable dismissal gives nothing,
    // which never equals today.
    if (storedDate(dismissed) == today)
        return std::nullopt;
    // daysLeft is 0 on the day itself, because nextOccurrence returns today when the month and day
    // match.
    return Due {occurrence, today.daysTo(occurrence)};
}

} // namespace

ReminderSettings loadedReminderSettings()
{
    const Variables &v = variables();
    ReminderSettings settings;
    settings.eventLeadDays = v.preferences.eventLeadDays;
    settings.birthdayLeadDays = v.preferences.birthdayLeadDays;
    settings.texts = v.texts;
    settings.locale = l10n::locale(v.preferences.language); // dates follow the language
    return settings;
}

QDate nextOccurrence(QDate date, QDate today)
{
    if (!date.isValid() || !today.isValid())
        return {};
    QDate occurrence = dayInYear(today.year(), date.month(), date.day());
    // Today counts as on or after. Example: today 15 March 2024 and a date of 10 January gives 10
    // January 2024, which is past, so 10 January 2025.
    if (today > occurrence)
        occurrence = dayInYear(today.year() + 1, date.month(), date.day());
    return occurrence;
}

QString shortDate(QDate date, const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // Example: "dd/MM/yy" becomes "dd/MM/yyyy". A format that already holds "yyyy" is left alone,
    // so its year is not widened twice.
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return locale.toString(date, format);
}

std::optional<QDate> storedDate(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().isValid() ? std::optional(value.toDate()) : std::nullopt;
    const QString text = value.toString().trimmed();
    // The first 10 characters must be yyyy-MM-dd. Anything after them must start with 'T' or a
    // blank, so "2024-05-010" is refused.
    if (text.size() < 10)
        return std::nullopt;
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    if (!date.isValid()
        || (text.size() > 10 && text.at(10) != QLatin1Char('T') && text.at(10) != QLatin1Char(' ')))
        return std::nullopt;
    return date;
}

ReminderPass Procesar_Eventos(store::Connection &connection, QDate today,
                              const ReminderSettings &settings)
{
    ReminderPass pass;
    const l10n::ProgramTexts &t = settings.texts;

    store::Statement events = connection.prepare(
        QStringLiteral("SELECT FECHAINICIO, ASUNTO, FECHA_AVISO FROM CALENDARIO ORDER BY rowid"));
    while (events.next()) {
        const std::optional<QDate> date = storedDate(events.value(0));
        if (!date)
            continue;
        const std::optional<Due> due
            = dueReminder(*date, events.value(2), today, settings.eventLeadDays);
        if (!due)
            continue;
        pass.alerts.push_back(
            {ReminderKind::Event, t.EventCaptionPrefix + events.text(1) + QStringLiteral(" **"),
             t.EventDatePrefix + shortDate(due->occurrence, settings.locale) + QLatin1Char(' ')
                 + t.EventDaysPrefix + QString::number(due->daysLeft) + t.DaysSuffix});
    }

    store::Statement birthdays = connection.prepare(
        QStringLiteral("SELECT FECHA, NOMBRE, FECHA_AVISO FROM CUMPLEANOS ORDER BY rowid"));
    while (birthdays.next()) {
        const std::optional<QDate> date = storedDate(birthdays.value(0));
        // Unknown birthdays are skipped before any date arithmetic, so they never reach the age
        // line.
        if (!date || date->year() == NoBirthdayYear)
            continue;
        const std::optional<Due> due
            = dueReminder(*date, birthdays.value(2), today, settings.birthdayLeadDays);
        if (!due)
            continue;
        QString text = t.BirthdayDatePrefix + shortDate(due->occurrence, settings.locale)
            + QLatin1Char(' ') + t.BirthdayDaysPrefix + QString::number(due->daysLeft)
            + t.DaysSuffix;
        if (date->year() != UnknownBirthYear) {
            // The age at the coming birthday, not today's. Example: born 1990 with the occurrence
            // in 2025 gives 35.
            const int age = due->occurrence.year() - date->year();
            text += QChar(0x000D) + t.AgePrefix + QString::number(age) + t.AgeSuffix;
        }
        pass.alerts.push_back({ReminderKind::Birthday,
                               t.BirthdayCaptionPrefix + birthdays.text(1) + QStringLiteral(" ***"),
                               text});
    }

    pass.playSound = !pass.alerts.empty();
    return pass;
}

} // namespace zumbex::reminders
