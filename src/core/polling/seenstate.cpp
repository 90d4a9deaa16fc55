/*
 * Keeps CORREO (the seen state) and CORREOTOTAL (the history) in step with what a poll cycle
 * found. It works on the parallel string lists of a NewMailRegister. The seen state is read into
 * the Seen* lists, matched against the Found* lists and written back within one transaction. The
 * history is trimmed to its newest historyLimit rows and receives the History* candidates that
 * dropStoredHistoryCandidates left unblanked. Throughout, a blank entry marks a record as dropped:
 * later steps skip it rather than erase it, so every list keeps its indexes aligned.
 */
#include "core/polling/seenstate.h"

#include "core/polling/newmailregister.h"
#include "core/store/rowwriter.h"
#include "core/store/schema.h"
#include "core/store/sqlite.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <utility>
#include <vector>

namespace zumbex::polling {

namespace {

using Key = std::pair<QString, QString>; // (UID, account)

// The found records of one (UID, account), in order; those before `next`
// have been taken by a mirror record.
struct FoundQueue
{
    // Indexes into the Found* lists, in register order, of one key.
    QList<qsizetype> indexes;
    // Shared by every mirror record with the same key, so duplicate records split the found copies
    // between them.
    qsizetype next = 0;
};

} // namespace

// Clearing first makes a second load replace the mirror, not extend it; after a load every flag is
// yesText or noText.
void loadSeenMirror(store::Connection &connection, NewMailRegister &newMail)
{
    newMail.SeenUids.clear();
    newMail.SeenAccounts.clear();
    newMail.SeenFlags.clear();
    store::Statement query = connection.prepare(
        QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid"));
    while (query.next()) {
        newMail.SeenUids.append(query.text(0));
        newMail.SeenAccounts.append(query.text(1));
        newMail.SeenFlags.append(query.value(2).toBool() ? yesText : noText);
    }
}

bool rebuildSeenMirror(NewMailRegister &newMail)
{
    bool changed = false;
    QStringList &seenUids = newMail.SeenUids;
    QStringList &seenAccounts = newMail.SeenAccounts;
    QStringList &seenFlags = newMail.SeenFlags;
    QStringList &foundUids = newMail.FoundUids;
    QStringList &foundFlags = newMail.FoundSeenFlags;
    const QStringList &foundAccounts = newMail.FoundAccounts;

    // Found records by (UID, account); a blank UID matches nothing.
    QHash<Key, FoundQueue> found;
    found.reserve(foundUids.size());
    for (qsizetype i = 0; i < foundUids.size(); ++i) {
        // A found record with a blank UID is never indexed, so no mirror record can take it, and
        // the append loop skips it too.
        if (!foundUids.at(i).isEmpty())
            found[Key {foundUids.at(i), foundAccounts.at(i)}].indexes.append(i);
    }

    // Each record not yet seen takes its found records, in order, until it
    // turns seen; it is kept when it took at least one.
    const qsizetype mirrorSize = seenUids.size();
    // The size is taken before anything is appended, so the records appended at the end are not
    // scanned as mirror records.
    std::vector<bool> kept(size_t(mirrorSize), false);
    for (qsizetype p = 0; p < mirrorSize; ++p) {
        // Seen records take nothing and are blanked below; they return only through an appended
        // found record.
        if (seenFlags.at(p) == yesText || seenUids.at(p).isEmpty())
            continue;
        const auto queue = found.find(Key {seenUids.at(p), seenAccounts.at(p)});
        if (queue == found.end())
            continue;
        // Example: a record (U1, A, NO) with found records 3 (NO) and 7 (SI) takes 3, stays
        // unseen, then takes 7 and turns SI. A second (U1, A, NO) record then finds the queue
        // empty and is blanked, so duplicates shrink to as many copies as were found.
        while (queue->next < queue->indexes.size() && seenFlags.at(p) != yesText) {
            const qsizetype i = queue->indexes.at(queue->next++);
            if (foundFlags.at(i) == yesText) {
                seenFlags[p] = yesText;
                changed = true;
            }
            // Blanking the taken found record keeps it out of the append loop; the Found lists are
            // changed in place.
            foundFlags[i].clear();
            foundUids[i].clear();
            kept[size_t(p)] = true;
        }
    }

    for (qsizetype p = 0; p < mirrorSize; ++p) {
        if (!kept[size_t(p)]) {
            seenUids[p].clear();
            seenAccounts[p].clear();
            seenFlags[p].clear();
        }
    }

    for (qsizetype i = 0; i < foundUids.size(); ++i) {
        // Skips found records taken above (flag cleared) and any that never had a flag; every flag
        // other than yesText is stored as noText.
        if (foundUids.at(i).isEmpty() || foundFlags.at(i).isEmpty())
            continue;
        seenAccounts.append(foundAccounts.at(i));
        seenUids.append(foundUids.at(i));
        seenFlags.append(foundFlags.at(i) == yesText ? yesText : noText);
        changed = true;
    }
    return changed;
}

void rewriteSeenTable(store::Connection &connection, NewMailRegister &newMail)
{
    // The mirror is loaded inside the transaction, so it comes from the very rows about to be
    // deleted.
    store::Transaction transaction(connection);
    loadSeenMirror(connection, newMail);
    // With nothing changed, the transaction ends without a write.
    if (!rebuildSeenMirror(newMail)) {
        transaction.commit();
        return;
    }

    store::RowWriter writer(connection);
    const QSet<QString> reached(newMail.ReachedAccounts.cbegin(), newMail.ReachedAccounts.cend());
    for (const QString &account : reached)
        writer.remove(u"CORREO", QStringLiteral("CUENTAID = ?"), {account});
    // Only records of reached accounts are written: rows of the others were
    // not deleted above and must not get a second copy.
    for (qsizetype p = 0; p < newMail.SeenFlags.size(); ++p) {
        if (newMail.SeenFlags.at(p).isEmpty() || !reached.contains(newMail.SeenAccounts.at(p)))
            continue;
        writer.insert(u"CORREO",
                      {{QStringLiteral("UID"), newMail.SeenUids.at(p)},
                       {QStringLiteral("CUENTAID"), newMail.SeenAccounts.at(p)},
                       {QStringLiteral("VISTO"), newMail.SeenFlags.at(p) == yesText}});
    }
    transaction.commit();
}

void dropStoredHistoryCandidates(NewMailRegister &newMail, const QSet<QString> &storedUids,
                                 bool tableHasRows)
{
    if (!tableHasRows)
        return;
    for (qsizetype i = 0; i < newMail.HistoryUids.size(); ++i) {
        const QString &uid = newMail.HistoryUids.at(i);
        // A blank HistorySenders entry is what updateHistory reads as "do not append"; the other
        // lists keep their values, so indexes stay aligned.
        if (uid.isEmpty() || storedUids.contains(uid))
            newMail.HistorySenders[i].clear();
    }
}

namespace {

// A CORREOTOTAL row's values but its ID, as stored.
QStringList historyRow(const QString &uid, const QString &account, const QString &sender,
                       const QString &subject, const QString &date, const QString &folder)
{
    // Widths are looked up once. A column the schema lacks gets width 0 and its value is kept
    // whole. The order must match the SELECT in updateHistory, because candidates are compared
    // whole against rows read back.
    static const std::vector<int> widths = [] {
        std::vector<int> list;
        const store::TableDef *table = store::findTable(u"CORREOTOTAL");
        for (const char *name : {"UID", "CUENTAID", "REMITENTE", "ASUNTO", "FECHA", "CARPETA"}) {
            const store::ColumnDef *column
                = table ? store::findColumn(*table, QString::fromLatin1(name)) : nullptr;
            list.push_back(column ? column->width : 0);
        }
        return list;
    }();
    QStringList row {uid, account, sender, subject, date, folder};
    // Cut to the stored widths, so a candidate equals the row it would become once stored and read
    // back.
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (widths[size_t(i)] > 0)
            row[i] = store::leftCharacters(row.at(i), widths[size_t(i)]);
    }
    return row;
}

} // namespace

void updateHistory(store::Connection &connection, NewMailRegister &newMail)
{
    store::Transaction transaction(connection);
    // Newest first: the trim keeps the first historyLimit of them.
    std::vector<QStringList> rows;
    {
        store::Statement query = connection.prepare(QStringLiteral(
            "SELECT UID, CUENTAID, REMITENTE, ASUNTO, FECHA, CARPETA FROM CORREOTOTAL ORDER BY ID "
            "DESC"));
        while (query.next())
            rows.push_back({query.text(0), query.text(1), query.text(2), query.text(3),
                            query.text(4), query.text(5)});
    }
    // Rows past historyLimit are the ones the trim deletes, so their UIDs do not count as stored;
    // a message held only there becomes a candidate again.
    const size_t kept = std::min(rows.size(), size_t(historyLimit));
    QSet<QString> storedUids;
    for (size_t i = 0; i < kept; ++i)
        storedUids.insert(rows[i].constFirst());
    dropStoredHistoryCandidates(newMail, storedUids, kept > 0);

    auto candidate = [&newMail](qsizetype i) {
        return historyRow(newMail.HistoryUids.at(i), newMail.HistoryAccounts.at(i),
                          newMail.HistorySenders.at(i), newMail.HistorySubjects.at(i),
                          newMail.HistoryDates.at(i), newMail.HistoryFolders.value(i));
    };
    if (rows.size() > kept) {
        // When the candidates appended would be the very rows the trim
        // removes (messages waiting on a server, cycle after cycle), the
        // table keeps them as they are instead of taking them out and back.
        QHash<QStringList, int> trimmed;
        // A multiset: identical trimmed rows count once each, so two identical candidates need two
        // identical trimmed rows.
        for (size_t i = kept; i < rows.size(); ++i)
            ++trimmed[rows[i]];
        qsizetype appended = 0;
        bool same = true;
        for (qsizetype i = 0; same && i < newMail.HistorySenders.size(); ++i) {
            if (newMail.HistorySenders.at(i).isEmpty())
                continue;
            ++appended;
            const auto it = trimmed.find(candidate(i));
            // Post-decrement: a match uses up one occurrence and fails once the count was already
            // 0.
            same = it != trimmed.end() && (*it)-- > 0;
        }
        // Example with historyLimit 500 and 502 rows: the two oldest are X and Y. If the only
        // remaining candidates are X and Y, appended is 2, which equals the 2 rows trimmed, so the
        // table stays untouched.
        if (same && size_t(appended) == rows.size() - kept) {
            transaction.commit();
            return;
        }
    }

    store::RowWriter writer(connection);
    // The subquery picks the row at offset historyLimit in newest-first order; with 500 that is
    // the 501st row, and it is deleted along with every row of lower ID.
    if (rows.size() > kept)
        writer.remove(u"CORREOTOTAL",
                      QStringLiteral("ID <= (SELECT ID FROM CORREOTOTAL ORDER BY ID DESC LIMIT 1 "
                                     "OFFSET ?)"),
                      {historyLimit});
    for (qsizetype i = 0; i < newMail.HistorySenders.size(); ++i) {
        if (newMail.HistorySenders.at(i).isEmpty())
            continue;
        store::ColumnValues row {{QStringLiteral("UID"), newMail.HistoryUids.at(i)},
                                 {QStringLiteral("CUENTAID"), newMail.HistoryAccounts.at(i)},
                                 {QStringLiteral("REMITENTE"), newMail.HistorySenders.at(i)},
                                 {QStringLiteral("ASUNTO"), newMail.HistorySubjects.at(i)},
                                 {QStringLiteral("FECHA"), newMail.HistoryDates.at(i)}};
        // INBOX's rows leave it null, as rows stored before there were
        // folders.
        if (const QString folder = newMail.HistoryFolders.value(i); !folder.isEmpty())
            row.emplace_back(QStringLiteral("CARPETA"), folder);
        writer.insert(u"CORREOTOTAL", row);
    }
    transaction.commit();
}

} // namespace zumbex::polling
