#include "core/polling/messagecache.h"

#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

namespace zumbex::polling {

namespace {

QString serverPrefix(const QString &protocol, const QString &host, const QString &user)
{
    // Host names have no blanks; user names are quoted by their length.
    return protocol + QLatin1Char(' ') + host.toLower() + QLatin1Char(' ')
        + QString::number(user.size()) + QLatin1Char(':') + user + QLatin1Char(' ');
}

} // namespace

MessageCache::MessageCache(store::Connection &connection, QString account)
    : m_connection(connection)
    , m_account(store::leftCharacters(account, 30))
{
    store::Statement query = m_connection.prepare(
        QStringLiteral("SELECT CLAVE, MENSAJEID, DESDE_NOMBRE, DESDE_EMAIL, PARA, CC, ASUNTO, "
                       "FECHA, HTML, TEXTO, CON_TEXTO, LEIDO, TAMANO, ESTADO FROM CACHE_CORREO "
                       "WHERE CUENTAID = ?"));
    query.bind(1, m_account);
    while (query.next()) {
        const QString key = query.text(0);
        if (key.isEmpty()) {
            m_state = query.text(13);
            continue;
        }
        CachedMessage entry;
        entry.fields.messageId = query.text(1);
        entry.fields.fromName = query.text(2);
        entry.fields.fromAddress = query.text(3);
        entry.fields.to = query.text(4);
        entry.fields.cc = query.text(5);
        entry.fields.subject = query.text(6);
        entry.fields.date = QDateTime::fromString(query.text(7), Qt::ISODate);
        entry.fields.htmlBody = query.text(8);
        entry.fields.plainBody = query.text(9);
        entry.fields.hasBody = query.integer(10) != 0;
        entry.whole = query.integer(11) != 0;
        entry.size = query.isNull(12) ? -1 : query.integer(12);
        m_entries.insert(key, std::move(entry));
    }
}

QString MessageCache::imapKey(const QString &host, const QString &user, quint64 uidValidity,
                              quint64 uid)
{
    return serverPrefix(QStringLiteral("imap"), host, user) + QString::number(uidValidity)
        + QLatin1Char(' ') + QString::number(uid);
}

QString MessageCache::pop3Key(const QString &host, const QString &user, const QByteArray &uidl)
{
    return serverPrefix(QStringLiteral("pop3"), host, user) + QString::fromLatin1(uidl);
}

const CachedMessage *MessageCache::find(const QString &key) const
{
    const auto it = m_entries.constFind(key);
    return it == m_entries.constEnd() ? nullptr : &*it;
}

void MessageCache::put(const QString &key, const CachedMessage &message)
{
    const mail::ParsedMessage &f = message.fields;
    store::Statement insert = m_connection.prepare(
        QStringLiteral("INSERT OR REPLACE INTO CACHE_CORREO (CUENTAID, CLAVE, MENSAJEID, "
                       "DESDE_NOMBRE, DESDE_EMAIL, PARA, CC, ASUNTO, FECHA, HTML, TEXTO, "
                       "CON_TEXTO, LEIDO, TAMANO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?)"));
    insert.bindAll({m_account, key, f.messageId, f.fromName, f.fromAddress, f.to, f.cc, f.subject,
                    f.date.isValid() ? f.date.toString(Qt::ISODate) : QString(), f.htmlBody,
                    f.plainBody, f.hasBody, message.whole,
                    message.size < 0 ? QVariant() : QVariant(message.size)});
    insert.exec();
    m_entries.insert(key, message);
}

void MessageCache::setState(const QString &state)
{
    if (state == m_state)
        return;
    store::Statement insert = m_connection.prepare(
        QStringLiteral("INSERT OR REPLACE INTO CACHE_CORREO (CUENTAID, CLAVE, ESTADO) VALUES (?, "
                       "'', ?)"));
    insert.bindAll({m_account, state});
    insert.exec();
    m_state = state;
}

void MessageCache::keepOnly(const QSet<QString> &present)
{
    store::Statement remove = m_connection.prepare(
        QStringLiteral("DELETE FROM CACHE_CORREO WHERE CUENTAID = ? AND CLAVE = ?"));
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        remove.reset();
        remove.bindAll({m_account, it.key()});
        remove.exec();
        it = m_entries.erase(it);
    }
}

void MessageCache::dropRemovedAccounts(store::Connection &connection)
{
    connection.execute(QStringLiteral("DELETE FROM CACHE_CORREO WHERE CUENTAID NOT IN (SELECT "
                                      "substr(DENOMINACION, 1, 30) FROM CUENTAS WHERE "
                                      "DENOMINACION IS NOT NULL)"));
}

} // namespace zumbex::polling
