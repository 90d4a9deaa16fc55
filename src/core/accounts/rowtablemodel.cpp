/*
 * Keeps an in-memory copy of a table's rows as a Qt table model. Each row holds its current
 * values, the values last loaded or submitted, its rowid (negative until inserted) and a pending
 * flag. Edits through setData or setValue change only the copy; submitRow writes one row through
 * RowWriter, revertRow restores it, and removeRowAt deletes it from the table at once. Date
 * columns are stored as ISO text and shown in the display locale.
 */
#include "core/accounts/rowtablemodel.h"

#include "core/store/rowwriter.h"
#include "core/store/schema.h"
#include "core/store/sqlite.h"

#include <QDate>
#include <QLocale>

namespace zumbex::accounts {

namespace {

// Converts a value to the form a row keeps: anything isEmptyValue accepts becomes a null QVariant,
// and a QDate for a date column becomes its ISO yyyy-MM-dd text.
QVariant storedForm(bool isDate, const QVariant &value)
{
    if (RowTableModel::isEmptyValue(value))
        return {};
    if (isDate && value.typeId() == QMetaType::QDate)
        return value.toDate().toString(Qt::ISODate);
    return value;
}

} // namespace

RowTableModel::RowTableModel(store::Connection &connection, Source source, QObject *parent)
    : QAbstractTableModel(parent)
    , m_connection(connection)
    , m_source(std::move(source))
{
    // Throws StoreError at the first column the schema doesn't know, or at every column when the
    // table is unknown, and records which columns have type DATE.
    const store::TableDef *def = store::findTable(m_source.table);
    for (const QString &column : std::as_const(m_source.columns)) {
        const store::ColumnDef *col = def ? store::findColumn(*def, column) : nullptr;
        if (!col)
            throw store::StoreError(
                QStringLiteral("Unknown column %1.%2").arg(m_source.table, column));
        m_dateColumns.push_back(QLatin1String(col->type) == QLatin1String("DATE"));
    }
    m_headers = m_source.columns;
}

void RowTableModel::reload()
{
    // rowid is selected first, so the model's column c is read at result position c + 1.
    QString sql = QStringLiteral("SELECT rowid, %1 FROM %2")
                      .arg(m_source.columns.join(QStringLiteral(", ")), m_source.table);
    if (!m_source.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + m_source.where;
    // Ordering by rowid gives the same row order on every reload.
    sql += QStringLiteral(" ORDER BY rowid");
    std::vector<Row> rows;
    store::Statement statement = m_connection.prepare(sql);
    statement.bindAll(m_source.whereValues);
    while (statement.next()) {
        Row row;
        row.rowid = statement.integer(0);
        for (int c = 0; c < m_source.columns.size(); ++c)
            row.values.push_back(statement.isNull(c + 1) ? QVariant() : statement.value(c + 1));
        row.original = row.values;
        rows.push_back(std::move(row));
    }
    // The query runs before the reset, so an exception thrown while reading leaves the current
    // rows and views as they were.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int RowTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RowTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_source.columns.size());
}

bool RowTableModel::isDateColumn(int column) const
{
    return column >= 0 && column < int(m_dateColumns.size()) && m_dateColumns[column];
}

QVariant RowTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const QVariant &stored = m_rows[index.row()].values[index.column()];
    // Only the display and edit roles carry data.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // For dates, the edit role gets a QDate and the display role the locale's short form. Text
    // that doesn't parse as an ISO date is shown as stored and gives no edit value.
    if (isDateColumn(index.column()) && !stored.isNull()) {
        const QDate date = QDate::fromString(stored.toString(), Qt::ISODate);
        if (!date.isValid())
            return role == Qt::DisplayRole ? stored : QVariant();
        return role == Qt::EditRole ? QVariant(date)
                                    : QVariant(m_locale.toString(date, QLocale::ShortFormat));
    }
    return stored;
}

bool RowTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The read-only column, when set, rejects edits here and loses ItemIsEditable in flags().
    if (!index.isValid() || role != Qt::EditRole || index.column() == m_readOnlyColumn)
        return false;
    setValue(index.row(), m_source.columns.at(index.column()), value);
    return true;
}

Qt::ItemFlags RowTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() != m_readOnlyColumn)
        result |= Qt::ItemIsEditable;
    return result;
}

QVariant RowTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < m_headers.size())
        return m_headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

void RowTableModel::setHeaderTexts(const QStringList &headers)
{
    m_headers = headers;
    // The headers are display texts only; columnIndex still matches the source column names.
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int RowTableModel::columnIndex(QStringView column) const
{
    for (int c = 0; c < m_source.columns.size(); ++c) {
        if (m_source.columns.at(c) == column)
            return c;
    }
    return -1;
}

QVariant RowTableModel::value(int row, QStringView column) const
{
    const int c = columnIndex(column);
    if (row < 0 || row >= rowCount() || c < 0)
        return {};
    return m_rows[row].values[c];
}

bool RowTableModel::isEmptyValue(const QVariant &value)
{
    // A value counts as empty when it is invalid, null, or an empty string; 0 and false count as
    // values.
    return !value.isValid() || value.isNull()
        || (value.typeId() == QMetaType::QString && value.toString().isEmpty());
}

void RowTableModel::setValue(int row, QStringView column, const QVariant &value)
{
    const int c = columnIndex(column);
    if (row < 0 || row >= rowCount() || c < 0)
        return;
    Row &target = m_rows[row];
    const QVariant stored = storedForm(isDateColumn(c), value);
    // The row is marked pending even when the value is unchanged, so submitRow will still write
    // it.
    target.pending = true;
    // Nullness is compared as well as equality, so replacing a null with a value that compares
    // equal still counts as a change and emits dataChanged.
    if (target.values[c] == stored && target.values[c].isNull() == stored.isNull())
        return;
    target.values[c] = stored;
    const QModelIndex changed = this->index(row, c);
    emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
}

bool RowTableModel::isStored(int row) const
{
    return row >= 0 && row < rowCount() && m_rows[row].rowid >= 0;
}

bool RowTableModel::isPending(int row) const
{
    return row >= 0 && row < rowCount() && m_rows[row].pending;
}

bool RowTableModel::hasChanges(int row) const
{
    if (row < 0 || row >= rowCount())
        return false;
    const Row &target = m_rows[row];
    for (size_t c = 0; c < target.values.size(); ++c) {
        const QVariant &now = target.values[c];
        const QVariant &before = target.original[c];
        // Compares emptiness first and then text, so an int 995 and the text "995" count as the
        // same. A pending row with no real change therefore reports no changes.
        if (isEmptyValue(now) != isEmptyValue(before)
            || (!isEmptyValue(now) && now.toString() != before.toString()))
            return true;
    }
    return false;
}

// Marks the listed columns as already saved, so hasChanges and revertRow treat their current
// values as the originals; unknown column names are ignored.
void RowTableModel::acceptAsOriginal(int row, const QStringList &columns)
{
    if (row < 0 || row >= rowCount())
        return;
    for (const QString &column : columns) {
        const int c = columnIndex(column);
        if (c >= 0)
            m_rows[row].original[c] = m_rows[row].values[c];
    }
}

void RowTableModel::revertRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    // A row never stored has no originals to go back to, so reverting it removes it from the
    // model.
    if (m_rows[row].rowid < 0) {
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
        return;
    }
    Row &target = m_rows[row];
    target.values = target.original;
    target.pending = false;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void RowTableModel::setDisplayLocale(const QLocale &locale)
{
    m_locale = locale;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole});
}

// Unlisted columns stay null and unknown names are skipped. The row is pending but not stored
// until submitRow inserts it, and its values also become its originals, so hasChanges is false
// right after.
int RowTableModel::appendRow(const std::vector<std::pair<QString, QVariant>> &values)
{
    Row row;
    row.values.resize(m_source.columns.size());
    row.pending = true;
    for (const auto &[column, value] : values) {
        const int c = columnIndex(column);
        if (c >= 0)
            row.values[c] = storedForm(isDateColumn(c), value);
    }
    row.original = row.values;
    const int at = rowCount();
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
    return at;
}

void RowTableModel::removeRowAt(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    // A stored row is deleted from the table at once, not on submit; a row never stored is only
    // dropped from the model. If the delete throws, the row stays in the model.
    if (m_rows[row].rowid >= 0) {
        store::RowWriter(m_connection)
            .remove(m_source.table, QStringLiteral("rowid = ?"), {m_rows[row].rowid});
    }
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

void RowTableModel::submitRow(int row)
{
    if (!isPending(row))
        return;
    Row &target = m_rows[row];
    store::ColumnValues values;
    for (int c = 0; c < m_source.columns.size(); ++c)
        values.emplace_back(m_source.columns.at(c), target.values[c]);
    store::RowWriter writer(m_connection);
    // A negative rowid means the row was never stored, so it is inserted and keeps the new rowid;
    // later submits then update that rowid.
    if (target.rowid < 0)
        target.rowid = writer.insert(m_source.table, values);
    else
        writer.update(m_source.table, values, QStringLiteral("rowid = ?"), {target.rowid});
    // What the table now holds: text cut to its column.
    for (int c = 0; c < m_source.columns.size(); ++c)
        target.values[c]
            = store::RowWriter::fit(m_source.table, m_source.columns.at(c), target.values[c]);
    target.pending = false;
    target.original = target.values;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// Submits every pending row and counts StoreErrors instead of stopping. A failing stored row keeps
// its edited values but is no longer pending, while a failing new row is removed. The index
// advances only when the row stays, so the row that slides into a removed row's place is still
// submitted.
int RowTableModel::submitAllDroppingFailures()
{
    int failures = 0;
    for (int row = 0; row < rowCount();) {
        try {
            submitRow(row);
            ++row;
        } catch (const store::StoreError &) {
            ++failures;
            if (isStored(row)) {
                m_rows[row].pending = false;
                ++row;
            } else {
                beginRemoveRows({}, row, row);
                m_rows.erase(m_rows.begin() + row);
                endRemoveRows();
            }
        }
    }
    return failures;
}

} // namespace zumbex::accounts
