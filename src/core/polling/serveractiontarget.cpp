#include "core/polling/serveractiontarget.h"

#include "core/polling/messagecache.h"
#include "core/polling/newmailregister.h"
#include "core/polling/watchedfolders.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

#include <QStringList>

namespace zumbex::polling {

bool actsOnServer(store::Connection &connection, const QString &account)
{
    store::Statement query = connection.prepare(
        QStringLiteral("SELECT 1 FROM CUENTAS WHERE DENOMINACION = ? AND IMAP = ? AND "
                       "ACCIONES_SERVIDOR = 1 AND POP <> ''"));
    query.bind(1, account);
    query.bind(2, yesText);
    return query.next();
}

std::optional<ServerActionTarget> serverActionTarget(store::Connection &connection,
                                                     const QString &account,
                                                     const QString &messageId, int timeoutSeconds,
                                                     const QString &caFile, const QString &folder)
{
    if (messageId.isEmpty() || !actsOnServer(connection, account))
        return std::nullopt;
    std::optional<ServerActionTarget> target;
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

    const QStringList folders
        = folder.isEmpty() ? watchedFolders(connection, account) : QStringList {folder};

    // Alert records hold the Message-ID cut to its MENSAJES width.
    store::Statement query
        = connection.prepare(QStringLiteral("SELECT CLAVE FROM CACHE_CORREO WHERE CUENTAID = ? AND "
                                            "substr(MENSAJEID, 1, 200) = ?"));
    query.bind(1, store::leftCharacters(account, 30));
    query.bind(2, messageId);
    while (query.next()) {
        // The key ends with "<uidvalidity> <uid>"; rebuilt from them it must
        // match whole, or it was read from another server or user.
        const QString key = query.text(0);
        const QStringList parts = key.split(QLatin1Char(' '));
        if (parts.size() < 2)
            continue;
        const quint64 validity = parts.at(parts.size() - 2).toULongLong();
        const quint64 uid = parts.last().toULongLong();
        if (validity == 0 || uid == 0 || uid <= target->message.uid)
            continue;
        for (const QString &candidate : folders) {
            if (key
                == MessageCache::imapKey(settings.host, settings.user, validity, uid, candidate)) {
                target->message = {validity, uid, mail::isInbox(candidate) ? QString() : candidate};
                break;
            }
        }
    }
    if (target->message.uid == 0)
        return std::nullopt;
    return target;
}

} // namespace zumbex::polling
