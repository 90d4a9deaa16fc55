#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace zumbex::store {
class Connection;
}

namespace zumbex::polling {

struct NewMailRegister;

// Reloads the register's BlockedSenders (rows with CODIGO "E") and
// BlockedDomains (CODIGO "D") from BLOQUEADOS, in table order. Rows with any
// other CODIGO are ignored. Throws StoreError.
void CARGAR_BLOQUEADOS(store::Connection &connection, NewMailRegister &newMail);

// The domain of an address: the text after its first "@"; the whole address
// when it has none.
QString Extraer_Dominio(const QString &address);

// Decides whether a sender is blocked by a block list. Entries and addresses
// are compared whole, in ASCII capitals: a domain entry blocks its own
// addresses in any letter case but not those of a subdomain or of a longer
// domain. Nothing is trimmed.
class BlockMatcher
{
public:
    BlockMatcher() = default;
    BlockMatcher(const QStringList &blockedSenders, const QStringList &blockedDomains);
    explicit BlockMatcher(const NewMailRegister &newMail);

    bool isBlocked(const QString &senderAddress) const;

private:
    QSet<QString> m_senders;
    QSet<QString> m_domains;
};

} // namespace zumbex::polling
