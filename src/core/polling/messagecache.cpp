/*
 * Keeps one account's CACHE_CORREO rows in memory, read once at construction: for each message
 * key, its header fields, whether it was read whole, and its size. It also holds the state text of
 * INBOX (the row with the empty key) and of each folder (the "folder:" rows). Bodies stay in the
 * table and come back through loadBody() only when asked for. put(), setState(), keepOnly() and
 * keepFolderStates() each run their SQL before changing the in-memory copy, so a write that throws
 * leaves that copy as it was.
 */
#include "core/polling/messagecache.h"

#include "core/mail/mailboxsession.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

namespace zumbex::polling {

namespace {

// Example: protocol "imap", host "Host", user "a b" gives "imap host 3:a b "; the length prefix
// keeps a blank inside the user name from being taken as a separator.
QString serverPrefix(const QString &protocol, const QString &host, const QString &user)
{
    // Host names have no blanks; user names are quoted by their length.
    return protocol + QLatin1Char(' ') + host.toLower() + QLatin1Char(' ')
        + QString::number(user.size()) + QLatin1Char(':') + user + QLatin1Char(' ');
}

// The CLAVE of a folder's state row: this prefix and the folder's name.
// Message keys begin with their protocol instead, INBOX's state has none.
const QString folderStatePrefix = QStringLiteral("folder:");

// Message keys always begin with "imap " or "pop3 ", so only the empty key (INBOX's state) and
// "folder:" keys match here.
bool isStateKey(const QString &key)
{
    return key.isEmpty() || key.startsWith(folderStatePrefix);
}

} // namespace

// The account id is cut to 30 characters, the same cut dropRemovedAccounts() applies to
// DENOMINACION. The first query builds one entry per row; the second fills in header fields for
// those entries; state rows are then taken out and their ESTADO read one at a time.
MessageCache::MessageCache(store::Connection &connection, QString account)
    : m_connection(connection)
    , m_account(store::leftCharacters(account, 30))
{
    // What lies after the bodies in the row comes from its index; the
    // headers, before them, from the row's first page.
    store::Statement flags = m_connection.prepare(
        QStringLiteral("SELECT CLAVE, LEIDO, TAMANO FROM CACHE_CORREO INDEXED BY "
                       "CACHE_CORREO_LEIDO_IndexName WHERE CUENTAID = ?"));
    flags.bind(1, m_account);
    while (flags.next()) {
        CachedMessage entry;
        // LEIDO holds the whole flag that put() writes, and a NULL TAMANO is read back as -1, the
        // value put() stores as NULL.
        entry.whole = flags.integer(1) != 0;
        entry.size = flags.isNull(2) ? -1 : flags.integer(2);
        m_entries.insert(flags.text(0), std::move(entry));
    }
    store::Statement headers = m_connection.prepare(
        QStringLiteral("SELECT CLAVE, MENSAJEID, DESDE_NOMBRE, DESDE_EMAIL, PARA, CC, ASUNTO, "
                       "FECHA FROM CACHE_CORREO WHERE CUENTAID = ?"));
    headers.bind(1, m_account);
    while (headers.next()) {
        // Only keys listed by the first query get their headers filled; any other row is skipped.
        const auto entry = m_entries.find(headers.text(0));
        if (entry == m_entries.end())
            continue;
        mail::ParsedMessage &fields = entry->fields;
        fields.messageId = headers.text(1);
        fields.fromName = headers.text(2);
        fields.fromAddress = headers.text(3);
        fields.to = headers.text(4);
        fields.cc = headers.text(5);
        fields.subject = headers.text(6);
        // An empty FECHA, which put() writes for an invalid date, gives an invalid QDateTime
        // again.
        fields.date = QDateTime::fromString(headers.text(7), Qt::ISODate);
    }
    QStringList stateKeys;
    // Taking state rows out of m_entries keeps find() from returning them and keeps keepOnly()
    // from deleting them.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (isStateKey(it.key())) {
            stateKeys << it.key();
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    store::Statement query = m_connection.prepare(
        QStringLiteral("SELECT ESTADO FROM CACHE_CORREO WHERE CUENTAID = ? AND CLAVE = ?"));
    for (const QString &key : stateKeys) {
        // The statement is prepared once and reset before each key is bound.
        query.reset();
        query.bindAll({m_account, key});
        if (!query.next())
            continue;
        if (key.isEmpty())
            m_state = query.text(0);
        else
            m_folderStates.insert(key.mid(folderStatePrefix.size()), query.text(0));
    }
}

// Any folder with no state row gives an empty text.
QString MessageCache::state(const QString &folder) const
{
    return mail::isInbox(folder) ? m_state : m_folderStates.value(folder);
}

// Example: host "Host", user "u", UIDVALIDITY 7, UID 42 in INBOX give "imap host 1:u 7 42"; in
// folder "Sent Items" the folder part "10:Sent Items " comes before the 7.
QString MessageCache::imapKey(const QString &host, const QString &user, quint64 uidValidity,
                              quint64 uid, const QString &folder)
{
    // Folder names may hold blanks: quoted by their length, as user names.
    const QString inFolder = mail::isInbox(folder)
        ? QString()
        : QString::number(folder.size()) + QLatin1Char(':') + folder + QLatin1Char(' ');
    return serverPrefix(QStringLiteral("imap"), host, user) + inFolder
        + QString::number(uidValidity) + QLatin1Char(' ') + QString::number(uid);
}

QString MessageCache::pop3Key(const QString &host, const QString &user, const QByteArray &uidl)
{
    // The UIDL bytes are taken as Latin-1, one character per byte.
    return serverPrefix(QStringLiteral("pop3"), host, user) + QString::fromLatin1(uidl);
}

const CachedMessage *MessageCache::find(const QString &key) const
{
    const auto it = m_entries.constFind(key);
    // Null for a key not held; state keys are never found, because the constructor removed them.
    return it == m_entries.constEnd() ? nullptr : &*it;
}

bool MessageCache::loadBody(const QString &key, mail::ParsedMessage &fields) const
{
    store::Statement query = m_connection.prepare(QStringLiteral(
        "SELECT HTML, TEXTO, CON_TEXTO FROM CACHE_CORREO WHERE CUENTAID = ? AND CLAVE = ?"));
    query.bind(1, m_account).bind(2, key);
    // The empty key names INBOX's state row, not a message, so it never yields a body.
    if (key.isEmpty() || !query.next())
        return false;
    fields.htmlBody = query.text(0);
    fields.plainBody = query.text(1);
    // CON_TEXTO records whether the message had a body at all, apart from the texts themselves.
    fields.hasBody = query.integer(2) != 0;
    return true;
}

void MessageCache::put(const QString &key, const CachedMessage &message)
{
    const mail::ParsedMessage &f = message.fields;
    store::Statement insert = m_connection.prepare(
        QStringLiteral("INSERT OR REPLACE INTO CACHE_CORREO (CUENTAID, CLAVE, MENSAJEID, "
                       "DESDE_NOMBRE, DESDE_EMAIL, PARA, CC, ASUNTO, FECHA, HTML, TEXTO, "
                       "CON_TEXTO, LEIDO, TAMANO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?)"));
    // An invalid date is stored as an empty text and a negative size as NULL; the constructor maps
    // both back.
    insert.bindAll({m_account, key, f.messageId, f.fromName, f.fromAddress, f.to, f.cc, f.subject,
                    f.date.isValid() ? f.date.toString(Qt::ISODate) : QString(), f.htmlBody,
                    f.plainBody, f.hasBody, message.whole,
                    message.size < 0 ? QVariant() : QVariant(message.size)});
    insert.exec();
    // The in-memory copy drops both bodies, so only headers stay in memory; loadBody() reads the
    // bodies back from the row.
    CachedMessage &entry = m_entries[key];
    entry = message;
    entry.fields.htmlBody.clear();
    entry.fields.plainBody.clear();
}

void MessageCache::setState(const QString &state, const QString &folder)
{
    const bool inbox = mail::isInbox(folder);
    // An unchanged state writes nothing; an empty state for a folder with no row is also
    // unchanged.
    if (state == (inbox ? m_state : m_folderStates.value(folder)))
        return;
    store::Statement insert = m_connection.prepare(
        QStringLiteral("INSERT OR REPLACE INTO CACHE_CORREO (CUENTAID, CLAVE, ESTADO) VALUES (?, "
                       "?, ?)"));
    // INBOX's row has the empty key; every other folder's key is "folder:" followed by its name.
    insert.bindAll({m_account, inbox ? QString() : folderStatePrefix + folder, state});
    insert.exec();
    if (inbox)
        m_state = state;
    else
        m_folderStates.insert(folder, state);
}

// INBOX's state is held in m_state, not in the hash, so it is never dropped here. Folder names are
// compared exactly.
void MessageCache::keepFolderStates(const QStringList &folders)
{
    store::Statement remove = m_connection.prepare(
        QStringLiteral("DELETE FROM CACHE_CORREO WHERE CUENTAID = ? AND CLAVE = ?"));
    for (auto it = m_folderStates.begin(); it != m_folderStates.end();) {
        if (folders.contains(it.key())) {
            ++it;
            continue;
        }
        remove.reset();
        remove.bindAll({m_account, folderStatePrefix + it.key()});
        remove.exec();
        it = m_folderStates.erase(it);
    }
}

// Each absent key is deleted with its own statement; an empty set removes every message entry but
// no state row.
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

// The cheap SELECT over the index finds out whether any account id has no CUENTAS row; the
// scanning DELETE runs only when one does. Ids are matched against the first 30 characters of
// DENOMINACION, the same cut the constructor applies.
void MessageCache::dropRemovedAccounts(store::Connection &connection)
{
    // Asked of the index first: deleting scans every entry's row.
    store::Statement removed = connection.prepare(
        QStringLiteral("SELECT 1 FROM (SELECT DISTINCT CUENTAID FROM CACHE_CORREO INDEXED BY "
                       "CACHE_CORREO_IndexName) WHERE CUENTAID NOT IN (SELECT "
                       "substr(DENOMINACION, 1, 30) FROM CUENTAS WHERE DENOMINACION IS NOT NULL)"));
    if (!removed.next())
        return;
    connection.execute(QStringLiteral("DELETE FROM CACHE_CORREO WHERE CUENTAID NOT IN (SELECT "
                                      "substr(DENOMINACION, 1, 30) FROM CUENTAS WHERE "
                                      "DENOMINACION IS NOT NULL)"));
}

} // namespace zumbex::polling
