#pragma once

#include <QMetaType>
#include <QString>

#include <optional>
#include <vector>

namespace zumbex::alerts {

enum class AlertKind { Mail, Birthday, Event };

// The kind follows from the caption: a birthday reminder's caption begins with
// "***", an event reminder's with "**"; captions of five characters or fewer are
// always mail alerts.
AlertKind alertKind(const QString &caption);

// The text after the first "@" of an address; empty when it has none.
QString domainOf(const QString &address);

// One announced message, as the poll cycle's capture step made it. It travels
// as it is from the capture to the alert window and to the commands of that
// window (each window carries its own copy), so no action ever looks its
// message up by tag or by (possibly shortened) text.
struct AlertRecord
{
    QString tag; // number in its cycle: "001", "002" ... "1000"
    QString uid; // Message-ID
    QString account; // account name (CUENTAS.DENOMINACION)
    // The IMAP folder the message lies in, as LIST names it ("INBOX" for
    // the inbox); empty when unknown (POP3, or read back from MENSAJES).
    QString folder;
    QString sender; // sender address alone
    QString senderName; // sender display name
    QString subject;
    QString date; // date-time text of the message
    QString inkColor; // account colours as decimal text
    QString backColor;
    // The alert's display text, made from the fields above in the
    // interface language: " ID: <tag>", date, sender and subject lines.
    QString text;
    // Found new in its cycle: no seen-state record of it existed before, so
    // it arrived since the previous cycle.
    bool firstSeen = false;

    bool isMessage() const { return !uid.isEmpty(); }
    QString domain() const { return domainOf(sender); }
};

// The caption of a mail alert: the account's name, and beside it the
// folder's when the message lies in a folder other than INBOX
// ("Work · Lists").
QString mailCaption(const QString &account, const QString &folder);

// Account colours, as the poll cycle found them.
struct AccountStyle
{
    QString name;
    QString backColor;
    QString inkColor;
};

// The first style whose name equals the caption when ASCII letters are compared
// in capitals.
const AccountStyle *findAccountStyle(const std::vector<AccountStyle> &styles,
                                     const QString &caption);

// A Windows colour number (0x00BBGGRR) given as decimal text.
std::optional<quint32> colourNumber(const QString &decimal);
// As 0xRRGGBB.
quint32 colourToRgb(quint32 colourNumber);

// Colours of an account stored without colours: the first visual style's.
constexpr quint32 defaultBackColour = 1710618;
constexpr quint32 defaultInkColour = 16777215;

// The text with only the ASCII letters a to z turned into capitals; every
// other character stays as it is.
QString asciiUpper(const QString &text);

} // namespace zumbex::alerts

Q_DECLARE_METATYPE(zumbex::alerts::AlertRecord)
