#include "core/store/storequeries.h"

#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

namespace zumbex::store {

int StoreQueries::accountCount()
{
    Statement query = m_connection.prepare(QStringLiteral("SELECT COUNT(*) FROM CUENTAS"));
    return query.next() ? int(query.integer(0)) : 0;
}

std::vector<AccountWaiting> StoreQueries::waitingAlertsPerAccount()
{
    // MENSAJES.CUENTA holds the account's name as CUENTAS.DENOMINACION does
    // (both cut to 30 characters).
    Statement query = m_connection.prepare(
        QStringLiteral("SELECT C.DENOMINACION, (SELECT COUNT(*) FROM MENSAJES M "
                       "WHERE M.CUENTA = C.DENOMINACION) FROM CUENTAS C ORDER BY C.rowid"));
    std::vector<AccountWaiting> accounts;
    while (query.next())
        accounts.push_back({query.text(0), int(query.integer(1))});
    return accounts;
}

std::vector<HistoryEntry> StoreQueries::historyNewestFirst()
{
    // At most the history's 500 rows: the caller filters and sorts in memory,
    // where every letter's case folds (SQLite's UPPER and LIKE fold only a to z).
    Statement query = m_connection.prepare(
        QStringLiteral("SELECT ID, UID, CUENTAID, FECHA, REMITENTE, ASUNTO FROM CORREOTOTAL "
                       "ORDER BY ID DESC"));
    std::vector<HistoryEntry> rows;
    while (query.next()) {
        rows.push_back({query.integer(0), query.text(1), query.text(2), query.text(3),
                        query.text(4), query.text(5)});
    }
    return rows;
}

bool StoreQueries::removeHistoryEntry(qint64 id)
{
    return RowWriter(m_connection).remove(u"CORREOTOTAL", QStringLiteral("ID = ?"), {id}) > 0;
}

} // namespace zumbex::store
