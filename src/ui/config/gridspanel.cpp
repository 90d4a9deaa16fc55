/*
 * Provides the blocked-words, birthday and event grids for the configuration window, plus a date
 * editor for their date cells. GridsPanel builds three tool-box pages, each a table with add,
 * delete and save buttons wired through a table of member pointers. open() then creates one
 * RowTableModel per table over the store connection. Edits stay in the models until a save button
 * submits one row, or closeAndStore submits the birthday and event models when the window closes.
 * DateCellDelegate puts a DateCellEditor into the date columns and can write a null value when the
 * user picks no date.
 */
#include "ui/config/gridspanel.h"

#include "core/accounts/rowtablemodel.h"
#include "core/l10n/texts.h"
#include "core/store/sqlite.h"

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QToolBox>
#include <QVBoxLayout>

namespace zumbex::ui {

using accounts::RowTableModel;

// The editor takes the grid's locale, so its format and button captions follow the language set by
// GridsPanel::retranslate.
DateCellEditor::DateCellEditor(QWidget *parent)
    : QDateEdit(parent)
{
    setCalendarPopup(true);
    // The window's language decides the format (the locale comes from the grid).
    QString format = locale().dateFormat(QLocale::ShortFormat);
    // A two-digit year is widened to four: "d/M/yy" becomes "d/M/yyyy"; a format that already has
    // "yyyy" is kept.
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    setDisplayFormat(format);
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("DateCellCalendar"));
    setCalendarWidget(calendar);
    // The Today and None buttons are added only when the calendar's layout is a box layout.
    if (auto *box = qobject_cast<QBoxLayout *>(calendar->layout())) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(4, 2, 4, 4);
        // The captions follow the grid's language (its locale).
        const int idioma = locale().language() == QLocale::Spanish ? 0 : 1;
        auto *today = new QPushButton(l10n::message(u"TodayButton", idioma), calendar);
        today->setObjectName(QStringLiteral("Today"));
        auto *none = new QPushButton(l10n::message(u"NoDateButton", idioma), calendar);
        none->setObjectName(QStringLiteral("None"));
        connect(today, &QPushButton::clicked, this, &DateCellEditor::pickToday);
        connect(none, &QPushButton::clicked, this, &DateCellEditor::pickNone);
        row->addWidget(today);
        row->addStretch(1);
        row->addWidget(none);
        box->addLayout(row);
    }
    // Any later change of date cancels a previous "None" pick.
    connect(this, &QDateEdit::dateChanged, this, [this]() { m_cleared = false; });
}

void DateCellEditor::pickToday()
{
    setDate(QDate::currentDate());
    m_cleared = false;
    // Hiding the popup and emitting picked makes the delegate commit and close the editor at once.
    calendarWidget()->window()->hide();
    emit picked();
}

void DateCellEditor::pickNone()
{
    // The shown date is left as it is; only isCleared marks the cell as empty.
    m_cleared = true;
    calendarWidget()->window()->hide();
    emit picked();
}

QWidget *DateCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                        const QModelIndex &) const
{
    auto *editor = new DateCellEditor(parent);
    // The signal connection needs a non-const receiver, while createEditor is const.
    auto *self = const_cast<DateCellDelegate *>(this);
    connect(editor, &DateCellEditor::picked, self, [self, editor]() {
        emit self->commitData(editor);
        emit self->closeEditor(editor);
    });
    return editor;
}

void DateCellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    const QDate date = index.data(Qt::EditRole).toDate();
    auto *dateEditor = static_cast<DateCellEditor *>(editor);
    // An empty or invalid cell opens on today's date.
    dateEditor->setDate(date.isValid() ? date : QDate::currentDate());
}

void DateCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                    const QModelIndex &index) const
{
    auto *dateEditor = static_cast<DateCellEditor *>(editor);
    // A cleared editor writes a null value instead of its date.
    model->setData(index, dateEditor->isCleared() ? QVariant() : QVariant(dateEditor->date()),
                   Qt::EditRole);
}

GridsPanel::GridsPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QToolBox(this);
    m_tabs->setObjectName(QStringLiteral("GridTabs"));
    // The pages are added in order (blocked, birthdays, events), matching the indexes 0 to 2 that
    // retranslate uses.
    m_tabs->addItem(gridPage("NextDBGrid2", "SpeedButton17", "SpeedButton19", "SpeedButton20"),
                    QStringLiteral("ELEMENTOS BLOQUEADOS"));
    m_tabs->addItem(gridPage("NextDBGrid3", "SpeedButton8", "SpeedButton7", "SpeedButton16"),
                    QStringLiteral("FECHAS DE CUMPLEAÑOS"));
    m_tabs->addItem(gridPage("NextDBGrid4", "SpeedButton10", "SpeedButton9", "SpeedButton18"),
                    QStringLiteral("RECORDATORIOS DE EVENTOS"));
    layout->addWidget(m_tabs);
    // The views are found by object name after gridPage has created them.
    m_blockedView = view(QStringLiteral("NextDBGrid2"));
    m_birthdayView = view(QStringLiteral("NextDBGrid3"));
    m_eventView = view(QStringLiteral("NextDBGrid4"));

    // The add, delete and save buttons of each grid, with the design's
    // handler names; the model is the one of the moment, as open() makes new
    // ones.
    struct Handler
    {
        const char *button;
        QTableView *view;
        // A pointer to the member, not to a model, so each click reads whatever model open()
        // installed last.
        std::unique_ptr<RowTableModel> GridsPanel::*model;
        void (GridsPanel::*run)(QTableView *, RowTableModel *);
    };
    const Handler handlers[] = {
        // SpeedButton17Click, SpeedButton19Click, SpeedButton20Click
        {"SpeedButton17", m_blockedView, &GridsPanel::m_blocked, &GridsPanel::addRow},
        {"SpeedButton19", m_blockedView, &GridsPanel::m_blocked, &GridsPanel::deleteRow},
        {"SpeedButton20", m_blockedView, &GridsPanel::m_blocked, &GridsPanel::saveRow},
        // SpeedButton8Click, SpeedButton7Click, SpeedButton16Click
        {"SpeedButton8", m_birthdayView, &GridsPanel::m_birthdays, &GridsPanel::addRow},
        {"SpeedButton7", m_birthdayView, &GridsPanel::m_birthdays, &GridsPanel::deleteRow},
        {"SpeedButton16", m_birthdayView, &GridsPanel::m_birthdays, &GridsPanel::saveRow},
        // SpeedButton10Click, SpeedButton9Click, SpeedButton18Click
        {"SpeedButton10", m_eventView, &GridsPanel::m_events, &GridsPanel::addRow},
        {"SpeedButton9", m_eventView, &GridsPanel::m_events, &GridsPanel::deleteRow},
        {"SpeedButton18", m_eventView, &GridsPanel::m_events, &GridsPanel::saveRow},
    };
    // Each button is found by name; the lambda resolves the model at click time, and a null model
    // is handled by the row methods.
    for (const Handler &handler : handlers)
        connect(
            findChild<QPushButton *>(QLatin1String(handler.button)), &QPushButton::clicked, this,
            [this, handler] { (this->*handler.run)(handler.view, (this->*handler.model).get()); });

    // One delegate serves the birthday date column and both event date columns.
    auto *dates = new DateCellDelegate(this);
    m_birthdayView->setItemDelegateForColumn(1, dates);
    m_eventView->setItemDelegateForColumn(1, dates);
    m_eventView->setItemDelegateForColumn(2, dates);
}

GridsPanel::~GridsPanel() = default;

QWidget *GridsPanel::gridPage(const char *gridName, const char *add, const char *remove,
                              const char *save)
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QTableView(page);
    grid->setObjectName(QLatin1String(gridName));
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->verticalHeader()->hide();
    grid->setAlternatingRowColors(true);
    layout->addWidget(grid, 1);
    auto *buttons = new QHBoxLayout;
    // Symbols only: the captions are the same in every language.
    const std::pair<const char *, QString> captions[]
        = {{add, QStringLiteral("+")}, {remove, QStringLiteral("−")}, {save, QStringLiteral("✔")}};
    for (const auto &[name, caption] : captions) {
        auto *button = new QPushButton(caption, page);
        button->setObjectName(QLatin1String(name));
        button->setFixedWidth(44);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return page;
}

int GridsPanel::addPage(QWidget *page, const QString &title)
{
    // Returns the new page's index, which setPageTitle takes later.
    return m_tabs->addItem(page, title);
}

void GridsPanel::setPageTitle(int index, const QString &title)
{
    m_tabs->setItemText(index, title);
}

QTableView *GridsPanel::view(const QString &name) const
{
    return findChild<QTableView *>(name);
}

void GridsPanel::open(store::Connection &connection)
{
    // The blocked word in column 0 cannot be edited in place.
    m_blocked = std::make_unique<RowTableModel>(
        connection,
        RowTableModel::Source {QStringLiteral("BLOQUEADOS"), {QStringLiteral("PALABRA")}, {}, {}});
    m_blocked->setReadOnlyColumn(0);
    m_birthdays = std::make_unique<RowTableModel>(
        connection,
        RowTableModel::Source {QStringLiteral("CUMPLEANOS"),
                               {QStringLiteral("NOMBRE"), QStringLiteral("FECHA")},
                               {},
                               {}});
    m_events = std::make_unique<RowTableModel>(
        connection,
        RowTableModel::Source {
            QStringLiteral("CALENDARIO"),
            {QStringLiteral("ASUNTO"), QStringLiteral("FECHAINICIO"), QStringLiteral("FECHAFINAL")},
            {},
            {}});
    // Each call replaces the three models; the views are switched to the new ones after loading.
    m_blocked->reload();
    m_birthdays->reload();
    m_events->reload();
    m_blockedView->setModel(m_blocked.get());
    m_birthdayView->setModel(m_birthdays.get());
    m_eventView->setModel(m_events.get());
    // Widths are set after setModel, since a new model resets the columns.
    m_birthdayView->setColumnWidth(0, 170);
    m_eventView->setColumnWidth(0, 110);
}

void GridsPanel::closeAndStore()
{
    for (QTableView *grid : {m_blockedView, m_birthdayView, m_eventView}) {
        // Leaving the cell hands an open editor's value to the model.
        grid->setCurrentIndex(QModelIndex());
        grid->setModel(nullptr);
    }
    if (m_birthdays)
        m_birthdays->submitAllDroppingFailures();
    if (m_events)
        m_events->submitAllDroppingFailures();
    // Blocked-word changes are not submitted here; dropping the model discards any that were not
    // saved with their button.
    m_blocked.reset();
    m_birthdays.reset();
    m_events.reset();
}

void GridsPanel::retranslate(int idioma)
{
    const auto texts = l10n::configurationTexts();
    const QLocale dates = l10n::locale(idioma);
    // The panel's locale is set first, so date editors created afterwards use the new language.
    setLocale(dates);
    for (RowTableModel *model : {m_blocked.get(), m_birthdays.get(), m_events.get()}) {
        // Models not yet made by open() are skipped; open() followed by another retranslate labels
        // them.
        if (model)
            model->setDisplayLocale(dates);
    }
    m_tabs->setItemText(0, l10n::text(texts, u"Label27", idioma));
    m_tabs->setItemText(1, l10n::text(texts, u"Label22", idioma));
    m_tabs->setItemText(2, l10n::text(texts, u"Label26", idioma));
    // Builds a header list in column order from rows named like "FECHA.header".
    auto headers = [&](std::initializer_list<const char16_t *> names) {
        QStringList result;
        for (const char16_t *name : names)
            result << l10n::text(texts, QStringView(name), idioma);
        return result;
    };
    if (m_blocked)
        m_blocked->setHeaderTexts(headers({u"PALABRA.header"}));
    if (m_birthdays)
        m_birthdays->setHeaderTexts(headers({u"NOMBRE.header", u"FECHA.header"}));
    if (m_events)
        m_events->setHeaderTexts(
            headers({u"ASUNTO.header", u"FECHAINICIO.header", u"FECHAFINAL.header"}));
}

void GridsPanel::addRow(QTableView *grid, RowTableModel *model)
{
    if (!model)
        return;
    const int row = model->appendRow({});
    const QModelIndex first = model->index(row, 0);
    grid->setCurrentIndex(first);
    // An editor opens only when the first cell is editable, so a new blocked-word row is only
    // selected.
    if (model->flags(first) & Qt::ItemIsEditable)
        grid->edit(first);
}

void GridsPanel::deleteRow(QTableView *grid, RowTableModel *model)
{
    if (!model || model->rowCount() == 0)
        return;
    // With no current row, the first row is deleted.
    const int row = grid->currentIndex().isValid() ? grid->currentIndex().row() : 0;
    try {
        model->removeRowAt(row);
    } catch (const store::StoreError &error) {
        emit storeFailed(error.message());
    }
}

void GridsPanel::saveRow(QTableView *grid, RowTableModel *model)
{
    // Without a current cell nothing is saved, and no message is shown.
    if (!model || !grid->currentIndex().isValid())
        return;
    try {
        model->submitRow(grid->currentIndex().row());
    } catch (const store::StoreError &error) {
        emit storeFailed(error.message());
    }
}

} // namespace zumbex::ui
