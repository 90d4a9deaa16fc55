/*
 * Builds and runs INSERT, UPDATE and DELETE statements from a table name and column/value pairs.
 * Each table and column name is looked up in the schema, and an unknown name throws StoreError
 * before any SQL is prepared, so only schema names reach the statement text. Values pass through
 * fitTo, which cuts text to the column's width, and are then bound as parameters. update and
 * remove append the caller's where text, and its values are bound after the SET values. Results
 * come from the connection: the last rowid, or the number of rows changed.
 */
#include "core/store/rowwriter.h"

#include "core/store/schema.h"
#include "core/store/sqlite.h"

#include <QStringList>

namespace zumbex::store {

namespace {

const TableDef &tableOrThrow(QStringView table)
{
    const TableDef *def = findTable(table);
    if (!def)
        throw StoreError(QStringLiteral("Unknown table %1").arg(table));
    return *def;
}

const ColumnDef &columnOrThrow(const TableDef &table, QStringView column)
{
    const ColumnDef *def = findColumn(table, column);
    if (!def)
        throw StoreError(
            QStringLiteral("Unknown column %1.%2").arg(QLatin1String(table.name), column));
    return *def;
}

QVariant fitTo(const ColumnDef &column, const QVariant &value)
{
    // A width of zero or less means no limit, and null or non-text values pass unchanged; with
    // width 3, "abcdef" is stored as "abc".
    if (column.width <= 0 || value.isNull() || value.typeId() != QMetaType::QString)
        return value;
    return leftCharacters(value.toString(), column.width);
}

} // namespace

QString leftCharacters(const QString &text, int count)
{
    // The size counts UTF-16 units, which are never fewer than characters, so text within count
    // units is within count characters too.
    if (text.size() <= count)
        return text;
    int units = 0;
    // Walks count characters, advancing two units over a surrogate pair; a high surrogate in the
    // last unit counts as one. For "a😀b" with count 2: 'a' gives 1 unit, the pair brings it to 3,
    // and left(3) is "a😀".
    for (int seen = 0; seen < count && units < text.size(); ++seen)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return text.left(units);
}

// Throws StoreError for an unknown table or column, like the writers do.
QVariant RowWriter::fit(QStringView table, QStringView column, const QVariant &value)
{
    const TableDef &def = tableOrThrow(table);
    return fitTo(columnOrThrow(def, column), value);
}

qint64 RowWriter::insert(QStringView table, const ColumnValues &values)
{
    const TableDef &def = tableOrThrow(table);
    QStringList names;
    QStringList marks;
    std::vector<QVariant> bound;
    // Column names and bound values are appended in the same order, so each placeholder gets its
    // own value.
    for (const auto &[column, value] : values) {
        const ColumnDef &col = columnOrThrow(def, column);
        names << QLatin1String(col.name);
        marks << QStringLiteral("?");
        bound.push_back(fitTo(col, value));
    }
    // With no values, every column takes its default.
    const QString sql = names.isEmpty()
        ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(QLatin1String(def.name))
        : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
              .arg(QLatin1String(def.name), names.join(QStringLiteral(", ")),
                   marks.join(QStringLiteral(", ")));
    Statement statement = m_connection.prepare(sql);
    statement.bindAll(bound).exec();
    return m_connection.lastInsertId();
}

int RowWriter::update(QStringView table, const ColumnValues &values, const QString &where,
                      const std::vector<QVariant> &whereValues)
{
    const TableDef &def = tableOrThrow(table);
    // The table is checked first, so an unknown table still throws; with nothing to set, no
    // statement runs and 0 rows count as changed.
    if (values.empty())
        return 0;
    QStringList assignments;
    std::vector<QVariant> bound;
    for (const auto &[column, value] : values) {
        const ColumnDef &col = columnOrThrow(def, column);
        assignments << QLatin1String(col.name) + QStringLiteral(" = ?");
        bound.push_back(fitTo(col, value));
    }
    // The SET placeholders come before the WHERE ones in the statement text, so their values must
    // be bound first.
    bound.insert(bound.end(), whereValues.begin(), whereValues.end());
    QString sql = QStringLiteral("UPDATE %1 SET %2")
                      .arg(QLatin1String(def.name), assignments.join(QStringLiteral(", ")));
    // An empty where updates every row of the table.
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    Statement statement = m_connection.prepare(sql);
    statement.bindAll(bound).exec();
    return m_connection.changes();
}

int RowWriter::remove(QStringView table, const QString &where,
                      const std::vector<QVariant> &whereValues)
{
    const TableDef &def = tableOrThrow(table);
    QString sql = QStringLiteral("DELETE FROM %1").arg(QLatin1String(def.name));
    // An empty where deletes every row of the table.
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    Statement statement = m_connection.prepare(sql);
    statement.bindAll(whereValues).exec();
    return m_connection.changes();
}

} // namespace zumbex::store
