#pragma once

#include <QAbstractTableModel>
#include <QLocale>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

namespace zumbex::store {
class Connection;
}

namespace zumbex::accounts {

// An editable model over the rows of one table, read once and kept in
// memory. Changes stay pending in the model until submitRow() writes that row
// (through the row writer, so values are cut to their column widths);
// removeRowAt() deletes at once. Rows are told apart by SQLite's rowid.
//
// DATE columns are stored as ISO text ("2020-03-14"); the edit role gives
// and takes QDate, the display role shows the short date of the locale.
class RowTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Source
    {
        QString table;
        QStringList columns;
        QString where; // program text with ? placeholders, empty for all rows
        std::vector<QVariant> whereValues;
    };

    RowTableModel(store::Connection &connection, Source source, QObject *parent = nullptr);
    // The connection the rows are read and written with.
    store::Connection &connection() const { return m_connection; }

    // Reads the rows again, dropping every pending change. Throws StoreError.
    void reload();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const QString &table() const { return m_source.table; }
    int columnIndex(QStringView column) const;
    // The value as held in the model (stored form: dates as ISO text).
    QVariant value(int row, QStringView column) const;
    // Sets a value; the row becomes pending. Empty text is kept as no value.
    void setValue(int row, QStringView column, const QVariant &value);
    static bool isEmptyValue(const QVariant &value);

    bool isStored(int row) const;
    bool isPending(int row) const;
    // Whether the row's values differ from those it was read, stored or
    // appended with (a new row counts its first values as the original).
    bool hasChanges(int row) const;
    // Takes the current values of these columns as the original ones: they
    // no longer count as changes, though the row stays pending (written with
    // its next write).
    void acceptAsOriginal(int row, const QStringList &columns);
    // Puts back the values the row was read or stored with; a row never
    // stored is dropped.
    void revertRow(int row);
    // Dates are shown in this locale's short form (the desktop's by default).
    void setDisplayLocale(const QLocale &locale);

    // Appends a row that exists only in the model until it is submitted.
    int appendRow(const std::vector<std::pair<QString, QVariant>> &values);
    // Deletes the row from the table at once (a row not yet stored is just
    // dropped). Throws StoreError.
    void removeRowAt(int row);
    // Writes the row's pending changes: a new row is inserted, a stored one
    // updated. Nothing happens when it has none. Throws StoreError.
    void submitRow(int row);
    // Writes every pending row; a row that cannot be written is dropped and
    // the others still go. Returns the number of rows that failed.
    int submitAllDroppingFailures();

    void setHeaderTexts(const QStringList &headers);
    void setReadOnlyColumn(int column) { m_readOnlyColumn = column; }

private:
    struct Row
    {
        qint64 rowid = -1; // -1: not stored yet
        std::vector<QVariant> values;
        std::vector<QVariant> original; // as read, stored or appended
        bool pending = false;
    };
    bool isDateColumn(int column) const;

    store::Connection &m_connection;
    Source m_source;
    std::vector<bool> m_dateColumns;
    std::vector<Row> m_rows;
    QStringList m_headers;
    int m_readOnlyColumn = -1;
    QLocale m_locale;
};

} // namespace zumbex::accounts
