/*
 * Lists the CORREOTOTAL history through HistoryModel, which reads entries newest first from the
 * store, reads each FECHA text as a date-time, rewrites it day first and tints each row by its day
 * of the month. TVisor_Mensajes owns the model and a search box; each edit restarts a one-second
 * single-shot timer, and when it fires the list reloads through a LIKE-style filter on sender and
 * subject. The context menu, double-click and the Enter and Delete keys open or delete the current
 * record. Opening builds a ViewedMessage, either the captured one or one made from the row's own
 * texts, and hands it to a viewer that is created once. An activation that is not a return from
 * the viewer redraws headers, tints, widths and the full list.
 */
#include "ui/viewing/visormensajes.h"

#include "core/alerts/viewerfile.h"
#include "core/l10n/accessibletexts.h"
#include "core/l10n/texts.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "core/store/sqlite.h"
#include "core/store/storequeries.h"
#include "ui/app/accessiblenames.h"
#include "ui/viewing/visormail.h"

#include <QAction>
#include <QDate>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QValidator>

namespace zumbex::ui {

namespace {

// Keys looked up in the history texts for the header captions, in grid column order.
constexpr const char *historyFields[4] = {"CUENTAID", "FECHA", "REMITENTE", "ASUNTO"};

// Keeps every typed or pasted letter in capitals.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        // The text is changed in place, so reload receives capitals; matching folds case anyway,
        // so this narrows no result. Nothing is ever rejected.
        input = input.toUpper();
        return Acceptable;
    }
};

// Draws the selected row yellow with blue text and the other rows in their
// day's tint with black text, whatever the visual style's own colours (a
// style sheet would otherwise paint the selection in its colours).
class HistoryRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The copy, filled by initStyleOption, carries this index's text, font, alignment and
        // rect, while `option` stays untouched for the fallback.
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const bool selected = item.state & QStyle::State_Selected;
        const QVariant tint = index.data(Qt::BackgroundRole);
        // A row that is neither selected nor tinted (day 0, or colours not drawn yet) gets the
        // style's own painting.
        if (!selected && !tint.canConvert<QColor>()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QColor background = selected ? selectedBackground : tint.value<QColor>();
        const QColor ink = selected ? selectedInk : QColor(Qt::black);
        painter->save();
        painter->fillRect(item.rect, background);
        painter->setPen(ink);
        painter->setFont(item.font);
        // Text is inset 3 pixels on each side, kept to one line and elided on the right, so a long
        // subject ends in an ellipsis instead of wrapping.
        const QRect text = item.rect.adjusted(3, 0, -3, 0);
        painter->drawText(text, int(item.displayAlignment) | Qt::TextSingleLine,
                          item.fontMetrics.elidedText(item.text, Qt::ElideRight, text.width()));
        painter->restore();
    }
};

// The language for the headers: the stored preference, else the loaded copy.
int historyLanguage()
{
    // A stored Idioma of the wrong type throws PreferenceTypeError; it is swallowed and the loaded
    // copy's language is used, as when the key is missing.
    try {
        settings::Preferences preferences;
        if (const std::optional<int> idioma = preferences.read(settings::Pref::Idioma))
            return *idioma;
    } catch (const settings::PreferenceTypeError &) { }
    return variables().preferences.language;
}

QStringList historyHeaders(int idioma)
{
    // Spanish for 0, English for any other index, as everywhere else.
    QStringList headers;
    // The field name is the lookup key, so headers come out in historyFields order.
    for (const char *field : historyFields)
        headers << l10n::text(l10n::historyTexts(), QString::fromLatin1(field), idioma);
    return headers;
}

} // namespace

std::array<QColor, 31> drawDayColours(QRandomGenerator &random)
{
    std::array<QColor, 31> colours;
    for (int day = 1; day <= 31; ++day) {
        // bounded(70) gives 0..69, so both drawn channels fall in 180..249. Day 4: 4 % 3 = 1, so
        // red is 255; with first 200 and second 230 the tint is (255, 200, 230).
        const int first = 180 + int(random.bounded(70));
        const int second = 180 + int(random.bounded(70));
        switch (day % 3) {
        case 0:
            colours[day - 1] = QColor(first, second, 255);
            break;
        case 1:
            colours[day - 1] = QColor(255, first, second);
            break;
        default:
            colours[day - 1] = QColor(first, 255, second);
            break;
        }
    }
    return colours;
}

namespace {

QDate readDate(const QString &datePart, const QLocale &locale)
{
    QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    QStringList formats {shortFormat};
    // With a two-digit short format such as "dd/MM/yy", a four-digit "dd/MM/yyyy" is tried after
    // it, so both "17/12/26" and "17/12/2026" read.
    if (!shortFormat.contains(QLatin1String("yyyy")))
        formats << shortFormat.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    for (const QString &format : std::as_const(formats)) {
        // Qt reads a two-digit year into the 1900s, so "17/12/26" comes back as 1926 and is moved
        // to 2026; a hit with a four-digit format is kept as read.
        const QDate date = locale.toDate(datePart, format);
        // A two-digit year is of this century.
        if (date.isValid())
            return !format.contains(QLatin1String("yyyy")) && date.year() < 2000
                ? date.addYears(100)
                : date;
    }
    return {};
}

QTime readTime(const QString &timePart, const QLocale &locale)
{
    // A date with no time part is midnight, as is a time no format reads.
    if (timePart.isEmpty())
        return QTime(0, 0);
    // Strips the zone field ("t", "tt", "(t)" and the blanks before it) from each format; toTime
    // would otherwise expect a zone the stored text lacks.
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    // The locale's long and short forms first, then fixed 24-hour and AM/PM forms with and without
    // seconds; the first valid result wins.
    for (const QString &format :
         {locale.timeFormat(QLocale::LongFormat), locale.timeFormat(QLocale::ShortFormat),
          QStringLiteral("H:mm:ss"), QStringLiteral("h:mm:ss AP"), QStringLiteral("H:mm"),
          QStringLiteral("h:mm AP")}) {
        // The stored time carries no zone.
        const QTime time = locale.toTime(timePart, QString(format).remove(zone).trimmed());
        if (time.isValid())
            return time;
    }
    return QTime(0, 0);
}

// SQL LIKE over folded texts: "%" any run, "_" any one character.
bool likeMatch(QStringView pattern, QStringView text)
{
    // Matching with one backtrack point: starP is the last '%' met in the pattern, starT the text
    // position it was last extended to.
    qsizetype p = 0, t = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'%') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == u'_' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Trailing '%' match the empty rest; any other pattern left over means no match.
    while (p < pattern.size() && pattern[p] == u'%')
        ++p;
    return p == pattern.size();
}

} // namespace

QDateTime historyDateTime(const QString &fecha, int idioma)
{
    const QString text = fecha.trimmed();
    if (text.isEmpty())
        return {};
    // The first blank splits date from time; everything after it is the time, AM/PM included.
    const QString datePart = text.section(QLatin1Char(' '), 0, 0);
    const QString timePart = text.section(QLatin1Char(' '), 1).trimmed();
    // The language's locale, then the desktop's, then C; the first that reads the date also reads
    // the time.
    for (const QLocale &locale : {l10n::locale(idioma), QLocale(), QLocale::c()}) {
        const QDate date = readDate(datePart, locale);
        if (date.isValid())
            return QDateTime(date, readTime(timePart, locale));
    }
    // Last resort: a full ISO date-time, else the first ten characters as an ISO date at midnight;
    // an unreadable date leaves the result invalid.
    QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    if (!iso.isValid())
        iso = QDateTime(QDate::fromString(text.left(10), Qt::ISODate), QTime(0, 0));
    return iso.isValid() ? iso : QDateTime();
}

int dayOfMonth(const QString &fecha, int idioma)
{
    const QDateTime when = historyDateTime(fecha, idioma);
    return when.isValid() ? when.date().day() : 0;
}

bool historyMatches(const QString &search, const QString &text)
{
    // An empty search accepts every text without folding anything.
    if (search.isEmpty())
        return true;
    // Composed forms, so that an accent sent as a separate mark still matches.
    const auto fold = [](const QString &value) {
        return value.normalized(QString::NormalizationForm_C).toCaseFolded();
    };
    // The surrounding '%' make the pattern a containment test, while the user's own '%' and '_'
    // still act as wildcards. Both sides are composed and case folded alike, so "ÑO" matches
    // "Año".
    return likeMatch(fold(QLatin1Char('%') + search + QLatin1Char('%')), fold(text));
}

std::array<int, 4> historyColumnWidths(int gridWidth, int dateWidth)
{
    const int date = std::max(130, dateWidth);
    // Account is fixed at 100 and a further 40 is held back; sender gets 40% of the rest and
    // subject 60%. Grid 884, date 150: rest = 884 - 150 - 140 = 594, giving 238 and 356.
    const int rest = gridWidth - date - 100 - 40;
    return {100, date, qRound(rest * 0.4), qRound(rest * 0.6)};
}

HistoryModel::HistoryModel(store::DataStore &store, QObject *parent)
    : QAbstractTableModel(parent)
    , m_store(store)
{
    // Headers start in language 0; FormActivate replaces them with the current language's.
    m_headers = historyHeaders(0);
}

void HistoryModel::reload(const QString &search)
{
    // Rows are built apart, so the model keeps its old rows until the reset; after a StoreError
    // the rows read so far still replace them.
    std::vector<Row> rows;
    try {
        for (store::HistoryEntry &entry :
             store::StoreQueries(m_store.connection()).historyNewestFirst()) {
            Row row {entry.id,
                     std::move(entry.uid),
                     {std::move(entry.account), std::move(entry.date), std::move(entry.sender),
                      std::move(entry.subject)},
                     {},
                     0};
            // Only sender and subject are searched, and excluded rows are dropped before any date
            // parsing.
            if (!search.isEmpty() && !historyMatches(search, row.cells[2])
                && !historyMatches(search, row.cells[3]))
                continue;
            row.when = historyDateTime(row.cells[1], m_language);
            row.day = row.when.isValid() ? row.when.date().day() : 0;
            // Rows stored under either language ("17/12/26", "17/12/2026")
            // show in one format, day first in both.
            if (row.when.isValid())
                row.cells[1] = row.when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
            rows.push_back(std::move(row));
        }
    } catch (const store::StoreError &error) {
        qWarning("History: %s", error.what());
    }
    // Newest message first; rows whose date does not read keep their order
    // after the dated ones.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (a.when.isValid() != b.when.isValid())
            return a.when.isValid();
        return a.when.isValid() && a.when > b.when;
    });
    // A full reset, since the whole row set may differ.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

bool HistoryModel::removeRecord(int row)
{
    // An out-of-range row returns false without touching the store.
    if (row < 0 || row >= int(m_rows.size()))
        return false;
    try {
        // The store is changed first; the grid row goes only on success, so a record the store
        // still holds stays listed.
        store::StoreQueries(m_store.connection()).removeHistoryEntry(m_rows[row].id);
    } catch (const store::StoreError &error) {
        qWarning("History: %s", error.what());
        return false;
    }
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    return true;
}

void HistoryModel::setHeaders(const QStringList &headers)
{
    m_headers = headers;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void HistoryModel::setDayColours(const std::array<QColor, 31> &colours)
{
    m_dayColours = colours;
    // With no rows there are no indexes to announce.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::BackgroundRole});
}

qint64 HistoryModel::recordId(int row) const
{
    // -1 marks an out-of-range row.
    return row >= 0 && row < int(m_rows.size()) ? m_rows[row].id : -1;
}

QString HistoryModel::uid(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[row].uid : QString();
}

QString HistoryModel::account(int row) const
{
    return cell(row, 0);
}

QString HistoryModel::cell(int row, int column) const
{
    // Out-of-range rows or columns give an empty text instead of failing.
    if (row < 0 || row >= int(m_rows.size()) || column < 0 || column > 3)
        return {};
    return m_rows[row].cells[column];
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The tooltip repeats the cell, so an elided text can be read whole.
        return row.cells[index.column()];
    case Qt::TextAlignmentRole:
        return index.column() < 2 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
        if (index.column() == 0) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::BackgroundRole:
        // No tint for day 0 or for a colour not drawn yet (a default QColor is invalid).
        if (row.day > 0 && m_dayColours[row.day - 1].isValid())
            return m_dayColours[row.day - 1];
        return {};
    case Qt::ForegroundRole:
        // Black ink only on tinted rows, as the delegate paints them.
        if (row.day > 0 && m_dayColours[row.day - 1].isValid())
            return QColor(Qt::black);
        return {};
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Empty captions keep row numbers out of the 12-pixel vertical header.
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    if (role == Qt::DisplayRole && section >= 0 && section < m_headers.size())
        return m_headers.at(section);
    if (role == Qt::TextAlignmentRole)
        return section < 2 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags HistoryModel::flags(const QModelIndex &index) const
{
    // Selectable but never editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

TVisor_Mensajes::TVisor_Mensajes(store::DataStore &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_searchBox(new QLineEdit(this))
    , m_grid(new QTableView(this))
    , m_timer(new QTimer(this))
    , m_model(new HistoryModel(store, this))
{
    setObjectName(QStringLiteral("Visor_Mensajes"));
    setSizeGripEnabled(true);
    // Read once: the title, menu texts, messages and date reading keep this language; only headers
    // and accessible names follow later changes.
    m_language = historyLanguage();
    m_model->setLanguage(m_language);
    setWindowTitle(l10n::text(l10n::mainWindowTexts(), u"VERMENSAJESREGISTRADOS1", m_language));

    m_searchBox->setObjectName(QStringLiteral("Busqueda"));
    m_searchBox->setValidator(new UpperCaseValidator(m_searchBox));
    QAction *searchButton = m_searchBox->addAction(
        QIcon::fromTheme(QStringLiteral("edit-find"),
                         style()->standardIcon(QStyle::SP_FileDialogContentsView)),
        QLineEdit::TrailingPosition);
    searchButton->setObjectName(QStringLiteral("BusquedaRightButton"));

    m_timer->setObjectName(QStringLiteral("Timer1"));
    // Each edit restarts this timer, so the search runs one second after the last keystroke.
    m_timer->setInterval(1000);
    m_timer->setSingleShot(true);

    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(new HistoryRowDelegate(m_grid));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setShowGrid(true);
    m_grid->setWordWrap(false);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 4);
    m_grid->verticalHeader()->setFixedWidth(12);
    // The filter hands Delete, Enter and Return on the grid to deleteRecord and openRecord before
    // the table acts on them.
    m_grid->installEventFilter(this);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("HistoryMenu"));
    QAction *open = m_menu->addAction(l10n::message(u"OpenMessageAction", m_language));
    open->setObjectName(QStringLiteral("OpenMessage"));
    QAction *remove = m_menu->addAction(l10n::message(u"DeleteRecordAction", m_language));
    remove->setObjectName(QStringLiteral("DeleteRecord"));
    remove->setShortcut(QKeySequence::Delete);
    connect(open, &QAction::triggered, this,
            [this]() { openRecord(m_grid->currentIndex().row()); });
    connect(remove, &QAction::triggered, this,
            [this]() { deleteRecord(m_grid->currentIndex().row()); });
    // A right-click off the rows shows nothing; on a row it makes that row current first, so the
    // actions act on it.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_grid->indexAt(at);
        if (!index.isValid())
            return;
        m_grid->setCurrentIndex(index);
        m_menu->popup(m_grid->viewport()->mapToGlobal(at));
    });
    connect(m_grid, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { openRecord(index.row()); });

    connect(m_searchBox, &QLineEdit::textChanged, m_timer, qOverload<>(&QTimer::start));
    connect(m_timer, &QTimer::timeout, this, &TVisor_Mensajes::runSearch);
    // The box's button searches at once and drops any pending timed run.
    connect(searchButton, &QAction::triggered, this, [this] {
        m_timer->stop();
        runSearch();
    });

    // Cancel is the default button; only Ok lets the deletion go ahead.
    m_confirmDelete = [this](QWidget *owner) {
        return QMessageBox::question(owner, owner->windowTitle(),
                                     l10n::message(u"DeleteRecordQuestion", m_language),
                                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
            == QMessageBox::Ok;
    };

    // A language written while the window is open words the headers at once,
    // as the next activation would.
    connect(&settings::PreferenceNotifier::instance(), &settings::PreferenceNotifier::changed, this,
            [this](settings::PrefKey key) {
                // Headers and accessible names read the language anew; m_language keeps the value
                // from creation.
                if (key == settings::Pref::Idioma) {
                    m_model->setHeaders(historyHeaders(historyLanguage()));
                    nameControls(this, l10n::historyAccessibleTexts(), historyLanguage());
                }
            });

    nameControls(this, l10n::historyAccessibleTexts(), m_language);
    resize(884, 449);
    // Fills the list at once instead of waiting for the first activation.
    FormActivate();
}

void TVisor_Mensajes::setDeleteConfirmation(std::function<bool(QWidget *)> confirm)
{
    m_confirmDelete = std::move(confirm);
}

void TVisor_Mensajes::FormActivate()
{
    m_model->setHeaders(historyHeaders(historyLanguage()));
    // Fresh random tints on every activation.
    m_model->setDayColours(drawDayColours(*QRandomGenerator::global()));
    m_model->reload();
    // Widths come after the reload, since the date column fits the loaded texts.
    FormResize();
}

int TVisor_Mensajes::dateColumnWidth() const
{
    // Wide enough for the longest date shown and for its header.
    const QFontMetrics metrics(m_grid->font());
    // The widest of the header and every date cell, plus 16 pixels; historyColumnWidths then
    // raises it to 130 at least.
    int widest = metrics.horizontalAdvance(m_model->headerData(1, Qt::Horizontal).toString());
    for (int row = 0; row < m_model->rowCount(); ++row)
        widest = std::max(widest, metrics.horizontalAdvance(m_model->cell(row, 1)));
    return widest + 16;
}

void TVisor_Mensajes::FormResize()
{
    const std::array<int, 4> widths = historyColumnWidths(m_grid->width(), dateColumnWidth());
    for (int column = 0; column < 4; ++column)
        m_grid->setColumnWidth(column, widths[size_t(column)]);
}

void TVisor_Mensajes::runSearch()
{
    // Stopping the timer keeps a pending timed run from repeating this search.
    m_timer->stop();
    m_model->reload(m_searchBox->text());
}

void TVisor_Mensajes::openRecord(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    alerts::ViewedMessage message;
    try {
        // No captured message and a StoreError both leave message.uid empty, which selects the
        // history's own texts below.
        if (std::optional<alerts::ViewedMessage> captured = alerts::capturedMessage(
                m_store.connection(), m_model->uid(row), m_model->account(row)))
            message = *captured;
    } catch (const store::StoreError &error) {
        qWarning("History: %s", error.what());
    }
    if (message.uid.isEmpty()) {
        // Gone from its account: what the history keeps of it.
        message.uid = m_model->uid(row);
        message.date = m_model->cell(row, 1);
        const QString sender = m_model->cell(row, 2);
        const int open = sender.lastIndexOf(QLatin1Char('<'));
        message.fromName = open >= 0 ? sender.left(open) : sender;
        message.fromEmail
            = open >= 0 ? sender.mid(open + 1).chopped(sender.endsWith(u'>') ? 1 : 0) : QString();
        message.subject = m_model->cell(row, 3);
        message.body = QStringList {l10n::message(u"BodyNoLongerKept", m_language)};
    }
    try {
        // Made once with this dialog as parent and reused on every later open.
        if (!m_viewer)
            m_viewer = new TVisor_Mail({}, {}, {}, this);
        // showMessage may throw, for instance when the body file cannot be written; the error is
        // logged and the viewer is still shown.
        m_viewer->showMessage(message, m_model->account(row),
                              l10n::text(l10n::programTexts(), u"ViewerDateLabel", m_language));
    } catch (const std::exception &error) {
        qWarning("History: %s", error.what());
    }
    if (m_viewer) {
        m_viewer->show();
        m_viewer->raise();
        m_viewer->activateWindow();
    }
}

void TVisor_Mensajes::deleteRecord(int row)
{
    // The question is asked only for a valid row, and an empty confirmation function deletes
    // nothing.
    if (row >= 0 && row < m_model->rowCount() && m_confirmDelete && m_confirmDelete(this))
        m_model->removeRecord(row);
}

void TVisor_Mensajes::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Coming back from the viewer is no new activation of the history.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()
        && !(m_viewer && m_viewer->isVisible()))
        FormActivate();
}

void TVisor_Mensajes::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The search box sits at the top right, the grid fills the rest.
    m_searchBox->setGeometry(width() - 215, 1, 213, qMax(19, m_searchBox->sizeHint().height()));
    // The grid starts 2 pixels below the box and takes the full width and remaining height.
    const int top = m_searchBox->geometry().bottom() + 2;
    m_grid->setGeometry(0, top, width(), height() - top);
    // Column widths follow the grid's new width.
    FormResize();
}

bool TVisor_Mensajes::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete) {
            // Delete and Ctrl+Delete alike, after the question.
            deleteRecord(m_grid->currentIndex().row());
            // Consumed, so the table's own key handling does not also run.
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            openRecord(m_grid->currentIndex().row());
            return true;
        }
    }
    // Other events and objects go to the default handling.
    return QDialog::eventFilter(watched, event);
}

} // namespace zumbex::ui
