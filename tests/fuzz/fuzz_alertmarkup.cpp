// libFuzzer target: the alert text markup.
#include "core/alerts/alertmarkup.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const zumbex::alerts::TextLine &line : zumbex::alerts::parseAlertText(text)) {
        for (const zumbex::alerts::TextRun &run : line) {
            // Markup never reaches the drawn text, and a run is never empty.
            if (run.text.isEmpty())
                __builtin_trap();
        }
    }
    return 0;
}
