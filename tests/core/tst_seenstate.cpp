// The end of a poll cycle: the rewrite of the seen-state table CORREO and the
// history update of CORREOTOTAL.

#include "core/polling/newmailregister.h"
#include "core/polling/seenstate.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/testenv.h"

#include <QRandomGenerator>
#include <QTest>

using namespace zumbex;
using namespace zumbex::polling;

namespace {

// The rewrite and the update written as plain nested scans over the register
// and the table rows, step by step, with the same choices the program makes:
// a mirror record that took a found message is kept, matching is by UID and
// account, a blank entry matches nothing, only the rows of reached accounts
// are replaced, and the history keeps its newest rows.
void nestedScanRewrite(store::Connection &db, NewMailRegister &r)
{
    // One transaction covers the reads, deletes and inserts, so the table is either rewritten as a
    // whole or left as it was.
    store::Transaction transaction(db);
    // The mirror lists are refilled from the table, so anything the register held in them before
    // is dropped. The found lists are kept as the cycle left them.
    r.SeenUids.clear();
    r.SeenAccounts.clear();
    r.SeenFlags.clear();
    {
        store::Statement all = db.prepare(QStringLiteral("SELECT * FROM CORREO ORDER BY rowid"));
        while (all.next()) {
            r.SeenUids << all.text(0);
            r.SeenAccounts << all.text(1);
            // VISTO is turned into the same "SI"/"NO" words the found flags use, so the two can be
            // compared and copied directly.
            r.SeenFlags << (all.value(2).toBool() ? QStringLiteral("SI") : QStringLiteral("NO"));
        }
    }

    bool changed = false;
    // tookPart[p] marks the mirror records that consumed a found message. Records never marked are
    // blanked after the scan.
    QList<bool> tookPart(r.SeenUids.size(), false);
    for (qsizetype p = 0; p < r.SeenUids.size(); ++p) {
        for (qsizetype i = 0; i < r.FoundUids.size(); ++i) {
            if (r.FoundUids[i].isEmpty() || r.FoundUids[i] != r.SeenUids[p]
                || r.FoundAccounts[i] != r.SeenAccounts[p])
                continue;
            // Only an unseen record takes part. A record that is already "SI" is skipped without
            // consuming anything, so it is blanked below and the found message is appended afresh
            // with its own flag. For example, table row a=1 with found a SI ends as a row a=1
            // written again at the end.
            if (r.SeenFlags[p] != u"SI") {
                tookPart[p] = true;
                if (r.FoundSeenFlags[i] == u"SI") {
                    r.SeenFlags[p] = QStringLiteral("SI");
                    changed = true;
                }
                // Clearing the found UID consumes the message, so a second row with the same UID
                // and account finds no match and is dropped. For example, two rows k|UNO|0 and one
                // found k leave a single row.
                r.FoundSeenFlags[i].clear();
                r.FoundUids[i].clear();
            }
        }
    }
    // Entries are blanked rather than erased, which keeps every index aligned with tookPart. A
    // blank flag is what later keeps a record out of the insert.
    for (qsizetype p = 0; p < r.SeenUids.size(); ++p) {
        if (!tookPart[p]) {
            r.SeenUids[p].clear();
            r.SeenAccounts[p].clear();
            r.SeenFlags[p].clear();
        }
    }
    // Found messages not consumed above become new records, appended after the kept ones. This is
    // why rewritten rows come out with the kept ones first and the new ones last.
    for (qsizetype i = 0; i < r.FoundUids.size(); ++i) {
        if (!r.FoundUids[i].isEmpty() && !r.FoundSeenFlags[i].isEmpty()) {
            r.SeenAccounts << r.FoundAccounts[i];
            r.SeenUids << r.FoundUids[i];
            r.SeenFlags << (r.FoundSeenFlags[i] == u"SI" ? QStringLiteral("SI")
                                                         : QStringLiteral("NO"));
            changed = true;
        }
    }
    // If no flag turned seen and nothing was appended, the table is not touched, even if rows
    // remain for messages that have left the server.
    if (changed) {
        // Rowids are collected while reading and deleted only after the reading statement's scope
        // has closed.
        QList<qint64> doomed;
        {
            store::Statement all
                = db.prepare(QStringLiteral("SELECT rowid, CUENTAID FROM CORREO ORDER BY rowid"));
            while (all.next()) {
                // Only rows of reached accounts are deleted; rows of unreached accounts stay as
                // they are.
                for (const QString &account : r.ReachedAccounts) {
                    if (all.text(1) == account) {
                        doomed << all.integer(0);
                        break;
                    }
                }
            }
        }
        for (qint64 rowid : doomed)
            store::RowWriter(db).remove(u"CORREO", QStringLiteral("rowid = ?"), {rowid});
        // Records of unreached accounts are skipped here, so their rows, which were left in the
        // table, are not written a second time.
        for (qsizetype p = 0; p < r.SeenFlags.size(); ++p) {
            bool reached = false;
            for (const QString &account : r.ReachedAccounts)
                reached = reached || account == r.SeenAccounts[p];
            if (r.SeenFlags[p].isEmpty() || !reached)
                continue;
            store::RowWriter(db).insert(u"CORREO",
                                        {{"UID", r.SeenUids[p]},
                                         {"CUENTAID", r.SeenAccounts[p]},
                                         {"VISTO", r.SeenFlags[p] == u"SI"}});
        }
    }
    transaction.commit();
}

void nestedScanHistory(store::Connection &db, NewMailRegister &r)
{
    store::Transaction transaction(db);
    QList<qint64> ids;
    QStringList uids;
    {
        // The rows are read in ascending ID order, so the front of the list holds the oldest rows.
        store::Statement all
            = db.prepare(QStringLiteral("SELECT ID, UID FROM CORREOTOTAL ORDER BY ID"));
        while (all.next()) {
            ids << all.integer(0);
            uids << all.text(1);
        }
    }
    // The trim drops the lowest IDs until historyLimit rows remain, before anything is added, so a
    // cycle can leave historyLimit plus its new entries. For example, 600 rows become IDs 101 to
    // 600, and two inserts then give 502 rows.
    while (ids.size() > historyLimit) {
        store::RowWriter(db).remove(u"CORREOTOTAL", QStringLiteral("ID = ?"), {ids.takeFirst()});
        uids.removeFirst();
    }
    // Only rows that survived the trim are matched, so a UID trimmed away can be added again. A
    // blank history UID is cleared whenever at least one row remains, so an entry without a UID is
    // stored only into an empty table.
    for (const QString &stored : uids) {
        for (qsizetype i = 0; i < r.HistoryUids.size(); ++i) {
            if (r.HistoryUids[i] == stored || r.HistoryUids[i].isEmpty())
                r.HistorySenders[i].clear();
        }
    }
    // A cleared sender marks an entry as already stored; the remaining entries are inserted in
    // register order.
    for (qsizetype i = 0; i < r.HistorySenders.size(); ++i) {
        if (r.HistorySenders[i].isEmpty())
            continue;
        store::RowWriter(db).insert(u"CORREOTOTAL",
                                    {{"UID", r.HistoryUids[i]},
                                     {"CUENTAID", r.HistoryAccounts[i]},
                                     {"REMITENTE", r.HistorySenders[i]},
                                     {"ASUNTO", r.HistorySubjects[i]},
                                     {"FECHA", r.HistoryDates[i]}});
    }
    transaction.commit();
}

// The rowid is selected along with every column, so two tables compare equal only if their rows
// also sit at the same rowids. NULL is printed as "<null>" to tell it apart from empty text.
QString dump(store::Connection &db, const QString &table)
{
    QStringList lines;
    store::Statement all
        = db.prepare(QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(table));
    while (all.next()) {
        QStringList values;
        for (int c = 0; c < all.columnCount(); ++c)
            values << (all.isNull(c) ? QStringLiteral("<null>") : all.text(c));
        lines << values.join(u'|');
    }
    return lines.join(u'\n');
}

// Joins the mirror lists, the found UIDs and flags, and the history senders, one list per line.
// These are the lists that both procedures clear, blank or append to.
QString registerDump(const NewMailRegister &r)
{
    return QStringList {r.SeenUids.join(u','),       r.SeenAccounts.join(u','),
                        r.SeenFlags.join(u','),      r.FoundUids.join(u','),
                        r.FoundSeenFlags.join(u','), r.HistorySenders.join(u',')}
        .join(u'\n');
}

// One generated case: table contents and the register of a cycle's end.
struct GeneratedCase
{
    // The UID is held as a QVariant so that a NULL UID can be stored; the other two values are the
    // account and the VISTO flag.
    QList<std::tuple<QVariant, QString, bool>> correo;
    // One UID for each CORREOTOTAL row that exists before the cycle.
    QList<QString> historyUids;
    NewMailRegister newMail;
};

GeneratedCase generate(QRandomGenerator &random)
{
    const QStringList accounts {"UNO", "DOS", "TRES", "CUATRO"};
    auto pick = [&](const QStringList &list) {
        return list.at(random.bounded(list.size()));
    };
    // Few UIDs, so duplicates and collisions across accounts are common.
    const int uidCount = 1 + random.bounded(12);
    // Returns an empty string in one draw out of uidCount + 1, and otherwise "m<n>@x" with n from
    // 1 to uidCount. With uidCount 1, half the UIDs are blank.
    auto uid = [&] {
        const int n = random.bounded(uidCount + 1);
        return n == 0 ? QString() : QStringLiteral("m%1@x").arg(n);
    };

    GeneratedCase c;
    const int correoRows = random.bounded(15);
    for (int i = 0; i < correoRows; ++i) {
        const QString id = uid();
        // About one row in ten stores NULL instead of the UID.
        const QVariant stored = random.bounded(10) == 0 ? QVariant() : QVariant(id);
        c.correo.append({stored, pick(accounts), random.bounded(2) == 1});
    }

    NewMailRegister &r = c.newMail;
    for (const QString &account : accounts) {
        // Each account is reached with a chance of two in three.
        if (random.bounded(3) != 0)
            r.ReachedAccounts << account;
    }
    // Found messages are drawn only from reached accounts, so none are made when no account was
    // reached.
    const int found = r.ReachedAccounts.isEmpty() ? 0 : random.bounded(15);
    for (int i = 0; i < found; ++i) {
        const QString account = pick(r.ReachedAccounts);
        const QString id = uid();
        r.FoundUids << id;
        r.FoundAccounts << account;
        // One found message in three carries "SI".
        r.FoundSeenFlags << (random.bounded(3) == 0 ? QStringLiteral("SI") : QStringLiteral("NO"));
        // The history lists follow the found lists entry by entry, with a fixed sender and with
        // subjects and dates numbered by position.
        r.HistoryUids << id;
        r.HistoryAccounts << account;
        r.HistorySenders << QStringLiteral("Ana<ana@x.es>");
        r.HistorySubjects << QStringLiteral("s%1").arg(i);
        r.HistoryDates << QStringLiteral("1/1/24 0:00:%1").arg(i);
    }

    // Around the limit, so that the trim is exercised as well.
    const int historyRows
        = random.bounded(4) == 0 ? historyLimit - 5 + random.bounded(15) : random.bounded(20);
    // One case in four gets from historyLimit - 5 to historyLimit + 9 rows; the rest get 0 to 19.
    for (int i = 0; i < historyRows; ++i)
        c.historyUids << uid();
    return c;
}

void load(store::Connection &db, const GeneratedCase &c)
{
    // Clearing sqlite_sequence restarts the autoincrement counters. Both databases then hand out
    // the same IDs for the same case, so their dumps, which include rowids, can match.
    db.execute(QStringLiteral("DELETE FROM CORREO"));
    db.execute(QStringLiteral("DELETE FROM CORREOTOTAL"));
    db.execute(QStringLiteral("DELETE FROM sqlite_sequence"));
    store::Transaction transaction(db);
    store::RowWriter writer(db);
    // Every preloaded history row uses account "UNO" and a fixed sender; only the UIDs vary.
    for (const auto &[uid, account, seen] : c.correo)
        writer.insert(u"CORREO", {{"UID", uid}, {"CUENTAID", account}, {"VISTO", seen}});
    for (const QString &uid : c.historyUids)
        writer.insert(u"CORREOTOTAL", {{"UID", uid}, {"CUENTAID", "UNO"}, {"REMITENTE", "x<y>"}});
    transaction.commit();
}

} // namespace

class TstSeenState : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hashLookupsGiveTheNestedScansResult();
    void rewriteScenarios_data();
    void rewriteScenarios();
    void nothingChangedLeavesTheTableAlone();
    void historyKeepsTheNewestRows();
    void historyAddsAMessageOnce();
    void failedRewriteLeavesTheTableWhole();
    void failedHistoryUpdateLeavesTheTableWhole();

private:
    // Valid only between init() and cleanup(), while m_data exists.
    store::Connection &db() { return m_data->connection(); }
    QStringList correoRows();

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_data;
};

void TstSeenState::init()
{
    // Each test function gets a fresh environment and a fresh a.DAT store.
    m_env = std::make_unique<test::TestEnvironment>();
    m_data = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/a.DAT"),
                                                "573640917756");
    // The test goes on only when start() returns a false value.
    QVERIFY(!m_data->start());
}

void TstSeenState::cleanup()
{
    // The store is released before the environment whose data directory holds its file.
    m_data.reset();
    m_env.reset();
}

// Builds one "UID|CUENTAID|VISTO" string per row in rowid order, the form the scenario
// expectations are written in, with VISTO read as "0" or "1".
QStringList TstSeenState::correoRows()
{
    QStringList result;
    store::Statement all
        = db().prepare(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid"));
    while (all.next())
        result << all.text(0) + u'|' + all.text(1) + u'|' + all.text(2);
    return result;
}

// Runs the program's rewriteSeenTable and updateHistory against the nested-scan versions on 400
// generated cases, with each side working in its own database file.
void TstSeenState::hashLookupsGiveTheNestedScansResult()
{
    store::DataStore other(m_env->dataHome() + QStringLiteral("/b.DAT"), "573640917756");
    QVERIFY(!other.start());
    store::Connection &mine = db();
    store::Connection &reference = other.connection();

    // A fixed seed makes every case reproducible, and each failure message names the case number.
    QRandomGenerator random(20240305);
    for (int n = 0; n < 400; ++n) {
        const GeneratedCase c = generate(random);
        load(mine, c);
        load(reference, c);
        // Each side gets its own copy of the register, because both procedures change it.
        NewMailRegister fast = c.newMail;
        NewMailRegister slow = c.newMail;

        rewriteSeenTable(mine, fast);
        updateHistory(mine, fast);
        nestedScanRewrite(reference, slow);
        nestedScanHistory(reference, slow);

        const QByteArray where = "case " + QByteArray::number(n);
        QVERIFY2(dump(mine, "CORREO") == dump(reference, "CORREO"), where);
        QVERIFY2(dump(mine, "CORREOTOTAL") == dump(reference, "CORREOTOTAL"), where);
        // The registers are compared too, so the entries each side consumes or blanks must agree,
        // not only the tables.
        QVERIFY2(registerDump(fast) == registerDump(slow), where);
    }
}

void TstSeenState::rewriteScenarios_data()
{
    QTest::addColumn<QStringList>("correo"); // "uid|account|visto"
    QTest::addColumn<QStringList>("found"); // "uid|account|carried flag"
    QTest::addColumn<QStringList>("reached");
    // The expected rows are in the form correoRows() returns, while the found flags are written as
    // "SI"/"NO" rather than "0"/"1".
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("first cycle: every found message gets a row")
        << QStringList {} << QStringList {"a|UNO|NO", "b|UNO|NO", "|UNO|NO"} << QStringList {"UNO"}
        << QStringList {"a|UNO|0", "b|UNO|0"};
    QTest::newRow("marked seen between cycles: written again seen")
        << QStringList {"a|UNO|1", "b|UNO|0"} << QStringList {"a|UNO|SI", "b|UNO|NO"}
        << QStringList {"UNO"} << QStringList {"b|UNO|0", "a|UNO|1"};
    QTest::newRow("gone from a reached server: row dropped")
        << QStringList {"a|UNO|1", "gone|UNO|1", "c|UNO|0"} << QStringList {"a|UNO|SI", "c|UNO|NO"}
        << QStringList {"UNO"} << QStringList {"c|UNO|0", "a|UNO|1"};
    // x is found in UNO, but its row belongs to the unreached DOS. So a new x|UNO row is added,
    // and the DOS rows stay first and unchanged.
    QTest::newRow("unreached account keeps its rows and gets no second copy")
        << QStringList {"x|DOS|0", "y|DOS|1", "a|UNO|1"} << QStringList {"x|UNO|NO", "a|UNO|SI"}
        << QStringList {"UNO"} << QStringList {"x|DOS|0", "y|DOS|1", "x|UNO|0", "a|UNO|1"};
    QTest::newRow("same Message-ID, two accounts, seen in one")
        << QStringList {"s|UNO|1", "s|DOS|0"} << QStringList {"s|UNO|SI", "s|DOS|NO"}
        << QStringList {"UNO", "DOS"} << QStringList {"s|DOS|0", "s|UNO|1"};
    QTest::newRow("known row kept, duplicate rows fold into one")
        << QStringList {"k|UNO|0", "k|UNO|0", "n|UNO|0"} << QStringList {"k|UNO|NO", "m|UNO|NO"}
        << QStringList {"UNO"} << QStringList {"k|UNO|0", "m|UNO|0"};
    QTest::newRow("row turned seen during the cycle stays seen")
        << QStringList {"k|UNO|0", "k|UNO|1"} << QStringList {"k|UNO|SI"} << QStringList {"UNO"}
        << QStringList {"k|UNO|1"};
}

void TstSeenState::rewriteScenarios()
{
    QFETCH(QStringList, correo);
    QFETCH(QStringList, found);
    QFETCH(QStringList, reached);
    QFETCH(QStringList, expected);
    // VISTO is stored as true only for "1"; the rows are inserted outside any transaction.
    for (const QString &row : correo) {
        const QStringList v = row.split(u'|');
        store::RowWriter(db()).insert(u"CORREO",
                                      {{"UID", v[0]}, {"CUENTAID", v[1]}, {"VISTO", v[2] == u"1"}});
    }
    NewMailRegister r;
    for (const QString &row : found) {
        const QStringList v = row.split(u'|');
        r.FoundUids << v[0];
        r.FoundAccounts << v[1];
        r.FoundSeenFlags << v[2];
    }
    // Only the found lists and ReachedAccounts are set; the mirror lists start empty.
    r.ReachedAccounts = reached;
    rewriteSeenTable(db(), r);
    QCOMPARE(correoRows(), expected);
}

void TstSeenState::nothingChangedLeavesTheTableAlone()
{
    // Every found message already has a row not seen and nothing turned
    // seen: the table is not touched, even though "gone" left the server.
    for (const char *uid : {"a", "gone", "b"})
        store::RowWriter(db()).insert(u"CORREO",
                                      {{"UID", uid}, {"CUENTAID", "UNO"}, {"VISTO", false}});
    const QString before = dump(db(), "CORREO");
    NewMailRegister r;
    r.FoundUids = {"a", "b"};
    r.FoundAccounts = {"UNO", "UNO"};
    r.FoundSeenFlags = {"NO", "NO"};
    r.ReachedAccounts = {"UNO"};
    rewriteSeenTable(db(), r);
    QCOMPARE(dump(db(), "CORREO"), before);
}

void TstSeenState::historyKeepsTheNewestRows()
{
    {
        store::Transaction transaction(db());
        for (int i = 1; i <= 600; ++i)
            store::RowWriter(db()).insert(u"CORREOTOTAL",
                                          {{"UID", QStringLiteral("old%1").arg(i)}});
        transaction.commit();
    }
    NewMailRegister r;
    r.HistoryUids = {"new1", "new2"};
    r.HistoryAccounts = {"UNO", "UNO"};
    r.HistorySenders = {"a<b>", "a<b>"};
    r.HistorySubjects = {"s", "t"};
    r.HistoryDates = {"d", "e"};
    updateHistory(db(), r);

    auto ids = [this] {
        store::Statement q
            = db().prepare(QStringLiteral("SELECT min(ID), max(ID), count(*) FROM CORREOTOTAL"));
        q.next();
        return QList<qint64> {q.integer(0), q.integer(1), q.integer(2)};
    };
    // Traced: 600 rows with IDs 1 to 600 are trimmed to 101 to 600 (500 rows), then new1 and new2
    // take IDs 601 and 602, giving min 101, max 602 and 502 rows.
    QCOMPARE(ids(), (QList<qint64> {101, 602, 502}));

    // The next cycle's trim keeps what the last one added.
    NewMailRegister next;
    updateHistory(db(), next);
    // An empty register only trims: IDs 101 and 102 go, leaving 103 to 602.
    QCOMPARE(ids(), (QList<qint64> {103, 602, 500}));
}

void TstSeenState::historyAddsAMessageOnce()
{
    NewMailRegister r;
    r.HistoryUids = {"a", "", "b"};
    r.HistoryAccounts = {"UNO", "UNO", "DOS"};
    r.HistorySenders = {"x<y>", "x<y>", "x<y>"};
    r.HistorySubjects = {"1", "2", "3"};
    r.HistoryDates = {"", "", ""};
    // again is copied before the first update, so its entries still carry senders and the second
    // call has to skip the stored ones itself.
    NewMailRegister again = r;
    updateHistory(db(), r);
    again.HistoryUids << "c";
    again.HistoryAccounts << "UNO";
    again.HistorySenders << "x<y>";
    again.HistorySubjects << "4";
    again.HistoryDates << "";
    // The second call finds a and b in the table and skips them, and the blank UID is skipped
    // because the table is no longer empty, so only c is added.
    updateHistory(db(), again);

    QStringList stored;
    store::Statement q
        = db().prepare(QStringLiteral("SELECT UID, CUENTAID, ASUNTO FROM CORREOTOTAL ORDER BY ID"));
    while (q.next())
        stored << q.text(0) + u'|' + q.text(1) + u'|' + q.text(2);
    // No Message-ID: stored only while the table was empty.
    QCOMPARE(stored, (QStringList {"a|UNO|1", "|UNO|2", "b|DOS|3", "c|UNO|4"}));
}

void TstSeenState::failedRewriteLeavesTheTableWhole()
{
    for (const char *uid : {"a", "b"})
        store::RowWriter(db()).insert(u"CORREO",
                                      {{"UID", uid}, {"CUENTAID", "UNO"}, {"VISTO", true}});
    const QString before = dump(db(), "CORREO");
    // The temporary trigger aborts only the insert of UID "boom". With both table rows already
    // seen, that insert comes after rows a and b were deleted and a and c were inserted.
    db().execute(
        QStringLiteral("CREATE TEMP TRIGGER fail_rewrite BEFORE INSERT ON CORREO "
                       "WHEN NEW.UID = 'boom' BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    NewMailRegister r;
    r.FoundUids = {"a", "c", "boom"};
    r.FoundAccounts = {"UNO", "UNO", "UNO"};
    r.FoundSeenFlags = {"SI", "NO", "NO"};
    r.ReachedAccounts = {"UNO"};
    QVERIFY_THROWS_EXCEPTION(store::StoreError, rewriteSeenTable(db(), r));
    // After the throw, no transaction may be left open, and the deletions and inserts must have
    // been rolled back.
    QVERIFY(!db().inTransaction());
    QCOMPARE(dump(db(), "CORREO"), before);
}

void TstSeenState::failedHistoryUpdateLeavesTheTableWhole()
{
    {
        store::Transaction transaction(db());
        for (int i = 1; i <= 520; ++i)
            store::RowWriter(db()).insert(u"CORREOTOTAL",
                                          {{"UID", QStringLiteral("old%1").arg(i)}});
        transaction.commit();
    }
    const QString before = dump(db(), "CORREOTOTAL");
    // With 520 rows, the trim deletes the oldest ones and "fine" is inserted before "boom" aborts,
    // so every change since the transaction began has to be rolled back.
    db().execute(
        QStringLiteral("CREATE TEMP TRIGGER fail_history BEFORE INSERT ON CORREOTOTAL "
                       "WHEN NEW.UID = 'boom' BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    NewMailRegister r;
    r.HistoryUids = {"fine", "boom"};
    r.HistoryAccounts = {"UNO", "UNO"};
    r.HistorySenders = {"a<b>", "a<b>"};
    r.HistorySubjects = {"", ""};
    r.HistoryDates = {"", ""};
    QVERIFY_THROWS_EXCEPTION(store::StoreError, updateHistory(db(), r));
    QVERIFY(!db().inTransaction());
    QCOMPARE(dump(db(), "CORREOTOTAL"), before); // the trim was undone too
}

QTEST_GUILESS_MAIN(TstSeenState)
#include "tst_seenstate.moc"
