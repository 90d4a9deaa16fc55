#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

class QLineEdit;
class QMenu;
class QRandomGenerator;
class QTableView;
class QTimer;

namespace zumbex::store {
class DataStore;
}

namespace zumbex::ui {

class TVisor_Mail;

// One tint per day of the month (index 0 is day 1): one channel at 255, the
// two others at 180 + 0..69 drawn in the order of the day's family (day mod 3:
// 0 blue at 255, red then green drawn; 1 red, green then blue; 2 green, red
// then blue).
std::array<QColor, 31> drawDayColours(QRandomGenerator &random);

// A stored date-time text (short date, a blank, the time) read in the
// language's way, else the desktop's, else ISO; invalid when none reads it.
QDateTime historyDateTime(const QString &fecha, int idioma);
// The day of the month of a stored date-time text, 0 when it does not read.
int dayOfMonth(const QString &fecha, int idioma);

// Whether `text` contains `search` as the history search understands it:
// letters compared without regard to case (accented ones and ñ included),
// "%" standing for any run of characters and "_" for any one character.
bool historyMatches(const QString &search, const QString &text);

// The selected history row: yellow with blue text in every visual style.
inline const QColor selectedBackground {255, 255, 0};
inline const QColor selectedInk {0, 0, 255};

// Widths of the four columns for a grid of that width, the date column as
// wide as `dateWidth` needs (130 at least).
std::array<int, 4> historyColumnWidths(int gridWidth, int dateWidth = 130);

// The history CORREOTOTAL, newest first, optionally narrowed by a search text.
class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit HistoryModel(store::DataStore &store, QObject *parent = nullptr);

    // Every row when `search` is empty, else the rows whose sender or subject
    // contains it (historyMatches); newest message first.
    void reload(const QString &search = QString());
    // Deletes the record shown in `row` from CORREOTOTAL.
    bool removeRecord(int row);
    // The language dates are read in.
    void setLanguage(int idioma) { m_language = idioma; }

    void setHeaders(const QStringList &headers);
    void setDayColours(const std::array<QColor, 31> &colours);
    qint64 recordId(int row) const;
    // Message-ID and account of a row.
    QString uid(int row) const;
    QString account(int row) const;
    // The stored texts of a row: CUENTAID, FECHA, REMITENTE, ASUNTO.
    QString cell(int row, int column) const;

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
        QString uid;
        QString cells[4]; // CUENTAID, FECHA, REMITENTE, ASUNTO
        QDateTime when; // invalid when FECHA does not read as a date
        int day; // 1..31, 0 when FECHA does not read as a date
    };
    store::DataStore &m_store;
    int m_language = 0;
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

    // Asked before a record is deleted (Delete, Ctrl+Delete or the context
    // menu); a question in the window's language by default.
    void setDeleteConfirmation(std::function<bool(QWidget *)> confirm);

    int language() const { return m_language; }
    QLineEdit *searchBox() const { return m_searchBox; }
    // The window's own viewer, made on the first double-click (the window is
    // modal, so a viewer of its own stays usable); null before.
    TVisor_Mail *viewer() const { return m_viewer; }
    QMenu *contextMenu() const { return m_menu; }
    QTableView *grid() const { return m_grid; }
    HistoryModel *model() const { return m_model; }
    QTimer *searchTimer() const { return m_timer; }

    // Headers of the language, new day colours, widths, full list.
    void FormActivate();
    void FormResize();
    void runSearch();
    // Shows the record in `row` in the viewer: the captured message when its
    // account still holds it, else the history's own texts.
    void openRecord(int row);
    // Asks, then deletes the record in `row`.
    void deleteRecord(int row);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int dateColumnWidth() const;

    store::DataStore &m_store;
    int m_language = 0;
    QLineEdit *m_searchBox;
    QTableView *m_grid;
    QTimer *m_timer;
    HistoryModel *m_model;
    QMenu *m_menu = nullptr;
    TVisor_Mail *m_viewer = nullptr;
    std::function<bool(QWidget *)> m_confirmDelete;
};

} // namespace zumbex::ui
