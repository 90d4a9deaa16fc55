#include "core/store/datastore.h"

#include "core/store/schema.h"

#include <QDir>
#include <QFileInfo>

namespace zumbex::store {

namespace {
constexpr char defaultKey[] = "573640917756";
}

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
    return key.isEmpty() ? QByteArray(defaultKey) : key;
}

std::optional<QString> DataStore::start()
{
    try {
        const QString folder = QFileInfo(m_path).absolutePath();
        if (!QDir().mkpath(folder))
            throw StoreError(QStringLiteral("Cannot create the folder %1").arg(folder));
        ensureSchema(connection());
        return std::nullopt;
    } catch (const StoreError &error) {
        closeConnection();
        return error.message();
    }
}

Connection &DataStore::connection()
{
    if (!m_connections.hasLocalData() || !m_connections.localData())
        m_connections.setLocalData(Connection::open(m_path, m_key).release());
    return *m_connections.localData();
}

void DataStore::closeConnection()
{
    if (m_connections.hasLocalData())
        m_connections.setLocalData(nullptr); // deletes the previous connection
}

} // namespace zumbex::store
