#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace zumbex::store {

class Connection;

// One row of the history CORREOTOTAL, as stored.
struct HistoryEntry
{
    qint64 id = 0;
    QString uid;
    QString account; // CUENTAID
    QString date; // FECHA, in the format of the language it was stored under
    QString sender;
    QString subject;
};

// How many alerts of one account wait to be seen (MENSAJES rows).
struct AccountWaiting
{
    QString account; // DENOMINACION
    int waiting = 0;
};

// What the windows and the shell ask of the data file. Windows never hold
// SQL of their own: the table layout stays the store's business.
class StoreQueries
{
public:
    explicit StoreQueries(Connection &connection)
        : m_connection(connection)
    { }

    // The number of mail accounts (CUENTAS).
    int accountCount();
    // Every account in the order of CUENTAS, with its alerts waiting to be
    // seen; an account without any has 0.
    std::vector<AccountWaiting> waitingAlertsPerAccount();
    // Every history row, the most recently stored first.
    std::vector<HistoryEntry> historyNewestFirst();
    // Removes one history row by its ID; false when there was none.
    bool removeHistoryEntry(qint64 id);

private:
    Connection &m_connection;
};

} // namespace zumbex::store
