#pragma once

#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

namespace zumbex::store {

class Connection;
struct TableDef;

using ColumnValues = std::vector<std::pair<QString, QVariant>>;

// The one place that writes rows. Column names are checked against the
// schema, values go in as bound parameters, and text longer than its column
// is cut to the column's width in characters.
class RowWriter
{
public:
    explicit RowWriter(Connection &connection)
        : m_connection(connection)
    { }

    // Returns the new row's rowid.
    qint64 insert(QStringView table, const ColumnValues &values);
    // `where` is program text with ? placeholders; outside values go in `whereValues`.
    int update(QStringView table, const ColumnValues &values, const QString &where,
               const std::vector<QVariant> &whereValues);
    int remove(QStringView table, const QString &where, const std::vector<QVariant> &whereValues);

    // The value as it will be stored in that column.
    static QVariant fit(QStringView table, QStringView column, const QVariant &value);

private:
    Connection &m_connection;
};

// The first `count` characters (code points, not bytes or UTF-16 units).
QString leftCharacters(const QString &text, int count);

} // namespace zumbex::store
