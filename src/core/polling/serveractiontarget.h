#pragma once

#include "core/mail/serveraction.h"
#include "core/polling/idlewatcher.h"

#include <QString>

#include <optional>

namespace zumbex::store {
class Connection;
}

namespace zumbex::polling {

// Whether the account lets its alerts act on its server (ACCIONES_SERVIDOR)
// and is an IMAP account with a server.
bool actsOnServer(store::Connection &connection, const QString &account);

// Where a server action on an alert's message goes: the account's server
// and the message's UID there, as the last poll that read it left them in
// the message cache.
struct ServerActionTarget
{
    WatchedAccount account;
    mail::ImapMessageRef message;
};

// The target of the message with this Message-ID (as an alert record holds
// it) in the account's folder (as LIST names it; empty when the alert does
// not know it: any folder the account watches); nothing when the account
// does not act on its server or the cache holds no copy read from the
// account's current server and user. Of several copies, the one with the
// highest UID. Store errors propagate.
std::optional<ServerActionTarget> serverActionTarget(store::Connection &connection,
                                                     const QString &account,
                                                     const QString &messageId, int timeoutSeconds,
                                                     const QString &caFile = QString(),
                                                     const QString &folder = QString());

} // namespace zumbex::polling
