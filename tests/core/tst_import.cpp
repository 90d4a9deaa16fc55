#include "core/reminders/agendaimport.h"
#include "core/reminders/agendajob.h"
#include "core/reminders/reminders.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace zumbex;
using namespace zumbex::reminders;

namespace {

QString fixture(const QString &name)
{
    return qEnvironmentVariable("ZUMBEX_TEST_DATA") + QStringLiteral("/import/") + name;
}

} // namespace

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
    void calendarKeepsItemsOfTheWindow();
    void failedImportKeepsPreviousRows_data();
    void failedImportKeepsPreviousRows();
    void optionsChooseTheTables();
    void sourcesAndTrayEntry();
    void jobRunsOffTheCallingThread();

private:
    QStringList rows(const QString &sql);
    void seedOldRows();

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_store;
};

void TestImport::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_store = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/Zumbex.DAT"),
                                                 QByteArrayLiteral("573640917756"));
    QVERIFY(!m_store->start().has_value());
}

void TestImport::cleanup()
{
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
    QCOMPARE(birthdayFromVcard(value).value_or(QDate()), expected);
}

void TestImport::contactsFollowTheSelectionRules_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected"); // NOMBRE|FECHA|EMAIL in file order

    QTest::newRow("vCard 3.0") << "contacts-3.0.vcf"
                               << QStringList {
                                      "Ana Pérez|1980-03-03|ana@example.org",
                                      "Sin Fecha|4501-01-01|sin@example.org",
                                      "Nuevo Con Correo|2021-04-04|nuevo@example.org",
                                      "Smith, John|1604-07-15|NULL",
                                  };
    QTest::newRow("vCard 4.0, byte order mark") << "contacts-4.0.vcf"
                                                << QStringList {
                                                       "Marta Ruiz|1990-06-15|marta@example.com",
                                                       "Sin Año|1604-12-24|NULL",
                                                       "Pedro Quiroga|1975-11-02|NULL",
                                                   };
    QTest::newRow("folder of cards")
        << "addressbook" << QStringList {"Uno|1970-01-01|NULL", "Dos|1972-02-02|NULL"};
}

void TestImport::contactsFollowTheSelectionRules()
{
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    seedOldRows();
    QCOMPARE(importContacts(m_store->connection(), fixture(source)), int(expected.size()));
    QCOMPARE(rows(QStringLiteral("SELECT NOMBRE, FECHA, EMAIL FROM CUMPLEANOS ORDER BY rowid")),
             expected);
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CUMPLEANOS WHERE FECHA_AVISO IS NOT NULL")),
             QStringList {"0"});
}

void TestImport::calendarKeepsItemsOfTheWindow()
{
    seedOldRows();
    QCOMPARE(importCalendar(m_store->connection(), fixture(QStringLiteral("calendar.ics"))), 6);
    QCOMPARE(rows(QStringLiteral("SELECT ASUNTO, FECHAINICIO, FECHAFINAL, CUERPO, FECHA_AVISO "
                                 "FROM CALENDARIO ORDER BY rowid")),
             (QStringList {
                 "Aniversario|2015-05-05|2015-05-06|NULL|NULL",
                 // Ends outside the window: both dates are kept as they are.
                 "Nochevieja|2020-12-31|2021-01-01|NULL|NULL",
                 "Cambio de decada|2009-12-31|2010-01-01|NULL|NULL",
                 "Cena sin zona|2018-03-10|2018-03-10|NULL|NULL",
                 "Todo el dia sin final|2011-07-07|2011-07-08|NULL|NULL",
                 "Segundo calendario|2019-01-01|2019-01-02|NULL|NULL",
             }));
}

void TestImport::failedImportKeepsPreviousRows_data()
{
    QTest::addColumn<bool>("contacts");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message"); // part of the reported error

    QTest::newRow("duplicate names") << true << fixture("duplicate-names.vcf") << "Ana Pérez";
    QTest::newRow("duplicate subjects") << false << fixture("duplicate-subjects.ics") << "Dentista";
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
    const QStringList before = rows(QStringLiteral("SELECT * FROM CUMPLEANOS"))
        + rows(QStringLiteral("SELECT * FROM CALENDARIO"));

    ImportRequest request;
    request.contacts = contacts;
    request.calendar = !contacts;
    (contacts ? request.sources.contacts : request.sources.calendar) = source;
    const ImportResult result = runImport(m_store->connection(), request);

    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(message), qPrintable(result.error));
    QCOMPARE(rows(QStringLiteral("SELECT * FROM CUMPLEANOS"))
                 + rows(QStringLiteral("SELECT * FROM CALENDARIO")),
             before);
    const ImportReport report = importReport(result, 0);
    QVERIFY(report.failed);
    QVERIFY(report.message.contains(QStringLiteral("se conservan los datos anteriores")));
}

void TestImport::optionsChooseTheTables()
{
    seedOldRows();
    ImportRequest request;
    request.contacts = true;
    request.sources
        = {fixture(QStringLiteral("contacts-4.0.vcf")), fixture(QStringLiteral("calendar.ics"))};
    ImportResult result = runImport(m_store->connection(), request);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.contactsStored, 3);
    QCOMPARE(result.eventsStored, -1);
    QCOMPARE(rows(QStringLiteral("SELECT ASUNTO FROM CALENDARIO")), QStringList {"OLD EVENT"});
    QCOMPARE(importReport(result, 1).message, QStringLiteral("Birthdays imported: 3"));

    // A failed contact import leaves the calendar import undone.
    request.calendar = true;
    request.sources.contacts = fixture(QStringLiteral("duplicate-names.vcf"));
    result = runImport(m_store->connection(), request);
    QVERIFY(!result.ok());
    QCOMPARE(result.eventsStored, -1);
    QCOMPARE(rows(QStringLiteral("SELECT ASUNTO FROM CALENDARIO")), QStringList {"OLD EVENT"});
}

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
    loaded.Eventos_Calendario = true;
    loaded.Idioma = 1;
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

void TestImport::jobRunsOffTheCallingThread()
{
    AgendaImportJob job(*m_store);
    QSignalSpy finished(&job, &AgendaImportJob::finished);
    QVERIFY(!job.start(ImportRequest {})); // neither option on

    ImportRequest request;
    request.contacts = true;
    request.calendar = true;
    request.sources
        = {fixture(QStringLiteral("contacts-3.0.vcf")), fixture(QStringLiteral("calendar.ics"))};
    QVERIFY(job.start(request));
    QVERIFY(job.isRunning());
    QVERIFY(!job.start(request)); // one at a time
    QVERIFY(finished.wait(10000));
    QVERIFY(!job.isRunning());
    const auto result = finished.at(0).at(0).value<ImportResult>();
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.contactsStored, 4);
    QCOMPARE(result.eventsStored, 6);
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CUMPLEANOS")), QStringList {"4"});
}

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
