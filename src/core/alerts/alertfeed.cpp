#include "core/alerts/alertfeed.h"

#include "core/alerts/alertactions.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <numeric>

namespace zumbex::alerts {

namespace {

QString fitted(QStringView column, const QString &value)
{
    return store::RowWriter::fit(u"MENSAJES", column, value).toString();
}

// How a record and a MENSAJES row name the same message of the same account.
using RowKey = std::pair<QString, QString>; // (account, Message-ID as stored)

RowKey rowKey(const AlertRecord &record)
{
    return {record.account, fitted(u"MENSAJEID", record.uid)};
}

// The records come from the cycle's thread, each string allocated between
// the pieces of the message it was read from: kept as they are, every
// record pins pages of that thread's heap once the rest is freed. Copied on
// the thread that keeps them they lie together, and the strings many
// records share (account, colours, date) are kept once.
void compact(std::vector<AlertRecord> &records)
{
    QSet<QString> shared;
    auto once = [&shared](QString &text) {
        const auto known = shared.constFind(text);
        if (known != shared.constEnd()) {
            text = *known;
            return;
        }
        text = QString(text.constData(), text.size());
        shared.insert(text);
    };
    auto own = [](QString &text) {
        if (!text.isEmpty())
            text = QString(text.constData(), text.size());
    };
    for (AlertRecord &record : records) {
        own(record.tag);
        own(record.uid);
        once(record.account);
        own(record.sender);
        own(record.senderName);
        own(record.subject);
        once(record.date);
        once(record.inkColor);
        once(record.backColor);
        own(record.text);
    }
}

} // namespace

void AlertFeed::setCycle(std::vector<AlertRecord> records, std::vector<AccountStyle> styles,
                         bool matchStore)
{
    compact(records);
    m_styles = std::move(styles);
    m_pending.clear();
    m_records.clear();
    m_current = matchStore;
    if (!m_current) {
        m_records = std::move(records);
        return;
    }
    // The pending alerts are the records: nothing will have to be matched
    // to rows read back, so the records need not be kept twice.
    m_pending.reserve(records.size());
    for (const AlertRecord &record : records)
        m_pending.push_back(storedAlert(record));
    putFirstSeenFirst(m_pending);
}

const std::vector<PendingAlert> &AlertFeed::pending(store::Connection &connection)
{
    if (!m_current)
        readStore(connection);
    return m_pending;
}

void AlertFeed::readStore(store::Connection &connection)
{
    std::vector<PendingAlert> read = readPendingAlerts(connection);
    completeFromRecords(read, m_records);
    putFirstSeenFirst(read);
    m_pending = std::move(read);
}

int AlertFeed::closeAsSeen(store::Connection &connection, const AlertRecord &record)
{
    const int remaining = closeMessageAsSeen(connection, record);
    // The rows closeMessageAsSeen deleted: the message, in the alert's account.
    const QString uid = fitted(u"MENSAJEID", record.uid);
    const QString account = fitted(u"CUENTA", record.account);
    std::erase_if(m_pending, [&](const PendingAlert &alert) {
        return fitted(u"MENSAJEID", alert.record.uid) == uid
            && fitted(u"CUENTA", alert.record.account) == account;
    });
    return remaining;
}

std::optional<ViewedMessage> AlertFeed::message(store::Connection &connection,
                                                const AlertRecord &record) const
{
    return capturedMessage(connection, record.uid, record.account);
}

QString pendingAlertsQuery()
{
    // Each part reads one of the two MENSAJES indexes that together hold
    // these columns, never the rows themselves: ordered by rowid, or with
    // all columns in one part, SQLite would read the table and walk every
    // message body. One statement, so both parts see the same rows.
    return QStringLiteral(
        "SELECT rowid, MENSAJE_AVISO_CUENTA, MENSAJE_AVISO_COLOR_TINTA, "
        "MENSAJE_AVISO_COLOR_FONDO, MENSAJEID, CUENTA, DESDE_EMAIL, FECHA, NULL, 0 "
        "FROM MENSAJES "
        "UNION ALL SELECT rowid, NULL, NULL, NULL, NULL, NULL, NULL, NULL, MENSAJE_AVISO, 1 "
        "FROM MENSAJES");
}

std::vector<PendingAlert> readPendingAlerts(store::Connection &connection)
{
    std::vector<PendingAlert> read;
    std::vector<qint64> rowids; // of the alerts read
    QHash<qint64, QString> texts; // MENSAJE_AVISO by rowid
    { // room for the rows there are now (read from the smaller index)
        store::Statement count
            = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM MENSAJES"));
        count.next();
        read.reserve(size_t(count.integer(0)));
        rowids.reserve(read.capacity());
        texts.reserve(qsizetype(read.capacity()));
    }
    store::Statement query = connection.prepare(pendingAlertsQuery());
    while (query.next()) {
        if (query.integer(9) == 1) {
            texts.insert(query.integer(0), query.text(8));
            continue;
        }
        rowids.push_back(query.integer(0));
        PendingAlert &alert = read.emplace_back();
        alert.caption = query.text(1);
        AlertRecord &record = alert.record;
        record.inkColor = query.text(2);
        record.backColor = query.text(3);
        record.uid = query.text(4);
        record.account = query.text(5);
        if (record.account.isEmpty())
            record.account = alert.caption;
        record.sender = query.text(6);
        record.date = query.text(7);
    }
    // The indexes give their own order: the rows are put back in the order
    // they were stored.
    std::vector<size_t> order(read.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return rowids[a] < rowids[b]; });
    std::vector<PendingAlert> pending;
    pending.reserve(read.size());
    for (const size_t i : order) {
        PendingAlert &alert = pending.emplace_back(std::move(read[i]));
        alert.text = texts.value(rowids[i]);
        alert.record.text = alert.text;
    }
    return pending;
}

void completeFromRecords(std::vector<PendingAlert> &pending,
                         const std::vector<AlertRecord> &records)
{
    QHash<RowKey, std::vector<size_t>> unused; // record indexes by key, in order
    for (size_t i = 0; i < records.size(); ++i)
        unused[rowKey(records[i])].push_back(i);
    for (PendingAlert &alert : pending) {
        const auto candidates = unused.find({alert.record.account, alert.record.uid});
        if (candidates == unused.end())
            continue;
        std::vector<size_t> &left = *candidates;
        const auto match = std::find_if(left.begin(), left.end(), [&](size_t i) {
            return records[i].text.startsWith(alert.text);
        });
        if (match == left.end())
            continue;
        const QString ink = alert.record.inkColor;
        const QString back = alert.record.backColor;
        alert.record = records[*match];
        alert.record.inkColor = ink;
        alert.record.backColor = back;
        left.erase(match);
    }
}

PendingAlert storedAlert(const AlertRecord &record)
{
    PendingAlert alert;
    alert.caption = fitted(u"MENSAJE_AVISO_CUENTA", mailCaption(record.account, record.folder));
    alert.text = fitted(u"MENSAJE_AVISO", record.text);
    alert.record = record;
    alert.record.inkColor = fitted(u"MENSAJE_AVISO_COLOR_TINTA", record.inkColor);
    alert.record.backColor = fitted(u"MENSAJE_AVISO_COLOR_FONDO", record.backColor);
    return alert;
}

void putFirstSeenFirst(std::vector<PendingAlert> &pending)
{
    std::stable_partition(pending.begin(), pending.end(),
                          [](const PendingAlert &alert) { return alert.record.firstSeen; });
}

} // namespace zumbex::alerts
