#pragma once

#include "core/mail/serveraction.h"
#include "core/polling/idlewatcher.h"

#include <QString>

#include <optional>

namespace zumbex::store {
class Connection;
}

namespace zumbex::polling {

// The protocol of the account's server when the account lets its alerts
// act on it (ACCIONES_SERVIDOR) and has a server; nothing otherwise.
std::optional<mail::Protocol> serverActionProtocol(store::Connection &connection,
                                                   const QString &account);
bool actsOnServer(store::Connection &connection, const QString &account);

// The account's lasting answer to deleting a message for good on a server
// without a Trash folder (BORRADO_DEFINITIVO): nothing while it is asked
// each time. Store errors propagate.
std::optional<bool> permanentDeleteAnswer(store::Connection &connection, const QString &account);
void rememberPermanentDeleteAnswer(store::Connection &connection, const QString &account, bool yes);

// Where a server action on an alert's message goes: the account's server
// and the message there (IMAP: its UID; POP3: its unique id), as the last
// poll that read it left them in the message cache.
struct ServerActionTarget
{
    WatchedAccount account;
    mail::ImapMessageRef message; // IMAP
    QByteArray uniqueId; // POP3
};

// The target of the message with this Message-ID (as an alert record holds
// it) in the account's folder (as LIST names it; empty when the alert does
// not know it: any folder the account watches); nothing when the account
// does not act on its server or the cache holds no copy read from the
// account's current server and user. Of several copies, IMAP's with the
// highest UID, POP3's read last. Store errors propagate.
std::optional<ServerActionTarget> serverActionTarget(store::Connection &connection,
                                                     const QString &account,
                                                     const QString &messageId, int timeoutSeconds,
                                                     const QString &caFile = QString(),
                                                     const QString &folder = QString());

} // namespace zumbex::polling
