/*
 * Tests Procesar_Eventos, which reads event rows from CALENDARIO and birthday rows from CUMPLEANOS
 * and returns, for a given day, the reminders due with their captions and texts, plus whether to
 * play the sound. init() builds a new test environment and data store for every test function and
 * data row, so each run starts with empty tables. cleanup() destroys the store before the
 * environment. Rows are inserted through RowWriter with a date and an optional dismissal date.
 * settings() builds the lead days, texts and locale from one language number.
 */
#include "core/alerts/alertmarkup.h"
#include "core/reminders/reminders.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/testenv.h"

#include <QtTest>

using namespace zumbex;
using namespace zumbex::reminders;

namespace {

// The Spanish reminder text: %1 is the occurrence date and %2 is the number of days left.
const QString spanishDays = QStringLiteral("PREVISTO PARA EL %1 FALTAN %2 DIAS");

} // namespace

class TestReminders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void occurrenceAndDueDays_data();
    void occurrenceAndDueDays();
    void captionsAndTextsInBothLanguages_data();
    void captionsAndTextsInBothLanguages();
    void passShowsDueRowsInTableOrderWithOneSound();
    void emptyTablesGiveNothing();
    void birthdayWithoutYearOrWithoutDate();

private:
    ReminderSettings settings(int leadDays, int idioma = 0) const;
    void addEvent(const QString &subject, const QVariant &date, const QVariant &dismissed = {});
    void addBirthday(const QString &name, const QVariant &date, const QVariant &dismissed = {});

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_store;
};

void TestReminders::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_store = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/Zumbex.DAT"),
                                                 QByteArrayLiteral("573640917756"));
    // start() returns an error on failure, and nothing when the store is ready.
    QVERIFY(!m_store->start().has_value());
}

void TestReminders::cleanup()
{
    // The store is released first, while the environment that holds its file still exists.
    m_store.reset();
    m_env.reset();
}

// Events and birthdays get the same lead days. The language number picks both the texts and the
// locale used for dates.
ReminderSettings TestReminders::settings(int leadDays, int idioma) const
{
    ReminderSettings s;
    s.eventLeadDays = leadDays;
    s.birthdayLeadDays = leadDays;
    s.texts = l10n::programTextsFor(idioma);
    s.locale = l10n::locale(idioma);
    return s;
}

void TestReminders::addEvent(const QString &subject, const QVariant &date,
                             const QVariant &dismissed)
{
    // Start and end get the same date. A null dismissal, which is the default argument, means the
    // row was never dismissed.
    store::RowWriter(m_store->connection())
        .insert(QStringLiteral("CALENDARIO"),
                {{QStringLiteral("FECHAINICIO"), date},
                 {QStringLiteral("FECHAFINAL"), date},
                 {QStringLiteral("ASUNTO"), subject},
                 {QStringLiteral("FECHA_AVISO"), dismissed}});
}

void TestReminders::addBirthday(const QString &name, const QVariant &date,
                                const QVariant &dismissed)
{
    store::RowWriter(m_store->connection())
        .insert(QStringLiteral("CUMPLEANOS"),
                {{QStringLiteral("NOMBRE"), name},
                 {QStringLiteral("FECHA"), date},
                 {QStringLiteral("FECHA_AVISO"), dismissed}});
}

// One row in each table with the same date; the event text carries the
// occurrence and days left, the birthday text adds the age.
void TestReminders::occurrenceAndDueDays_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("lead");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("dismissed");
    QTest::addColumn<QString>("occurrence"); // empty: nothing due
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<int>("age");

    // Dates from 1990 that are due in 2026 give an age of 2026 − 1990 = 36.
    const QDate xmas(1990, 12, 24);
    QTest::newRow("22 Dec, lead 1: not yet")
        << xmas << 1 << QDate(2026, 12, 22) << QDate() << "" << 0 << 0;
    QTest::newRow("23 Dec, lead 1")
        << xmas << 1 << QDate(2026, 12, 23) << QDate() << "24/12/2026" << 1 << 36;
    QTest::newRow("24 Dec, on the day")
        << xmas << 1 << QDate(2026, 12, 24) << QDate() << "24/12/2026" << 0 << 36;
    QTest::newRow("25 Dec: next year's is far")
        << xmas << 1 << QDate(2026, 12, 25) << QDate() << "" << 0 << 0;
    QTest::newRow("22 Dec next year: still far")
        << xmas << 1 << QDate(2027, 12, 22) << QDate() << "" << 0 << 0;
    // On 31 Dec the next 1 Jan falls in 2027, so the age becomes 2027 − 1990 = 37.
    QTest::newRow("31 Dec for 1 Jan: next year and next age")
        << QDate(1990, 1, 1) << 1 << QDate(2026, 12, 31) << QDate() << "1/1/2027" << 1 << 37;
    QTest::newRow("lead 0 on the day")
        << xmas << 0 << QDate(2026, 12, 24) << QDate() << "24/12/2026" << 0 << 36;
    QTest::newRow("lead 0 the day before")
        << xmas << 0 << QDate(2026, 12, 23) << QDate() << "" << 0 << 0;
    QTest::newRow("lead 7, seven days before")
        << xmas << 7 << QDate(2026, 12, 17) << QDate() << "24/12/2026" << 7 << 36;
    QTest::newRow("lead 7, eight days before")
        << xmas << 7 << QDate(2026, 12, 16) << QDate() << "" << 0 << 0;
    // A dismissal made on the day itself hides the reminder. One made yesterday, or a year ago on
    // the same date, does not.
    QTest::newRow("dismissed today")
        << xmas << 1 << QDate(2026, 12, 23) << QDate(2026, 12, 23) << "" << 0 << 0;
    QTest::newRow("dismissed yesterday")
        << xmas << 1 << QDate(2026, 12, 24) << QDate(2026, 12, 23) << "24/12/2026" << 0 << 36;
    QTest::newRow("dismissed a year ago today")
        << xmas << 1 << QDate(2026, 12, 24) << QDate(2025, 12, 24) << "24/12/2026" << 0 << 36;
    // In a year without 29 Feb, a 29 Feb date falls due on 28 Feb. On 1 Mar nothing is due,
    // because the next occurrence is a year away.
    QTest::newRow("29 Feb in 2026 stands on 28 Feb")
        << QDate(2000, 2, 29) << 1 << QDate(2026, 2, 27) << QDate() << "28/2/2026" << 1 << 26;
    QTest::newRow("29 Feb in 2026, on 28 Feb")
        << QDate(2000, 2, 29) << 0 << QDate(2026, 2, 28) << QDate() << "28/2/2026" << 0 << 26;
    QTest::newRow("29 Feb in 2026, on 1 Mar: gone")
        << QDate(2000, 2, 29) << 1 << QDate(2026, 3, 1) << QDate() << "" << 0 << 0;
    // 2028 has a 29 Feb, so on 28 Feb one day is left and the age is 2028 − 2000 = 28.
    QTest::newRow("29 Feb in 2028")
        << QDate(2000, 2, 29) << 1 << QDate(2028, 2, 28) << QDate() << "29/2/2028" << 1 << 28;
    QTest::newRow("born 2000, on the day in 2026")
        << QDate(2000, 6, 15) << 1 << QDate(2026, 6, 15) << QDate() << "15/6/2026" << 0 << 26;
}

void TestReminders::occurrenceAndDueDays()
{
    QFETCH(QDate, date);
    QFETCH(int, lead);
    QFETCH(QDate, today);
    QFETCH(QDate, dismissed);
    QFETCH(QString, occurrence);
    QFETCH(int, daysLeft);
    QFETCH(int, age);

    // An invalid date becomes a null QVariant, the same value addEvent uses for an undismissed
    // row.
    const QVariant dismissal = dismissed.isValid() ? QVariant(dismissed) : QVariant();
    addEvent(QStringLiteral("FIESTA"), date, dismissal);
    addBirthday(QStringLiteral("ANA"), date, dismissal);

    // Both rows share the date, so the pass gives either both alerts or none.
    const ReminderPass pass = Procesar_Eventos(m_store->connection(), today, settings(lead));
    if (occurrence.isEmpty()) {
        QCOMPARE(pass.alerts.size(), size_t(0));
        QVERIFY(!pass.playSound);
        return;
    }
    // The event comes first and the birthday second, and both are expected to use the same date
    // text.
    QCOMPARE(pass.alerts.size(), size_t(2));
    const QString days = spanishDays.arg(occurrence).arg(daysLeft);
    QCOMPARE(pass.alerts[0].text, days);
    // The birthday text adds a carriage return (0x0D) and then the age line.
    QCOMPARE(pass.alerts[1].text, days + QChar(0x0D) + QStringLiteral("CUMPLIRÁ %1 AÑOS").arg(age));
    QVERIFY(pass.playSound);
}

void TestReminders::captionsAndTextsInBothLanguages_data()
{
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QString>("eventCaption");
    QTest::addColumn<QString>("eventText");
    QTest::addColumn<QString>("birthdayCaption");
    QTest::addColumn<QString>("birthdayText");
    QTest::addColumn<QStringList>("birthdayLines"); // as drawn, markup read

    QTest::newRow("spanish") << 0 << "** RECORDATORIO DE Reunión **"
                             << "PREVISTO PARA EL 24/12/2026 FALTAN 7 DIAS"
                             << "*** CUMPLEAÑOS DE Ana Pérez ***"
                             << "PREVISTO PARA EL 18/12/2026 FALTAN 1 DIAS\rCUMPLIRÁ 46 AÑOS"
                             << QStringList {"PREVISTO PARA EL 18/12/2026 FALTAN 1 DIAS",
                                             "CUMPLIRÁ 46 AÑOS"};
    // Dates follow the language (day/month/year), whatever the desktop's.
    QTest::newRow("english") << 1 << "** REMINDER OF Reunión **"
                             << "EVENT ON 24/12/2026 <BR><B><U>7 DAY(S) LEFT</U></B>"
                             << "*** BIRTHDAY OF Ana Pérez ***"
                             << "BIRTHDAY ON 18/12/2026 <BR><B><U>1 DAY(S) LEFT</U></B>\rTURNS 46"
                             << QStringList {"BIRTHDAY ON 18/12/2026 ", "1 DAY(S) LEFT",
                                             "TURNS 46"};
}

void TestReminders::captionsAndTextsInBothLanguages()
{
    QFETCH(int, idioma);
    QFETCH(QString, eventCaption);
    QFETCH(QString, eventText);
    QFETCH(QString, birthdayCaption);
    QFETCH(QString, birthdayText);
    QFETCH(QStringList, birthdayLines);
    addEvent(QStringLiteral("Reunión"), QDate(2015, 12, 24));
    addBirthday(QStringLiteral("Ana Pérez"), QDate(1980, 12, 18));

    // US English is made the desktop default only for this call, to show that the dates still
    // follow the chosen language. The default is put back straight away because this class's
    // cleanup() leaves the locale alone.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const ReminderPass pass
        = Procesar_Eventos(m_store->connection(), QDate(2026, 12, 17), settings(10, idioma));
    QLocale::setDefault(QLocale::c());
    QCOMPARE(pass.alerts.size(), size_t(2));
    QCOMPARE(pass.alerts[0].kind, ReminderKind::Event);
    QCOMPARE(pass.alerts[0].caption, eventCaption);
    QCOMPARE(pass.alerts[0].text, eventText);
    QCOMPARE(pass.alerts[1].kind, ReminderKind::Birthday);
    QCOMPARE(pass.alerts[1].caption, birthdayCaption);
    QCOMPARE(pass.alerts[1].text, birthdayText);

    // No empty line between the days left and the age.
    QStringList drawn;
    // parseAlertText splits the text into lines of runs with the markup read. The runs are joined
    // back into plain text, one string per line as drawn.
    for (const alerts::TextLine &line : alerts::parseAlertText(pass.alerts[1].text)) {
        QString text;
        for (const alerts::TextRun &run : line)
            text += run.text;
        drawn << text;
    }
    QCOMPARE(drawn, birthdayLines);
}

void TestReminders::passShowsDueRowsInTableOrderWithOneSound()
{
    // The subjects and names given to these rows are part of the test data.
    addEvent(QStringLiteral("B"), QDate(2012, 5, 6));
    addEvent(QStringLiteral("UNREADABLE"), QStringLiteral("6/5/2012"));
    addEvent(QStringLiteral("A"), QDate(2013, 5, 5));
    addEvent(QStringLiteral("LATER"), QDate(2013, 6, 5));
    addBirthday(QStringLiteral("BAD"), QStringLiteral("2001-02-30"));
    addBirthday(QStringLiteral("ZOE"), QDate(1980, 5, 5));

    // With lead 1 on 5 May, B falls due on 6 May and A on 5 May. LATER (June) is outside the
    // window, the rows whose date is text or does not exist give no reminder, and ZOE is due on
    // the day.
    const ReminderPass pass
        = Procesar_Eventos(m_store->connection(), QDate(2026, 5, 5), settings(1));
    QStringList captions;
    for (const Reminder &reminder : pass.alerts)
        captions << reminder.caption;
    // B comes before A although A is due sooner, so the order follows insertion and the events'
    // table rather than the dates, with events ahead of birthdays. One sound covers all three
    // reminders.
    QCOMPARE(captions,
             QStringList({QStringLiteral("** RECORDATORIO DE B **"),
                          QStringLiteral("** RECORDATORIO DE A **"),
                          QStringLiteral("*** CUMPLEAÑOS DE ZOE ***")}));
    QVERIFY(pass.playSound);
    QCOMPARE(QString::fromLatin1(ReminderSound), QStringLiteral("Notificador10"));
}

void TestReminders::emptyTablesGiveNothing()
{
    const ReminderPass pass
        = Procesar_Eventos(m_store->connection(), QDate(2026, 1, 1), settings(7));
    QVERIFY(pass.alerts.empty());
    QVERIFY(!pass.playSound);
}

// Imported contacts: a birthday known without its year shows no age; a
// contact kept only for its address (no birthday) raises no reminder.
void TestReminders::birthdayWithoutYearOrWithoutDate()
{
    addBirthday(QStringLiteral("NOYEAR"), QDate(UnknownBirthYear, 3, 3));
    addBirthday(QStringLiteral("NODATE"), QDate(NoBirthdayYear, 1, 1));

    // With lead 1 on 2 Mar, NOYEAR is due on 3 Mar and its text has no age line, while NODATE
    // gives nothing.
    ReminderPass pass = Procesar_Eventos(m_store->connection(), QDate(2026, 3, 2), settings(1));
    QCOMPARE(pass.alerts.size(), size_t(1));
    QCOMPARE(pass.alerts[0].text, QStringLiteral("PREVISTO PARA EL 3/3/2026 FALTAN 1 DIAS"));

    // On 31 Dec with lead 1, a real 1 Jan birthday would be due, so the empty result shows that
    // NODATE's date is not treated as a birthday.
    pass = Procesar_Eventos(m_store->connection(), QDate(2026, 12, 31), settings(1));
    QVERIFY(pass.alerts.empty());
}

QTEST_GUILESS_MAIN(TestReminders)
#include "tst_reminders.moc"
