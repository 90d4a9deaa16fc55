#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace zumbex::store {
class Connection;
}

namespace zumbex::alerts {

enum class AlertKind { Mail, Birthday, Event };

// The kind follows from the caption: a birthday reminder's caption begins with
// "***", an event reminder's with "**"; captions of five characters or fewer are
// always mail alerts.
AlertKind alertKind(const QString &caption);

// The three-digit tag at characters 6 to 8 of a mail alert's text (" ID: 001...").
// Nothing when those characters are missing or not a number.
std::optional<int> alertTagNumber(const QString &text);

// What a mail alert acts on. Every alert window carries its own copy, so its
// actions never depend on a lookup by tag or by (possibly shortened) text.
struct AlertRecord
{
    QString tag; // "001", "002" ... "1000"
    QString uid; // Message-ID
    QString account; // account name (CUENTAS.DENOMINACION)
    QString sender; // sender address alone
    QString text; // the whole alert text
    QString date; // date-time text of the message
    QString inkColor; // account colours as decimal text
    QString backColor;

    bool isMessage() const { return !uid.isEmpty(); }
};

// One alert waiting in MENSAJES: what the window shows and what it acts on.
struct PendingAlert
{
    QString caption;
    QString text;
    AlertRecord record;
};

// The MENSAJES rows in the order they were stored.
std::vector<PendingAlert> readPendingAlerts(store::Connection &connection);

// Replaces the records read from MENSAJES (whose text and sender may have been
// cut to their column widths) by the full records of the last poll cycle. A
// record matches when account and Message-ID are equal and its text begins with
// the stored text; each register record serves one alert, in order.
void completeFromRegister(std::vector<PendingAlert> &pending,
                          const std::vector<AlertRecord> &registerAlerts);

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
// other character stays as it is. Names, addresses, domains and style
// captions are compared in this form.
QString asciiUpper(const QString &text);

} // namespace zumbex::alerts
