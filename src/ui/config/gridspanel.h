#pragma once

#include <QDateEdit>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

class QToolBox;
class QTableView;

namespace zumbex::store {
class Connection;
}
namespace zumbex::accounts {
class RowTableModel;
}

namespace zumbex::ui {

// A date cell's editor: a drop-down calendar with "Today" and "None"
// buttons; "None" empties the cell.
class DateCellEditor : public QDateEdit
{
    Q_OBJECT

public:
    explicit DateCellEditor(QWidget *parent = nullptr);
    bool isCleared() const { return m_cleared; }
    void pickToday();
    void pickNone();

signals:
    // A button of the calendar was used: the cell takes the value now.
    void picked();

private:
    bool m_cleared = false;
};

// Edits a date cell with a drop-down calendar.
class DateCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};

// The three grids of the configuration window: blocked entries (see and
// delete), every stored birthday and events, each with add, delete and save.
class GridsPanel : public QWidget
{
    Q_OBJECT

public:
    explicit GridsPanel(QWidget *parent = nullptr);
    ~GridsPanel() override;

    // Reads the three tables. Throws StoreError.
    void open(store::Connection &connection);
    // Writes pending birthday and event rows, dropping those that cannot be
    // written without a word; pending blocked entries are dropped. Then the
    // models are released.
    void closeAndStore();
    void retranslate(int idioma);

    accounts::RowTableModel *blocked() const { return m_blocked.get(); }
    accounts::RowTableModel *birthdays() const { return m_birthdays.get(); }
    accounts::RowTableModel *events() const { return m_events.get(); }
    QTableView *view(const QString &name) const;
    // A further page under the three grids (the import options).
    int addPage(QWidget *page, const QString &title);
    void setPageTitle(int index, const QString &title);

signals:
    void storeFailed(const QString &message);

private:
    QWidget *gridPage(const char *gridName, const char *add, const char *remove, const char *save);
    void addRow(QTableView *view, accounts::RowTableModel *model);
    void deleteRow(QTableView *view, accounts::RowTableModel *model);
    void saveRow(QTableView *view, accounts::RowTableModel *model);

    QToolBox *m_tabs = nullptr;
    QTableView *m_blockedView = nullptr; // NextDBGrid2
    QTableView *m_birthdayView = nullptr; // NextDBGrid3
    QTableView *m_eventView = nullptr; // NextDBGrid4
    std::unique_ptr<accounts::RowTableModel> m_blocked;
    std::unique_ptr<accounts::RowTableModel> m_birthdays;
    std::unique_ptr<accounts::RowTableModel> m_events;
};

} // namespace zumbex::ui
