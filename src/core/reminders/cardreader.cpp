#include "core/reminders/cardreader.h"

#include "core/reminders/reminders.h"

#include <QByteArrayList>
#include <QRegularExpression>

#include <vf_iface.h>
#include <vmime/charset.hpp>
#include <vmime/charsetConverterOptions.hpp>
#include <vmime/exception.hpp>
#include <vmime/utility/encoder/qpEncoder.hpp>
#include <vmime/utility/inputStreamByteBufferAdapter.hpp>
#include <vmime/utility/outputStreamStringAdapter.hpp>

#include <algorithm>
#include <memory>
#include <mutex>

namespace zumbex::reminders {

namespace {

// The vCard library keeps its search state in globals.
std::mutex vcardMutex;

bool isNameByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool isWord(const QByteArray &word)
{
    return !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), isNameByte);
}

// A parameter: NAME or NAME=value, the name of letters, digits and "-", the
// value of those and "_,/+". Dots and further "=" confuse the library.
bool isParameter(const QByteArray &parameter)
{
    const qsizetype equals = parameter.indexOf('=');
    const QByteArray name = equals < 0 ? parameter : parameter.left(equals);
    if (!isWord(name))
        return false;
    if (equals < 0)
        return true;
    const QByteArray value = parameter.mid(equals + 1);
    return !value.isEmpty() && std::all_of(value.cbegin(), value.cend(), [](char c) {
        return isNameByte(c) || c == '_' || c == ',' || c == '/' || c == '+';
    });
}

// A logical line longer than this is cut: no kept value comes near it, and a
// file of one endless folded line must not grow without bound.
constexpr qsizetype maxLineBytes = 64 * 1024;
// A kept value is cut to this many characters (every column is far shorter).
constexpr qsizetype maxValueChars = 1000;

bool isQuotedPrintable(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    return colon > 0 && line.left(colon).toUpper().contains("QUOTED-PRINTABLE");
}

// Folded lines joined: a line starting with a blank continues the one before,
// and so does the line after a quoted-printable soft break ("=" at the end).
QByteArrayList logicalLines(const QByteArray &bytes)
{
    QByteArrayList lines;
    const auto append = [&lines](QByteArrayView piece) {
        QByteArray &line = lines.back();
        const qsizetype room = std::max<qsizetype>(0, maxLineBytes - line.size());
        line += piece.first(std::min(piece.size(), room));
    };
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype stop = start;
        while (stop < bytes.size() && bytes.at(stop) != '\r' && bytes.at(stop) != '\n')
            ++stop;
        const QByteArrayView line = QByteArrayView(bytes).sliced(start, stop - start);
        if (!lines.isEmpty() && (line.startsWith(' ') || line.startsWith('\t'))) {
            append(line.sliced(1));
        } else if (!lines.isEmpty() && lines.back().endsWith('=')
                   && isQuotedPrintable(lines.back())) {
            lines.back().chop(1);
            append(line);
        } else {
            lines << line.first(std::min(line.size(), maxLineBytes)).toByteArray();
        }
        if (stop + 1 < bytes.size() && bytes.at(stop) == '\r' && bytes.at(stop + 1) == '\n')
            ++stop;
        start = stop + 1;
    }
    return lines;
}

struct Property
{
    QByteArray name; // in capitals, without group
    QByteArrayList parameters;
    QByteArray value;
};

// "[group.]NAME[;param...]:value" with a plain name and parameters, else nothing.
std::optional<Property> propertyOf(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return std::nullopt;
    QByteArrayList head = line.left(colon).split(';');
    QByteArray name = head.takeFirst();
    const qsizetype dot = name.indexOf('.');
    if (dot >= 0) {
        if (!isWord(name.left(dot)))
            return std::nullopt;
        name = name.mid(dot + 1);
    }
    if (!isWord(name) || !std::all_of(head.cbegin(), head.cend(), isParameter))
        return std::nullopt;
    return Property {name.toUpper(), head, line.mid(colon + 1)};
}

QByteArray decodeQuotedPrintable(const QByteArray &value)
{
    std::string decoded;
    vmime::utility::inputStreamByteBufferAdapter in(
        reinterpret_cast<const vmime::byte_t *>(value.constData()), size_t(value.size()));
    vmime::utility::outputStreamStringAdapter out(decoded);
    vmime::utility::encoder::qpEncoder().decode(in, out);
    return QByteArray::fromStdString(decoded);
}

QByteArray toUtf8(const QByteArray &value, const QByteArray &charset)
{
    std::string converted;
    vmime::charsetConverterOptions options;
    options.silentlyReplaceInvalidSequences = true;
    vmime::charset::convert(value.toStdString(), converted, vmime::charset(charset.toStdString()),
                            vmime::charset(vmime::charsets::UTF_8), options);
    return QByteArray::fromStdString(converted);
}

// The value of a property the import reads, decoded to UTF-8 text of
// printable characters and cut to a sane length; nothing when the import does
// not read the property or cannot take its value as text.
// The vCard library never sees a parameter: its decoders crash on made-up
// encodings (a double free, a null pointer), so values are decoded here and
// handed over as plain text.
std::optional<QByteArray> keptValue(const Property &property)
{
    static const QByteArrayList kept {"VERSION", "FN", "N", "EMAIL", "BDAY"};
    if (!kept.contains(property.name))
        return std::nullopt;
    bool quotedPrintable = false;
    QByteArray charset;
    for (const QByteArray &parameter : property.parameters) {
        const QByteArray upper = parameter.toUpper();
        if (upper == "QUOTED-PRINTABLE" || upper == "ENCODING=QUOTED-PRINTABLE")
            quotedPrintable = true;
        else if (upper.startsWith("CHARSET="))
            charset = upper.mid(8);
        else if (upper.startsWith("ENCODING=") || upper.startsWith("BASE64") || upper == "B")
            return std::nullopt; // base64 or an unknown encoding: not text
    }
    QByteArray value = quotedPrintable ? decodeQuotedPrintable(property.value) : property.value;
    if (!charset.isEmpty() && charset != "UTF-8") {
        try {
            value = toUtf8(value, charset);
        } catch (const vmime::exception &) {
            return std::nullopt; // a character set nobody knows
        }
    }
    const QString text = QString::fromUtf8(value);
    QString printable;
    printable.reserve(std::min(text.size(), maxValueChars));
    for (const QChar c : text) {
        if (printable.size() >= maxValueChars)
            break;
        if (c == QLatin1Char('\t'))
            printable += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Control)
            printable += c;
    }
    return printable.toUtf8();
}

// vCard text escapes: \, \; \\ and \n.
QString unescapeVcardText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text.at(++i);
            out += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(' ') : next;
        } else {
            out += c;
        }
    }
    return out;
}

// Every value string of a property joined again: the library splits values at ';'.
QString propertyText(VF_PROP_T *prop)
{
    QStringList parts;
    for (uint32_t i = 0;; ++i) {
        const char *value = vf_get_prop_value_string(prop, i);
        if (!value)
            break;
        parts << QString::fromUtf8(value);
    }
    return parts.join(QLatin1Char(';'));
}

QString firstPropertyText(VF_OBJECT_T *card, const char *name)
{
    VF_PROP_T *prop = nullptr;
    if (!vf_get_property(&prop, card, VFGP_FIND, nullptr, name, nullptr))
        return {};
    return unescapeVcardText(propertyText(prop)).trimmed();
}

// The structured name "Family;Given;Additional;Prefix;Suffix" as "Given Family".
QString nameFromStructured(VF_OBJECT_T *card)
{
    VF_PROP_T *prop = nullptr;
    if (!vf_get_property(&prop, card, VFGP_FIND, nullptr, "N", nullptr))
        return {};
    QStringList words;
    for (uint32_t index : {3u, 1u, 2u, 0u, 4u}) {
        const char *value = vf_get_prop_value_string(prop, index);
        if (value && *value)
            words << unescapeVcardText(QString::fromUtf8(value)).trimmed();
    }
    words.removeAll(QString());
    return words.join(QLatin1Char(' '));
}

} // namespace

std::optional<QDate> birthdayFromVcard(const QString &value)
{
    static const QRegularExpression full(QStringLiteral("^(\\d{4})-?(\\d{2})-?(\\d{2})(?:T.*)?$"));
    static const QRegularExpression noYear(QStringLiteral("^--(\\d{2})-?(\\d{2})(?:T.*)?$"));
    QRegularExpressionMatch match = full.match(value);
    int year = 0;
    int month = 0;
    int day = 0;
    if (match.hasMatch()) {
        year = match.captured(1).toInt();
        month = match.captured(2).toInt();
        day = match.captured(3).toInt();
    } else if ((match = noYear.match(value)).hasMatch()) {
        year = UnknownBirthYear;
        month = match.captured(1).toInt();
        day = match.captured(2).toInt();
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

QByteArray safeCardText(const QByteArray &bytes)
{
    QByteArray out;
    bool inCard = false;
    int nested = 0; // objects opened inside the current card
    for (const QByteArray &line : logicalLines(bytes)) {
        const std::optional<Property> property = propertyOf(line);
        if (!property)
            continue;
        const bool isBegin = property->name == "BEGIN";
        const bool isEnd = property->name == "END";
        const bool isCard = property->value.trimmed().toUpper() == "VCARD";
        if (isBegin) {
            if (inCard)
                ++nested;
            else if (isCard && property->parameters.isEmpty()) {
                inCard = true;
                out += "BEGIN:VCARD\r\n";
            }
        } else if (isEnd) {
            if (nested > 0) {
                --nested;
            } else if (inCard && isCard) {
                inCard = false;
                out += "END:VCARD\r\n";
            }
        } else if (inCard && nested == 0) {
            if (const std::optional<QByteArray> value = keptValue(*property))
                out += property->name + ':' + *value + "\r\n";
        }
    }
    if (inCard)
        out += "END:VCARD\r\n";
    return out;
}

std::vector<ContactEntry> contactsFromText(const QByteArray &bytes, const QString &file)
{
    QByteArray text = safeCardText(bytes);
    if (text.isEmpty())
        throw ImportError(QStringLiteral("%1 holds no vCard").arg(file));

    std::vector<ContactEntry> contacts;
    std::lock_guard lock(vcardMutex);
    VF_OBJECT_T *objects = nullptr;
    VF_PARSER_T *parser = nullptr;
    if (!vf_parse_init(&parser, &objects))
        throw ImportError(QStringLiteral("Out of memory reading %1").arg(file));
    const bool parsed = vf_parse_text(parser, text.data(), int(text.size()));
    const bool ended = vf_parse_end(parser);
    std::unique_ptr<VF_OBJECT_T, void (*)(VF_OBJECT_T *)> owner(
        objects, [](VF_OBJECT_T *o) { vf_delete_object(o, TRUE); });
    if (!parsed || !ended)
        throw ImportError(QStringLiteral("%1 is not a readable vCard file").arg(file));

    for (VF_OBJECT_T *card = objects; card;) {
        const char *type = vf_get_object_type(card);
        if (type && qstricmp(type, "VCARD") == 0) {
            ContactEntry entry;
            entry.fullName = firstPropertyText(card, "FN");
            if (entry.fullName.isEmpty())
                entry.fullName = nameFromStructured(card);
            entry.email = firstPropertyText(card, "EMAIL");
            entry.birthday = birthdayFromVcard(firstPropertyText(card, "BDAY"));
            contacts.push_back(entry);
        }
        if (!vf_get_next_object(&card))
            break;
    }
    if (contacts.empty())
        throw ImportError(QStringLiteral("%1 holds no vCard").arg(file));
    return contacts;
}

} // namespace zumbex::reminders
