/*
 * Tests the agenda import end to end against a data store that is rebuilt for each test function.
 * The areas covered are birthday parsing from vCard values, which contacts and calendar items end
 * up in CUMPLEANOS and CALENDARIO, how failures of the sources or of the reader program leave the
 * earlier rows untouched, and the background AgendaImportJob. Most tests seed two known rows with
 * seedOldRows, snapshot both tables with allRows, run an import through m_reader and then compare
 * the tables. Fixture and crash-input paths are built from the ZUMBEX_TEST_DATA environment
 * variable. Each import is pinned to a fixed "today" so that the date windows do not depend on the
 * clock.
 */
#include "core/reminders/agendaimport.h"
#include "core/reminders/agendajob.h"
#include "core/reminders/calendarreader.h"
#include "core/reminders/cardreader.h"
#include "core/reminders/importreader.h"
#include "core/reminders/reminders.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

using namespace zumbex;
using namespace zumbex::reminders;

namespace {

// Joins ZUMBEX_TEST_DATA, the import subfolder and the given name into a fixture path; the file
// itself is not checked here.
QString fixture(const QString &name)
{
    return qEnvironmentVariable("ZUMBEX_TEST_DATA") + QStringLiteral("/import/") + name;
}

// Inputs that once crashed an importer (the fuzz targets' findings).
QString crashInput(const QString &name)
{
    return qEnvironmentVariable("ZUMBEX_TEST_DATA") + QStringLiteral("/fuzz/") + name;
}

// The day the fixtures are written around: the event window runs from
// 2025-12-17 to 2028-12-17.
const QDate fixtureToday(2026, 12, 17);

} // namespace

// Qt Test calls each private slot as a test function, in declaration order, with init before and
// cleanup after it; each _data slot fills a table whose rows its namesake reads back through
// QFETCH.
class TestImport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void vcardBirthdayForms_data();
    void vcardBirthdayForms();
    void contactsFollowTheSelectionRules_data();
    void contactsFollowTheSelectionRules();
    void calendarSelection_data();
    void calendarSelection();
    void windowMovesWithToday();
    void crashInputsFailCleanly_data();
    void crashInputsFailCleanly();
    // Reuses the crash-input table, so both tests run over the same list of files.
    void crashInputsReadInProcess_data() { crashInputsFailCleanly_data(); }
    void crashInputsReadInProcess();
    void cardsReachTheLibraryWithoutParameters();
    void readerFailuresKeepPreviousRows_data();
    void readerFailuresKeepPreviousRows();
    void oversizedSourcesAreRefused_data();
    void oversizedSourcesAreRefused();
    void cancelEndsARunningImport();
    void failedImportKeepsPreviousRows_data();
    void failedImportKeepsPreviousRows();
    void optionsChooseTheTables();
    void sourcesAndTrayEntry();
    void jobRunsOffTheCallingThread();

private:
    // Runs the query and flattens each result row into one string, fields joined by '|' and null
    // columns written as NULL, so whole tables compare as string lists.
    QStringList rows(const QString &sql);
    // Builds a snapshot of both tables, CUMPLEANOS rows first, used to prove that a failed import
    // changed nothing.
    QStringList allRows()
    {
        return rows(QStringLiteral("SELECT * FROM CUMPLEANOS"))
            + rows(QStringLiteral("SELECT * FROM CALENDARIO"));
    }
    // One of the two imports from `source`, on the fixtures' day.
    ImportResult importOne(bool contacts, const QString &source);
    void seedOldRows();
    // A stand-in reader program: a shell script of `body`.
    QString standInReader(const QByteArray &body);

    // Rebuilt by init for every test function, so each test starts with a fresh environment and
    // empty tables.
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_store;
    // Built once for the test object from the reader path fixed at compile time, and shared by
    // every test that does not make its own reader.
    ContainedReader m_reader {QStringLiteral(ZUMBEX_IMPORT_READER)};
};

void TestImport::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_store = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/Zumbex.DAT"),
                                                 QByteArrayLiteral("573640917756"));
    // start returns an optional error that is empty on success, so any error fails the test at
    // once.
    QVERIFY(!m_store->start().has_value());
}

void TestImport::cleanup()
{
    // Released in the reverse order of creation, so the store goes before the environment whose
    // data home holds its file.
    m_store.reset();
    m_env.reset();
}

QStringList TestImport::rows(const QString &sql)
{
    QStringList out;
    store::Statement query = m_store->connection().prepare(sql);
    while (query.next()) {
        QStringList fields;
        for (int i = 0; i < query.columnCount(); ++i)
            fields << (query.isNull(i) ? QStringLiteral("NULL") : query.text(i));
        out << fields.join(QLatin1Char('|'));
    }
    return out;
}

ImportResult TestImport::importOne(bool contacts, const QString &source)
{
    ImportRequest request;
    request.contacts = contacts;
    // Exactly one of the two imports is switched on, and the source goes into the field that
    // matches it.
    request.calendar = !contacts;
    (contacts ? request.sources.contacts : request.sources.calendar) = source;
    // Pinned to fixtureToday so that the window and the past-birthday checks give the results the
    // fixtures expect.
    request.today = fixtureToday;
    return runImport(m_store->connection(), request, m_reader);
}

// Inserts one birthday with FECHA_AVISO set and one event from 2012; later checks expect both to
// be gone after a successful import and unchanged after a failed one.
void TestImport::seedOldRows()
{
    store::RowWriter writer(m_store->connection());
    writer.insert(QStringLiteral("CUMPLEANOS"),
                  {{QStringLiteral("NOMBRE"), QStringLiteral("OLD")},
                   {QStringLiteral("FECHA"), QDate(1950, 1, 1)},
                   {QStringLiteral("FECHA_AVISO"), QDate(2026, 1, 1)}});
    writer.insert(QStringLiteral("CALENDARIO"),
                  {{QStringLiteral("FECHAINICIO"), QDate(2012, 1, 1)},
                   {QStringLiteral("FECHAFINAL"), QDate(2012, 1, 2)},
                   {QStringLiteral("ASUNTO"), QStringLiteral("OLD EVENT")}});
}

// Rows pair a raw BDAY value with the date expected. Yearless forms take the year
// UnknownBirthYear, so "--1224" gives 24 December of that year; the "--02-29" row only holds if
// that year is a leap year. Partial, impossible, free-text and empty values give an invalid QDate.
void TestImport::vcardBirthdayForms_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QDate>("expected");
    QTest::newRow("3.0 extended") << "1980-03-03" << QDate(1980, 3, 3);
    QTest::newRow("4.0 basic") << "19800303" << QDate(1980, 3, 3);
    QTest::newRow("with time") << "1980-03-03T12:00:00Z" << QDate(1980, 3, 3);
    QTest::newRow("no year, 4.0") << "--1224" << QDate(UnknownBirthYear, 12, 24);
    QTest::newRow("no year, dashed") << "--02-29" << QDate(UnknownBirthYear, 2, 29);
    QTest::newRow("year and month only") << "1980-03" << QDate();
    QTest::newRow("impossible day") << "1980-02-30" << QDate();
    QTest::newRow("free text") << "circa 1800" << QDate();
    QTest::newRow("empty") << "" << QDate();
}

void TestImport::vcardBirthdayForms()
{
    QFETCH(QString, value);
    QFETCH(QDate, expected);
    // value_or turns "no birthday" into an invalid QDate, so those rows compare equal to QDate().
    QCOMPARE(birthdayFromVcard(value).value_or(QDate()), expected);
}

void TestImport::contactsFollowTheSelectionRules_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected"); // NOMBRE|FECHA|EMAIL in file order

    // A birthday after fixtureToday is stored with the same FECHA as a card without one, while one
    // falling on fixtureToday itself (Nacida Hoy, 2026-12-17) is kept as it is.
    QTest::newRow("vCard 3.0") << "contacts-3.0.vcf"
                               << QStringList {
                                      "Ana Pérez|1980-03-03|ana@example.org",
                                      "Sin Fecha|4501-01-01|sin@example.org",
                                      // A birthday still to come counts as none.
                                      "Nuevo Con Correo|4501-01-01|nuevo@example.org",
                                      "Nacida Hoy|2026-12-17|NULL",
                                      "Smith, John|1604-07-15|NULL",
                                  };
    QTest::newRow("vCard 4.0, byte order mark") << "contacts-4.0.vcf"
                                                << QStringList {
                                                       "Marta Ruiz|1990-06-15|marta@example.com",
                                                       "Sin Año|1604-12-24|NULL",
                                                       "Pedro Quiroga|1975-11-02|NULL",
                                                   };
    // Quoted-printable with a soft line break, a folded picture left out.
    QTest::newRow("vCard 2.1") << "contacts-2.1.vcf"
                               << QStringList {"José Núñez|1970-01-02|jose@example.org"};
    // A folder source reads every card file in it, and the rows come out in the order shown.
    QTest::newRow("folder of cards")
        << "addressbook" << QStringList {"Uno|1970-01-01|NULL", "Dos|1972-02-02|NULL"};
    // A name met again keeps the first card with a birthday, in the place of
    // the name's first card.
    QTest::newRow("duplicate names") << "duplicate-names.vcf"
                                     << QStringList {
                                            "Ana Pérez|1980-03-03|NULL",
                                            "Luis Gil|1977-07-07|NULL",
                                        };
}

// The returned count must equal the number of stored rows. Ordering by rowid gives file order. The
// seeded OLD row must be absent, which shows that the table is replaced, not added to.
void TestImport::contactsFollowTheSelectionRules()
{
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    seedOldRows();
    QCOMPARE(importContacts(m_store->connection(), fixture(source), m_reader, fixtureToday),
             int(expected.size()));
    QCOMPARE(rows(QStringLiteral("SELECT NOMBRE, FECHA, EMAIL FROM CUMPLEANOS ORDER BY rowid")),
             expected);
    // No imported birthday carries FECHA_AVISO, not even where the seeded row had one.
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CUMPLEANOS WHERE FECHA_AVISO IS NOT NULL")),
             QStringList {"0"});
}

void TestImport::calendarSelection_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected"); // ASUNTO|FECHAINICIO|FECHAFINAL in order

    // The window from fixtureToday includes both of its ends: an item starting on 2028-12-17 is
    // kept, as is one that starts on 2025-12-16 but ends on 2025-12-17. An all-day item without an
    // end gets the next day as its end.
    QTest::newRow("items of the window")
        << "calendar.ics"
        << QStringList {
               "Aniversario|2026-05-05|2026-05-06",
               "Ultimo dia de la ventana|2028-12-17|2028-12-18",
               // Ends inside the window: both dates are kept as they are.
               "Termina el primer dia|2025-12-16|2025-12-17",
               "Cena sin zona|2027-03-10|2027-03-10",
               "Todo el dia sin final|2027-07-07|2027-07-08",
               "Segundo calendario|2027-01-01|2027-01-02",
           };
    QTest::newRow("series, edited and repeated subjects")
        << "recurring.ics"
        << QStringList {
               // Weekly on Tuesdays: the 15th is excluded, the 22nd moved to the 23rd.
               "Clase de yoga|2026-12-23|2026-12-23",
               // Yearly since 2001: this year's is past, next year's is kept.
               "Aniversario de boda|2027-06-20|2027-06-21",
               // A series that is over keeps its last occurrence.
               "Curso de enero|2026-01-27|2026-01-28",
               // Under way today beats one to come.
               "Vacaciones|2026-12-15|2026-12-21",
               // Extra dates besides the first one.
               "Revision|2027-01-15|2027-01-16",
           };
    // Several items that share a subject leave a single row.
    QTest::newRow("duplicate subjects")
        << "duplicate-subjects.ics" << QStringList {"Dentista|2027-02-02|2027-02-03"};
}

void TestImport::calendarSelection()
{
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    seedOldRows();
    QCOMPARE(importCalendar(m_store->connection(), fixture(source), m_reader, fixtureToday),
             int(expected.size()));
    QCOMPARE(rows(QStringLiteral("SELECT ASUNTO, FECHAINICIO, FECHAFINAL FROM CALENDARIO "
                                 "ORDER BY rowid")),
             expected);
    // Import fills only the subject and dates; CUERPO and FECHA_AVISO stay null on every row.
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CALENDARIO WHERE CUERPO IS NOT NULL "
                                 "OR FECHA_AVISO IS NOT NULL")),
             QStringList {"0"});
}

void TestImport::windowMovesWithToday()
{
    // The window runs from one year before today to two years after it; from 29 February 2024 both
    // ends fall on 28 February, because those years have no leap day.
    const DateWindow window = eventWindow(QDate(2024, 2, 29));
    QCOMPARE(window.first, QDate(2023, 2, 28));
    QCOMPARE(window.last, QDate(2026, 2, 28));
    // A birthday on today counts as past, one a day later does not, and no birthday never counts
    // as past.
    QVERIFY(isPastBirthday(QDate(2024, 2, 29), QDate(2024, 2, 29)));
    QVERIFY(!isPastBirthday(QDate(2024, 3, 1), QDate(2024, 2, 29)));
    QVERIFY(!isPastBirthday(std::nullopt, QDate(2024, 2, 29)));

    // Five years on, the same calendar yields the items of that time only.
    QCOMPARE(importCalendar(m_store->connection(), fixture(QStringLiteral("recurring.ics")),
                            m_reader, QDate(2031, 12, 17)),
             2);
    // With today at 2031-12-17 the window is 2030-12-17 to 2033-12-17. Only the weekly class (next
    // on 2031-12-23) and the yearly anniversary (2032-06-20) have occurrences in it, so the ended
    // series and the one-off items drop out.
    QCOMPARE(rows(QStringLiteral("SELECT ASUNTO, FECHAINICIO FROM CALENDARIO ORDER BY rowid")),
             (QStringList {"Clase de yoga|2031-12-23", "Aniversario de boda|2032-06-20"}));
}

// Every input that once crashed an importer (kept by the fuzz targets) is
// read without harm: a failed import keeps the previous rows.
void TestImport::crashInputsFailCleanly_data()
{
    // One row per file in the vcard and icalendar crash folders, sorted by name. The contacts flag
    // is true only for the vcard folder.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("contacts");
    for (const char *kind : {"vcard", "icalendar"}) {
        const QDir folder(crashInput(QString::fromLatin1(kind)));
        for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
            // The row name is kind/file, so a failing input can be found from the test output.
            QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(kind), name)))
                << folder.filePath(name) << (qstrcmp(kind, "vcard") == 0);
        }
    }
}

void TestImport::crashInputsFailCleanly()
{
    QFETCH(QString, file);
    QFETCH(bool, contacts);
    seedOldRows();
    const QStringList before = allRows();
    const ImportResult result = importOne(contacts, file);
    // A successful import is also accepted; only a failure has to leave the rows and report as
    // failed.
    if (!result.ok()) {
        QCOMPARE(allRows(), before);
        QVERIFY(importReport(result, 1).failed);
    }
}

// The same inputs straight into the parsers, in this process: the filter in
// front of the vCard library must keep them from reaching what crashes.
void TestImport::crashInputsReadInProcess()
{
    QFETCH(QString, file);
    QFETCH(bool, contacts);
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    // The test passes if parsing returns or throws ImportError; any other exception, or a crash,
    // fails it.
    try {
        if (contacts)
            contactsFromText(bytes, file);
        else
            eventsFromText(bytes, file, eventWindow(fixtureToday));
    } catch (const ImportError &) { }
}

void TestImport::cardsReachTheLibraryWithoutParameters()
{
    // The card carries invented parameter names, quoted-printable, a base64 BDAY and a parameter
    // with a list value.
    const QByteArray card
        = "BEGIN:VCARD\r\n"
          "VERSION:2.1\r\n"
          "N;BASE64G:========\r\n"
          "N;BASE64U:.:\r\n"
          "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Jos=E9 N=FA=F1ez=0D=0A\r\n"
          "EMAIL;TYPE=INTERNET;X-WEIRD=A,B:jose@example.org\r\n"
          "BDAY;ENCODING=B:MTk3MC0wMS0wMg==\r\n"
          "END:VCARD\r\n";
    // Values decoded here (a line break inside is no line of its own), made-up
    // and base64 encodings left out, no parameter left for the library.
    QCOMPARE(safeCardText(card),
             QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\nFN:José Núñez\r\n"
                        "EMAIL:jose@example.org\r\nEND:VCARD\r\n"));
    // The parsed card keeps the decoded full name and has no birthday, since the base64 BDAY never
    // reaches the parser.
    const std::vector<ContactEntry> contacts = contactsFromText(card, QStringLiteral("x.vcf"));
    QCOMPARE(contacts.size(), size_t(1));
    QCOMPARE(contacts[0].fullName, QStringLiteral("José Núñez"));
    QVERIFY(!contacts[0].birthday);

    // One name folded over a million lines is cut, not carried whole.
    QByteArray folded = "BEGIN:VCARD\r\nFN:A";
    // Each "\r\n b" is a folded continuation that unfolds into one more "b" of the FN value.
    for (int i = 0; i < 1000000; ++i)
        folded += "\r\n b";
    folded += "\r\nEND:VCARD\r\n";
    const QByteArray safe = safeCardText(folded);
    // The filtered text stays under 2000 bytes, and the parsed name stops at exactly 1000
    // characters.
    QVERIFY2(safe.size() < 2000, qPrintable(QString::number(safe.size())));
    QCOMPARE(contactsFromText(folded, QStringLiteral("x.vcf")).at(0).fullName.size(), 1000);
}

// Writes a /bin/sh script with the given body to a fixed path under the environment root,
// replacing any earlier one, and makes it executable by the owner. If the file cannot be opened,
// the empty path returned makes a reader with no program.
QString TestImport::standInReader(const QByteArray &body)
{
    const QString path = m_env->root() + QStringLiteral("/stand-in-reader");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    script.write("#!/bin/sh\n" + body + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Whatever becomes of the reading (a crash, an answer cut short or made up,
// an endless one, no reader at all), the import fails with a message and
// keeps the previous rows.
void TestImport::readerFailuresKeepPreviousRows_data()
{
    // The script bodies print tab-separated lines: C rows, an END line whose count must match the
    // rows before it, and an F line carrying a message. A wrong count, an invalid date, a missing
    // END or anything after END counts as incomplete; kill sends the shell a signal to itself; yes
    // prints without end.
    QTest::addColumn<QByteArray>("body"); // empty: no reader program
    QTest::addColumn<QString>("message");
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << "could not be read";
    QTest::newRow("abort") << QByteArray("kill -ABRT $$") << "could not be read";
    QTest::newRow("cut off") << QByteArray(R"(printf 'C\tAna\t\t1980-03-03\nC\tLuis\t')")
                             << "incomplete";
    QTest::newRow("no end line") << QByteArray(R"(printf 'C\tAna\t\t\n')") << "incomplete";
    QTest::newRow("wrong count") << QByteArray(R"(printf 'C\tAna\t\t\nEND\t2\n')") << "incomplete";
    QTest::newRow("bad date") << QByteArray(R"(printf 'C\tAna\t\t1980-02-30\nEND\t1\n')")
                              << "incomplete";
    QTest::newRow("rows after the end")
        << QByteArray(R"(printf 'END\t0\nC\tAna\t\t\n')") << "incomplete";
    QTest::newRow("endless") << QByteArray("exec yes C") << "too many rows";
    QTest::newRow("reported failure")
        << QByteArray(R"(printf 'F\tSomething%%20went%%20wrong\n'; exit 1)")
        << "Something went wrong";
    QTest::newRow("no reader") << QByteArray() << "missing";
}

void TestImport::readerFailuresKeepPreviousRows()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    seedOldRows();
    const QStringList before = allRows();
    // An empty body builds the reader with an empty program path, which gives the "missing" error.
    ContainedReader reader(body.isEmpty() ? QString() : standInReader(body));
    // Both imports are tried on their own with the same reader, and each must fail and leave every
    // row as it was.
    for (bool contacts : {true, false}) {
        ImportRequest request;
        request.contacts = contacts;
        request.calendar = !contacts;
        request.sources = {fixture("contacts-3.0.vcf"), fixture("calendar.ics")};
        const ImportResult result = runImport(m_store->connection(), request, reader);
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(message), qPrintable(result.error));
        QCOMPARE(allRows(), before);
    }
}

// A source larger than the import takes is refused at once with a clear
// message, a file and a folder alike; so is a pipe, which would never end.
void TestImport::oversizedSourcesAreRefused_data()
{
    // One size means the source is that file. Several sizes mean the source is the folder, where
    // two files of half the cap plus one each exceed the cap by two bytes together, though each is
    // under it alone, so the cap applies to the total.
    QTest::addColumn<QList<qint64>>("sizes"); // of the files; one: the source is that file
    QTest::addColumn<bool>("contacts");
    QTest::newRow("one vCard over the cap") << QList<qint64> {maxImportSourceBytes + 1} << true;
    QTest::newRow("one calendar over the cap") << QList<qint64> {maxImportSourceBytes + 1} << false;
    QTest::newRow("a folder over the cap in all")
        << QList<qint64> {maxImportSourceBytes / 2 + 1, maxImportSourceBytes / 2 + 1} << true;
}

void TestImport::oversizedSourcesAreRefused()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(bool, contacts);
    const QString folder = m_env->root() + QStringLiteral("/big");
    QVERIFY(QDir().mkpath(folder));
    QString last;
    for (int i = 0; i < sizes.size(); ++i) {
        last = folder + QStringLiteral("/%1.%2").arg(i).arg(contacts ? "vcf" : "ics");
        QFile file(last);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contacts ? "BEGIN:VCARD\r\nFN:A\r\n" : "BEGIN:VCALENDAR\r\n");
        // resize extends the file past the header line with zero bytes up to the listed size.
        QVERIFY(file.resize(sizes[i])); // the rest a hole of zeros
    }
    seedOldRows();
    const QStringList before = allRows();
    const ImportResult result = importOne(contacts, sizes.size() == 1 ? last : folder);
    QVERIFY2(result.error.contains(QStringLiteral("too large to import")),
             qPrintable(result.error));
    QCOMPARE(allRows(), before);

    const QString pipe = m_env->root() + QStringLiteral("/pipe.vcf");
    // Creates a named pipe with a .vcf name; it is refused for its file type before any reading
    // starts.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(importOne(true, pipe).error.contains(QStringLiteral("not a file or a folder")));
}

// A quit does not wait for a reading: cancelling kills it, and the job ends
// at once with the previous rows kept; so does a job destroyed meanwhile.
void TestImport::cancelEndsARunningImport()
{
    // The reader script sleeps for 60 seconds, so only cancel can end the import within the time
    // limit checked below.
    seedOldRows();
    const QStringList before = allRows();
    const QString stuck = standInReader("exec sleep 60");
    ImportRequest request;
    request.contacts = true;
    request.sources.contacts = fixture(QStringLiteral("contacts-3.0.vcf"));
    {
        AgendaImportJob job(*m_store, stuck);
        QSignalSpy finished(&job, &AgendaImportJob::finished);
        QVERIFY(job.start(request));
        QTest::qWait(200);
        // After 200 ms the job is still waiting on the reader, so cancel lands in the middle of a
        // run.
        QVERIFY(job.isRunning());
        QElapsedTimer clock;
        clock.start();
        job.cancel();
        QVERIFY(finished.wait(5000));
        // The limit is the value test::programWaitMs gives for 1000 ms, far below the script's
        // 60-second sleep.
        QVERIFY2(clock.elapsed() < test::programWaitMs(1000),
                 qPrintable(QString::number(clock.elapsed())));
        // The first argument of finished carries the ImportResult, read back through QVariant.
        const auto result = finished.at(0).at(0).value<ImportResult>();
        QVERIFY(result.error.contains(QStringLiteral("cancelled")));
        QCOMPARE(allRows(), before);
        // The next import runs afresh.
        QVERIFY(job.start(request));
        QTest::qWait(100);
    }
    // (The job above was destroyed while its second import ran.)
    QCOMPARE(allRows(), before);
}

// Each row gives a source that must fail and a fragment of the expected error, from empty or
// truncated vCards to a folder of cards given as a calendar and an empty source.
void TestImport::failedImportKeepsPreviousRows_data()
{
    QTest::addColumn<bool>("contacts");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message"); // part of the reported error

    QTest::newRow("only a dot") << true << crashInput("vcard/dot.vcf") << "no vCard";
    QTest::newRow("bare BEGIN") << true << crashInput("vcard/begin.vcf") << "no vCard";
    QTest::newRow("BEGIN and colon") << true << crashInput("vcard/begin-colon.vcf") << "no vCard";
    QTest::newRow("missing contacts file") << true << fixture("missing.vcf") << "does not exist";
    QTest::newRow("not a vCard") << true << fixture("not-a-card.vcf") << "no vCard";
    QTest::newRow("not an iCalendar") << false << fixture("not-a-calendar.ics") << "not a readable";
    QTest::newRow("folder without calendars") << false << fixture("addressbook") << "no .ics";
    QTest::newRow("nothing configured") << false << QString() << "No source";
}

void TestImport::failedImportKeepsPreviousRows()
{
    QFETCH(bool, contacts);
    QFETCH(QString, source);
    QFETCH(QString, message);
    seedOldRows();
    const QStringList before = allRows();
    const ImportResult result = importOne(contacts, source);

    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(message), qPrintable(result.error));
    QCOMPARE(allRows(), before);
    // With 0 the report text is Spanish; optionsChooseTheTables gets the English text with 1.
    const ImportReport report = importReport(result, 0);
    QVERIFY(report.failed);
    QVERIFY(report.message.contains(QStringLiteral("se conservan los datos anteriores")));
}

// With only contacts on, eventsStored stays -1 and CALENDARIO keeps the seeded event.
void TestImport::optionsChooseTheTables()
{
    seedOldRows();
    ImportRequest request;
    request.contacts = true;
    request.sources
        = {fixture(QStringLiteral("contacts-4.0.vcf")), fixture(QStringLiteral("calendar.ics"))};
    ImportResult result = runImport(m_store->connection(), request, m_reader);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.contactsStored, 3);
    QCOMPARE(result.eventsStored, -1);
    QCOMPARE(rows(QStringLiteral("SELECT ASUNTO FROM CALENDARIO")), QStringList {"OLD EVENT"});
    QCOMPARE(importReport(result, 1).message, QStringLiteral("Birthdays imported: 3"));

    // A failed contact import leaves the calendar import undone.
    request.calendar = true;
    // With both imports on, a failed contact import stops the run before the calendar, so
    // eventsStored again stays -1.
    request.sources.contacts = fixture(QStringLiteral("not-a-card.vcf"));
    result = runImport(m_store->connection(), request, m_reader);
    QVERIFY(!result.ok());
    QCOMPARE(result.eventsStored, -1);
    QCOMPARE(rows(QStringLiteral("SELECT ASUNTO FROM CALENDARIO")), QStringList {"OLD EVENT"});
}

// Starting from default preferences, configuredSources leaves both sources empty and both keys
// present afterwards; with no source the tray entry is hidden and disabled and has the Spanish
// caption.
void TestImport::sourcesAndTrayEntry()
{
    settings::Preferences preferences;
    LoadedPreferences loaded;

    ImportSources sources = configuredSources(preferences);
    QVERIFY(sources.contacts.isEmpty());
    QVERIFY(sources.calendar.isEmpty());
    QVERIFY(preferences.contains(QStringLiteral("Fichero_Contactos")));
    QVERIFY(preferences.contains(QStringLiteral("Fichero_Calendario")));
    AgendaEntryState state = agendaEntryState(loaded, sources);
    QVERIFY(!state.visible);
    QVERIFY(!state.enabled);
    QCOMPARE(state.caption, QStringLiteral("ADQUIRIR DATOS DE AGENDA"));

    // GNOME's local calendar is found by itself.
    const QString gnome = m_env->dataHome() + QStringLiteral("/evolution/calendar/system");
    QVERIFY(QDir().mkpath(gnome));
    QVERIFY(QFile::copy(fixture(QStringLiteral("calendar.ics")),
                        gnome + QStringLiteral("/calendar.ics")));
    sources = configuredSources(preferences);
    QCOMPARE(sources.calendar, gnome + QStringLiteral("/calendar.ics"));
    // With events switched on and language 1, the found calendar makes the entry visible and
    // enabled, with the English caption.
    loaded.importEvents = true;
    loaded.language = 1;
    state = agendaEntryState(loaded, sources);
    QVERIFY(state.visible);
    QVERIFY(state.enabled);
    QCOMPARE(state.caption, QStringLiteral("ACQUIRE CONTACTS AND CALENDAR"));

    // A configured file wins over the one found.
    preferences.writeText(QStringLiteral("Fichero_Calendario"), QStringLiteral("/elsewhere.ics"));
    preferences.writeText(QStringLiteral("Fichero_Contactos"), QStringLiteral("/cards"));
    sources = configuredSources(preferences);
    QCOMPARE(sources.calendar, QStringLiteral("/elsewhere.ics"));
    QCOMPARE(sources.contacts, QStringLiteral("/cards"));
}

// start refuses a request with neither import on. A valid start returns with the job already
// running, so the work is not done on the calling thread. A second start during the run is
// refused. The final counts match the data-driven rows for contacts-3.0.vcf and calendar.ics.
void TestImport::jobRunsOffTheCallingThread()
{
    AgendaImportJob job(*m_store, QStringLiteral(ZUMBEX_IMPORT_READER));
    QSignalSpy finished(&job, &AgendaImportJob::finished);
    QVERIFY(!job.start(ImportRequest {})); // neither option on

    ImportRequest request;
    request.contacts = true;
    request.calendar = true;
    request.sources
        = {fixture(QStringLiteral("contacts-3.0.vcf")), fixture(QStringLiteral("calendar.ics"))};
    request.today = fixtureToday;
    QVERIFY(job.start(request));
    QVERIFY(job.isRunning());
    QVERIFY(!job.start(request)); // one at a time
    QVERIFY(finished.wait(10000));
    QVERIFY(!job.isRunning());
    const auto result = finished.at(0).at(0).value<ImportResult>();
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.contactsStored, 5);
    QCOMPARE(result.eventsStored, 6);
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CUMPLEANOS")), QStringList {"5"});
}

// Runs the tests under QCoreApplication, whose event loop drives qWait and QSignalSpy::wait.
QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
