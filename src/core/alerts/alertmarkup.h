#pragma once

#include <QString>

#include <vector>

namespace zumbex::alerts {

// A piece of alert text drawn in one style.
struct TextRun
{
    QString text;
    bool bold = false;
    bool underline = false;

    bool operator==(const TextRun &) const = default;
};

using TextLine = std::vector<TextRun>;

// Alert text is plain text whose lines end with a carriage return (a line feed
// after it, or alone, ends a line as well). Only <BR>, <B>, </B>, <U> and </U>
// (in capitals) are markup; anything else between angle brackets, such as a
// sender's address or a subject's "<b>", is text. A final line break adds no empty line. Runs of
// equal style are merged; a line without text has no runs.
std::vector<TextLine> parseAlertText(const QString &text);

} // namespace zumbex::alerts
