/*
 * Reads and writes CARPETAS, which holds the IMAP folders each account polls, keyed by the account
 * name cut by accountKey. saveWatchedFolders normalises the list through foldersToRead and stores
 * no rows when only INBOX remains. watchedFolders therefore falls back to INBOX for any account
 * without rows. Rows are read back ordered by rowid.
 */
#include "core/polling/watchedfolders.h"

#include "core/mail/mailboxsession.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

namespace zumbex::polling {

namespace {

QString accountKey(const QString &account)
{
    // Reads, writes and deletes must all use this same cut, or the keys would not match; two names
    // that share their first 30 characters share rows.
    return store::leftCharacters(account, 30);
}

} // namespace

QHash<QString, QStringList> loadWatchedFolders(store::Connection &connection)
{
    QHash<QString, QStringList> folders;
    store::Statement query = connection.prepare(
        QStringLiteral("SELECT CUENTAID, CARPETA FROM CARPETAS ORDER BY rowid"));
    // Grouped by the stored, cut key, not by the full account name.
    while (query.next())
        folders[query.text(0)] << query.text(1);
    return folders;
}

QStringList watchedFolders(store::Connection &connection, const QString &account)
{
    QStringList folders;
    store::Statement query = connection.prepare(
        QStringLiteral("SELECT CARPETA FROM CARPETAS WHERE CUENTAID = ? ORDER BY rowid"));
    query.bind(1, accountKey(account));
    while (query.next())
        folders << query.text(0);
    return folders.isEmpty() ? QStringList {mail::inboxFolder} : folders;
}

void saveWatchedFolders(store::Connection &connection, const QString &account,
                        const QStringList &folders)
{
    // Normalising first drops duplicates and empty names and puts INBOX first before anything is
    // stored.
    const QStringList kept = foldersToRead(folders);
    store::Transaction transaction(connection);
    store::RowWriter writer(connection);
    writer.remove(u"CARPETAS", QStringLiteral("CUENTAID = ?"), {accountKey(account)});
    // For example, ["INBOX","INBOX"] keeps only ["INBOX"] and stores no rows; an input of [""]
    // keeps nothing, so the loop inserts nothing.
    if (!(kept.size() == 1 && mail::isInbox(kept.constFirst())) && !folders.isEmpty()) {
        for (const QString &folder : kept)
            writer.insert(u"CARPETAS",
                          {{QStringLiteral("CUENTAID"), accountKey(account)},
                           {QStringLiteral("CARPETA"), folder}});
    }
    // The delete and the inserts are committed together here.
    transaction.commit();
}

QStringList foldersToRead(const QStringList &watched)
{
    QStringList folders;
    // An empty list counts as watching INBOX; for example, ["Work","INBOX","Work",""] gives
    // ["INBOX","Work"].
    bool inbox = watched.isEmpty();
    for (const QString &folder : watched) {
        if (mail::isInbox(folder))
            inbox = true;
        else if (!folder.isEmpty() && !folders.contains(folder))
            folders << folder;
    }
    if (inbox)
        folders.prepend(mail::inboxFolder);
    return folders;
}

} // namespace zumbex::polling
