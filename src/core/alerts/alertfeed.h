#pragma once

#include "core/alerts/alertrecord.h"
#include "core/alerts/viewerfile.h"

#include <QString>

#include <optional>
#include <vector>

namespace zumbex::store {
class Connection;
}

namespace zumbex::alerts {

// One alert waiting for the user: what its window shows (the MENSAJES row's
// caption and text, cut to their column widths) and the record it acts on.
struct PendingAlert
{
    QString caption;
    QString text;
    AlertRecord record;
};

// The messages waiting for the user (one per MENSAJES row), as the alert
// windows show them and act on them. The poll cycle that stored the rows
// hands over their records; the feed answers the notification summary from
// them without reading the rows back, keeps them in step when an alert is
// closed as seen, and reads MENSAJES only when it holds no cycle's records
// (before the first cycle of a run, or after a cycle that ended before it had
// emptied the table). It also answers the message viewer's query.
class AlertFeed
{
public:
    // The records of the cycle that just ended, in the order it stored
    // them, and the account colours it found. `matchStore`: the records are
    // exactly the MENSAJES rows (the cycle emptied the table and stored one
    // row per record); otherwise the rows are read again when next asked
    // for, and matched to these records.
    void setCycle(std::vector<AlertRecord> records, std::vector<AccountStyle> styles,
                  bool matchStore);

    const std::vector<AccountStyle> &styles() const { return m_styles; }

    // The waiting alerts in the order they are shown: the messages found new
    // in the last cycle first, in the order they were found, then the others
    // in the order they were stored (every tick shows them again, so a long
    // queue of older messages never hides the newest). Throws StoreError.
    const std::vector<PendingAlert> &pending(store::Connection &connection);

    // Closing a mail alert as read (closeMessageAsSeen): the message is
    // marked seen in its alert's account and that account's waiting alerts of
    // the message go. Returns the number of MENSAJES rows left. Throws
    // StoreError.
    int closeAsSeen(store::Connection &connection, const AlertRecord &record);

    // The stored message behind an alert, for the viewer; nothing when it is
    // no longer waiting. Throws StoreError.
    std::optional<ViewedMessage> message(store::Connection &connection,
                                         const AlertRecord &record) const;

private:
    void readStore(store::Connection &connection);

    // The last cycle's, in the order stored, while they are still to be
    // matched to the rows (not m_current).
    std::vector<AlertRecord> m_records;
    std::vector<AccountStyle> m_styles;
    std::vector<PendingAlert> m_pending; // valid while m_current
    bool m_current = false;
};

// The MENSAJES rows in the order they were stored.
std::vector<PendingAlert> readPendingAlerts(store::Connection &connection);

// The statement readPendingAlerts runs. It reads only the MENSAJES indexes
// that hold the alert columns, never the rows themselves (their bodies).
QString pendingAlertsQuery();

// Gives the alerts read from MENSAJES (whose text and sender may have been
// cut to their column widths) the full records of the cycle that stored them.
// A record matches when account and Message-ID are equal and its text begins
// with the stored text; each record serves one alert, in order.
void completeFromRecords(std::vector<PendingAlert> &pending,
                         const std::vector<AlertRecord> &records);

// The alert of a record as its MENSAJES row holds it (caption, text and
// colours cut to their column widths).
PendingAlert storedAlert(const AlertRecord &record);

// The order of the summary: first-seen alerts first, the rest after, each
// part in its present order.
void putFirstSeenFirst(std::vector<PendingAlert> &pending);

} // namespace zumbex::alerts
