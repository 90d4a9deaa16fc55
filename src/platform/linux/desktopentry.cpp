/*
 * Reads and writes freedesktop desktop entries. parse splits the text into groups of trimmed key
 * and value pairs. String values are escaped for writing and unescaped for reading. Exec values
 * carry a second layer of shell-like quoting. execValue applies Exec quoting first and string
 * escaping on top of it. execProgram undoes them in the reverse order and then drops field codes
 * to leave the program alone.
 */
#include "platform/linux/desktopentry.h"

#include <QFile>

namespace zumbex::platform::desktopentry {

namespace {

// These three are the only separators between Exec arguments. A carriage return is ordinary text.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

// Field codes that stand for launch-time values; the deprecated ones expand to
// nothing as well.
bool isFieldCodeLetter(QChar c)
{
    // Any letter in this set after a '%' is removed by expandFieldCodes.
    return QStringView(u"fFuUickdDnNvm").contains(c);
}

// An argument with "%%" made '%' and field codes removed. *fieldCodeOnly tells
// whether the argument was one field code and nothing else.
QString expandFieldCodes(const QString &argument, bool *fieldCodeOnly)
{
    *fieldCodeOnly = argument.size() == 2 && argument[0] == u'%' && isFieldCodeLetter(argument[1]);
    // Trace: "a%Ub" gives "ab"; "%%f" gives "%f", not a field code, because the doubled '%' is
    // consumed first; a trailing lone '%' is kept as it is.
    QString result;
    result.reserve(argument.size());
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const QChar c = argument[i];
        if (c == u'%' && i + 1 < argument.size()) {
            const QChar next = argument[i + 1];
            if (next == u'%') {
                result += u'%';
                ++i;
                continue;
            }
            if (isFieldCodeLetter(next)) {
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

} // namespace

Groups parse(const QByteArray &text)
{
    Groups groups;
    Group *current = nullptr;
    const QString all = QString::fromUtf8(text);
    // Both "\n" and "\r\n" line ends are accepted, since a trailing '\r' is chopped before
    // trimming.
    for (QStringView line : QStringView(all).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // "[Desktop Entry]" opens the group "Desktop Entry". A group name seen twice selects the
        // same entry again.
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = &groups[line.mid(1, line.size() - 2).toString()];
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Lines before any group header are skipped, as are lines with no '=' or with '=' in first
        // place, which have no key.
        if (!current || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toString();
        if (!key.isEmpty())
            current->insert(key, line.mid(equals + 1).trimmed().toString());
    }
    return groups;
}

// Only a file that cannot be opened gives nothing. An empty file gives empty groups.
std::optional<Groups> readFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

QString unescapeString(const QString &value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            result += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case u's':
            result += u' ';
            break;
        case u'n':
            result += u'\n';
            break;
        case u't':
            result += u'\t';
            break;
        case u'r':
            result += u'\r';
            break;
        case u'\\':
            result += u'\\';
            break;
        // An escape outside s, n, t, r and backslash keeps both characters, so "\x" stays "\x".
        // Trace: "a\sb\\c" gives "a b\c".
        default:
            result += c;
            result += next;
        }
    }
    return result;
}

// This is the inverse of unescapeString for the characters it knows. Trace: " a b" gives "\sa b".
QString escapeString(const QString &value)
{
    QString result;
    result.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        switch (c.unicode()) {
        case u'\\':
            result += QLatin1String("\\\\");
            break;
        case u'\n':
            result += QLatin1String("\\n");
            break;
        case u'\t':
            result += QLatin1String("\\t");
            break;
        case u'\r':
            result += QLatin1String("\\r");
            break;
        case u' ':
            // Only a leading blank would be lost to the parser's trimming.
            result += i == 0 ? QStringLiteral("\\s") : QStringLiteral(" ");
            break;
        default:
            result += c;
        }
    }
    return result;
}

QStringList splitList(const QString &rawValue)
{
    QStringList entries;
    // The value is split on every ';' before unescaping, each item is trimmed, and empty items are
    // dropped. Trace: "a; ;b;" gives ["a", "b"].
    for (const QString &entry : rawValue.split(u';')) {
        const QString item = unescapeString(entry).trimmed();
        if (!item.isEmpty())
            entries += item;
    }
    return entries;
}

// Quoted parts join the text around them, so a"b c"d gives the single argument "ab cd". "" alone
// gives an empty argument. An unclosed quote makes the whole value unusable (nullopt).
std::optional<QStringList> splitExec(const QString &value)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    const qsizetype size = value.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = value[i];
        if (isBlank(c)) {
            if (inArgument)
                arguments += current;
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == u'"') {
            // Inside double quotes a backslash escapes only " ` $ and itself.
            for (++i;; ++i) {
                if (i == size)
                    return std::nullopt;
                const QChar q = value[i];
                if (q == u'"')
                    break;
                // A backslash before any other character stays literal. Trace: "\n" inside double
                // quotes keeps both characters.
                if (q == u'\\' && i + 1 < size && QStringView(u"\"`$\\").contains(value[i + 1]))
                    current += value[++i];
                else
                    current += q;
            }
        } else if (c == u'\'') {
            // Not part of the format, but common in the wild: shell single quotes.
            for (++i;; ++i) {
                if (i == size)
                    return std::nullopt;
                if (value[i] == u'\'')
                    break;
                current += value[i];
            }
        } else if (c == u'\\' && i + 1 < size) {
            current += value[++i];
        } else {
            current += c;
        }
    }
    if (inArgument)
        arguments += current;
    return arguments;
}

QString quoteExecArgument(const QString &argument)
{
    static constexpr QStringView reserved = u" \t\n\"'\\><~|&;$*?#()`";
    QString plain = argument;
    // Each '%' is doubled before the quote check, so expandFieldCodes turns it back into a single
    // '%' instead of reading it as a field code.
    plain.replace(u'%', QStringLiteral("%%"));
    bool needsQuotes = plain.isEmpty();
    for (QChar c : plain)
        needsQuotes = needsQuotes || reserved.contains(c);
    // An argument with no reserved character goes out bare. "/usr/bin/zumbex" is unchanged, while
    // "" becomes a pair of double quotes.
    if (!needsQuotes)
        return plain;
    QString quoted(u'"');
    for (QChar c : plain) {
        if (QStringView(u"\"`$\\").contains(c))
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

QString execValue(const QString &program)
{
    // Exec quoting comes first and string escaping wraps it. Trace: "/opt/my app/z" is put in
    // double quotes, and its space stays plain because it is not the first character.
    return escapeString(quoteExecArgument(program));
}

QString execProgram(const QString &rawValue)
{
    // Unescaping runs before splitting, the reverse of execValue's order.
    const std::optional<QStringList> arguments = splitExec(unescapeString(rawValue));
    if (!arguments || arguments->isEmpty())
        return {};
    bool fieldCodeOnly = false;
    const QString program = expandFieldCodes(arguments->first(), &fieldCodeOnly);
    // A first argument that is only a field code names no program, so the result is empty, as it
    // is for a value that does not split or has no arguments.
    return fieldCodeOnly ? QString() : program;
}

} // namespace zumbex::platform::desktopentry
