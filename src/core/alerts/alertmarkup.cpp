/*
 * Splits alert text into lines of styled runs in one pass over the characters. The pass keeps bold
 * and underline flags and looks up the five capitalised tags in a fixed table. A new line starts
 * at a CR, an LF, a CR LF pair or <BR>.
 */
#include "core/alerts/alertmarkup.h"

namespace zumbex::alerts {

namespace {

enum class Tag { None, Break, BoldOn, BoldOff, UnderlineOn, UnderlineOff };

// The markup tag at `position` (which holds '<') and its length.
Tag tagAt(const QString &text, qsizetype position, qsizetype *length)
{
    // No tag name is a prefix of another, so the order of the table does not change which tag
    // matches.
    static const struct
    {
        const char *name;
        Tag tag;
    } tags[] = {
        {"<BR>", Tag::Break},      {"<B>", Tag::BoldOn},        {"</B>", Tag::BoldOff},
        {"<U>", Tag::UnderlineOn}, {"</U>", Tag::UnderlineOff},
    };
    for (const auto &candidate : tags) {
        const QLatin1String name(candidate.name);
        // The comparison is case-sensitive, so a lowercase "<b>" is not a tag and stays as text.
        if (QStringView(text).mid(position).startsWith(name, Qt::CaseSensitive)) {
            *length = name.size();
            return candidate.tag;
        }
    }
    return Tag::None;
}

} // namespace

std::vector<TextLine> parseAlertText(const QString &text)
{
    std::vector<TextLine> lines(1);
    bool bold = false;
    bool underline = false;

    auto append = [&](QChar c) {
        TextLine &line = lines.back();
        // A run is opened only when the style changes, so text of equal style merges into one run.
        // A line that gets no characters keeps no runs.
        if (line.empty() || line.back().bold != bold || line.back().underline != underline)
            line.push_back(TextRun {QString(), bold, underline});
        line.back().text += c;
    };

    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // A CR LF pair is one break: the LF is skipped here.
            if (c == QLatin1Char('\r') && i + 1 < text.size()
                && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            lines.emplace_back();
            continue;
        }
        if (c == QLatin1Char('<')) {
            qsizetype length = 0;
            switch (tagAt(text, i, &length)) {
            case Tag::Break:
                lines.emplace_back();
                break;
            case Tag::BoldOn:
                bold = true;
                break;
            case Tag::BoldOff:
                bold = false;
                break;
            case Tag::UnderlineOn:
                underline = true;
                break;
            case Tag::UnderlineOff:
                underline = false;
                break;
            // A '<' that starts no tag is kept as text, and scanning goes on from the next
            // character.
            case Tag::None:
                append(c);
                continue;
            }
            // The loop's ++i adds one more. For "<BR>", with length 4, i moves 3 here and then to
            // the character after '>'.
            i += length - 1;
            continue;
        }
        append(c);
    }
    // Only one trailing empty line is dropped. "a\r" gives one line and "\r\r" gives two. Empty
    // input keeps its single empty line.
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    return lines;
}

} // namespace zumbex::alerts
