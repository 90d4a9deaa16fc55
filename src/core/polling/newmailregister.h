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
// (the alert register, group 4, is held as one list of records, and its
// seven lists are views of it). All lists of a group have the same length and
// the same index in them is one record. An entry set to the empty text counts as removed but keeps
// its place, so the indexes of the group stay aligned; nothing is ever removed from the middle of a
// list.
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
    QStringList HistoryUids, HistoryAccounts, HistorySenders, HistorySubjects, HistoryDates;

    // 4. Alert register: one record per announced message (one MENSAJES row),
    // in the order the alerts were made.
    std::vector<alerts::AlertRecord> Alerts;
    // Set once the cycle has emptied MENSAJES: from then on every MENSAJES
    // row is one record of `Alerts` and every record one row.
    bool alertsStored = false;
    // The lists of the alert register, as views of its records.
    QStringList AlertTags() const;
    QStringList AlertUids() const;
    QStringList AlertSenders() const;
    QStringList AlertTexts() const;
    QStringList AlertAccounts() const;
    QStringList AlertUids2() const { return AlertUids(); }
    QStringList AlertDates() const;

    // 5. Account styles: one record per CUENTAS row, reached or not.
    QStringList AccountNames, AccountBackColors, AccountInkColors;

    // 6. Accounts whose connection opened in this cycle.
    QStringList ReachedAccounts;

    // 7. Block list (BLOQUEADOS rows with CODIGO "E" and "D").
    QStringList BlockedSenders, BlockedDomains;

    // Empties every list.
    void clear();
    // Empties groups 1 to 6 and keeps the block list.
    void clearExceptBlockList();

    // Alert register lookups; -1 when nothing matches.
    // The first record whose tag equals `tag` as a whole.
    int indexOfTag(QStringView tag) const;
    // The record of an alert text: its tag is read as alertTextTag() does.
    int indexOfAlertText(QStringView alertText) const;
    // The first record of that account (the alert's caption) and that alert text.
    int indexOfAlert(QStringView account, QStringView alertText) const;

    // Account styles: the first record whose name equals `accountName` when
    // both are compared in ASCII capitals; -1 when none does.
    int indexOfAccountStyle(const QString &accountName) const;
};

// The tag an alert text carries: the characters from position 6 (counted from
// 1) up to the end of its first line. Three-digit tags stand at positions 6
// to 8; longer tags ("1000" and up) are read whole, so an alert never finds
// another alert's record.
QString alertTextTag(QStringView alertText);

} // namespace zumbex::polling
