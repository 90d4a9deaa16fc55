#pragma once

#include "core/reminders/agendaimport.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace zumbex::reminders {

// Every occurrence, inside `window`, of every VEVENT of one iCalendar file's
// text (already read): a single item when its start or end lies in the window,
// and each occurrence of a recurring one (RRULE and RDATE, less EXDATE and the
// occurrences that an item with the same UID and a RECURRENCE-ID replaces).
// Times with a zone are taken as local dates, all-day and floating dates as
// they stand. ImportError when the text is not a calendar. `file` names the
// file in messages.
std::vector<CalendarEntry> eventsFromText(const QByteArray &bytes, const QString &file,
                                          const DateWindow &window);

} // namespace zumbex::reminders
