#pragma once

#include "core/store/sqlite.h"

#include <QByteArray>
#include <QString>
#include <QThreadStorage>

#include <optional>

namespace zumbex::store {

// The data store: one encrypted file, one connection per thread that uses it,
// kept open for the life of that thread (every open costs a key derivation).
class DataStore
{
public:
    DataStore(QString path, QByteArray key);
    ~DataStore();
    DataStore(const DataStore &) = delete;
    DataStore &operator=(const DataStore &) = delete;

    // The key setting: $ZUMBEX_DATA_KEY, else the default that keeps existing
    // files readable.
    static QByteArray keyFromEnvironment();

    // Start-up: creates the folder when missing, opens (or creates) the file,
    // checks the key and brings the schema up to date. Returns the error
    // message for the user's error box, or nothing on success.
    std::optional<QString> start();

    // The calling thread's connection, opened on first use. Throws StoreError.
    Connection &connection();
    // Closes the calling thread's connection (it reopens on next use).
    void closeConnection();

    QString path() const { return m_path; }

private:
    QString m_path;
    QByteArray m_key;
    QThreadStorage<Connection *> m_connections;
};

} // namespace zumbex::store
