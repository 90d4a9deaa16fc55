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
    // Every history row, the most recently stored first.
    std::vector<HistoryEntry> historyNewestFirst();
    // Removes one history row by its ID; false when there was none.
    bool removeHistoryEntry(qint64 id);

private:
    Connection &m_connection;
};

} // namespace zumbex::store
