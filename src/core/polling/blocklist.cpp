/*
 * Loads sender and domain block entries from the BLOQUEADOS table into the register's two lists
 * and tests sender addresses against them. A BlockMatcher copies those lists once, in ASCII
 * capitals, into sets, so CARGAR_BLOQUEADOS must run before the matcher is built; a later reload
 * does not reach a matcher that already exists.
 */
#include "core/polling/blocklist.h"

#include "core/polling/newmailregister.h"
#include "core/store/sqlite.h"

namespace zumbex::polling {

void CARGAR_BLOQUEADOS(store::Connection &connection, NewMailRegister &newMail)
{
    // Cleared first so that a reload replaces the lists instead of appending to them.
    newMail.BlockedSenders.clear();
    newMail.BlockedDomains.clear();
    store::Statement query = connection.prepare(
        QStringLiteral("SELECT PALABRA, CODIGO FROM BLOQUEADOS ORDER BY rowid"));
    while (query.next()) {
        const QString code = query.text(1);
        if (code == u"E")
            newMail.BlockedSenders.append(query.text(0));
        else if (code == u"D")
            newMail.BlockedDomains.append(query.text(0));
    }
}

QString Extraer_Dominio(const QString &address)
{
    const qsizetype at = address.indexOf(u'@');
    // "a@b@c" gives "b@c", since only the first "@" counts.
    return at < 0 ? address : address.mid(at + 1);
}

BlockMatcher::BlockMatcher(const QStringList &blockedSenders, const QStringList &blockedDomains)
{
    for (const QString &sender : blockedSenders)
        m_senders.insert(asciiUpper(sender));
    for (const QString &domain : blockedDomains)
        m_domains.insert(asciiUpper(domain));
}

BlockMatcher::BlockMatcher(const NewMailRegister &newMail)
    : BlockMatcher(newMail.BlockedSenders, newMail.BlockedDomains)
{ }

bool BlockMatcher::isBlocked(const QString &senderAddress) const
{
    // The domain set is checked before the whole-address set.
    if (!m_domains.isEmpty() && m_domains.contains(asciiUpper(Extraer_Dominio(senderAddress))))
        return true;
    return !m_senders.isEmpty() && m_senders.contains(asciiUpper(senderAddress));
}

} // namespace zumbex::polling
