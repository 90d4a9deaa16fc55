#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace zumbex::store {
class Connection;
}

namespace zumbex::polling {

// The IMAP folders each account watches (CARPETAS), names as LIST gives
// them, by account name (cut to its CUENTAID width). An account without
// rows watches INBOX alone and is not in the table.
QHash<QString, QStringList> loadWatchedFolders(store::Connection &connection);

// The account's watched folders: INBOX alone when none are stored.
QStringList watchedFolders(store::Connection &connection, const QString &account);

// Replaces the account's watched folders in one transaction. INBOX alone
// (or nothing) leaves no rows, as an account that never chose any. Throws
// StoreError.
void saveWatchedFolders(store::Connection &connection, const QString &account,
                        const QStringList &folders);

// The folders a poll reads, in its order: INBOX first when watched, the
// others as stored, each once; INBOX alone for an empty list.
QStringList foldersToRead(const QStringList &watched);

} // namespace zumbex::polling
