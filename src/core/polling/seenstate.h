#pragma once

#include <QSet>
#include <QString>

namespace zumbex::store {
class Connection;
}

namespace zumbex::polling {

struct NewMailRegister;

// How many rows the history keeps: the newest ones (highest ID).
inline constexpr int historyLimit = 500;

// Fills the seen-state mirror (SeenUids, SeenAccounts, SeenFlags) from
// CORREO, one record per row in table order, "SI" for VISTO true.
void loadSeenMirror(store::Connection &connection, NewMailRegister &newMail);

// The end-of-cycle rewrite of CORREO for the accounts reached in the cycle,
// in one transaction: the mirror is reloaded, brought up to date from the
// found messages (rebuildSeenMirror) and, when anything changed, the rows of
// the reached accounts are replaced by the mirror's records of those
// accounts. Rows of other accounts are never touched. Throws StoreError and
// then leaves the table as it was.
void rewriteSeenTable(store::Connection &connection, NewMailRegister &newMail);

// The register part of the rewrite, on a freshly loaded mirror. Returns
// whether the table must be rewritten.
//
// A mirror record that is not seen takes the found messages with its UID and
// account: it turns seen when one of them carries the seen flag, and those
// found records are blanked, so that the record alone stands for the message
// and is kept. Records that match nothing and seen records are blanked; a
// seen message still on the server comes back through its found record,
// whose carried flag is "SI". Found records left over are appended as new
// records.
bool rebuildSeenMirror(NewMailRegister &newMail);

// The end-of-cycle history update, in one transaction: trims CORREOTOTAL to
// its newest historyLimit rows, then appends every history candidate whose
// Message-ID the table does not hold yet. Candidates without a Message-ID are
// appended only to an empty table. When the rows appended would be the very
// rows trimmed (the same messages, still waiting), the table is left as it is. Throws StoreError
// and then leaves the table as it was.
void updateHistory(store::Connection &connection, NewMailRegister &newMail);

// The register part of the update: blanks HistorySenders of every candidate
// already stored (by UID) or without a UID when the table has rows.
void dropStoredHistoryCandidates(NewMailRegister &newMail, const QSet<QString> &storedUids,
                                 bool tableHasRows);

} // namespace zumbex::polling
