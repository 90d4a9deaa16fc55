#include "core/alerts/alertfeed.h"

#include "core/alerts/alertactions.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

#include <QHash>

#include <algorithm>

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

} // namespace

void AlertFeed::setCycle(std::vector<AlertRecord> records, std::vector<AccountStyle> styles,
                         bool matchStore)
{
    m_records = std::move(records);
    m_styles = std::move(styles);
    m_pending.clear();
    m_current = matchStore;
    if (!m_current)
        return;
    m_pending.reserve(m_records.size());
    for (const AlertRecord &record : m_records)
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
    // No ORDER BY: the rows come from the index that holds these columns
    // (in its own order); ordered by rowid, SQLite would read the table and
    // walk every message body to reach them.
    return QStringLiteral("SELECT rowid, MENSAJE_AVISO_CUENTA, MENSAJE_AVISO, "
                          "MENSAJE_AVISO_COLOR_TINTA, MENSAJE_AVISO_COLOR_FONDO, MENSAJEID, "
                          "CUENTA, DESDE_EMAIL, FECHA FROM MENSAJES");
}

std::vector<PendingAlert> readPendingAlerts(store::Connection &connection)
{
    std::vector<std::pair<qint64, PendingAlert>> read; // (rowid, alert)
    store::Statement query = connection.prepare(pendingAlertsQuery());
    while (query.next()) {
        PendingAlert alert;
        alert.caption = query.text(1);
        alert.text = query.text(2);
        AlertRecord &record = alert.record;
        record.inkColor = query.text(3);
        record.backColor = query.text(4);
        record.uid = query.text(5);
        record.account = query.text(6).isEmpty() ? alert.caption : query.text(6);
        record.sender = query.text(7);
        record.date = query.text(8);
        record.text = alert.text;
        read.emplace_back(query.integer(0), std::move(alert));
    }
    std::sort(read.begin(), read.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<PendingAlert> pending;
    pending.reserve(read.size());
    for (auto &[rowid, alert] : read)
        pending.push_back(std::move(alert));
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
    alert.caption = fitted(u"MENSAJE_AVISO_CUENTA", record.account);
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
