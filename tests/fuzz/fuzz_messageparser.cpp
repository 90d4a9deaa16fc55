// Any bytes a server may send as a message go through the parser without a
// crash, a hang or an out-of-bounds access.

#include "core/mail/parsedmessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const zumbex::mail::ParsedMessage parsed = zumbex::mail::ParsedMessage::parse(raw);
    // Touch every field, so that a bad string is read in full.
    volatile qsizetype total = parsed.messageId.size() + parsed.fromName.size()
        + parsed.fromAddress.size() + parsed.to.size() + parsed.cc.size() + parsed.subject.size()
        + parsed.body().size();
    (void)total;
    return 0;
}
