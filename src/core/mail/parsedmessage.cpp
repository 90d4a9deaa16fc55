/*
 * Reads a raw message into a ParsedMessage with VMime, tolerating broken input at every step.
 * parse first asks MimeShape whether the whole message fits the parser; if it does not, only the
 * header block is parsed. Each header field is then read in its own try block, and findTexts walks
 * the body tree for the first HTML part and the first plain-text part. Text is decoded word by
 * word through decodeBytes, which uses Qt's decoders and otherwise guesses between UTF-8 and
 * Latin-1. Addresses pass through emailOf, which repairs a domain that is not valid UTF-8 before
 * VMime formats it.
 */
#include "core/mail/parsedmessage.h"

#include "core/mail/mimeshape.h"
#include "core/mail/vmimesupport.h"

#include <vmime/contentDisposition.hpp>
#include <vmime/contentTypeField.hpp>

#include <QByteArrayView>
#include <QStringDecoder>
#include <QTimeZone>

namespace zumbex::mail {

namespace {

// Nesting limit for findTexts; parts nested deeper than this are skipped, which bounds the
// recursion.
constexpr int maxPartDepth = 32;

// True for empty input as well; 7-bit bytes read the same under any ASCII-compatible charset, so
// decodeBytes can skip the charset lookup for them.
bool isAscii(const std::string &bytes)
{
    for (unsigned char c : bytes) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// Undeclared or mislabelled 8-bit text: UTF-8 when it is valid UTF-8, else
// Latin-1, which never fails.
QString guessText(const std::string &bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (view.isValidUtf8())
        return QString::fromUtf8(view);
    return QString::fromLatin1(view);
}

// Checks run in this order: empty input, pure ASCII, generic or unknown labels, and only then the
// declared charset. Example: the bytes caf followed by C3 A9, labelled us-ascii, are not ASCII;
// guessText finds valid UTF-8 and returns café.
QString decodeBytes(const std::string &bytes, const vmime::charset &charset)
{
    if (bytes.empty())
        return {};
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Lowercased so the comparisons below match a label written in any case.
    const QString name = QString::fromStdString(charset.getName()).toLower();
    // A us-ascii label on 8-bit bytes cannot be right, so such text is guessed rather than
    // decoded.
    if (name.isEmpty() || name == u"us-ascii" || name == u"utf-8" || name == u"utf8"
        || name.contains(u"unknown"))
        return guessText(bytes);
    // Qt's decoder rather than VMime's converter: VMime's leaks a converter
    // each time it is asked for a charset it does not know.
    QStringDecoder decoder(name.toLatin1().constData(), QStringConverter::Flag::Stateless);
    // Qt does not know the charset name, so the bytes are guessed instead.
    if (!decoder.isValid())
        return guessText(bytes);
    const QString text
        = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // A single invalid sequence for the declared charset discards the decoded text in favour of
    // the guess.
    return decoder.hasError() ? guessText(bytes) : text;
}

// Joins the words with no added spaces. Each word is decoded with its own charset, so a subject
// whose encoded words use several charsets decodes piece by piece.
QString decodeText(const vmime::text &text)
{
    QString result;
    for (const auto &word : text.getWordList())
        result += decodeBytes(word->getBuffer(), word->getCharset());
    return result;
}

QString emailOf(const vmime::mailbox &mailbox)
{
    const vmime::emailAddress &email = mailbox.getEmail();
    const std::string &domain = email.getDomainName().getBuffer();
    const QByteArrayView domainBytes(domain.data(), static_cast<qsizetype>(domain.size()));
    // A valid UTF-8 domain goes to VMime as it is. Otherwise fromUtf8 replaces each invalid byte
    // with U+FFFD, so the rebuilt domain handed to VMime is valid UTF-8.
    if (domainBytes.isValidUtf8())
        return QString::fromStdString(email.toString()).trimmed();
    // VMime's IDNA conversion reads past the end of invalid UTF-8: hand it
    // the domain with the invalid bytes replaced.
    const vmime::emailAddress repaired(
        email.getLocalName(),
        vmime::word(QString::fromUtf8(domainBytes).toStdString(), vmime::charsets::UTF_8));
    return QString::fromStdString(repaired.toString()).trimmed();
}

// Example: name Ann and email a@b give "Ann <a@b>". When either is empty only the other is
// returned, and when both are empty the result is empty.
QString fullAddress(const vmime::mailbox &mailbox)
{
    const QString name = decodeText(mailbox.getName()).trimmed();
    const QString email = emailOf(mailbox);
    if (name.isEmpty())
        return email;
    if (email.isEmpty())
        return name;
    return name + QStringLiteral(" <") + email + u'>';
}

// Groups are flattened recursively into their member mailboxes, and the group's own name is
// dropped. A mailbox that formats to an empty string is left out.
void collectAddresses(const vmime::address &address, QStringList &out)
{
    if (address.isGroup()) {
        const auto &group = static_cast<const vmime::mailboxGroup &>(address);
        for (const auto &member : group.getMailboxList())
            collectAddresses(*member, out);
        return;
    }
    const QString text = fullAddress(static_cast<const vmime::mailbox &>(address));
    if (!text.isEmpty())
        out.append(text);
}

// Every field with this name counts, so two To lines join into one list. A value is tried as an
// address list, then a mailbox list, then a single address; any other value type is skipped.
QString addressListText(vmime::header &header, const char *fieldName)
{
    QStringList out;
    for (const auto &field : header.findAllFields(fieldName)) {
        const auto value = field->getValue();
        if (const auto list = vmime::dynamicCast<const vmime::addressList>(value)) {
            for (const auto &address : list->getAddressList())
                collectAddresses(*address, out);
        } else if (const auto mailboxes = vmime::dynamicCast<const vmime::mailboxList>(value)) {
            for (const auto &mailbox : mailboxes->getMailboxList())
                collectAddresses(*mailbox, out);
        } else if (const auto single = vmime::dynamicCast<const vmime::address>(value)) {
            collectAddresses(*single, out);
        }
    }
    return out.join(QStringLiteral(", "));
}

// VMime turns a date it cannot read into some day of 1970; a date whose
// year does not stand in the header is taken as unreadable.
QDateTime toDateTime(const vmime::datetime &date, const std::string &rawValue)
{
    // An out-of-range component, such as month 13, makes QDate or QTime invalid, and the result is
    // then an empty QDateTime.
    const QDate day(date.getYear(), date.getMonth(), date.getDay());
    const QTime time(date.getHour(), date.getMinute(), date.getSecond());
    if (!day.isValid() || !time.isValid())
        return {};
    // Builds the two-digit year with a leading zero: for 2005, 5 + 100 = 105, and "105".substr(1)
    // gives "05". The check is a substring search, so it rejects only a date whose year digits
    // appear nowhere in the raw field.
    const std::string year = std::to_string(date.getYear() % 100 + 100).substr(1);
    if (rawValue.find(year) == std::string::npos)
        return {};
    // The zone comes from the message as it stands, any number of digits:
    // check it in minutes, before it can overflow as seconds.
    const int zoneMinutes = date.getZone();
    // An offset beyond ±16 hours falls back to UTC; for example, a zone of 1000 minutes exceeds
    // the 960-minute bound.
    if (zoneMinutes < -16 * 60 || zoneMinutes > 16 * 60)
        return QDateTime(day, time, QTimeZone::utc());
    return QDateTime(day, time, QTimeZone(zoneMinutes * 60));
}

// Returns the content decoded through the transfer encoding. If decoding throws, the partial
// output is dropped and the raw bytes are returned instead; an exception from that raw read
// reaches the caller.
std::string partContents(const vmime::body &body)
{
    std::string data;
    vmime::utility::outputStreamStringAdapter out(data);
    try {
        body.getContents()->extract(out);
    } catch (...) {
        // Unknown transfer encoding: keep the bytes as they are.
        data.clear();
        body.getContents()->extractRaw(out);
    }
    return data;
}

// Falls back to US-ASCII when there is no charset parameter or reading the field throws;
// decodeBytes then guesses any 8-bit content.
vmime::charset partCharset(const vmime::header &header)
{
    try {
        if (const auto field = header.findField<vmime::contentTypeField>("Content-Type")) {
            if (field->hasParameter("charset"))
                return field->getCharset();
        }
    } catch (...) { }
    return vmime::charset(vmime::charsets::US_ASCII);
}

// Only a disposition named attachment, in any case, excludes a part. An inline or missing
// disposition leaves the part eligible as body text.
bool isAttachment(const vmime::header &header)
{
    try {
        if (const auto field = header.findField("Content-Disposition")) {
            if (const auto disposition
                = vmime::dynamicCast<const vmime::contentDisposition>(field->getValue())) {
                return QString::fromStdString(disposition->getName()).toLower() == u"attachment";
            }
        }
    } catch (...) { }
    return false;
}

// The found flags mark that a part of that kind was taken, even one whose text is empty, so the
// first part of each kind wins.
struct BodyTexts
{
    bool htmlFound = false;
    bool plainFound = false;
    QString html;
    QString plain;
};

// Walks the parts depth-first in their order. It stops once both kinds are found or the depth
// passes maxPartDepth. A part with no Content-Type counts as text/plain.
void findTexts(const vmime::bodyPart &part, BodyTexts &texts, int depth)
{
    if (depth > maxPartDepth || (texts.htmlFound && texts.plainFound))
        return;
    const auto header = part.getHeader();
    const auto body = part.getBody();
    if (!header || !body)
        return;

    std::string type = "text";
    std::string subtype = "plain";
    if (const auto field = header->findField("Content-Type")) {
        if (const auto media = vmime::dynamicCast<const vmime::mediaType>(field->getValue())) {
            type = QString::fromStdString(media->getType()).toLower().toStdString();
            subtype = QString::fromStdString(media->getSubType()).toLower().toStdString();
        }
    }

    // Any part with children is treated as a container: only its children are examined, whatever
    // its own type says.
    if (body->getPartCount() > 0) {
        for (size_t i = 0; i < body->getPartCount(); ++i) {
            try {
                // Each child runs in its own try block, so an exception in one child keeps the
                // results so far and still lets later siblings be read.
                findTexts(*body->getPartAt(i), texts, depth + 1);
            } catch (...) {
                // A broken part spoils only itself.
            }
        }
        return;
    }
    // The raw contents of a childless multipart count as found only when they hold non-blank text,
    // so a later real plain part can still replace them.
    if (type == "multipart") {
        // Boundary missing or never found: what is there is best read as text.
        if (!texts.plainFound) {
            texts.plain = decodeBytes(partContents(*body), partCharset(*header));
            texts.plainFound = !texts.plain.trimmed().isEmpty();
        }
        return;
    }
    // Non-text parts and text attachments are never taken as body text.
    if (type != "text" || isAttachment(*header))
        return;
    // Any text subtype other than html fills the plain slot.
    if (subtype == "html" && !texts.htmlFound) {
        texts.html = decodeBytes(partContents(*body), partCharset(*header));
        texts.htmlFound = true;
    } else if (subtype != "html" && !texts.plainFound) {
        texts.plain = decodeBytes(partContents(*body), partCharset(*header));
        texts.plainFound = true;
    }
}

// The field as it stands in the message.
std::string rawField(const vmime::headerField &field, const std::string &buffer)
{
    // The offsets come from parsing buffer, so buffer must be the exact string that was parsed. An
    // offset past its end yields an empty string, and substr clamps an overlong length.
    const size_t offset = field.getParsedOffset();
    if (offset >= buffer.size())
        return {};
    return buffer.substr(offset, field.getParsedLength());
}

} // namespace

// Empty input returns an all-empty result without touching VMime.
ParsedMessage ParsedMessage::parse(const QByteArray &raw)
{
    ParsedMessage result;
    if (raw.isEmpty())
        return result;
    detail::ensureVmime();

    // A message VMime cannot parse safely is announced from its header
    // block, without a body.
    const bool whole = MimeShape::scan(raw).fitsParser();
    // When the message does not fit the parser, only headerBlock(raw) is parsed; the body fields
    // then stay empty and hasBody stays false.
    const QByteArray parsedBytes = whole ? raw : headerBlock(raw);
    // This buffer is kept after parsing because rawField reads the Date field's text out of it by
    // offset.
    const std::string buffer(parsedBytes.constData(), static_cast<size_t>(parsedBytes.size()));
    vmime::shared_ptr<vmime::message> message;
    try {
        message = vmime::make_shared<vmime::message>();
        // If parsing throws, the still-empty result is returned.
        message->parse(buffer);
    } catch (...) {
        return result;
    }
    const auto header = message->getHeader();
    if (!header)
        return result;

    // Each field on its own, so one broken field does not hide the others.
    try {
        if (const auto id = header->findFieldValue<vmime::messageId>("Message-ID"))
            result.messageId = QString::fromStdString(id->getId()).trimmed();
    } catch (...) { }
    try {
        // From may parse as a single mailbox or as a list; for a list, only the first mailbox is
        // used.
        if (const auto field = header->findField("From")) {
            const auto value = field->getValue();
            vmime::shared_ptr<const vmime::mailbox> from
                = vmime::dynamicCast<const vmime::mailbox>(value);
            if (!from) {
                if (const auto list = vmime::dynamicCast<const vmime::mailboxList>(value)) {
                    if (list->getMailboxCount() > 0)
                        from = list->getMailboxAt(0);
                }
            }
            if (from) {
                result.fromName = decodeText(from->getName()).trimmed();
                result.fromAddress = emailOf(*from);
            }
        }
    } catch (...) { }
    try {
        result.to = addressListText(*header, "To");
    } catch (...) { }
    try {
        result.cc = addressListText(*header, "Cc");
    } catch (...) { }
    try {
        if (const auto subject = header->findFieldValue<vmime::text>("Subject"))
            result.subject = decodeText(*subject).trimmed();
    } catch (...) { }
    try {
        if (const auto field = header->findField("Date")) {
            // The raw Date text lets toDateTime reject the 1970 date VMime substitutes for a value
            // it cannot read.
            if (const auto date = vmime::dynamicCast<const vmime::datetime>(field->getValue()))
                result.date = toDateTime(*date, rawField(*field, buffer));
        }
    } catch (...) { }
    // A header-only parse ends here with no body text.
    if (!whole)
        return result;
    try {
        BodyTexts texts;
        findTexts(*message, texts, 0);
        result.htmlBody = texts.html;
        result.plainBody = texts.plain;
        // True whenever a part was taken, even one with empty text; the multipart fallback is the
        // exception and counts only when its text is non-blank.
        result.hasBody = texts.htmlFound || texts.plainFound;
    } catch (...) { }
    return result;
}

} // namespace zumbex::mail
