#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zumbex::store {

// Every failure of the database layer. The message is meant for the user's
// error box; it never carries the key.
class StoreError : public std::runtime_error
{
public:
    explicit StoreError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

class Statement;

// One open, keyed SQLCipher connection. Not copyable; lives on one thread.
class Connection
{
public:
    // Opens (creating when missing) the encrypted file and proves the key by
    // reading the schema. A wrong key or a damaged file throws and leaves the
    // file exactly as it was.
    static std::unique_ptr<Connection> open(const QString &path, const QByteArray &key);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs statements without parameters or results (schema work, pragmas).
    void execute(const QString &sql);
    Statement prepare(const QString &sql);

    qint64 lastInsertId() const;
    int changes() const;
    bool inTransaction() const;
    QString path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }

private:
    Connection(sqlite3 *db, QString path);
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
