#pragma once

#include "core/l10n/texts.h"

#include <QDate>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace zumbex::store {
class Connection;
}

namespace zumbex::reminders {

// The sound played once after a pass that showed at least one reminder.
inline constexpr char ReminderSound[] = "Notificador10";

enum class ReminderKind { Event, Birthday };

// One reminder alert: caption and text as the alert layer shows them.
struct Reminder
{
    ReminderKind kind;
    QString caption;
    QString text;
};

struct ReminderPass
{
    std::vector<Reminder> alerts; // in the order they are to be shown
    bool playSound = false; // play ReminderSound once
};

// What a pass needs besides the tables.
struct ReminderSettings
{
    int eventLeadDays = 1; // Dias_Calendario: days before an event its alert starts
    int birthdayLeadDays = 1; // Dias_Cumple: days before a birthday its alert starts
    l10n::ProgramTexts texts;
    QLocale locale; // gives the short date format of the texts
};

// The preferences and texts loaded by the last preference load (variables()).
// UI thread only.
ReminderSettings loadedReminderSettings();

// A birth date stored for a contact whose birthday is unknown; such rows
// raise no reminder.
inline constexpr int NoBirthdayYear = 4501;
// The year stored for a birthday known without its year; the age line is left out.
inline constexpr int UnknownBirthYear = 1604;

// The next occurrence of the month and day of `date` on or after `today`.
// 29 February stands on 28 February in years without it.
QDate nextOccurrence(QDate date, QDate today);

// A date as the system's short date format writes it, with a four-digit year.
QString shortDate(QDate date, const QLocale &locale = QLocale());

// A stored DATE value ("yyyy-MM-dd", optionally followed by a time); nothing
// when it does not read as a date.
std::optional<QDate> storedDate(const QVariant &value);

// The reminder pass over CALENDARIO and then CUMPLEANOS for the day `today`.
// Rows with a date that does not read are skipped.
ReminderPass Procesar_Eventos(store::Connection &connection, QDate today,
                              const ReminderSettings &settings);

} // namespace zumbex::reminders
