#pragma once

#include "core/l10n/texts.h"
#include "core/polling/blocklist.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <utility>

namespace zumbex::mail {
struct ParsedMessage;
}
namespace zumbex::store {
class Connection;
}

namespace zumbex::polling {

struct NewMailRegister;

// The CUERPO of a message whose body could not be read.
inline const QString unreadableBodyText = QStringLiteral("No ha sido posible recuperar mensaje");

// What the cycle uses of one CUENTAS row.
struct AccountRow
{
    QString accountName; // DENOMINACION; empty when null
    QString incomingHost; // POP: the incoming server, POP3 or IMAP
    int port = 0; // PUERTO
    QString user; // USUARIO
    QString password; // CLAVE
    QString imapFlag; // IMAP: "SI" reads the mailbox over IMAP, else POP3
    QString tlsFlag; // SEG: the TLS choice as stored ("SI", "NO", "0", "1" or other)
    QString backColor; // FONDO: colour number as decimal text, empty when null
    QString inkColor; // TINTA: colour number as decimal text, empty when null
    QString alertStyle; // NOMBRE_AVISO: the name of the account's alert style
    QString signInProvider; // AUTENTICACION: empty for a password, else the provider's id
};

// How dates are written: the user's locale and time zone.
struct DateFormatting
{
    QLocale locale;
    QTimeZone zone = QTimeZone::systemTimeZone();
};

// The counter of the cycle as a tag: decimal, at least three digits ("001").
QString alertTag(int counter);

// A message date as the program writes it: the locale's short date, a blank
// and its long time, in the user's time zone (the time-zone name the locale's
// long time may carry is left out). Empty for a message without a date.
QString dateTimeText(const QDateTime &date, const DateFormatting &formatting);

// The four lines of a mail alert, each ending with a carriage return alone:
// " ID: <tag>", " <DateTimeLabel> <date-time>", " <FromLabel><name><<address>>",
// " <SubjectLabel><subject>". It fits the stored alert text's width: a long
// sender or subject is cut on its own, ending with "…".
QString alertText(const QString &tag, const QString &dateTime, const QString &fromName,
                  const QString &fromAddress, const QString &subject,
                  const l10n::ProgramTexts &texts);

// The history's sender text: display name, "<", address, ">".
QString historySender(const QString &fromName, const QString &fromAddress);

// A message's identity as the seen-state, history and captured-message tables
// store it: its Message-ID, cut to the width of those columns, so that the
// stored value and the value read from the server always compare equal.
QString messageIdentity(const QString &messageId);

// The capture step of a cycle: records every message read from a server in
// the register, applies the new-mail test, and stores each announced message
// as an alert record of the register and a MENSAJES row.
class MessageCapture
{
public:
    // The seen-state mirror and the block list of `newMail` must be loaded.
    MessageCapture(store::Connection &connection, NewMailRegister &newMail,
                   l10n::ProgramTexts texts, DateFormatting formatting);

    // Appends the found-message and history records of one message read
    // from `account`'s server (its headers are enough) and returns whether it
    // is new: it has a Message-ID, the first mirror record of the same
    // Message-ID and account is not seen, and its sender is not blocked.
    bool recordFound(const AccountRow &account, const mail::ParsedMessage &headers);

    // Numbers a new message, stores its MENSAJES row and appends its alert
    // record (once the row is written). `identity` is the one recordFound()
    // recorded; the other values come from the whole message. Throws
    // StoreError.
    void captureAlert(const AccountRow &account, const QString &identity,
                      const mail::ParsedMessage &message);
    // Drops the alert records from index `first` on: their MENSAJES rows
    // were rolled back.
    void dropAlertsFrom(qsizetype first);

    // Gives the found records from index `first` on the flag of the last
    // mirror record with the same Message-ID and account.
    void refreshSeenFlags(qsizetype first);

    int alertCount() const { return m_alertCount; }

private:
    using Key = std::pair<QString, QString>; // (UID, account)

    store::Connection &m_connection;
    NewMailRegister &m_newMail;
    l10n::ProgramTexts m_texts;
    DateFormatting m_formatting;
    BlockMatcher m_blocked;
    QHash<Key, qsizetype> m_firstMirror;
    QHash<Key, qsizetype> m_lastMirror;
    int m_alertCount = 0;
};

} // namespace zumbex::polling
