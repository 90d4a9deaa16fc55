#include "core/reminders/cardreader.h"

#include "core/reminders/reminders.h"

#include <QByteArrayList>
#include <QRegularExpression>

#include <vf_iface.h>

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

QByteArrayList physicalLines(const QByteArray &bytes)
{
    QByteArrayList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '\r' && c != '\n')
            continue;
        lines << bytes.mid(start, i - start);
        if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines << bytes.mid(start);
    return lines;
}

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
    for (const QByteArray &line : physicalLines(bytes)) {
        if (!lines.isEmpty() && (line.startsWith(' ') || line.startsWith('\t'))) {
            lines.back() += line.mid(1);
        } else if (!lines.isEmpty() && lines.back().endsWith('=')
                   && isQuotedPrintable(lines.back())) {
            lines.back().chop(1);
            lines.back() += line;
        } else {
            lines << line;
        }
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
    Property property {name.toUpper(), head, {}};
    property.value.reserve(line.size() - colon - 1);
    for (qsizetype i = colon + 1; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line.at(i));
        if (c >= 0x20 && c != 0x7F)
            property.value += char(c);
        else if (c == '\t')
            property.value += ' ';
    }
    return property;
}

bool isKeptInsideCard(const Property &property)
{
    static const QByteArrayList kept {"VERSION", "FN", "N", "EMAIL", "BDAY"};
    if (!kept.contains(property.name))
        return false;
    for (const QByteArray &parameter : property.parameters) {
        const QByteArray upper = parameter.toUpper();
        if (upper == "BASE64" || upper == "ENCODING=B" || upper == "ENCODING=BASE64")
            return false;
    }
    return true;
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
        } else if (inCard && nested == 0 && isKeptInsideCard(*property)) {
            out += property->name;
            for (const QByteArray &parameter : property->parameters)
                out += ';' + parameter;
            out += ':' + property->value + "\r\n";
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
