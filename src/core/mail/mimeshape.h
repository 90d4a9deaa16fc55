#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace zumbex::mail {

// VMime parses a message's parts recursively, rescanning the rest of the
// message at every level and keeping an object for every part and header
// field. A hostile message can thus exhaust the stack, the processor or the
// memory before any limit of ours applies. MimeShape bounds from above, in
// one linear pass over the raw bytes, what VMime would build, so that a
// message beyond the limits is read from its header block alone.
//
// Every bound holds whatever the bytes are, because it counts what VMime
// cannot do without: a part is multipart only when its Content-Type names
// the type "multipart" (in any case, never folded); a part after the first
// one of a body starts at a line beginning with "--"; a header field needs a
// ':' after its name at the start of a line.
struct MimeShape
{
    // The top-level header block, its closing empty line included (the whole
    // input when it has no empty line).
    qsizetype headerBytes = 0;
    // "multipart" anywhere, in any case: at least the nesting depth.
    int multipartMentions = 0;
    // Bytes VMime scans for boundaries: for each mention, what follows it.
    qint64 boundaryScanBytes = 0;
    // Lines starting with "--": with the mentions, at least the parts.
    int delimiterLines = 0;
    // Lines that could be header fields ("name:"): at least the fields.
    int fieldLines = 0;

    static MimeShape scan(QByteArrayView raw);

    // Whether VMime may parse the whole message; else only headerBlock().
    bool fitsParser() const;
};

// What a message may hold for VMime to parse it whole. A mail client nests a
// few levels and writes a few dozen parts; beyond these, the message is
// announced from its header block, as a message too big to download is.
inline constexpr int maxMultipartMentions = 32;
// VMime rescans some 30 MB a second: a few seconds at most per message.
inline constexpr qint64 maxBoundaryScanBytes = 128 * 1000 * 1000;
inline constexpr int maxDelimiterLines = 5000;
inline constexpr int maxFieldLines = 20000;
inline constexpr qsizetype maxHeaderBytes = 256 * 1024;

// Threads that parse messages get this stack: many times what the deepest
// message within the limits takes, sanitizer builds included.
inline constexpr unsigned parserThreadStackBytes = 16u * 1024 * 1024;

// The header block of a raw message: everything up to the first empty line,
// that line included, and at most maxHeaderBytes (cut after a whole line
// where there is one).
QByteArray headerBlock(const QByteArray &message);

} // namespace zumbex::mail
