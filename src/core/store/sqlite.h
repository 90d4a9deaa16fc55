#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zumbex::store {

// What went wrong with the data file, in the terms the user is told.
enum class StoreProblem {
    None, // an error of the statement itself (a constraint, a busy file)
    DiskFull,
    ReadOnly, // a read-only or protected (immutable) file or folder
    Damaged, // a file that does not open with the key (or not a database)
    DamagedPage, // a damaged page met in a file that opened with its key
    InputOutput,
    CannotOpen,
};

// Every failure of the database layer. The message is meant for the user's
// error box; it never carries the key.
class StoreError : public std::runtime_error
{
public:
    explicit StoreError(const QString &message, StoreProblem problem = StoreProblem::None);
    QString message() const { return QString::fromUtf8(what()); }
    StoreProblem problem() const { return m_problem; }

private:
    StoreProblem m_problem;
};

// The problem behind an SQLite result code (and the system error behind it).
StoreProblem problemOf(int resultCode, int systemError = 0);

class Statement;

// Whether a file opens with a key, asked on a read-only connection that
// never changes the file (Undecided: a crashed writer's journal must be
// recovered by a read-write open first).
enum class KeyCheck { Opens, Refused, Undecided };
KeyCheck checkKey(const QString &path, const QByteArray &key);

// One open, keyed SQLCipher connection. Not copyable; lives on one thread.
class Connection
{
public:
    // Opens (creating when missing, mode 0600) the encrypted file and proves
    // the key by reading the schema on a read-only connection first. A wrong
    // key or a damaged file throws and leaves the file, and the files beside
    // it, exactly as they were. keyProven: a connection of this process
    // holds the file open with this very key, so the read-only proof (one
    // more key derivation) is skipped.
    static std::unique_ptr<Connection> open(const QString &path, const QByteArray &key,
                                            bool keyProven = false);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs statements without parameters or results (schema work, pragmas).
    void execute(const QString &sql);
    Statement prepare(const QString &sql);

    // Copies the write-ahead log into the data file and empties it, so that
    // the file alone holds every committed change. Runs by itself after each
    // committed write; false when readers kept part of the log (it is copied
    // by a later commit or on close).
    bool checkpoint();

    // Hands back the page cache's memory: a connection that wrote many rows
    // keeps them cached until it is used again, which for a poll cycle's
    // connection is the next tick.
    void releaseMemory();

    qint64 lastInsertId() const;
    int changes() const;
    bool inTransaction() const;
    QString path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }

    // Throws the StoreError for the connection's last failure (and tells
    // StoreHealth about a failure of the file itself).
    [[noreturn]] void fail(const QString &what) const;

private:
    Connection(sqlite3 *db, QString path);
    // What the connection's last failure means for the file.
    StoreProblem problem() const;
    static int afterCommit(void *connection, sqlite3 *db, const char *, int pages);
    bool anyStatementRunning() const;
    sqlite3 *m_db;
    QString m_path;
};

// A prepared statement with bound parameters, stepped row by row.
class Statement
{
public:
    Statement(Connection &connection, const QString &sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    Statement(const Statement &) = delete;

    // Binds 1-based positional parameters. Null QVariant binds NULL; bool binds 1/0.
    Statement &bind(int index, const QVariant &value);
    Statement &bindAll(const std::vector<QVariant> &values);

    // Advances to the next row; false when done. Statements without rows
    // are run with exec().
    bool next();
    void exec();
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    QVariant value(int column) const;
    QString text(int column) const;
    qint64 integer(int column) const;
    bool isNull(int column) const;

private:
    [[noreturn]] void fail(const char *what) const;
    Connection *m_connection;
    sqlite3_stmt *m_stmt = nullptr;
};

// Commits on commit(), rolls back when left without it.
class Transaction
{
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Connection &m_connection;
    bool m_done = false;
};

} // namespace zumbex::store
