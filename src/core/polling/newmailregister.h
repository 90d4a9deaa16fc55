#pragma once

#include "core/alerts/alertrecord.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zumbex::polling {

// The texts "SI" and "NO" that stand for yes and no in the register and in
// several account columns.
inline const QString yesText = QStringLiteral("SI");
inline const QString noText = QStringLiteral("NO");

// Names, addresses and domains are compared with only their ASCII letters
// in capitals.
using alerts::asciiUpper;

// The in-memory result of one poll cycle: seven groups of parallel lists
// (the alert register, group 4, is held as one list of records). All lists of a group have the same
// length and the same index in them is one record. An entry set to the empty text counts as removed
// but keeps its place, so the indexes of the group stay aligned; nothing is ever removed from the
// middle of a list.
//
// Plain data: the UI thread owns the register it shows alerts from; a poll
// cycle fills a fresh one on its worker thread and hands it over at its end.
struct NewMailRegister
{
    // 1. Seen-state mirror: one record per CORREO row, in table order.
    QStringList SeenUids, SeenAccounts, SeenFlags;

    // 2. Found messages: one record per message read from a server in this
    // cycle, accounts in table order, messages in ascending number.
    QStringList FoundUids, FoundAccounts, FoundSeenFlags;

    // 3. History candidates: every message read, in the order of group 2.
    // HistoryFolders: the IMAP folder's name as the user reads it, empty for
    // INBOX and POP3 (a register without it counts as all empty).
    QStringList HistoryUids, HistoryAccounts, HistorySenders, HistorySubjects, HistoryDates,
        HistoryFolders;

    // 4. Alert register: one record per announced message (one MENSAJES row),
    // in the order the alerts were made.
    std::vector<alerts::AlertRecord> Alerts;
    // Set once the cycle has taken charge of MENSAJES: at its end every
    // MENSAJES row is one record of `Alerts` and every record one row.
    bool alertsStored = false;
    // The tags of the alert register's records, in order.
    QStringList AlertTags() const;

    // 5. Account styles: one record per CUENTAS row, reached or not.
    QStringList AccountNames, AccountBackColors, AccountInkColors;

    // 6. Accounts whose connection opened in this cycle.
    QStringList ReachedAccounts;

    // 7. Block list (BLOQUEADOS rows with CODIGO "E" and "D").
    QStringList BlockedSenders, BlockedDomains;
};

} // namespace zumbex::polling
