// libFuzzer target: the calendar importer's reading of one iCalendar file,
// recurrences included.
#include "core/reminders/calendarreader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const zumbex::reminders::DateWindow window {QDate(2025, 12, 17), QDate(2028, 12, 17)};
    try {
        zumbex::reminders::eventsFromText(bytes, QStringLiteral("input.ics"), window);
    } catch (const zumbex::reminders::ImportError &) { }
    return 0;
}
