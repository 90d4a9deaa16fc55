/*
 * Exercises the alert code: the capital-letter markup parser, the caption and kind rules, the
 * database actions run when alerts are closed or marked, and the feed that orders pending alerts.
 * It also covers window and reminder placement arithmetic and the viewer's temporary files.
 * Database tests build a Fixture, whose store opens on the first connection() call, seed CORREO,
 * MENSAJES and other tables, call the function under test and read tables back as slash-joined
 * strings. Pure functions are checked through data-driven rows.
 */
#include "core/alerts/alertactions.h"
#include "core/alerts/alertfeed.h"
#include "core/alerts/alertlayout.h"
#include "core/alerts/alertmarkup.h"
#include "core/alerts/viewerfile.h"
#include "core/l10n/texts.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace zumbex;
using namespace zumbex::alerts;

// Lets addColumn and QFETCH carry a vector of parsed lines as test data.
Q_DECLARE_METATYPE(std::vector<zumbex::alerts::TextLine>)

namespace {

// A data store with a few messages of two accounts waiting.
struct Fixture
{
    // Declared before data, so it already exists when data is built from its data home.
    test::TestEnvironment environment;
    // Constructing the store does not open it; connection() calls start() on first use.
    store::DataStore data {environment.dataHome() + QStringLiteral("/Zumbex.DAT"),
                           QByteArrayLiteral("573640917756")};
    store::Connection &connection()
    {
        // Starting lazily lets a test write an older file at data.path() before the store first
        // opens it.
        if (!started) {
            started = true;
            // start() yields an error text only on failure, and a failed start ends the whole run
            // at once through qFatal.
            if (const auto error = data.start())
                qFatal("%s", qPrintable(*error));
        }
        return data.connection();
    }
    // One CORREO row for a message UID in an account, with VISTO as given.
    void addCorreo(const QString &uid, const QString &account, bool seen)
    {
        store::RowWriter(connection())
            .insert(u"CORREO",
                    {{QStringLiteral("UID"), uid},
                     {QStringLiteral("CUENTAID"), account},
                     {QStringLiteral("VISTO"), seen}});
    }
    // One pending alert row, with the account doubling as MENSAJE_AVISO_CUENTA and fixed numbers
    // in both colour columns that later checks read back.
    void addMensaje(const QString &uid, const QString &account, const QString &text = {})
    {
        store::RowWriter(connection())
            .insert(u"MENSAJES",
                    {{QStringLiteral("MENSAJEID"), uid},
                     {QStringLiteral("CUENTA"), account},
                     {QStringLiteral("DESDE_EMAIL"), QStringLiteral("ana@example.org")},
                     {QStringLiteral("MENSAJE_AVISO_CUENTA"), account},
                     {QStringLiteral("MENSAJE_AVISO"), text},
                     {QStringLiteral("MENSAJE_AVISO_COLOR_TINTA"), QStringLiteral("255")},
                     {QStringLiteral("MENSAJE_AVISO_COLOR_FONDO"), QStringLiteral("16777215")}});
    }
    // "uid/account/seen" for every CORREO row, and "uid/account" for MENSAJES.
    QStringList rows(const QString &sql)
    {
        QStringList result;
        store::Statement query = connection().prepare(sql);
        while (query.next()) {
            QStringList fields;
            // Every column is read as text, so VISTO shows as 0 or 1, as the expected strings
            // show.
            for (int i = 0; i < query.columnCount(); ++i)
                fields << query.text(i);
            result << fields.join(QLatin1Char('/'));
        }
        return result;
    }
    QStringList correo()
    {
        // Ordered by rowid, which here follows the order the rows were added.
        return rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid"));
    }
    QStringList mensajes()
    {
        return rows(QStringLiteral("SELECT MENSAJEID, CUENTA FROM MENSAJES ORDER BY rowid"));
    }

    bool started = false;
};

// An AlertRecord with only its UID and account set; every other field keeps its default.
AlertRecord record(const QString &uid, const QString &account)
{
    AlertRecord r;
    r.uid = uid;
    r.account = account;
    return r;
}

// Builds a TextLine from a brace list of runs, each a text followed by optional bold and underline
// flags.
TextLine runs(std::initializer_list<TextRun> list)
{
    return TextLine(list);
}

} // namespace

class TestAlerts : public QObject
{
    Q_OBJECT

private slots:
    void markupSubset_data();
    void markupSubset();
    void kind_data();
    void kind();
    void captionNamesTheFolder_data();
    void captionNamesTheFolder();
    void closeMarksOnlyTheAlertsOwnAccount();
    void closeInsertsMissingRowAndCountsTheRest();
    void closeReminderSetsTodayWithQuotedName();
    void recordsCompletedFromRegisterEvenWhenCutOrLongTagged();
    void feedShowsNewMessagesFirst_data();
    void feedShowsNewMessagesFirst();
    void feedAnswersFromRecordsAndKeepsInStep();
    void olderFileGainsTheSummaryIndexWithTheSameSummary();
    void markAccountAndMarkAll();
    void blockEntriesAndCaptions_data();
    void blockEntriesAndCaptions();
    void accountColours();
    void screenArithmetic();
    void remindersStackInTheMiddle_data();
    void remindersStackInTheMiddle();
    void remindersClearTheMailColumn();
    void displayTimeNeverWraps_data();
    void displayTimeNeverWraps();
    void markupCrashInputs_data();
    void markupCrashInputs();
    void viewerFileName_data();
    void viewerFileName();
    void viewerFileIsPrivateWithAccentsAndCrLf();
};

// Tags are only <B>, </B>, <U>, </U> and <BR>, in capitals. A carriage return or <BR> ends a line,
// CR LF counts as one break, and anything else between angle brackets stays as text.
void TestAlerts::markupSubset_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<TextLine>>("lines");

    QTest::newRow("carriage returns end lines")
        << QStringLiteral(" ID: 001\r Desde: Ana<ana@x.org>\r")
        << std::vector<TextLine> {runs({{QStringLiteral(" ID: 001")}}),
                                  runs({{QStringLiteral(" Desde: Ana<ana@x.org>")}})};
    QTest::newRow("address stays literal")
        << QStringLiteral("<addr@host>")
        << std::vector<TextLine> {runs({{QStringLiteral("<addr@host>")}})};
    // Gives three runs on the first line (plain a, bold b, underlined c), then d alone on a second
    // line.
    QTest::newRow("bold underline break")
        << QStringLiteral("a<B>b</B><U>c</U><BR>d")
        << std::vector<TextLine> {runs({{QStringLiteral("a")},
                                        {QStringLiteral("b"), true, false},
                                        {QStringLiteral("c"), false, true}}),
                                  runs({{QStringLiteral("d")}})};
    QTest::newRow("nested") << QStringLiteral("<B><U>x</U></B>")
                            << std::vector<TextLine> {runs({{QStringLiteral("x"), true, true}})};
    // Markup is written in capitals; a subject's own "<b>" is text.
    QTest::newRow("small letters are text")
        << QStringLiteral("<b>x</b><Br><u>")
        << std::vector<TextLine> {runs({{QStringLiteral("<b>x</b><Br><u>")}})};
    QTest::newRow("near-tags are text")
        << QStringLiteral("<BR <Bx> <> < B>")
        << std::vector<TextLine> {runs({{QStringLiteral("<BR <Bx> <> < B>")}})};
    // \r\n is one break and the lone \r after it another, so an empty line sits between a and b.
    QTest::newRow("empty line kept, CR LF one break")
        << QStringLiteral("a\r\n\rb")
        << std::vector<TextLine> {runs({{QStringLiteral("a")}}), TextLine {},
                                  runs({{QStringLiteral("b")}})};
}

void TestAlerts::markupSubset()
{
    QFETCH(QString, text);
    QFETCH(std::vector<TextLine>, lines);
    QCOMPARE(parseAlertText(text), lines);
}

// A caption framed with three stars is a birthday and one framed with two is an event; "***" alone
// and a one-letter caption fall back to mail.
void TestAlerts::kind_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("kind");

    QTest::newRow("mail") << "PERSONAL" << int(AlertKind::Mail);
    QTest::newRow("birthday") << "*** CUMPLEAÑOS DE ANA ***" << int(AlertKind::Birthday);
    QTest::newRow("event") << "** RECORDATORIO DE CITA **" << int(AlertKind::Event);
    QTest::newRow("stars alone are mail") << "***" << int(AlertKind::Mail);
    QTest::newRow("short") << "A" << int(AlertKind::Mail);
}

void TestAlerts::kind()
{
    QFETCH(QString, caption);
    QFETCH(int, kind);
    QCOMPARE(int(alertKind(caption)), kind);
}

void TestAlerts::captionNamesTheFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("caption");
    // INBOX in any spelling (or unknown) keeps the caption as it always was.
    QTest::newRow("INBOX") << "INBOX"
                           << "WORK";
    QTest::newRow("Inbox") << "Inbox"
                           << "WORK";
    QTest::newRow("unknown") << ""
                             << "WORK";
    // Any other folder follows the account name after a middle dot.
    QTest::newRow("plain") << "Lists" << QString::fromUtf8("WORK \u00b7 Lists");
    // Names come as the server lists them, in modified UTF-7.
    QTest::newRow("accented") << "Entw&APw-rfe" << QString::fromUtf8("WORK \u00b7 Entw\u00fcrfe");
    // In modified UTF-7, &- stands for a literal ampersand.
    QTest::newRow("ampersand") << "R&-D" << QString::fromUtf8("WORK \u00b7 R&D");
    QTest::newRow("nested") << "Lists/Qt" << QString::fromUtf8("WORK \u00b7 Lists/Qt");
}

void TestAlerts::captionNamesTheFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, caption);
    QCOMPARE(mailCaption(QStringLiteral("WORK"), folder), caption);
}

// Closing the alert for <m1@x> in PERSONAL marks only that account's CORREO row seen and deletes
// only its MENSAJES row, leaving the same UID under OTRA alone. The result, 2, is the number of
// MENSAJES rows left.
void TestAlerts::closeMarksOnlyTheAlertsOwnAccount()
{
    Fixture f;
    f.addCorreo(QStringLiteral("<m1@x>"), QStringLiteral("OTRA"), false);
    f.addCorreo(QStringLiteral("<m1@x>"), QStringLiteral("PERSONAL"), false);
    f.addMensaje(QStringLiteral("<m1@x>"), QStringLiteral("OTRA"));
    f.addMensaje(QStringLiteral("<m1@x>"), QStringLiteral("PERSONAL"));
    f.addMensaje(QStringLiteral("<m2@x>"), QStringLiteral("PERSONAL"));

    QCOMPARE(closeMessageAsSeen(f.connection(),
                                record(QStringLiteral("<m1@x>"), QStringLiteral("PERSONAL"))),
             2);
    QCOMPARE(f.correo(), QStringList({"<m1@x>/OTRA/0", "<m1@x>/PERSONAL/1"}));
    QCOMPARE(f.mensajes(), QStringList({"<m1@x>/OTRA", "<m2@x>/PERSONAL"}));
}

// With no CORREO row for the alert's account, closing inserts one already seen; the only MENSAJES
// row is deleted, so the result is 0.
void TestAlerts::closeInsertsMissingRowAndCountsTheRest()
{
    Fixture f;
    f.addCorreo(QStringLiteral("<m1@x>"), QStringLiteral("OTRA"), false);
    f.addMensaje(QStringLiteral("<m1@x>"), QStringLiteral("PERSONAL"));

    QCOMPARE(closeMessageAsSeen(f.connection(),
                                record(QStringLiteral("<m1@x>"), QStringLiteral("PERSONAL"))),
             0);
    QCOMPARE(f.correo(), QStringList({"<m1@x>/OTRA/0", "<m1@x>/PERSONAL/1"}));
    QVERIFY(f.mensajes().isEmpty());
}

// Closing a reminder stamps FECHA_AVISO with the given day on the row its caption names, picking
// CUMPLEANOS by NOMBRE for a birthday and CALENDARIO by ASUNTO for an event. Each matched reminder
// returns 1, and a mail caption returns 0 and changes nothing.
void TestAlerts::closeReminderSetsTodayWithQuotedName()
{
    Fixture f;
    // Passed in, so the stamped value is known in advance.
    const QDate today(2026, 12, 16);
    store::RowWriter writer(f.connection());
    // A name holding an apostrophe, which must be matched as a value.
    writer.insert(u"CUMPLEANOS",
                  {{QStringLiteral("NOMBRE"), QStringLiteral("JOHN O'HARA")},
                   {QStringLiteral("FECHA"), QDate(1980, 12, 20)}});
    // A second birthday on the same date, which must stay unstamped.
    writer.insert(u"CUMPLEANOS",
                  {{QStringLiteral("NOMBRE"), QStringLiteral("ANA")},
                   {QStringLiteral("FECHA"), QDate(1980, 12, 20)}});
    writer.insert(u"CALENDARIO",
                  {{QStringLiteral("FECHAINICIO"), QDate(2026, 12, 18)},
                   {QStringLiteral("FECHAFINAL"), QDate(2026, 12, 18)},
                   {QStringLiteral("ASUNTO"), QStringLiteral("DENTISTA")}});
    // Program texts for language index 0, the language the captions below are written in.
    const l10n::ProgramTexts spanish = l10n::programTextsFor(0);

    QCOMPARE(closeReminderForToday(f.connection(),
                                   QStringLiteral("*** CUMPLEAÑOS DE JOHN O'HARA ***"), spanish,
                                   today),
             1);
    QCOMPARE(closeReminderForToday(f.connection(), QStringLiteral("** RECORDATORIO DE DENTISTA **"),
                                   spanish, today),
             1);
    QCOMPARE(closeReminderForToday(f.connection(), QStringLiteral("PERSONAL"), spanish, today), 0);
    // The second birthday keeps an empty FECHA_AVISO.
    QCOMPARE(f.rows(QStringLiteral("SELECT NOMBRE, FECHA_AVISO FROM CUMPLEANOS ORDER BY rowid")),
             QStringList({"JOHN O'HARA/2026-12-16", "ANA/"}));
    QCOMPARE(f.rows(QStringLiteral("SELECT FECHA_AVISO FROM CALENDARIO")),
             QStringList({"2026-12-16"}));
}

// readPendingAlerts() returns the MENSAJES rows with the summary text cut to 200 characters.
// completeFromRecords() then fills in each alert's whole record by UID and account, whatever order
// the records come in.
void TestAlerts::recordsCompletedFromRegisterEvenWhenCutOrLongTagged()
{
    Fixture f;
    // 10 characters of tag line plus 250, so 260 in all, cut to 200 in the summary.
    const QString longText = QStringLiteral(" ID: 1000\r") + QString(250, QLatin1Char('x'));
    const QString shortText = QStringLiteral(" ID: 100\r asunto\r");
    f.addMensaje(QStringLiteral("<a@x>"), QStringLiteral("PERSONAL"), longText);
    f.addMensaje(QStringLiteral("<b@x>"), QStringLiteral("PERSONAL"), shortText);

    std::vector<PendingAlert> pending = readPendingAlerts(f.connection());
    QCOMPARE(pending.size(), size_t(2));
    QCOMPARE(pending[0].text.size(), 200);
    QCOMPARE(pending[0].record.uid, QStringLiteral("<a@x>"));
    QCOMPARE(pending[0].record.backColor, QStringLiteral("16777215"));

    // Tag "100" of the second alert equals the first three digits of "1000":
    // each alert must still find its own record.
    AlertRecord first = record(QStringLiteral("<a@x>"), QStringLiteral("PERSONAL"));
    first.tag = QStringLiteral("1000");
    first.text = longText;
    // Longer than 50 characters; the completed record carries it whole.
    first.sender = QStringLiteral("a-very-long-address-that-does-not-fit-fifty-chars@example.org");
    AlertRecord second = record(QStringLiteral("<b@x>"), QStringLiteral("PERSONAL"));
    second.tag = QStringLiteral("100");
    second.text = shortText;
    second.sender = QStringLiteral("b@x.org");
    // Given in the opposite order to the rows, so pairing by position would swap them.
    completeFromRecords(pending, {second, first});

    QCOMPARE(pending[0].record.tag, QStringLiteral("1000"));
    QCOMPARE(pending[0].record.text, longText);
    QCOMPARE(pending[0].record.sender, first.sender);
    // The record never set an ink colour, and the one read from the row survives completion.
    QCOMPARE(pending[0].record.inkColor, QStringLiteral("255"));
    QCOMPARE(pending[1].record.uid, QStringLiteral("<b@x>"));
    QCOMPARE(pending[1].record.sender, QStringLiteral("b@x.org"));
}

void TestAlerts::feedShowsNewMessagesFirst_data()
{
    // Each letter is one alert of the cycle, in the order it was stored;
    // capitals were found new in this cycle.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("first cycle: all new, as stored") << "ABCD"
                                                     << "ABCD";
    QTest::newRow("nothing new: as stored") << "abcd"
                                            << "abcd";
    QTest::newRow("the newest, stored last, shows first") << "abcdE"
                                                          << "Eabcd";
    // The new B and D come first in stored order, then a, c and e, also in stored order.
    QTest::newRow("new ones keep their order") << "aBcDe"
                                               << "BDace";
    QTest::newRow("nothing waiting") << ""
                                     << "";
    // Stored in another order than their texts sort in.
    QTest::newRow("stored order, not the text's") << "dBcAe"
                                                  << "BAdce";
}

void TestAlerts::feedShowsNewMessagesFirst()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    std::vector<AlertRecord> records;
    // Each letter becomes a record whose UID uses the letter in lowercase, whose text is the
    // letter itself and which counts as first seen when it is a capital.
    for (const QChar letter : stored) {
        AlertRecord r
            = record(QStringLiteral("<%1@x>").arg(letter.toLower()), QStringLiteral("PERSONAL"));
        r.text = QString(letter);
        r.firstSeen = letter.isUpper();
        records.push_back(r);
    }
    Fixture f;
    AlertFeed feed;
    // Joins the pending alerts' texts, single letters here, so the string is the display order.
    auto order = [&] {
        QString texts;
        for (const PendingAlert &alert : feed.pending(f.connection()))
            texts += alert.text;
        return texts;
    };
    // With true the feed has the cycle's rows in hand, so the still-empty MENSAJES table plays no
    // part.
    feed.setCycle(records, {}, true);
    QCOMPARE(order(), shown);

    // Read back from MENSAJES (no cycle's rows in hand), the same order.
    for (const AlertRecord &r : records)
        f.addMensaje(r.uid, r.account, r.text);
    feed.setCycle(records, {}, false);
    QCOMPARE(order(), shown);
}

// setCycle() with rows in hand makes pending() answer from the records, even after MENSAJES is
// overwritten. closeAsSeen() then deletes from both the table and the feed, keeping the two equal.
void TestAlerts::feedAnswersFromRecordsAndKeepsInStep()
{
    Fixture f;
    AlertRecord first = record(QStringLiteral("<m1@x>"), QStringLiteral("PERSONAL"));
    first.text = QStringLiteral(" ID: 001\r") + QString(250, QLatin1Char('x'));
    first.inkColor = QStringLiteral("255");
    AlertRecord same = record(QStringLiteral("<m1@x>"), QStringLiteral("OTRA"));
    same.text = QStringLiteral(" ID: 002\r");
    AlertRecord second = record(QStringLiteral("<m2@x>"), QStringLiteral("PERSONAL"));
    second.text = QStringLiteral(" ID: 003\r");
    for (const AlertRecord &r : {first, same, second})
        f.addMensaje(r.uid, r.account, r.text);

    // The cycle's records are the rows: the summary shows them as the rows
    // hold them (text cut to its column) and each carries its whole record.
    AlertFeed feed;
    // One style, for PERSONAL, which styles() must hand back.
    feed.setCycle({first, same, second}, {{QStringLiteral("PERSONAL"), "1", "2"}}, true);
    // Overwrites every stored alert text, so any text taken from the table would show up as 'not
    // read back'.
    f.connection().execute(QStringLiteral("UPDATE MENSAJES SET MENSAJE_AVISO = 'not read back'"));
    const std::vector<PendingAlert> &pending = feed.pending(f.connection());
    QCOMPARE(pending.size(), size_t(3));
    QCOMPARE(pending[0].caption, QStringLiteral("PERSONAL"));
    // The summary is cut to 200 characters, as the MENSAJE_AVISO column holds it, while
    // record.text stays whole.
    QCOMPARE(pending[0].text, first.text.left(200));
    QCOMPARE(pending[0].record.text, first.text);
    QCOMPARE(pending[0].record.inkColor, QStringLiteral("255"));
    QCOMPARE(feed.styles().size(), size_t(1));

    // Closing one alert as seen takes it from the rows and from the feed;
    // the same message of another account stays.
    QCOMPARE(feed.closeAsSeen(f.connection(), first), 2);
    QCOMPARE(f.mensajes(), QStringList({"<m1@x>/OTRA", "<m2@x>/PERSONAL"}));
    QStringList left;
    for (const PendingAlert &alert : feed.pending(f.connection()))
        left << alert.record.uid + QLatin1Char('/') + alert.record.account;
    // The feed's remaining alerts, written as uid/account, match the table row for row.
    QCOMPARE(left, f.mensajes());
}

void TestAlerts::olderFileGainsTheSummaryIndexWithTheSameSummary()
{
    // A file of an earlier version: MENSAJES as it stands, without the index
    // the summary reads; rows stored in another order than the index's.
    Fixture f;
    // The path is known before the store starts, so the old connection can create the file first.
    const QString path = f.data.path();
    // Makes the file's folder, which the store has not created yet because it has not started.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Flattens each alert into one pipe-joined string of caption, summary text and record fields,
    // so the two reads compare whole.
    auto describe = [](const std::vector<PendingAlert> &pending) {
        QStringList rows;
        for (const PendingAlert &a : pending) {
            const AlertRecord &r = a.record;
            rows << QStringList {a.caption, a.text,   r.inkColor, r.backColor, r.uid,
                                 r.account, r.sender, r.date,     r.text}
                        .join(QLatin1Char('|'));
        }
        return rows;
    };
    QStringList before;
    {
        // Opened with the Fixture's key, and closed at the end of this block, before the store
        // opens the file.
        auto old = store::Connection::open(path, QByteArrayLiteral("573640917756"));
        old->execute(QStringLiteral(
            "CREATE TABLE MENSAJES (MENSAJEID VARCHAR(200), CUENTA VARCHAR(30), "
            "Estilo VARCHAR(30), DESDE_NOMBRE VARCHAR(70), DESDE_EMAIL VARCHAR(50), "
            "PARA VARCHAR(50), CC VARCHAR(50), ASUNTO VARCHAR(200), FECHA VARCHAR(30), "
            "HTML VARCHAR(10), CUERPO TEXT, MENSAJE_AVISO_CUENTA VARCHAR(100), "
            "MENSAJE_AVISO VARCHAR(200), MENSAJE_AVISO_COLOR_TINTA VARCHAR(50), "
            "MENSAJE_AVISO_COLOR_FONDO VARCHAR(50))"));
        // Each row holds MENSAJEID, CUENTA, MENSAJE_AVISO and a digit that fills both the last
        // figure of FECHA and the ink colour.
        const char *rows[][4] = {
            {"<z@x>", "WORK", " ID: 001\r zeta", "1"},
            {"<a@x>", "", " ID: 002\r alfa", "2"}, // an alert without an account of its own
            {"<m@x>", "HOME", " ID: 003\r", "3"},
            {"<a@x>", "HOME", " ID: 004\r alfa", "4"},
        };
        for (const auto &row : rows) {
            store::Statement insert = old->prepare(QStringLiteral(
                "INSERT INTO MENSAJES (MENSAJEID, CUENTA, DESDE_EMAIL, FECHA, CUERPO, "
                "MENSAJE_AVISO_CUENTA, MENSAJE_AVISO, MENSAJE_AVISO_COLOR_TINTA, "
                "MENSAJE_AVISO_COLOR_FONDO) VALUES (?, ?, 'ana@example.org', ?, ?, ?, ?, ?, "
                "'16777215')"));
            // An empty CUENTA gets "CAPTION" as its MENSAJE_AVISO_CUENTA. Every CUERPO is 20000
            // characters, so a read of the full row would show in the query plan.
            insert.bindAll({QString::fromLatin1(row[0]), QString::fromLatin1(row[1]),
                            QStringLiteral("17/12/2026 10:0%1").arg(QLatin1String(row[3])),
                            QString(20000, QLatin1Char('b')),
                            row[1][0] ? QString::fromLatin1(row[1]) : QStringLiteral("CAPTION"),
                            QString::fromLatin1(row[2]), QString::fromLatin1(row[3])});
            insert.exec();
        }
        // Read through the old connection, before any index the store adds, as the reference
        // result.
        before = describe(readPendingAlerts(*old));
    }
    QCOMPARE(before.size(), 4);
    for (int i = 0; i < 4; ++i) // as stored
        QVERIFY(before[i].contains(QStringLiteral(" ID: 00%1").arg(i + 1)));

    // f.connection() starts the store on the old file for the first time, and the summary must
    // come out the same.
    const QStringList after = describe(readPendingAlerts(f.connection()));
    QCOMPARE(after, before);
    // It reads the indexes alone, never a row with its message body.
    store::Statement explain
        = f.connection().prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + pendingAlertsQuery());
    int reads = 0;
    while (explain.next()) {
        const QString step = explain.text(3);
        if (step.contains(QStringLiteral("MENSAJES"))) {
            QVERIFY2(step.contains(QStringLiteral("USING COVERING INDEX")), qPrintable(step));
            ++reads;
        }
    }
    // The summary query reads MENSAJES twice, and both reads must be served by a covering index.
    QCOMPARE(reads, 2);
}

// markAccountSeen() matches the account name regardless of ASCII case, but Ñ and ñ count as
// different letters, so the third row stays unseen. markAllSeen() then returns 104, which is every
// CORREO row (4 + 100), including the two already seen.
void TestAlerts::markAccountAndMarkAll()
{
    Fixture f;
    f.addCorreo(QStringLiteral("1"), QStringLiteral("personal"), false);
    f.addCorreo(QStringLiteral("2"), QStringLiteral("PERSONAL"), false);
    f.addCorreo(QStringLiteral("3"), QStringLiteral("PERSOÑAL"), false);
    f.addCorreo(QStringLiteral("4"), QStringLiteral("OTRA"), false);

    QCOMPARE(markAccountSeen(f.connection(), QStringLiteral("Personal")), 2);
    QCOMPARE(markAccountSeen(f.connection(), QStringLiteral("PERSOñAL")), 0);
    QCOMPARE(f.correo(), QStringList({"1/personal/1", "2/PERSONAL/1", "3/PERSOÑAL/0", "4/OTRA/0"}));
    for (int i = 5; i < 105; ++i)
        f.addCorreo(QString::number(i), QStringLiteral("OTRA"), false);
    QCOMPARE(markAllSeen(f.connection()), 104);
    QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM CORREO WHERE VISTO = 0")),
             QStringList({"0"}));
}

// The domain is everything after the first @, and empty without one; both captions quote the
// address or domain as given, case kept.
void TestAlerts::blockEntriesAndCaptions_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("senderCaption");
    QTest::addColumn<QString>("domainCaption");
    QTest::addColumn<QString>("domain");

    QTest::newRow("mixed-case domain") << "ana@Example.ORG"
                                       << "Bloquear Alertas de este remitente <ana@Example.ORG>"
                                       << "Bloquear avisos de<Example.ORG>"
                                       << "Example.ORG";
    QTest::newRow("no at sign") << "postmaster"
                                << "Bloquear Alertas de este remitente <postmaster>"
                                << "Bloquear avisos de<>"
                                << "";
    QTest::newRow("two at signs") << "a@b@c"
                                  << "Bloquear Alertas de este remitente <a@b@c>"
                                  << "Bloquear avisos de<b@c>"
                                  << "b@c";
}

void TestAlerts::blockEntriesAndCaptions()
{
    QFETCH(QString, address);
    QFETCH(QString, senderCaption);
    QFETCH(QString, domainCaption);
    QFETCH(QString, domain);
    const l10n::ProgramTexts spanish = l10n::programTextsFor(0);
    QCOMPARE(blockSenderCaption(spanish, address), senderCaption);
    QCOMPARE(blockDomainCaption(spanish, address), domainCaption);

    // The commands store the alert's address and its domain as they stand,
    // twice when asked twice.
    AlertRecord alert;
    alert.sender = address;
    // The domain taken from the record's sender, which is then stored as a domain entry.
    QCOMPARE(alert.domain(), domain);
    Fixture f;
    // The same sender added twice gives two rows; CODIGO is E for a sender and D for a domain.
    addBlockEntry(f.connection(), alert.sender, BlockKind::Sender);
    addBlockEntry(f.connection(), alert.sender, BlockKind::Sender);
    addBlockEntry(f.connection(), alert.domain(), BlockKind::Domain);
    QCOMPARE(f.rows(QStringLiteral("SELECT PALABRA, CODIGO FROM BLOQUEADOS ORDER BY rowid")),
             QStringList({address + "/E", address + "/E", domain + "/D"}));
}

// findAccountStyle() returns the first style whose name matches regardless of ASCII case, so
// PERSONAL finds the lowercase entry before the exact one, while SEÑAL does not find señal.
// colourNumber() accepts plain non-negative numbers only.
void TestAlerts::accountColours()
{
    const std::vector<AccountStyle> styles {{QStringLiteral("señal"), "1", "2"},
                                            {QStringLiteral("personal"), "3", "4"},
                                            {QStringLiteral("PERSONAL"), "5", "6"}};
    QCOMPARE(findAccountStyle(styles, QStringLiteral("PERSONAL"))->backColor, QStringLiteral("3"));
    QVERIFY(!findAccountStyle(styles, QStringLiteral("SEÑAL")));
    // value_or(1) makes a missing result fail the comparison rather than read an empty optional.
    QCOMPARE(colourNumber(QStringLiteral("255")).value_or(1), 255u);
    QVERIFY(!colourNumber(QString()));
    QVERIFY(!colourNumber(QStringLiteral("rojo")));
    QVERIFY(!colourNumber(QStringLiteral("-16777201"))); // a system colour, not a plain one
    // The low byte of the stored number becomes the high byte of the RGB value: 255 turns into
    // 0xFF0000.
    QCOMPARE(colourToRgb(255), 0xFF0000u);
    QCOMPARE(colourToRgb(defaultBackColour), 0x1A1A1Au);
}

void TestAlerts::screenArithmetic()
{
    QCOMPARE(maxWindowCount(1080), 10);
    QCOMPARE(maxWindowCount(768), 7);
    // 25 + 105 × 5 + 52 is 602.
    QCOMPARE(maxWindowCount(25 + 105 * 5 + 52), 5); // 5.495
    // 105 * 5 / 2 is integer division, giving 262, so the height passed is 287.
    QCOMPARE(maxWindowCount(25 + 105 * 5 / 2), 2); // 2.5 goes to the even neighbour
    // 300 comes back as 44, which is 300 − 256, while 255 is kept.
    QCOMPARE(opacityByte(300), 44);
    QCOMPARE(opacityByte(255), 255);
    // Both points match a 450 × 70 box centred on the screen: (1920 − 450) / 2 = 735 and (1080 −
    // 70) / 2 = 505. On the narrower screen, (1025 − 450) / 2 = 287.5 rounds to 288, and (768 −
    // 70) / 2 = 349.
    QCOMPARE(reminderPosition(QRect(0, 0, 1920, 1080)), QPoint(735, 505));
    QCOMPARE(reminderPosition(QRect(0, 0, 1025, 768)), QPoint(288, 349)); // 287.5 -> 288
}

// Each top is the previous top plus its height plus the gap of 10, for example 505 + 70 + 10 = 585
// and 585 + 86 + 10 = 681.
void TestAlerts::remindersStackInTheMiddle_data()
{
    QTest::addColumn<QList<int>>("heights");
    QTest::addColumn<QList<QPoint>>("positions");
    QTest::newRow("one: where a lone reminder goes")
        << QList<int> {70} << QList<QPoint> {{735, 505}};
    QTest::newRow("three: one below the other")
        << QList<int> {70, 86, 70} << QList<QPoint> {{735, 505}, {735, 585}, {735, 681}};
    // Eight would pass the bottom (1040 of work area): the column moves up.
    QTest::newRow("many: moved up to fit")
        << QList<int>(8, 120) << QList<QPoint> {{735, 10},  {735, 140}, {735, 270}, {735, 400},
                                                {735, 530}, {735, 660}, {735, 790}, {735, 920}};
    // More than the screen holds: the first stays inside the work area.
    QTest::newRow("too many: top kept")
        << QList<int>(12, 120)
        << QList<QPoint> {{735, 0},    {735, 130},  {735, 260},  {735, 390},
                          {735, 520},  {735, 650},  {735, 780},  {735, 910},
                          {735, 1040}, {735, 1170}, {735, 1300}, {735, 1430}};
}

void TestAlerts::remindersStackInTheMiddle()
{
    QFETCH(QList<int>, heights);
    QFETCH(QList<QPoint>, positions);
    // The last argument is 1450, and the centred column's right edge, 735 + 450 = 1185, stays left
    // of it, so x is 735 in every row.
    const QList<QPoint> stack
        = reminderStack(QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), heights, 10, 1450);
    QCOMPARE(stack, positions);
    // Never on top of each other.
    for (qsizetype i = 1; i < stack.size(); ++i)
        QVERIFY(stack.at(i).y() >= stack.at(i - 1).y() + heights.at(i - 1));
}

// On a narrow screen the middle lies under the mail alerts' column: the
// reminders move left of it.
void TestAlerts::remindersClearTheMailColumn()
{
    const QRect screen(0, 0, 1024, 768);
    const int mailLeft = 1024 - 10 - alertWidth; // 564
    // The limit passed is 554, and the centred x of 287 would reach 737, so the column moves left
    // until its right edge is 554: 554 − 450 = 104. The heights keep the lone-reminder y of 349,
    // then 349 + 70 + 10 = 429. With a limit of 130, x would fall below 0, and the next check
    // expects it held at 0.
    const QList<QPoint> stack = reminderStack(screen, screen, {70, 70}, 10, mailLeft - 10);
    QCOMPARE(stack, (QList<QPoint> {{104, 349}, {104, 429}}));
    // A screen narrower than both columns keeps the reminders on it.
    QCOMPARE(reminderStack(QRect(0, 0, 600, 768), QRect(0, 0, 600, 768), {70}, 10, 130).first(),
             QPoint(0, 349));
}

// displayTimeMs() clamps a 64-bit count into an int timer: 2147483 × 1000 = 2147483000 is under
// INT_MAX (2147483647) and is kept. One second more exceeds it and gives INT_MAX, and a negative
// count gives 0.
void TestAlerts::displayTimeNeverWraps_data()
{
    QTest::addColumn<qint64>("milliseconds"); // SEGUNDOS_AVISO × 1000
    QTest::addColumn<int>("timer");
    QTest::newRow("default") << qint64(30000) << 30000;
    QTest::newRow("largest that fits") << qint64(2147483) * 1000 << 2147483000;
    QTest::newRow("one second more") << qint64(2147484) * 1000 << INT_MAX;
    QTest::newRow("huge") << qint64(4294967296) * 1000 << INT_MAX;
    QTest::newRow("negative") << qint64(-5000) << 0;
}

void TestAlerts::displayTimeNeverWraps()
{
    QFETCH(qint64, milliseconds);
    QFETCH(int, timer);
    QCOMPARE(displayTimeMs(milliseconds), timer);
}

// Inputs kept by the markup's fuzz target: each parses into runs that are
// never empty and never hold a markup tag.
void TestAlerts::markupCrashInputs_data()
{
    QTest::addColumn<QString>("file");
    // The folder comes from ZUMBEX_TEST_DATA; every file in it, in name order, becomes one row
    // named after the file.
    const QDir folder(qEnvironmentVariable("ZUMBEX_TEST_DATA")
                      + QStringLiteral("/fuzz/alertmarkup"));
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

void TestAlerts::markupCrashInputs()
{
    QFETCH(QString, file);
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // Each file is read as UTF-8, whatever bytes it holds.
    for (const TextLine &line : parseAlertText(QString::fromUtf8(in.readAll()))) {
        for (const TextRun &run : line) {
            QVERIFY(!run.text.isEmpty());
            // Only the capital forms are checked, since lowercase tags are text under the markup
            // rules and may remain.
            for (const char *tag : {"<BR>", "<B>", "</B>", "<U>", "</U>"})
                QVERIFY(!run.text.contains(QLatin1String(tag)));
        }
    }
}

// viewerFileName() keeps the unaccented ASCII letters of the message ID in order and adds .tmp.
// Digits, dots, slashes and accented letters are dropped, so ../../etc/passwd becomes
// etcpasswd.tmp and an ID without letters gives just .tmp.
void TestAlerts::viewerFileName_data()
{
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("name");
    QTest::newRow("letters kept") << "AB12.cd-34"
                                  << "ABcd.tmp";
    QTest::newRow("no letters") << "<123.456@789>"
                                << ".tmp";
    QTest::newRow("no path escapes") << "../../etc/passwd"
                                     << "etcpasswd.tmp";
    QTest::newRow("accented letters dropped") << "añb"
                                              << "ab.tmp";
}

void TestAlerts::viewerFileName()
{
    QFETCH(QString, messageId);
    QFETCH(QString, name);
    QCOMPARE(alerts::viewerFileName(messageId), name);
}

// writeViewerFile() creates the folder when missing, names the file with viewerFileName(), writes
// each line in UTF-8 ending with CR LF, and returns the path.
void TestAlerts::viewerFileIsPrivateWithAccentsAndCrLf()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("zumbex/TEMP"));
    const QString path
        = writeViewerFile(folder, QStringLiteral("AB12.cd-34"),
                          {QStringLiteral("canción número ñandú"), QStringLiteral("Ünï ÁÉÍÓÚÑ")});
    QCOMPARE(path, folder + QStringLiteral("/ABcd.tmp"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // á, é, í, ó, ú and ñ and their capitals lose their accents, while Ü and ï are kept.
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QStringLiteral("cancion numero nandu\r\nÜnï AEIOUN\r\n"));
    // The mask 0x7077 keeps the owner, group and other bits and drops the 0x0700 bits for the
    // current user, so the folder must be read, write and execute for the owner alone.
    QCOMPARE(QFileInfo(folder).permissions() & 0x7077,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The file must be read and write for the owner alone, with nothing for group or others.
    QCOMPARE(QFileInfo(path).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);

    // A second message with the same letters replaces the file.
    writeViewerFile(folder, QStringLiteral("AB99.cd"), {QStringLiteral("dos")});
    QFile again(path);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), QByteArray("dos\r\n"));
}

// Runs the tests under QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAlerts)
#include "tst_alerts.moc"
