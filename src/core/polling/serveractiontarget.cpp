/*
 * Works out where an action on an alert's message must go on its account's server, taking the
 * connection from CUENTAS and the message from the message cache. serverActionProtocol gates every
 * lookup: an account without ACCIONES_SERVIDOR = 1 or without a POP value gets no target. For
 * POP3, the unique id is the tail of a cache key built for the account's current host and user.
 * For IMAP, the account comes from imapAccountsToWatch, and the UID validity and UID come from a
 * cache key that must equal one rebuilt for a watched folder. The permanent-delete answer lives on
 * the same CUENTAS rows.
 */
#include "core/polling/serveractiontarget.h"

#include "core/polling/messagecache.h"
#include "core/polling/newmailregister.h"
#include "core/polling/watchedfolders.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

#include <QStringList>

namespace zumbex::polling {

namespace {

// The cache keys of the account's copies of the message; alert records hold
// the Message-ID cut to its MENSAJES width.
QStringList cachedKeys(store::Connection &connection, const QString &account,
                       const QString &messageId)
{
    // The account is compared on its first 30 characters and MENSAJEID on its first 200, matching
    // values as the callers hold them; rowid order is what pop3Target relies on to keep the last
    // key.
    store::Statement query
        = connection.prepare(QStringLiteral("SELECT CLAVE FROM CACHE_CORREO WHERE CUENTAID = ? AND "
                                            "substr(MENSAJEID, 1, 200) = ? ORDER BY rowid"));
    query.bind(1, store::leftCharacters(account, 30));
    query.bind(2, messageId);
    QStringList keys;
    while (query.next())
        keys << query.text(0);
    return keys;
}

// The POP3 account's server, as a poll reaches it.
std::optional<WatchedAccount> pop3Account(store::Connection &connection, const QString &account,
                                          int timeoutSeconds, const QString &caFile)
{
    // Only a row that is not IMAP and has a POP host counts; with several rows of that name, the
    // first by rowid is used.
    store::Statement query = connection.prepare(
        QStringLiteral("SELECT POP, PUERTO, USUARIO, CLAVE, SEG, AUTENTICACION FROM CUENTAS "
                       "WHERE DENOMINACION = ? AND IMAP <> ? AND POP <> '' ORDER BY rowid"));
    query.bind(1, account);
    query.bind(2, yesText);
    if (!query.next())
        return std::nullopt;
    WatchedAccount result;
    result.name = account;
    result.settings.protocol = mail::Protocol::Pop3;
    result.settings.host = query.text(0);
    result.settings.port = int(query.integer(1));
    result.settings.user = query.text(2);
    result.settings.password = query.text(3);
    result.settings.tls = mail::tlsModeFromSeg(query.text(4));
    result.settings.timeoutSeconds = timeoutSeconds;
    result.settings.caFile = caFile;
    result.signInProvider = query.text(5);
    if (!result.signInProvider.isEmpty())
        result.settings.password.clear(); // never tried in place of the token
    return result;
}

std::optional<ServerActionTarget> pop3Target(store::Connection &connection, const QString &account,
                                             const QString &messageId, int timeoutSeconds,
                                             const QString &caFile)
{
    std::optional<ServerActionTarget> target;
    std::optional<WatchedAccount> server = pop3Account(connection, account, timeoutSeconds, caFile);
    if (!server)
        return std::nullopt;
    target.emplace();
    target->account = std::move(*server);
    const mail::ServerSettings &settings = target->account.settings;
    // Keys read from another server or user start otherwise.
    const QString prefix = MessageCache::pop3Key(settings.host, settings.user, {});
    for (const QString &key : cachedKeys(connection, account, messageId)) {
        // Each match overwrites the previous one, so the last key in rowid order wins; a key no
        // longer than the prefix carries no id.
        if (key.size() > prefix.size() && key.startsWith(prefix))
            target->uniqueId = key.mid(prefix.size()).toLatin1();
    }
    if (target->uniqueId.isEmpty())
        return std::nullopt;
    return target;
}

} // namespace

std::optional<mail::Protocol> serverActionProtocol(store::Connection &connection,
                                                   const QString &account)
{
    store::Statement query
        = connection.prepare(QStringLiteral("SELECT IMAP FROM CUENTAS WHERE DENOMINACION = ? AND "
                                            "ACCIONES_SERVIDOR = 1 AND POP <> '' ORDER BY rowid"));
    query.bind(1, account);
    if (!query.next())
        return std::nullopt;
    // Any IMAP value other than yesText means POP3.
    return query.text(0) == yesText ? mail::Protocol::Imap : mail::Protocol::Pop3;
}

bool actsOnServer(store::Connection &connection, const QString &account)
{
    return serverActionProtocol(connection, account).has_value();
}

std::optional<bool> permanentDeleteAnswer(store::Connection &connection, const QString &account)
{
    store::Statement query = connection.prepare(QStringLiteral(
        "SELECT BORRADO_DEFINITIVO FROM CUENTAS WHERE DENOMINACION = ? ORDER BY rowid"));
    query.bind(1, account);
    // No row and a NULL column both mean the question is still asked each time; any value other
    // than 1 reads as no.
    if (!query.next() || query.isNull(0))
        return std::nullopt;
    return query.integer(0) == 1;
}

void rememberPermanentDeleteAnswer(store::Connection &connection, const QString &account, bool yes)
{
    // Every CUENTAS row with this name gets the answer.
    store::Statement update = connection.prepare(
        QStringLiteral("UPDATE CUENTAS SET BORRADO_DEFINITIVO = ? WHERE DENOMINACION = ?"));
    update.bind(1, yes ? 1 : 0);
    update.bind(2, account);
    update.exec();
}

std::optional<ServerActionTarget> serverActionTarget(store::Connection &connection,
                                                     const QString &account,
                                                     const QString &messageId, int timeoutSeconds,
                                                     const QString &caFile, const QString &folder)
{
    // An empty Message-ID identifies no message.
    if (messageId.isEmpty())
        return std::nullopt;
    const std::optional<mail::Protocol> protocol = serverActionProtocol(connection, account);
    if (!protocol)
        return std::nullopt;
    if (*protocol == mail::Protocol::Pop3)
        return pop3Target(connection, account, messageId, timeoutSeconds, caFile);
    std::optional<ServerActionTarget> target;
    // The IMAP account is taken as the watcher would connect to it; an account it does not list
    // gets no target.
    for (WatchedAccount &candidate : imapAccountsToWatch(connection, timeoutSeconds, caFile)) {
        if (candidate.name == account) {
            target.emplace();
            target->account = std::move(candidate);
            break;
        }
    }
    if (!target)
        return std::nullopt;
    const mail::ServerSettings &settings = target->account.settings;

    // A folder named by the alert is the only one tried; otherwise every folder the account
    // watches is tried.
    const QStringList folders
        = folder.isEmpty() ? watchedFolders(connection, account) : QStringList {folder};

    for (const QString &key : cachedKeys(connection, account, messageId)) {
        // The key ends with "<uidvalidity> <uid>"; rebuilt from them it must
        // match whole, or it was read from another server or user.
        const QStringList parts = key.split(QLatin1Char(' '));
        if (parts.size() < 2)
            continue;
        // Example: a key ending in "17 42" gives validity 17 and UID 42; a part that is not a
        // number reads as 0 and the key is skipped.
        const quint64 validity = parts.at(parts.size() - 2).toULongLong();
        const quint64 uid = parts.last().toULongLong();
        // Keys whose UID is no higher than the best so far are dropped before the rebuild, so the
        // highest matching UID wins.
        if (validity == 0 || uid == 0 || uid <= target->message.uid)
            continue;
        for (const QString &candidate : folders) {
            if (key
                == MessageCache::imapKey(settings.host, settings.user, validity, uid, candidate)) {
                // INBOX is kept as an empty folder in the message reference.
                target->message = {validity, uid, mail::isInbox(candidate) ? QString() : candidate};
                break;
            }
        }
    }
    // A zero UID here means no key matched a watched folder on the current server and user.
    if (target->message.uid == 0)
        return std::nullopt;
    return target;
}

} // namespace zumbex::polling
