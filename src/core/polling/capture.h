#pragma once

#include "core/l10n/texts.h"
#include "core/mail/mailsettings.h"
#include "core/polling/blocklist.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>

#include <optional>
#include <utility>
#include <vector>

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
    bool imap = false; // IMAP: read the mailbox over IMAP, else POP3
    mail::TlsMode tls = mail::TlsMode::Automatic; // SEG
    std::optional<qint64> backColor; // FONDO: colour number; none when null
    std::optional<qint64> inkColor; // TINTA: colour number; none when null
    QString alertStyle; // NOMBRE_AVISO: the name of the account's alert style
    QString signInProvider; // AUTENTICACION: empty for a password, else the provider's id
    // IMAP: the folders watched (CARPETAS), as LIST names them; empty for
    // INBOX alone.
    QStringList folders;
};

// A colour number as the register and the alert rows keep it: decimal text,
// empty for none.
inline QString colourText(std::optional<qint64> colour)
{
    return colour ? QString::number(*colour) : QString();
}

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

    // The MENSAJES rows of the last cycle, so that the rows this cycle would
    // write again unchanged are kept instead. Throws StoreError (and then
    // keeps none).
    void loadStoredAlerts();

    // The CUERPO of a message that comes unchanged from the message cache:
    // read only when its row has to be written.
    using StoredBody = std::function<QString()>;

    // Numbers a new message, stores its MENSAJES row and appends its alert
    // record (once the row is written). `identity` is the one recordFound()
    // recorded; the other values come from the whole message, or from its
    // headers and `storedBody`. The row of the last cycle is kept when it is
    // the next one in its order and equal to the new one, and the message
    // comes from the cache (nothing in the row can have changed unseen).
    // Throws StoreError.
    void captureAlert(const AccountRow &account, const QString &identity,
                      const mail::ParsedMessage &message, const StoredBody &storedBody = {});
    // Drops the alert records from index `first` on: their MENSAJES rows
    // were rolled back.
    void dropAlertsFrom(qsizetype first);
    // Deletes the rows of the last cycle that no alert record kept. Throws
    // StoreError.
    void dropStaleAlertRows();

    // Gives the found records from index `first` on the flag of the last
    // mirror record with the same Message-ID and account.
    void refreshSeenFlags(qsizetype first);

    int alertCount() const { return m_alertCount; }

    // The IMAP folder (as LIST names it) the messages recorded from now on
    // come from; INBOX, or POP3's maildrop, at first.
    void setFolder(const QString &folder);

private:
    using Key = std::pair<QString, QString>; // (UID, account)

    // dateTimeText() of a message's date, worked out once per instant: a
    // message's date is written for its history candidate and again for
    // its alert, cycle after cycle.
    QString dateText(const QDateTime &date);

    store::Connection &m_connection;
    NewMailRegister &m_newMail;
    l10n::ProgramTexts m_texts;
    DateFormatting m_formatting;
    BlockMatcher m_blocked;
    QHash<Key, qsizetype> m_firstMirror;
    QHash<Key, qsizetype> m_lastMirror;
    int m_alertCount = 0;
    QString m_folder; // as LIST names it; empty for POP3
    QString m_folderName; // as the history shows it: empty for INBOX
    QHash<qint64, QString> m_dateTexts; // by milliseconds since the epoch

    // A MENSAJES row of the last cycle: its rowid and the values of the
    // columns compared (empty for a null).
    struct StoredRow
    {
        qint64 rowid = 0;
        QStringList values;
        bool complete = true; // no column null
    };
    std::vector<StoredRow> m_stored; // in rowid order
    // The first m_kept alert records are the first m_kept stored rows; from
    // the first record that differs on, every row is written anew (new rows
    // follow every old one, so the rows stay in the order of the records).
    size_t m_kept = 0;
    bool m_diverged = false;
};

} // namespace zumbex::polling
