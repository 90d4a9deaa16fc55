#include "ui/viewing/visormensajes.h"

#include "core/l10n/texts.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"

#include <QAction>
#include <QDate>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTableView>
#include <QTimer>
#include <QValidator>

namespace zumbex::ui {

namespace {

constexpr const char *historyFields[4] = {"CUENTAID", "FECHA", "REMITENTE", "ASUNTO"};

// Keeps every typed or pasted letter in capitals.
class UpperCaseValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString &input, int &) const override
    {
        input = input.toUpper();
        return Acceptable;
    }
};

// The language for the headers: the stored preference, else the loaded copy.
int historyLanguage()
{
    try {
        settings::Preferences preferences;
        if (const std::optional<int> idioma = preferences.readInteger(QStringLiteral("Idioma")))
            return *idioma;
    } catch (const settings::PreferenceTypeError &) { }
    return variables().preferences.Idioma;
}

QStringList historyHeaders(int idioma)
{
    // Only the two known languages switch the texts; the design texts are Spanish.
    const int language = idioma == 1 ? 1 : 0;
    QStringList headers;
    for (const char *field : historyFields)
        headers << l10n::text(l10n::historyTexts(), QString::fromLatin1(field), language);
    return headers;
}

} // namespace

std::array<QColor, 31> drawDayColours(QRandomGenerator &random)
{
    std::array<QColor, 31> colours;
    for (int day = 1; day <= 31; ++day) {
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

int dayOfMonth(const QString &fecha, const QLocale &locale)
{
    // The poll cycle writes the short date, a blank and the long time.
    const QString text = fecha.trimmed();
    QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    QStringList formats {shortFormat};
    if (!shortFormat.contains(QLatin1String("yyyy")))
        formats << shortFormat.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    formats << QStringLiteral("d/M/yyyy") << QStringLiteral("d/M/yy");
    for (const QString &format : formats) {
        const QString datePart
            = text.section(QLatin1Char(' '), 0, int(format.count(QLatin1Char(' '))));
        const QDate date = locale.toDate(datePart, format);
        if (date.isValid())
            return date.day();
    }
    const QDate iso = QDate::fromString(text.left(10), Qt::ISODate);
    return iso.isValid() ? iso.day() : 0;
}

std::array<int, 4> historyColumnWidths(int gridWidth)
{
    const int rest = gridWidth - 130 - 100 - 40;
    return {100, 130, qRound(rest * 0.4), qRound(rest * 0.6)};
}

HistoryModel::HistoryModel(store::DataStore &store, QObject *parent)
    : QAbstractTableModel(parent)
    , m_store(store)
{
    m_headers = historyHeaders(0);
}

void HistoryModel::reload(const QString &search)
{
    std::vector<Row> rows;
    try {
        const QString columns = QStringLiteral("SELECT ID, CUENTAID, FECHA, REMITENTE, ASUNTO "
                                               "FROM CORREOTOTAL ");
        const QString order = QStringLiteral(" ORDER BY ID DESC");
        store::Statement query = search.isEmpty()
            ? m_store.connection().prepare(columns + order)
            : m_store.connection().prepare(
                columns + QStringLiteral("WHERE UPPER(REMITENTE) LIKE ?1 OR UPPER(ASUNTO) LIKE ?1")
                + order);
        if (!search.isEmpty())
            query.bind(1, QLatin1Char('%') + search + QLatin1Char('%'));
        const QLocale locale;
        while (query.next()) {
            Row row {
                query.integer(0), {query.text(1), query.text(2), query.text(3), query.text(4)}, 0};
            row.day = dayOfMonth(row.cells[1], locale);
            rows.push_back(std::move(row));
        }
    } catch (const store::StoreError &error) {
        qWarning("History: %s", error.what());
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

bool HistoryModel::removeRecord(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return false;
    try {
        store::RowWriter(m_store.connection())
            .remove(QStringLiteral("CORREOTOTAL"), QStringLiteral("ID = ?"), {m_rows[row].id});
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
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::BackgroundRole});
}

qint64 HistoryModel::recordId(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[row].id : -1;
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
        if (row.day > 0 && m_dayColours[row.day - 1].isValid())
            return m_dayColours[row.day - 1];
        return {};
    case Qt::ForegroundRole:
        if (row.day > 0 && m_dayColours[row.day - 1].isValid())
            return QColor(Qt::black);
        return {};
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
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
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

TVisor_Mensajes::TVisor_Mensajes(store::DataStore &store, QWidget *parent)
    : QDialog(parent)
    , m_busqueda(new QLineEdit(this))
    , m_grid(new QTableView(this))
    , m_timer(new QTimer(this))
    , m_model(new HistoryModel(store, this))
{
    setObjectName(QStringLiteral("Visor_Mensajes"));
    setSizeGripEnabled(true);
    const int idioma = historyLanguage();
    setWindowTitle(
        l10n::text(l10n::mainWindowTexts(), u"VERMENSAJESREGISTRADOS1", idioma == 1 ? 1 : 0));

    m_busqueda->setObjectName(QStringLiteral("Busqueda"));
    m_busqueda->setValidator(new UpperCaseValidator(m_busqueda));
    QAction *searchButton = m_busqueda->addAction(
        QIcon::fromTheme(QStringLiteral("edit-find"),
                         style()->standardIcon(QStyle::SP_FileDialogContentsView)),
        QLineEdit::TrailingPosition);
    searchButton->setObjectName(QStringLiteral("BusquedaRightButton"));

    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(1000);
    m_timer->setSingleShot(true);

    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setModel(m_model);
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
    m_grid->installEventFilter(this);
    QPalette palette = m_grid->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, Qt::yellow);
        palette.setColor(group, QPalette::HighlightedText, Qt::blue);
    }
    m_grid->setPalette(palette);

    connect(m_busqueda, &QLineEdit::textChanged, m_timer, qOverload<>(&QTimer::start));
    connect(m_timer, &QTimer::timeout, this, &TVisor_Mensajes::runSearch);
    connect(searchButton, &QAction::triggered, this, [this] {
        m_timer->stop();
        runSearch();
    });

    m_confirmDelete = [](QWidget *owner) {
        return QMessageBox::question(owner, owner->windowTitle(), QObject::tr("Delete record?"),
                                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
            == QMessageBox::Ok;
    };

    resize(884, 449);
    FormActivate();
}

void TVisor_Mensajes::setDeleteConfirmation(std::function<bool(QWidget *)> confirm)
{
    m_confirmDelete = std::move(confirm);
}

void TVisor_Mensajes::FormActivate()
{
    m_model->setHeaders(historyHeaders(historyLanguage()));
    m_model->setDayColours(drawDayColours(*QRandomGenerator::global()));
    FormResize();
    m_model->reload();
}

void TVisor_Mensajes::FormResize()
{
    const std::array<int, 4> widths = historyColumnWidths(m_grid->width());
    for (int column = 0; column < 4; ++column)
        m_grid->setColumnWidth(column, widths[size_t(column)]);
}

void TVisor_Mensajes::runSearch()
{
    m_timer->stop();
    m_model->reload(m_busqueda->text());
}

void TVisor_Mensajes::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TVisor_Mensajes::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The search box sits at the top right, the grid fills the rest.
    m_busqueda->setGeometry(width() - 215, 1, 213, qMax(19, m_busqueda->sizeHint().height()));
    const int top = m_busqueda->geometry().bottom() + 2;
    m_grid->setGeometry(0, top, width(), height() - top);
    FormResize();
}

bool TVisor_Mensajes::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete && (key->modifiers() & Qt::ControlModifier)) {
            const int row = m_grid->currentIndex().row();
            if (row >= 0 && m_confirmDelete && m_confirmDelete(this))
                m_model->removeRecord(row);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace zumbex::ui
