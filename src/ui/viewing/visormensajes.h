#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QLocale>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

class QLineEdit;
class QRandomGenerator;
class QTableView;
class QTimer;

namespace zumbex::store {
class DataStore;
}

namespace zumbex::ui {

// One tint per day of the month (index 0 is day 1): one channel at 255, the
// two others at 180 + 0..69 drawn in the order of the day's family (day mod 3:
// 0 blue at 255, red then green drawn; 1 red, green then blue; 2 green, red
// then blue).
std::array<QColor, 31> drawDayColours(QRandomGenerator &random);

// The day of the month of a stored date-time text, 0 when it does not read.
int dayOfMonth(const QString &fecha, const QLocale &locale = QLocale());

// Widths of the four columns for a grid of that width.
std::array<int, 4> historyColumnWidths(int gridWidth);

// The history CORREOTOTAL, newest first, optionally narrowed by a search text.
class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit HistoryModel(store::DataStore &store, QObject *parent = nullptr);

    // Every row when `search` is empty, else the rows whose upper-cased sender
    // or subject contains it ("%" and "_" act as wildcards). The text only
    // ever reaches SQL as a bound parameter.
    void reload(const QString &search = QString());
    // Deletes the record shown in `row` from CORREOTOTAL.
    bool removeRecord(int row);

    void setHeaders(const QStringList &headers);
    void setDayColours(const std::array<QColor, 31> &colours);
    qint64 recordId(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Row
    {
        qint64 id;
        QString cells[4]; // CUENTAID, FECHA, REMITENTE, ASUNTO
        int day; // 1..31, 0 when FECHA does not read as a date
    };
    store::DataStore &m_store;
    std::vector<Row> m_rows;
    QStringList m_headers;
    std::array<QColor, 31> m_dayColours;
};

// The history window: modal, created by the tray command and destroyed on close.
class TVisor_Mensajes : public QDialog
{
    Q_OBJECT

public:
    explicit TVisor_Mensajes(store::DataStore &store, QWidget *parent = nullptr);

    // Asked before Ctrl+Delete removes a record; the platform's question by default.
    void setDeleteConfirmation(std::function<bool(QWidget *)> confirm);

    QLineEdit *searchBox() const { return m_busqueda; }
    QTableView *grid() const { return m_grid; }
    HistoryModel *model() const { return m_model; }
    QTimer *searchTimer() const { return m_timer; }

    // Headers of the language, new day colours, widths, full list.
    void FormActivate();
    void FormResize();
    void runSearch();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_busqueda;
    QTableView *m_grid;
    QTimer *m_timer;
    HistoryModel *m_model;
    std::function<bool(QWidget *)> m_confirmDelete;
};

} // namespace zumbex::ui
