// libFuzzer target: the contacts importer's reading of one vCard file.
#include "core/reminders/cardreader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        zumbex::reminders::contactsFromText(bytes, QStringLiteral("input.vcf"));
    } catch (const zumbex::reminders::ImportError &) { }
    return 0;
}
