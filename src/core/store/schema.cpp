#include "core/store/schema.h"

#include "core/store/sqlite.h"

#include <QStringList>

namespace zumbex::store {

namespace {

// CUENTAS: a new database has the columns in this order; the "added" ones are
// appended, in the order of the additions below, to a table of an older layout.
constexpr ColumnDef cuentasColumns[] = {
    {"DENOMINACION", "VARCHAR(30)", 30, false},
    {"NOMBRE_EMAIL", "VARCHAR(50)", 50, true},
    {"EMAIL", "VARCHAR(50)", 50, true},
    {"POP", "VARCHAR(40)", 40, false},
    {"PUERTO", "INTEGER", 0, false},
    {"USUARIO", "VARCHAR(50)", 50, false},
    {"IMAP", "VARCHAR(15)", 15, false},
    {"SEG", "VARCHAR(15)", 15, false},
    {"SEG2", "VARCHAR(15)", 15, false},
    {"CLAVE", "VARCHAR(30)", 30, false},
    {"SMTP", "VARCHAR(30)", 30, true},
    {"PUERTO_SMTP", "INTEGER", 0, true},
    {"USUARIO_SMTP", "VARCHAR(50)", 50, true},
    {"CLAVE_SMTP", "VARCHAR(30)", 30, true},
    {"SEG3", "VARCHAR(15)", 15, true},
    {"SEG4", "VARCHAR(15)", 15, true},
    {"AVISOS", "INTEGER", 0, false},
    {"SONIDO", "VARCHAR(50)", 50, false},
    {"FONDO", "INTEGER", 0, true},
    {"TINTA", "INTEGER", 0, true},
    {"ID_AVISO", "INTEGER", 0, true},
    {"NOMBRE_AVISO", "VARCHAR(50)", 50, true},
    // Empty: log-in with the password; else the id of the mail provider the
    // account signs in with (OAuth2).
    {"AUTENTICACION", "VARCHAR(15)", 15, true},
    // The user's own OAuth2 client registration with the provider of
    // AUTENTICACION (installed application; the secret only where the
    // provider hands one out): empty, the program's own.
    {"OAUTH_CLIENT_ID", "VARCHAR(200)", 200, true},
    {"OAUTH_CLIENT_SECRET", "VARCHAR(100)", 100, true},
    // 1: the account's alerts may act on its server (mark read); empty or 0:
    // "seen" stays local to this program.
    {"ACCIONES_SERVIDOR", "INTEGER", 0, true},
    // A Delete on a server without a Trash folder: 1 removes the message for
    // good without asking, 0 never does, empty asks first.
    {"BORRADO_DEFINITIVO", "INTEGER", 0, true},
};
constexpr ColumnDef cuentasAdditions[] = {
    {"SMTP", "VARCHAR(30)", 30, true},
    {"PUERTO_SMTP", "INTEGER", 0, true},
    {"NOMBRE_EMAIL", "VARCHAR(50)", 50, true},
    {"EMAIL", "VARCHAR(50)", 50, true},
    {"USUARIO_SMTP", "VARCHAR(50)", 50, true},
    {"CLAVE_SMTP", "VARCHAR(30)", 30, true},
    {"SEG3", "VARCHAR(15)", 15, true},
    {"SEG4", "VARCHAR(15)", 15, true},
    {"FONDO", "INTEGER", 0, true},
    {"TINTA", "INTEGER", 0, true},
    {"ID_AVISO", "INTEGER", 0, true},
    {"NOMBRE_AVISO", "VARCHAR(50)", 50, true},
    {"AUTENTICACION", "VARCHAR(15)", 15, true},
    {"OAUTH_CLIENT_ID", "VARCHAR(200)", 200, true},
    {"OAUTH_CLIENT_SECRET", "VARCHAR(100)", 100, true},
    {"ACCIONES_SERVIDOR", "INTEGER", 0, true},
    {"BORRADO_DEFINITIVO", "INTEGER", 0, true},
};

constexpr ColumnDef mensajesColumns[] = {
    {"MENSAJEID", "VARCHAR(200)", 200, false},
    {"CUENTA", "VARCHAR(30)", 30, false},
    {"Estilo", "VARCHAR(30)", 30, false},
    {"DESDE_NOMBRE", "VARCHAR(70)", 70, false},
    {"DESDE_EMAIL", "VARCHAR(50)", 50, false},
    {"PARA", "VARCHAR(50)", 50, false},
    {"CC", "VARCHAR(50)", 50, false},
    {"ASUNTO", "VARCHAR(200)", 200, false},
    {"FECHA", "VARCHAR(30)", 30, false},
    {"HTML", "VARCHAR(10)", 10, false},
    // MEMO: TEXT keeps a body such as "123" a text (no numeric affinity).
    {"CUERPO", "TEXT", 0, false},
    {"MENSAJE_AVISO_CUENTA", "VARCHAR(100)", 100, true},
    {"MENSAJE_AVISO", "VARCHAR(200)", 200, true},
    {"MENSAJE_AVISO_COLOR_TINTA", "VARCHAR(50)", 50, true},
    {"MENSAJE_AVISO_COLOR_FONDO", "VARCHAR(50)", 50, true},
};
constexpr std::span<const ColumnDef> mensajesAdditions {mensajesColumns + 11, 4};
// The notification summary reads these columns of every row. They lie after
// the message body in the row, so reading them from the table walks each
// body's overflow pages (every one decrypted). Two indexes hold them instead,
// split so that an entry, but for the longest values, stays on its index page
// (one index with all of them would give nearly every entry an overflow page
// of its own, with the 1 KB pages of the file). The first, led by the
// message and its account, also finds the rows an alert acts on (closing it
// as seen, the viewer) without a scan.
constexpr IndexDef mensajesIndexes[] = {
    {"MENSAJES_IndexName",
     "MENSAJEID, CUENTA, MENSAJE_AVISO_CUENTA, MENSAJE_AVISO_COLOR_TINTA, "
     "MENSAJE_AVISO_COLOR_FONDO, DESDE_EMAIL, FECHA",
     false},
    {"MENSAJES_AVISO_IndexName", "MENSAJE_AVISO", false},
};

constexpr ColumnDef correoColumns[] = {
    {"UID", "VARCHAR(200)", 200, false},
    {"CUENTAID", "VARCHAR(30)", 30, false},
    {"VISTO", "BOOLEAN", 0, false},
};

constexpr ColumnDef correoTotalColumns[] = {
    {"UID", "VARCHAR(200)", 200, false},
    {"CUENTAID", "VARCHAR(30)", 30, false},
    {"VISTO", "BOOLEAN", 0, false},
    {"REMITENTE", "VARCHAR(200)", 200, false},
    {"ASUNTO", "VARCHAR(200)", 200, false},
    {"FECHA", "VARCHAR(100)", 100, false},
    {"ID", "INTEGER", 0, true, "PRIMARY KEY AUTOINCREMENT"},
    // The IMAP folder the message was found in, as the user reads its name;
    // empty for INBOX (and for a POP3 maildrop).
    {"CARPETA", "VARCHAR(100)", 100, true},
};
constexpr std::span<const ColumnDef> correoTotalAdditions {correoTotalColumns + 6, 2};

constexpr ColumnDef cumpleanosColumns[] = {
    {"NOMBRE", "VARCHAR(200)", 200, false, "NOT NULL"},
    {"EMAIL", "VARCHAR(100)", 100, false},
    {"FECHA", "DATE", 0, false, "NOT NULL"},
    {"FECHA_AVISO", "DATE", 0, false},
};
constexpr IndexDef cumpleanosIndex {"CUMPLEANOS_IndexName", "NOMBRE"};

constexpr ColumnDef calendarioColumns[] = {
    {"FECHAINICIO", "DATE", 0, false, "NOT NULL"},
    {"FECHAFINAL", "DATE", 0, false, "NOT NULL"},
    {"ASUNTO", "VARCHAR(200)", 200, false, "NOT NULL"},
    {"CUERPO", "VARCHAR(200)", 200, false},
    {"FECHA_AVISO", "DATE", 0, false},
};
constexpr IndexDef calendarioIndex {"CALENDARIO_IndexName", "ASUNTO"};

constexpr ColumnDef bloqueadosColumns[] = {
    {"PALABRA", "VARCHAR(200)", 200, false},
    {"CODIGO", "VARCHAR(1)", 1, false},
};

// Messages already read from each account's server, so that a poll asks the
// server only for what it has not seen. CLAVE names the message on its
// server (the account's host and user, then the IMAP UIDVALIDITY and UID or
// the POP3 UIDL); the row with an empty CLAVE holds the mailbox's state at
// the last poll (ESTADO). LEIDO is 1 once the whole message was read.
constexpr ColumnDef cacheCorreoColumns[] = {
    {"CUENTAID", "VARCHAR(30)", 30, false},
    {"CLAVE", "TEXT", 0, false},
    {"MENSAJEID", "TEXT", 0, false},
    {"DESDE_NOMBRE", "TEXT", 0, false},
    {"DESDE_EMAIL", "TEXT", 0, false},
    {"PARA", "TEXT", 0, false},
    {"CC", "TEXT", 0, false},
    {"ASUNTO", "TEXT", 0, false},
    {"FECHA", "TEXT", 0, false},
    {"HTML", "TEXT", 0, false},
    {"TEXTO", "TEXT", 0, false},
    {"CON_TEXTO", "INTEGER", 0, false},
    {"LEIDO", "INTEGER", 0, false},
    {"TAMANO", "INTEGER", 0, false},
    {"ESTADO", "TEXT", 0, false},
};
// The second index holds what a poll needs of every entry and lies after
// the message bodies in the row: a steady poll reads it without walking
// (and decrypting) each body's overflow pages.
constexpr IndexDef cacheCorreoIndexes[] = {
    {"CACHE_CORREO_IndexName", "CUENTAID, CLAVE"},
    {"CACHE_CORREO_LEIDO_IndexName", "CUENTAID, CLAVE, LEIDO, TAMANO", false},
};

// One row per account signed in with its mail provider, when the keyring
// cannot hold the tokens (DATOS: the token set as JSON).
constexpr ColumnDef oauthTokensColumns[] = {
    {"CUENTA", "VARCHAR(30)", 30, false, "NOT NULL"},
    {"DATOS", "TEXT", 0, false},
};
constexpr IndexDef oauthTokensIndex {"OAUTH_TOKENS_IndexName", "CUENTA"};

// The IMAP folders each account watches besides, or instead of, INBOX: one
// row per folder, its name as the server lists it (modified UTF-7). An
// account without rows watches INBOX alone.
constexpr ColumnDef carpetasColumns[] = {
    {"CUENTAID", "VARCHAR(30)", 30, false, "NOT NULL"},
    {"CARPETA", "VARCHAR(200)", 200, false, "NOT NULL"},
};
constexpr IndexDef carpetasIndex {"CARPETAS_IndexName", "CUENTAID, CARPETA"};

const TableDef allTables[] = {
    {"CUENTAS", cuentasColumns, cuentasAdditions},
    {"MENSAJES", mensajesColumns, mensajesAdditions, mensajesIndexes},
    {"CORREO", correoColumns, {}},
    {"CORREOTOTAL", correoTotalColumns, correoTotalAdditions},
    {"CUMPLEANOS", cumpleanosColumns, {}, {&cumpleanosIndex, 1}},
    {"CALENDARIO", calendarioColumns, {}, {&calendarioIndex, 1}},
    {"BLOQUEADOS", bloqueadosColumns, {}},
    {"CACHE_CORREO", cacheCorreoColumns, {}, cacheCorreoIndexes},
    {"OAUTH_TOKENS", oauthTokensColumns, {}, {&oauthTokensIndex, 1}},
    {"CARPETAS", carpetasColumns, {}, {&carpetasIndex, 1}},
};

QString columnSql(const ColumnDef &column)
{
    QString sql
        = QStringLiteral("%1 %2").arg(QLatin1String(column.name), QLatin1String(column.type));
    if (*column.constraint)
        sql += QLatin1Char(' ') + QLatin1String(column.constraint);
    return sql;
}

QStringList existingColumns(Connection &connection, const char *table)
{
    QStringList names;
    Statement info
        = connection.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)));
    while (info.next())
        names << info.text(1).toUpper();
    return names;
}

void createTable(Connection &connection, const QString &name, const QStringList &columnSqls)
{
    connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                           .arg(name, columnSqls.join(QStringLiteral(", "))));
}

// SQLite cannot add a primary-key column: rebuild the table with every column
// it has, the new key appended, rows numbered in their stored order.
void rebuildWithKey(Connection &connection, const TableDef &table, const ColumnDef &key)
{
    QStringList columnSqls;
    QStringList names;
    Statement info = connection.prepare(
        QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table.name)));
    while (info.next()) {
        const QString name = info.text(1);
        const QString type = info.text(2);
        names << name;
        columnSqls << (type.isEmpty() ? name : name + QLatin1Char(' ') + type);
    }
    columnSqls << columnSql(key);
    const QString name = QLatin1String(table.name);
    const QString rebuilt = name + QStringLiteral("_REBUILD");
    connection.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(rebuilt));
    createTable(connection, rebuilt, columnSqls);
    connection.execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 ORDER BY rowid")
                           .arg(rebuilt, names.join(QStringLiteral(", ")), name));
    connection.execute(QStringLiteral("DROP TABLE %1").arg(name));
    connection.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(rebuilt, name));
}

bool tableExists(Connection &connection, const char *table)
{
    Statement query = connection.prepare(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    query.bind(1, QString::fromLatin1(table));
    return query.next();
}

bool indexExists(Connection &connection, const char *index)
{
    Statement query = connection.prepare(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"));
    query.bind(1, QString::fromLatin1(index));
    return query.next();
}

} // namespace

std::span<const TableDef> tables()
{
    return allTables;
}

const TableDef *findTable(QStringView name)
{
    for (const TableDef &table : allTables) {
        if (name.compare(QLatin1String(table.name), Qt::CaseInsensitive) == 0)
            return &table;
    }
    return nullptr;
}

const ColumnDef *findColumn(const TableDef &table, QStringView column)
{
    for (const ColumnDef &def : table.columns) {
        if (column.compare(QLatin1String(def.name), Qt::CaseInsensitive) == 0)
            return &def;
    }
    return nullptr;
}

void ensureSchema(Connection &connection)
{
    // Only statements that change something are run, so an up-to-date file
    // is never written.
    bool transactionOpen = false;
    auto begin = [&] {
        if (!transactionOpen) {
            connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
            transactionOpen = true;
        }
    };
    auto write = [&](const QString &sql) {
        begin();
        connection.execute(sql);
    };
    try {
        for (const TableDef &table : allTables) {
            const QString name = QLatin1String(table.name);
            if (!tableExists(connection, table.name)) {
                QStringList columnSqls;
                for (const ColumnDef &column : table.columns)
                    columnSqls << columnSql(column);
                write(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                          .arg(name, columnSqls.join(QStringLiteral(", "))));
            } else {
                const QStringList present = existingColumns(connection, table.name);
                for (const ColumnDef &column : table.additions) {
                    if (present.contains(QLatin1String(column.name), Qt::CaseInsensitive))
                        continue;
                    if (QByteArray(column.constraint).contains("PRIMARY KEY")) {
                        begin();
                        rebuildWithKey(connection, table, column);
                    } else {
                        write(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                                  .arg(name, columnSql(column)));
                    }
                }
            }
            for (const IndexDef &index : table.indexes) {
                if (indexExists(connection, index.name))
                    continue;
                write(QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2 ON %3 (%4)")
                          .arg(index.unique ? QStringLiteral("UNIQUE ") : QString(),
                               QLatin1String(index.name), name, QLatin1String(index.column)));
            }
        }
        if (transactionOpen)
            connection.execute(QStringLiteral("COMMIT"));
    } catch (...) {
        if (transactionOpen && connection.inTransaction()) {
            try {
                connection.execute(QStringLiteral("ROLLBACK"));
            } catch (const StoreError &) { }
        }
        throw;
    }
}

} // namespace zumbex::store
