#pragma once

#include "core/store/sqlite.h"

#include <QByteArray>
#include <QString>
#include <QThreadStorage>

#include <atomic>
#include <memory>

#include <optional>

namespace zumbex::store {

// The data store's key setting: the default that files made without a key
// of their own were created with, so that they stay readable.
inline constexpr char builtInDataKey[] = "573640917756";

// The data store: one encrypted file, one connection per thread that uses it,
// kept open for the life of that thread (every open costs a key derivation).
// The folder is private (0700) and the files in it 0600. Every committed write
// is copied into the file itself, so a copy of the file alone is a backup.
class DataStore
{
public:
    DataStore(QString path, QByteArray key);
    ~DataStore();
    DataStore(const DataStore &) = delete;
    DataStore &operator=(const DataStore &) = delete;

    // The key setting: $ZUMBEX_DATA_KEY, else the built-in default.
    static QByteArray keyFromEnvironment();

    // Start-up: creates the folder when missing, makes the folder and the
    // files private (repairing older modes), opens (or creates) the file,
    // checks the key and brings the schema up to date, and removes what an
    // interrupted re-key left beside the file. Returns the error
    // message for the user's error box, or nothing on success.
    std::optional<QString> start();

    // The calling thread's connection, opened on first use. Throws StoreError.
    Connection &connection();
    // Closes the calling thread's connection (it reopens on next use). The
    // last one closed leaves no -wal or -shm file behind.
    void closeConnection();
    // Copies what the log still holds into the file (the calling thread's
    // connection). Commits do this by themselves; this is for a caller that
    // wants it done before a copy of the file is taken.
    bool checkpoint();

    QString path() const { return m_path; }
    // False when the file is encrypted with the built-in, published key:
    // anyone holding the file can read it then.
    bool hasPrivateKey() const { return m_key != QByteArrayLiteral(builtInDataKey); }

    // Makes a data folder 0700 and the data file, its -wal and -shm 0600.
    static void makePrivate(const QString &path);

    // Whether the file at `path` opens with `key`, checked without changing
    // a byte of it.
    enum class KeyFit { Opens, Refused, NoFile, Unknown };
    static KeyFit keyFits(const QString &path, const QByteArray &key);

    // Re-keys the file in place from `oldKey` to `newKey`: the log is folded
    // in, a backup copy (path + ".rekey") is taken, the file is re-keyed,
    // and the backup is removed once the file opens with the new key. No
    // connection to the file may be open. Returns the error, or nothing.
    static std::optional<QString> rekey(const QString &path, const QByteArray &oldKey,
                                        const QByteArray &newKey);

private:
    // Removes the backup copy of an interrupted re-key once the file has
    // opened with its key.
    void dropRekeyCopy() const;

    QString m_path;
    QByteArray m_key;
    // One thread's connection; it counts itself among the open ones.
    struct ThreadConnection
    {
        ThreadConnection(std::unique_ptr<Connection> c, std::atomic<int> &count)
            : connection(std::move(c))
            , open(count)
        {
            ++open;
        }
        ~ThreadConnection() { --open; }
        std::unique_ptr<Connection> connection;
        std::atomic<int> &open;
    };

    QThreadStorage<ThreadConnection *> m_connections;
    // Connections open now: while one is, the key is known to open the file.
    std::atomic<int> m_openConnections {0};
};

} // namespace zumbex::store
