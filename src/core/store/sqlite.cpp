#include "core/store/sqlite.h"

#include <sqlite3.h>

#include "core/logcategories.h"
#include "core/store/storehealth.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zumbex::store {

namespace {

constexpr int busyTimeoutMs = 5000;
// A checkpoint waits this long for the other thread's readers, then leaves
// the rest of the log to a later commit or the close.
constexpr int checkpointWaitMs = 250;

QString errorText(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Reads the schema: the first statement that needs the key.
int probeSchema(sqlite3 *db)
{
    sqlite3_stmt *probe = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(probe);
    sqlite3_finalize(probe);
    return rc;
}

// The -wal and -shm files a failed open or a key check leaves beside the
// data file, removed again so that a refused start leaves the folder as it
// was: only those that did not exist when it began, and a log only while it
// is empty. Never after an open that hands out a connection: another process
// may have created them meanwhile and be writing through them, and removing
// a log in use would hide its writes from every later reader.
class OpenLeftovers
{
public:
    explicit OpenLeftovers(const QString &path)
        : m_wal(path + QStringLiteral("-wal"))
        , m_shm(path + QStringLiteral("-shm"))
        , m_walExisted(QFileInfo::exists(m_wal))
        , m_shmExisted(QFileInfo::exists(m_shm))
    { }
    ~OpenLeftovers()
    {
        if (m_opened)
            return;
        if (!m_walExisted && QFileInfo::exists(m_wal) && QFileInfo(m_wal).size() == 0)
            QFile::remove(m_wal);
        if (!m_shmExisted && !QFileInfo::exists(m_wal))
            QFile::remove(m_shm);
    }
    OpenLeftovers(const OpenLeftovers &) = delete;
    OpenLeftovers &operator=(const OpenLeftovers &) = delete;

    void opened() { m_opened = true; }

private:
    const QString m_wal;
    const QString m_shm;
    const bool m_walExisted;
    const bool m_shmExisted;
    bool m_opened = false;
};

// Proves the key on a read-only connection, which never writes the file nor
// folds its log into it.
KeyCheck checkKeyReadOnly(const QString &path, const QByteArray &key, int *code, int *systemError)
{
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_key(db, key.constData(), key.size());
    if (rc == SQLITE_OK)
        rc = probeSchema(db);
    *code = rc == SQLITE_ROW ? SQLITE_OK : (db ? sqlite3_extended_errcode(db) : rc);
    *systemError = db ? sqlite3_system_errno(db) : 0;
    sqlite3_close(db);
    if (rc == SQLITE_ROW)
        return KeyCheck::Opens;

    switch (*code & 0xff) {
    case SQLITE_READONLY: // a hot journal: only a read-write open recovers it
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return KeyCheck::Undecided;
    default:
        return KeyCheck::Refused;
    }
}

// A new data file is created by us, private from its first byte; SQLite gives
// its -wal and -shm files the same mode.
void createPrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
}

bool writableByUs(const QString &path)
{
    const QString existing = QFileInfo::exists(path) ? path : QFileInfo(path).absolutePath();
    errno = 0;
    if (::access(QFile::encodeName(existing).constData(), W_OK) == 0)
        return true;
    return errno != EROFS && errno != EACCES && errno != EPERM;
}

[[noreturn]] void failOpen(sqlite3 *db, const QString &path, const QString &reason, int code,
                           int systemError)
{
    sqlite3_close(db);
    StoreProblem problem = problemOf(code, systemError);
    // SQLite does not always keep the system's reason for a file it could
    // not open: a read-only or protected file or folder is worth saying.
    if (problem == StoreProblem::CannotOpen && !writableByUs(path))
        problem = StoreProblem::ReadOnly;
    StoreHealth::instance().reportFailure(problem, path, reason);
    throw StoreError(QStringLiteral("Cannot open the database %1: %2").arg(path, reason), problem);
}

} // namespace

KeyCheck checkKey(const QString &path, const QByteArray &key)
{
    int code = SQLITE_OK;
    int systemError = 0;
    // A check alone opens nothing after it: it leaves the folder as it was.
    const OpenLeftovers leftovers(path);
    return checkKeyReadOnly(path, key, &code, &systemError);
}

StoreError::StoreError(const QString &message, StoreProblem problem)
    : std::runtime_error(message.toStdString())
    , m_problem(problem)
{ }

StoreProblem problemOf(int resultCode, int systemError)
{
    const bool refusedBySystem
        = systemError == EROFS || systemError == EACCES || systemError == EPERM;
    switch (resultCode & 0xff) {
    case SQLITE_FULL:
        return StoreProblem::DiskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return StoreProblem::ReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return StoreProblem::Damaged;
    case SQLITE_IOERR:
        if (systemError == ENOSPC || systemError == EDQUOT)
            return StoreProblem::DiskFull;
        return refusedBySystem ? StoreProblem::ReadOnly : StoreProblem::InputOutput;
    case SQLITE_CANTOPEN:
        return refusedBySystem ? StoreProblem::ReadOnly : StoreProblem::CannotOpen;
    default:
        return StoreProblem::None;
    }
}

Connection::Connection(sqlite3 *db, QString path)
    : m_db(db)
    , m_path(std::move(path))
{ }

std::unique_ptr<Connection> Connection::open(const QString &path, const QByteArray &key,
                                             bool keyProven)
{
    const bool existed = QFileInfo::exists(path);
    OpenLeftovers leftovers(path);
    if (existed && !keyProven) {
        int code = SQLITE_OK;
        int systemError = 0;
        const KeyCheck check = checkKeyReadOnly(path, key, &code, &systemError);
        if (check == KeyCheck::Refused) {
            const QString reason = (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT
                ? QStringLiteral("wrong key or damaged file")
                : QString::fromUtf8(sqlite3_errstr(code));
            failOpen(nullptr, path, reason, code, systemError);
        }
    } else {
        createPrivateFile(path);
    }

    sqlite3 *db = nullptr;
    const QByteArray nativePath = path.toUtf8();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(nativePath.constData(), &db, flags, nullptr) != SQLITE_OK)
        failOpen(db, path, errorText(db), db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM,
                 db ? sqlite3_system_errno(db) : 0);
    // Waits for another process's connection that is opening or recovering
    // the log at this moment, from the very first read.
    sqlite3_busy_timeout(db, busyTimeoutMs);
    if (sqlite3_key(db, key.constData(), key.size()) != SQLITE_OK)
        failOpen(db, path, errorText(db), sqlite3_extended_errcode(db), sqlite3_system_errno(db));

    // The key is only proven by the first read of the schema.
    if (probeSchema(db) != SQLITE_ROW) {
        const int code = sqlite3_extended_errcode(db);
        const int systemError = sqlite3_system_errno(db);
        const bool busy = (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
        if (existed)
            failOpen(db, path, busy ? errorText(db) : QStringLiteral("wrong key or damaged file"),
                     code, systemError);
        const QString reason = errorText(db);
        sqlite3_close(db);
        const StoreProblem problem = problemOf(code, systemError);
        StoreHealth::instance().reportFailure(problem, path, reason);
        throw StoreError(QStringLiteral("Cannot create the database %1: %2").arg(path, reason),
                         problem);
    }
    // A file SQLite could only open for reading (read-only, or protected
    // against change) would fail at every write; say so now.
    if (sqlite3_db_readonly(db, "main") == 1)
        failOpen(db, path, QStringLiteral("the file is read-only"), SQLITE_READONLY, 0);

    std::unique_ptr<Connection> connection(new Connection(db, path));
    connection->execute(QStringLiteral("PRAGMA journal_mode=WAL"));
    connection->execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // Replaces SQLite's own automatic checkpoint: see afterCommit.
    sqlite3_wal_hook(db, &Connection::afterCommit, connection.get());
    leftovers.opened();
    return connection;
}

Connection::~Connection()
{
    // The last connection to close copies the log into the file and removes
    // the -wal and -shm files.
    sqlite3_close_v2(m_db);
}

int Connection::afterCommit(void *context, sqlite3 *, const char *, int)
{
    auto *self = static_cast<Connection *>(context);
    StoreHealth::instance().reportWriteSucceeded();
    // Keep the data file whole after every committed change, unless another
    // statement of this connection still reads (it would hold the log).
    if (!self->anyStatementRunning())
        self->checkpoint();
    return SQLITE_OK;
}

bool Connection::anyStatementRunning() const
{
    // The statement whose commit is being reported is still marked busy.
    int running = 0;
    for (sqlite3_stmt *stmt = sqlite3_next_stmt(m_db, nullptr); stmt;
         stmt = sqlite3_next_stmt(m_db, stmt)) {
        if (sqlite3_stmt_busy(stmt))
            ++running;
    }
    return running > 1;
}

bool Connection::checkpoint()
{
    sqlite3_busy_timeout(m_db, checkpointWaitMs);
    int logFrames = 0;
    int copiedFrames = 0;
    const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames,
                                             &copiedFrames);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    if (rc == SQLITE_OK)
        return true;
    const int code = sqlite3_extended_errcode(m_db);
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED) {
        qCDebug(zumbexStore, "checkpoint left %d of %d log frames to a later one",
                logFrames - copiedFrames, logFrames);
    } else {
        StoreHealth::instance().reportFailure(problem(), m_path, errorText(m_db));
    }
    return false;
}

void Connection::releaseMemory()
{
    sqlite3_db_release_memory(m_db);
}

StoreProblem Connection::problem() const
{
    const int code = sqlite3_extended_errcode(m_db);
    // A page that does not decrypt (its check fails) comes back as the bare
    // SQLITE_ERROR, with the generic text; a real error of a statement names
    // its cause ("no such table: …").
    if (code == SQLITE_ERROR && qstrcmp(sqlite3_errmsg(m_db), sqlite3_errstr(SQLITE_ERROR)) == 0)
        return StoreProblem::DamagedPage;
    const StoreProblem problem = problemOf(code, sqlite3_system_errno(m_db));
    // This connection proved its key when it opened: damage now is in a page.
    return problem == StoreProblem::Damaged ? StoreProblem::DamagedPage : problem;
}

void Connection::fail(const QString &message) const
{
    const StoreProblem problem = this->problem();
    if (problem != StoreProblem::None)
        StoreHealth::instance().reportFailure(problem, m_path, message);
    throw StoreError(message, problem);
}

void Connection::execute(const QString &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString reason = message ? QString::fromUtf8(message) : errorText(m_db);
        sqlite3_free(message);
        fail(QStringLiteral("Database error: %1").arg(reason));
    }
}

Statement Connection::prepare(const QString &sql)
{
    return Statement(*this, sql);
}

qint64 Connection::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

bool Connection::inTransaction() const
{
    return sqlite3_get_autocommit(m_db) == 0;
}

Statement::Statement(Connection &connection, const QString &sql)
    : m_connection(&connection)
{
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(connection.handle(), text.constData(), text.size(), &m_stmt, nullptr)
        != SQLITE_OK) {
        fail("prepare");
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement &&other) noexcept
    : m_connection(other.m_connection)
    , m_stmt(other.m_stmt)
{
    other.m_stmt = nullptr;
}

void Statement::fail(const char *what) const
{
    m_connection->fail(QStringLiteral("Database error (%1): %2")
                           .arg(QLatin1String(what), errorText(m_connection->handle())));
}

Statement &Statement::bind(int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(m_stmt, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
            rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob(m_stmt, index, bytes.constData(), bytes.size(),
                                   SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDate:
            rc = sqlite3_bind_text(m_stmt, index,
                                   value.toDate().toString(Qt::ISODate).toUtf8().constData(), -1,
                                   SQLITE_TRANSIENT);
            break;
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text(m_stmt, index, text.constData(), text.size(), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        fail("bind");
    return *this;
}

Statement &Statement::bindAll(const std::vector<QVariant> &values)
{
    for (size_t i = 0; i < values.size(); ++i)
        bind(int(i) + 1, values[i]);
    return *this;
}

bool Statement::next()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail("step");
}

void Statement::exec()
{
    while (next()) { }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

QVariant Statement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_stmt, column)),
                          sqlite3_column_bytes(m_stmt, column));
    default:
        return text(column);
    }
}

QString Statement::text(int column) const
{
    const auto *chars = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return chars ? QString::fromUtf8(chars, sqlite3_column_bytes(m_stmt, column)) : QString();
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

Transaction::Transaction(Connection &connection)
    : m_connection(connection)
{
    m_connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
}

Transaction::~Transaction()
{
    if (!m_done) {
        try {
            m_connection.execute(QStringLiteral("ROLLBACK"));
        } catch (const StoreError &) {
            // Nothing more can be done here; SQLite rolls back on close anyway.
        }
    }
}

void Transaction::commit()
{
    m_connection.execute(QStringLiteral("COMMIT"));
    m_done = true;
}

} // namespace zumbex::store
