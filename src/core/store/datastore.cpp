#include "core/store/datastore.h"

#include "core/logcategories.h"
#include "core/store/schema.h"
#include "core/store/storehealth.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>

namespace zumbex::store {

namespace {

// Less room than this on the data file's disk counts as a full disk at start.
constexpr qint64 minimumFreeBytes = 64 * 1024;

constexpr QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

void makeFolder(const QString &folder)
{
    errno = 0;
    if (QDir().mkpath(folder))
        return;
    const int systemError = errno;
    const StoreProblem problem = systemError == ENOSPC ? StoreProblem::DiskFull
        : systemError == EROFS || systemError == EACCES || systemError == EPERM
        ? StoreProblem::ReadOnly
        : StoreProblem::CannotOpen;
    throw StoreError(QStringLiteral("Cannot create the folder %1").arg(folder), problem);
}

} // namespace

DataStore::DataStore(QString path, QByteArray key)
    : m_path(std::move(path))
    , m_key(std::move(key))
{ }

DataStore::~DataStore()
{
    closeConnection();
}

QByteArray DataStore::keyFromEnvironment()
{
    const QByteArray key = qgetenv("ZUMBEX_DATA_KEY");
    return key.isEmpty() ? QByteArray(builtInDataKey) : key;
}

std::optional<QString> DataStore::start()
{
    try {
        makeFolder(QFileInfo(m_path).absolutePath());
        makePrivate(m_path);
        ensureSchema(connection());
        // Once more now that the file exists: created through a link that led
        // nowhere, it was made by SQLite with the default mode.
        makePrivate(m_path);
        dropRekeyCopy();
        // A full disk does not stop a start (the file can still be read),
        // but the next write would fail: say so now.
        const QStorageInfo disk(QFileInfo(m_path).absolutePath());
        if (disk.isValid() && disk.bytesAvailable() < minimumFreeBytes) {
            throw StoreError(QStringLiteral("%1 bytes free").arg(disk.bytesAvailable()),
                             StoreProblem::DiskFull);
        }
        return std::nullopt;
    } catch (const StoreError &error) {
        closeConnection();
        if (error.problem() == StoreProblem::None)
            return error.message();
        StoreHealth::instance().reportFailure(error.problem(), m_path, error.message());
        return StoreHealth::reasonText(error.problem(), m_path, StoreHealth::currentLanguage());
    }
}

Connection &DataStore::connection()
{
    if (!m_connections.hasLocalData() || !m_connections.localData()) {
        // Another thread's connection already proved the key: this one
        // skips the read-only proof and its key derivation.
        auto opened = Connection::open(m_path, m_key, m_openConnections > 0);
        m_connections.setLocalData(new ThreadConnection(std::move(opened), m_openConnections));
    }
    return *m_connections.localData()->connection;
}

void DataStore::closeConnection()
{
    if (m_connections.hasLocalData())
        m_connections.setLocalData(nullptr); // deletes the previous connection
}

bool DataStore::checkpoint()
{
    return connection().checkpoint();
}

void DataStore::makePrivate(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        QFile::setPermissions(folder, privateFolder);
    // Through a link, the log files lie beside the file the link leads to.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString file = canonical.isEmpty() ? path : canonical;
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(file + suffix))
            QFile::setPermissions(file + suffix, privateFile);
    }
}

DataStore::KeyFit DataStore::keyFits(const QString &path, const QByteArray &key)
{
    if (!QFileInfo::exists(path))
        return KeyFit::NoFile;
    switch (checkKey(path, key)) {
    case KeyCheck::Opens:
        return KeyFit::Opens;
    case KeyCheck::Refused:
        return KeyFit::Refused;
    case KeyCheck::Undecided:
        break;
    }
    return KeyFit::Unknown;
}

void DataStore::dropRekeyCopy() const
{
    // The file opens with its key, so it holds the whole data: a copy left by
    // a re-key that was cut short (under the old key, perhaps the published
    // built-in one) is of no use and must not stay readable.
    const QString copy = m_path + QStringLiteral(".rekey");
    if (QFileInfo::exists(copy) && QFile::remove(copy))
        qCInfo(zumbexStore, "removed %s, left by an interrupted re-key", qPrintable(copy));
}

std::optional<QString> DataStore::rekey(const QString &path, const QByteArray &oldKey,
                                        const QByteArray &newKey)
{
    const QString backup = path + QStringLiteral(".rekey");
    try {
        // 1. Fold the log into the file (the key is proven before anything
        //    is written), so that the file alone is the whole data.
        {
            const auto connection = Connection::open(path, oldKey);
            if (!connection->checkpoint())
                throw StoreError(QStringLiteral("the log cannot be folded into %1").arg(path));
        }
        // 2. A backup copy, private like the file.
        QFile::remove(backup);
        if (!QFile::copy(path, backup)) {
            QFile::remove(backup);
            throw StoreError(QStringLiteral("cannot copy %1 to %2").arg(path, backup));
        }
        QFile::setPermissions(backup, privateFile);
        // 3. The new key, in place; SQLCipher rewrites every page in one
        //    transaction, so a crash leaves the file under one key or the other.
        {
            const auto connection = Connection::open(path, oldKey);
            if (sqlite3_rekey(connection->handle(), newKey.constData(), newKey.size())
                != SQLITE_OK) {
                connection->fail(QStringLiteral("Cannot re-key %1").arg(path));
            }
            connection->checkpoint();
        }
        // 4. The backup goes once the file opens with the new key.
        if (checkKey(path, newKey) != KeyCheck::Opens)
            throw StoreError(QStringLiteral("%1 does not open with its new key").arg(path));
        QFile::remove(backup);
        qCInfo(zumbexStore, "re-keyed %s", qPrintable(path));
        return std::nullopt;
    } catch (const StoreError &error) {
        // The backup stays only while the file opens with neither key.
        if (checkKey(path, oldKey) == KeyCheck::Opens)
            QFile::remove(backup);
        qCWarning(zumbexStore, "re-key failed: %s", qPrintable(error.message()));
        return error.message();
    }
}

} // namespace zumbex::store
