#include "core/mail/mimeshape.h"

#include <algorithm>

namespace zumbex::mail {

namespace {

constexpr char multipartWord[] = "multipart";
constexpr qsizetype multipartLength = sizeof(multipartWord) - 1;

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the header block starting at 0 ends: just after its empty line, or
// the input's size.
qsizetype headerEnd(QByteArrayView raw)
{
    if (raw.startsWith("\r\n"))
        return 2;
    if (raw.startsWith("\n"))
        return 1;
    const qsizetype crlf = raw.indexOf("\n\r\n");
    const qsizetype lf = raw.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return crlf + 3;
    if (lf >= 0)
        return lf + 2;
    return raw.size();
}

} // namespace

MimeShape MimeShape::scan(QByteArrayView raw)
{
    MimeShape shape;
    shape.headerBytes = headerEnd(raw);
    const qsizetype size = raw.size();
    const char *data = raw.data();
    bool lineStart = true;
    // Where the current line stands as a possible field: a name, then spaces
    // or tabs, then ':'.
    enum { NoField, InName, AfterName } field = NoField;
    qsizetype matched = 0; // of multipartWord, ending at the previous byte
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (lineStart) {
            if (c == '-' && i + 1 < size && data[i + 1] == '-')
                ++shape.delimiterLines;
            field = isBlank(c) ? NoField : InName;
        }
        if (field != NoField) {
            if (c == ':') {
                ++shape.fieldLines;
                field = NoField;
            } else if (c == ' ' || c == '\t') {
                field = AfterName;
            } else if (c == '\r' || c == '\n' || field == AfterName) {
                field = NoField;
            }
        }
        lineStart = c == '\n';

        // The word has no repeated prefix, so a mismatch restarts it.
        const char lower = lowerAscii(c);
        if (lower == multipartWord[matched]) {
            if (++matched == multipartLength) {
                ++shape.multipartMentions;
                shape.boundaryScanBytes += size - i;
                matched = 0;
            }
        } else {
            matched = lower == multipartWord[0] ? 1 : 0;
        }
    }
    return shape;
}

bool MimeShape::fitsParser() const
{
    return headerBytes <= maxHeaderBytes && multipartMentions <= maxMultipartMentions
        && boundaryScanBytes <= maxBoundaryScanBytes && delimiterLines <= maxDelimiterLines
        && fieldLines <= maxFieldLines;
}

QByteArray headerBlock(const QByteArray &message)
{
    const qsizetype end = headerEnd(message);
    if (end <= maxHeaderBytes)
        return message.left(end);
    const qsizetype lastLine = message.lastIndexOf('\n', maxHeaderBytes - 1);
    return message.left(lastLine > 0 ? lastLine + 1 : maxHeaderBytes);
}

} // namespace zumbex::mail
