/*
 * Helpers for alert captions, addresses and colours. They classify a caption by its leading stars,
 * build a mail caption, take an address's domain, and match account styles on ASCII-only capitals.
 */
#include "core/alerts/alertrecord.h"

#include "core/mail/mailboxsession.h"

namespace zumbex::alerts {

AlertKind alertKind(const QString &caption)
{
    // "***" is tested first because every birthday caption also starts with "**". Captions of five
    // characters or fewer always count as mail.
    if (caption.size() > 5 && caption.startsWith(QLatin1String("***")))
        return AlertKind::Birthday;
    if (caption.size() > 5 && caption.startsWith(QLatin1String("**")))
        return AlertKind::Event;
    return AlertKind::Mail;
}

QString mailCaption(const QString &account, const QString &folder)
{
    if (mail::isInbox(folder))
        return account;
    return account + QStringLiteral(" \u00b7 ") + mail::folderDisplayName(folder);
}

QString domainOf(const QString &address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // The domain is everything after the first '@'. Without an '@' it is empty.
    return at < 0 ? QString() : address.mid(at + 1);
}

QString asciiUpper(const QString &text)
{
    QString upper = text;
    for (QChar &c : upper) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return upper;
}

const AccountStyle *findAccountStyle(const std::vector<AccountStyle> &styles,
                                     const QString &caption)
{
    // Only a–z are folded, so other letters must match exactly.
    const QString wanted = asciiUpper(caption);
    for (const AccountStyle &style : styles) {
        if (asciiUpper(style.name) == wanted)
            return &style;
    }
    return nullptr;
}

std::optional<quint32> colourNumber(const QString &decimal)
{
    bool ok = false;
    const qint64 value = decimal.trimmed().toLongLong(&ok);
    // Surrounding spaces are trimmed. Non-numeric text or a value outside 0 to 0xFFFFFF gives no
    // colour.
    if (!ok || value < 0 || value > 0xFFFFFF)
        return std::nullopt;
    return quint32(value);
}

quint32 colourToRgb(quint32 colour)
{
    // Swaps the low and high bytes: 0x123456 becomes 0x563412.
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

} // namespace zumbex::alerts
