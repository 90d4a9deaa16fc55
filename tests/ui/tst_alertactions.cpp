/*
 * Drives AlertCenter through a Fixture holding three waiting messages, and checks what each action
 * on an alert does to the CORREO, MENSAJES, BLOQUEADOS and CUENTAS tables, to the windows on
 * screen and to the signals the center sends to the tray and the poll timer. Fake lookup and
 * starter objects replace the real process checks, so a click only records what would run. One
 * test acts on a Dovecot server and another talks to a notification server on a private bus. Each
 * test builds its own Fixture, which resets the global preferences and texts first, so no test
 * depends on another's settings.
 */
#include "core/mail/mailboxsession.h"
#include "core/polling/capture.h"
#include "core/polling/messagecache.h"
#include "core/polling/newmailregister.h"
#include "core/reminders/reminders.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"
#include "support/notificationserver.h"
#include "support/switchedquiet.h"
#include "support/testenv.h"
#include "ui/alerts/alertcenter.h"
#include "ui/viewing/visormail.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

using namespace zumbex;
using namespace zumbex::ui;

namespace {

// Answers isRunning with a fixed value and records each name asked; the list is mutable because
// the override is const.
class FakeLookup : public platform::ProcessLookup
{
public:
    explicit FakeLookup(bool running)
        : m_running(running)
    { }
    bool isRunning(const QString &name) const override
    {
        asked << name;
        return m_running;
    }
    mutable QStringList asked;

private:
    bool m_running;
};

// Records each path it is asked to start and reports success, so no process is ever launched.
class FakeStarter : public platform::ProgramStarter
{
public:
    explicit FakeStarter(QStringList &started)
        : m_started(started)
    { }
    bool start(const QString &path) override
    {
        m_started << path;
        return true;
    }

private:
    // Refers to the Fixture's started list, which must outlive this starter.
    QStringList &m_started;
};

// Builds an alert text in the stored layout; the tag is padded with zeros to three digits, so 1
// gives " ID: 001".
QString alertText(int tag, const QString &subject)
{
    return QStringLiteral(" ID: %1\r Fecha/Hora:  16/12/2026 10:00\r Desde: Ana<ana@Example.org>\r"
                          " Asunto: %2\r")
        .arg(tag, 3, 10, QLatin1Char('0'))
        .arg(subject);
}

// Three waiting messages: two of PERSONAL, one of TRABAJO that is the same
// message as the first (delivered to both accounts).
struct Fixture
{
    // Opens the store, resets the global preferences and texts shared by the whole test program,
    // then fills the tables and wires the center, so every test starts from these values.
    Fixture()
    {
        // start() returns an error text on failure; with no working store no test can run, so the
        // program stops.
        if (const auto error = data.start())
            qFatal("%s", qPrintable(*error));
        LoadedPreferences &p = variables().preferences;
        p = LoadedPreferences();
        p.alertDisplayMs = 60000;
        p.restingOpacity = 300;
        p.hoverOpacity = 255;
        p.seenOnClose = true;
        p.playSound = true;
        p.soundName = QStringLiteral("Tada");
        p.clickOpensMailProgram = false;
        variables().texts = l10n::programTextsFor(0);

        // Tags 1 and 2 belong to PERSONAL and tag 3 to TRABAJO; <m1@x> is stored under both
        // accounts.
        addMessage(QStringLiteral("<m1@x>"), QStringLiteral("PERSONAL"), 1, QStringLiteral("uno"));
        addMessage(QStringLiteral("<m2@x>"), QStringLiteral("PERSONAL"), 2, QStringLiteral("dos"));
        addMessage(QStringLiteral("<m1@x>"), QStringLiteral("TRABAJO"), 3, QStringLiteral("uno"));
        // Only <m1@x> has CORREO rows, one unseen row per account; <m2@x> gets its row when it is
        // marked seen.
        for (const char *account : {"PERSONAL", "TRABAJO"})
            correo(QStringLiteral("<m1@x>"), QLatin1String(account));

        center.setMenu(&menu);
        // The same 1920x1080 rectangle is given for both geometries, so window positions can be
        // checked as numbers, such as x = 1920 - 450 - 30 in the click test.
        center.setScreenGeometry(QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080));
        center.setAnimationMs(0);
        // A fixed today keeps any output that depends on the date the same on every run.
        center.setToday([] { return QDate(2026, 12, 16); });
        center.setProgramStarter(std::make_unique<FakeStarter>(started));
        // Every signal the center sends outward lands in a list or counter that the tests compare.
        QObject::connect(&center, &AlertCenter::blinkRequested, [this](bool on) { blinks << on; });
        QObject::connect(&center, &AlertCenter::messageRequested,
                         [this](const QString &text) { messages << text; });
        QObject::connect(&center, &AlertCenter::pollTickRequested, [this] { ++ticks; });
        QObject::connect(&center, &AlertCenter::pollTimerStartRequested,
                         [this] { timer << QStringLiteral("start"); });
        QObject::connect(&center, &AlertCenter::pollTimerStopRequested,
                         [this] { timer << QStringLiteral("stop"); });
    }

    // Writes one MENSAJES row with the alert text and colours; the body repeats the subject, so
    // the viewer can be checked for "Hola uno".
    void addMessage(const QString &uid, const QString &account, int tag, const QString &subject)
    {
        store::RowWriter(data.connection())
            .insert(
                u"MENSAJES",
                {{QStringLiteral("MENSAJEID"), uid},
                 {QStringLiteral("CUENTA"), account},
                 {QStringLiteral("DESDE_NOMBRE"), QStringLiteral("Ana")},
                 {QStringLiteral("DESDE_EMAIL"), QStringLiteral("ana@Example.org")},
                 {QStringLiteral("ASUNTO"), subject},
                 {QStringLiteral("FECHA"), QStringLiteral("16/12/2026 10:00")},
                 {QStringLiteral("PARA"), QStringLiteral("yo@example.org")},
                 {QStringLiteral("CUERPO"), QStringLiteral("<p>Hola <b>%1</b></p>").arg(subject)},
                 {QStringLiteral("MENSAJE_AVISO_CUENTA"), account},
                 {QStringLiteral("MENSAJE_AVISO"), alertText(tag, subject)},
                 {QStringLiteral("MENSAJE_AVISO_COLOR_TINTA"), QStringLiteral("255")},
                 {QStringLiteral("MENSAJE_AVISO_COLOR_FONDO"), QStringLiteral("16777215")}});
    }
    // A CORREO row with VISTO false, that is, the message is still unseen in that account.
    void correo(const QString &uid, const QString &account)
    {
        store::RowWriter(data.connection())
            .insert(u"CORREO",
                    {{QStringLiteral("UID"), uid},
                     {QStringLiteral("CUENTAID"), account},
                     {QStringLiteral("VISTO"), false}});
    }
    // Joins each row's columns with "/", so a row of UID, CUENTAID, VISTO reads
    // "<m1@x>/TRABAJO/1".
    QStringList rows(const QString &sql)
    {
        QStringList result;
        store::Statement query = data.connection().prepare(sql);
        while (query.next()) {
            QStringList fields;
            for (int i = 0; i < query.columnCount(); ++i)
                fields << query.text(i);
            result << fields.join(QLatin1Char('/'));
        }
        return result;
    }
    // Goes through Aviso(), which the tests expect to be null after destroyManager, so this must
    // not be called at that point.
    QList<AlertWindow *> windows() { return center.Aviso()->windows(); }
    // Returns the first window whose caption is the account and whose text contains the subject,
    // or null; "uno" alone would match both copies of <m1@x>, so the account tells them apart.
    AlertWindow *window(const QString &account, const QString &subject)
    {
        for (AlertWindow *w : windows()) {
            if (w->caption() == account && w->text().contains(subject))
                return w;
        }
        return nullptr;
    }
    // Looks an entry up by objectName, which stays the same in every language; returns null when
    // there is none.
    QAction *entry(const char *name)
    {
        for (QAction *action : menu.actions()) {
            if (action->objectName() == QLatin1String(name))
                return action;
        }
        return nullptr;
    }
    // Clicks the centre of the button's rectangle as the window reports it.
    static void click(AlertWindow *w, AlertWindow::Button button)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->buttonRect(button).center());
    }

    test::TestEnvironment environment;
    // The database sits under the fresh data home, so each Fixture starts from an empty file.
    store::DataStore data {environment.dataHome() + QStringLiteral("/zumbex/DataCheck/Zumbex.DAT"),
                           QByteArrayLiteral("573640917756")};
    QMenu menu;
    // Declared after data and menu, so it is built after them and destroyed before them.
    AlertCenter center {data};
    QList<bool> blinks;
    QStringList messages;
    QStringList timer;
    QStringList started;
    int ticks = 0;
};

} // namespace

class TestAlertActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::quietOffscreenPlatform(); }
    void summaryShowsRowsInOrderWithOneSound_data();
    void summaryShowsRowsInOrderWithOneSound();
    void newestMessagesReachTheScreen();
    void closeMarksSeenInTheAlertsOwnAccount();
    void closeWithoutMarkingChangesNothing();
    void alertWithoutRecordIsNotDeleted();
    void menuEntriesAsDesigned_data();
    void menuEntriesAsDesigned();
    void dropDownPreparesTheMenu();
    void menuCommands_data();
    void menuCommands();
    void serverActions_data();
    void serverActions();
    void answerForGoodClosesTheAccountsOtherQuestions();
    void clickStartsMailProgramOrViewer();
    void quietDesktopHoldsAlertsUntilItEnds_data();
    void desktopNotificationsActLikeAlerts();
    void quietDesktopHoldsAlertsUntilItEnds();
};

void TestAlertActions::summaryShowsRowsInOrderWithOneSound_data()
{
    QTest::addColumn<bool>("empty");
    QTest::addColumn<bool>("soundOn");
    QTest::addColumn<QString>("soundName");
    QTest::addColumn<QString>("played");
    // The first row expects the sound resource of "Tada"; an unknown name plays nothing but still
    // blinks, and an empty store does neither.
    QTest::newRow("three alerts, one sound") << false << true << "Tada"
                                             << ":/sounds/TADA.wav";
    QTest::newRow("sound off") << false << false << "Tada"
                               << "";
    QTest::newRow("unknown sound still blinks") << false << true << "Nada"
                                                << "";
    QTest::newRow("nothing waiting") << true << true << "Tada"
                                     << "";
}

void TestAlertActions::summaryShowsRowsInOrderWithOneSound()
{
    QFETCH(bool, empty);
    QFETCH(bool, soundOn);
    QFETCH(QString, soundName);
    QFETCH(QString, played);
    Fixture f;
    // With every message deleted there is nothing to show, and the test expects no sound either.
    if (empty)
        f.data.connection().execute(QStringLiteral("DELETE FROM MENSAJES"));
    variables().preferences.playSound = soundOn;
    variables().preferences.soundName = soundName;

    // VER_NOTIFICACIONES returns the number of alerts it shows: 3 here, 0 when empty.
    QCOMPARE(f.center.VER_NOTIFICACIONES(), empty ? 0 : 3);
    QCOMPARE(f.center.sounds().current(), played);
    // One blink request per summary, true when something is shown; the empty case expects a single
    // false.
    QCOMPARE(f.blinks, QList<bool> {!empty});
    if (empty)
        return;
    QStringList captions;
    for (AlertWindow *w : f.windows())
        captions << w->caption() + QLatin1Char(':') + w->record().uid;
    QCOMPARE(captions, QStringList({"PERSONAL:<m1@x>", "PERSONAL:<m2@x>", "TRABAJO:<m1@x>"}));
    // The window starts at its resting opacity, which, scaled to 0..255 and rounded, must be 44
    // with the Fixture's preferences.
    QCOMPARE(qRound(f.windows().first()->windowOpacity() * 255), 44);

    // The tray's double-click while they are up brings the same windows
    // forward and stacks no copies; one that went meanwhile (its display time
    // over) comes back alone. The next tick closes them all.
    const auto alertsOnScreen = [] {
        QStringList shown;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Only visible AlertWindows among the top-level widgets count, sorted so the check
            // ignores stacking order.
            if (auto *alert = qobject_cast<AlertWindow *>(w); alert && alert->isVisible())
                shown << alert->caption() + QLatin1Char(':') + alert->record().uid;
        }
        shown.sort();
        return shown;
    };
    const QStringList all {"PERSONAL:<m1@x>", "PERSONAL:<m2@x>", "TRABAJO:<m1@x>"};
    // A QPointer turns null if its window is destroyed, so the later checks tell whether this same
    // window lived on.
    QPointer<AlertWindow> first = f.windows().first();
    QCOMPARE(f.center.VER_NOTIFICACIONES(), 3);
    QTRY_COMPARE(alertsOnScreen(), all);
    QVERIFY(first && first->isVisible());
    // Closes one window through the manager, as the end of its display time would, leaving two on
    // screen.
    f.center.Aviso()->closeWindow(f.window(QStringLiteral("PERSONAL"), QStringLiteral("dos")));
    QCOMPARE(alertsOnScreen().size(), 2);
    // A second summary while the others are up brings back only the missing one; first stays the
    // same object.
    f.center.VER_NOTIFICACIONES();
    QTRY_COMPARE(alertsOnScreen(), all);
    QVERIFY(first && first->isVisible());
    // destroyManager deletes the manager and its windows, which nulls the QPointer and leaves
    // Aviso() null.
    f.center.destroyManager();
    QVERIFY(!first && !f.center.Aviso());
}

void TestAlertActions::newestMessagesReachTheScreen()
{
    // Twelve messages wait, ten fit on the screen; the two that arrived in
    // the last cycle were stored last. They show first, the older ones after,
    // and the last two of those wait for a free place.
    Fixture f;
    polling::NewMailRegister newMail;
    for (int n = 1; n <= 12; ++n) {
        alerts::AlertRecord record;
        // alertTag(n) is expected to give the three-digit tags compared below, "001" to "012".
        record.tag = polling::alertTag(n);
        record.uid = QStringLiteral("<n%1@x>").arg(n);
        record.account = QStringLiteral("PERSONAL");
        record.sender = QStringLiteral("ana@Example.org");
        record.text = alertText(n, QStringLiteral("n%1").arg(n));
        // Only messages 11 and 12 are marked first seen, as those that arrived in the last cycle.
        record.firstSeen = n > 10;
        newMail.Alerts.push_back(record);
    }
    newMail.alertsStored = true;
    f.center.setRegister(newMail);
    QCOMPARE(f.center.VER_NOTIFICACIONES(), 12);
    QStringList onScreen;
    for (AlertWindow *w : f.windows())
        onScreen << w->record().tag;
    // Ten places: the two first-seen alerts (011, 012) first, then 001 to 008 in stored order; 009
    // and 010 are left over.
    QCOMPARE(onScreen,
             QStringList({"011", "012", "001", "002", "003", "004", "005", "006", "007", "008"}));
    // The two that did not fit wait in the manager for a free place.
    QCOMPARE(f.center.Aviso()->waitingCount(), 2);
}

void TestAlertActions::closeMarksSeenInTheAlertsOwnAccount()
{
    Fixture f;
    f.center.VER_NOTIFICACIONES();
    // The summary's blink is cleared, so only the blinks the close causes are compared.
    f.blinks.clear();
    Fixture::click(f.window(QStringLiteral("TRABAJO"), QStringLiteral("uno")),
                   AlertWindow::Button::Close);

    // Only TRABAJO's copy of <m1@x> turns seen and only its MENSAJES row goes; PERSONAL's row for
    // the same uid stays 0.
    QCOMPARE(f.rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid")),
             QStringList({"<m1@x>/PERSONAL/0", "<m1@x>/TRABAJO/1"}));
    QCOMPARE(f.rows(QStringLiteral("SELECT MENSAJEID, CUENTA FROM MENSAJES ORDER BY rowid")),
             QStringList({"<m1@x>/PERSONAL", "<m2@x>/PERSONAL"}));
    QCOMPARE(f.windows().size(), 2);
    // The close plays the "aviso" sound in place of the summary's Tada.
    QCOMPARE(f.center.sounds().current(), QStringLiteral(":/sounds/AVISO.wav"));
    QCOMPARE(f.blinks, QList<bool> {true});
    // The close starts the poll timer once.
    QCOMPARE(f.timer, QStringList {"start"});

    // A message without a CORREO row gets one; the last close stops the blink.
    Fixture::click(f.window(QStringLiteral("PERSONAL"), QStringLiteral("dos")),
                   AlertWindow::Button::Close);
    Fixture::click(f.window(QStringLiteral("PERSONAL"), QStringLiteral("uno")),
                   AlertWindow::Button::Close);
    // <m2@x> had no CORREO row, so its close appended one with VISTO 1 after the two existing
    // rows.
    QCOMPARE(f.rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid")),
             QStringList({"<m1@x>/PERSONAL/1", "<m1@x>/TRABAJO/1", "<m2@x>/PERSONAL/1"}));
    QVERIFY(f.rows(QStringLiteral("SELECT * FROM MENSAJES")).isEmpty());
    // Each close that leaves alerts up blinks again; the one that leaves none sends false.
    QCOMPARE(f.blinks, QList<bool>({true, true, false}));
    QVERIFY(f.windows().isEmpty());
}

void TestAlertActions::closeWithoutMarkingChangesNothing()
{
    Fixture f;
    // With seenOnClose off, a close only removes the window.
    variables().preferences.seenOnClose = false;
    f.center.VER_NOTIFICACIONES();
    f.blinks.clear();
    // The first window is PERSONAL's <m1@x>, the first row of the summary.
    Fixture::click(f.windows().first(), AlertWindow::Button::Close);
    QCOMPARE(f.windows().size(), 2);
    QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM MENSAJES")), QStringList {"3"});
    QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM CORREO WHERE VISTO = 1")),
             QStringList {"0"});
    QVERIFY(f.blinks.isEmpty());
    QCOMPARE(f.center.sounds().current(), QStringLiteral(":/sounds/TADA.wav")); // no "aviso"
}

void TestAlertActions::alertWithoutRecordIsNotDeleted()
{
    // The configuration window's test alert carries a tag of a real alert but
    // no message of its own: closing it must not touch that message.
    Fixture f;
    f.center.VER_NOTIFICACIONES();
    // ShowAlert with only a caption and a text gives a window with no record; its tag 001 is the
    // same as PERSONAL's <m1@x>.
    f.center.ShowAlert(QStringLiteral("PERSONAL"), alertText(1, QStringLiteral("prueba")));
    Fixture::click(f.window(QStringLiteral("PERSONAL"), QStringLiteral("prueba")),
                   AlertWindow::Button::Close);
    // The center reports through messageRequested and leaves every row as it was.
    QCOMPARE(f.messages, QStringList {"Mensaje no ha sido borrado"});
    QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM MENSAJES")), QStringList {"3"});
    QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM CORREO WHERE VISTO = 1")),
             QStringList {"0"});
}

void TestAlertActions::menuEntriesAsDesigned_data()
{
    QTest::addColumn<int>("idioma"); // -1: before any language load
    QTest::addColumn<QString>("markAll");
    QTest::newRow("before any load") << -1 << "Marcar como leidos <Todos>";
    QTest::newRow("Spanish") << 0 << "Marcar como Leidos <Todos>";
    QTest::newRow("English") << 1 << "Mark all read Alerts";
    // Language 2 gets the English texts too.
    QTest::newRow("French system: English") << 2 << "Mark all read Alerts";
}

void TestAlertActions::menuEntriesAsDesigned()
{
    QFETCH(int, idioma);
    QFETCH(QString, markAll);
    Fixture f; // its menu is filled in Spanish
    // The global texts change after the Fixture's menu was filled; this second center fills a new
    // menu from them.
    variables().texts = idioma < 0 ? l10n::ProgramTexts() : l10n::programTextsFor(idioma);
    QMenu menu;
    AlertCenter center {f.data};
    center.setMenu(&menu);
    QStringList shown;
    for (const QAction *action : menu.actions()) {
        if (action->isVisible())
            shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    // In the expected list only the mark-all entry differs between rows; the account and block
    // entries keep the same labels.
    QCOMPARE(
        shown,
        QStringList({"Marcar como Leidos <Gmail>", markAll, "-",
                     "Bloquear Alertas de este remitente", "Bloquear Alertas de este dominio"}));
    if (idioma < 0)
        return;

    // A menu filled before a language load follows the language loaded last.
    f.center.VER_NOTIFICACIONES();
    Fixture::click(f.window(QStringLiteral("TRABAJO"), QStringLiteral("uno")),
                   AlertWindow::Button::DropDown);
    // The Fixture's menu was filled under the Spanish texts; opened after the change, it must show
    // the mark-all label of the texts loaded last.
    QCOMPARE(f.entry("MarcarcomoleidosTodos1")->text(), markAll);
    f.menu.hide();
}

void TestAlertActions::dropDownPreparesTheMenu()
{
    Fixture f;
    f.center.VER_NOTIFICACIONES();
    Fixture::click(f.window(QStringLiteral("TRABAJO"), QStringLiteral("uno")),
                   AlertWindow::Button::DropDown);
    // Opening the menu stops the poll timer; dismissing it below starts it again.
    QCOMPARE(f.timer, QStringList {"stop"});
    // The entries are rewritten for the alert opened: its account, its sender's address and that
    // sender's domain.
    QCOMPARE(f.entry("MarcarcomoLeidosGmail1")->text(),
             QStringLiteral("Marcar como Leidos <TRABAJO>"));
    QCOMPARE(f.entry("Norecibirmasmensajesdeesteremitente1")->text(),
             QStringLiteral("Bloquear Alertas de este remitente <ana@Example.org>"));
    QCOMPARE(f.entry("Norecibirmasmensajesdeestedominio1")->text(),
             QStringLiteral("Bloquear avisos de<Example.org>"));
    QVERIFY(f.entry("Norecibirmasmensajesdeestedominio1")->isVisible());
    QVERIFY(f.menu.isVisible());

    // Dismissed without a command: polling goes on.
    f.menu.hide();
    // The restart follows the hide through the event loop, so the list is polled until it holds
    // both.
    QTRY_COMPARE(f.timer, QStringList({"stop", "start"}));
    QCOMPARE(f.ticks, 0);
    // Four entries and one separator, and the server's three entries, hidden
    // for an account that does not act on its server.
    QCOMPARE(f.menu.actions().size(), 8);
    for (const char *name : {"markReadOnServer", "deleteOnServer", "moveToJunk"})
        QVERIFY(!f.entry(name)->isVisible());

    // A test alert offers no block entries.
    f.center.ShowAlert(QStringLiteral("PERSONAL"), alertText(9, QStringLiteral("prueba")));
    Fixture::click(f.window(QStringLiteral("PERSONAL"), QStringLiteral("prueba")),
                   AlertWindow::Button::DropDown);
    // A test alert has no record, so its menu hides the block entries.
    QVERIFY(!f.entry("Norecibirmasmensajesdeesteremitente1")->isVisible());
    f.menu.hide();
}

void TestAlertActions::menuCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("rows");
    // Marking the account sets only TRABAJO's row; marking all sets both. Block rows store the
    // sender with code E and the domain with code D.
    QTest::newRow("mark account") << "MarcarcomoLeidosGmail1"
                                  << "SELECT CUENTAID, VISTO FROM CORREO ORDER BY rowid"
                                  << QStringList({"PERSONAL/0", "TRABAJO/1"});
    QTest::newRow("mark all") << "MarcarcomoleidosTodos1"
                              << "SELECT CUENTAID, VISTO FROM CORREO ORDER BY rowid"
                              << QStringList({"PERSONAL/1", "TRABAJO/1"});
    QTest::newRow("block sender") << "Norecibirmasmensajesdeesteremitente1"
                                  << "SELECT PALABRA, CODIGO FROM BLOQUEADOS"
                                  << QStringList {"ana@Example.org/E"};
    QTest::newRow("block domain") << "Norecibirmasmensajesdeestedominio1"
                                  << "SELECT PALABRA, CODIGO FROM BLOQUEADOS"
                                  << QStringList {"Example.org/D"};
}

void TestAlertActions::menuCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, query);
    QFETCH(QStringList, rows);
    Fixture f;
    f.center.VER_NOTIFICACIONES();
    QPointer<AlertManager> before = f.center.Aviso();
    QPointer<AlertWindow> shown = f.window(QStringLiteral("TRABAJO"), QStringLiteral("uno"));
    Fixture::click(shown, AlertWindow::Button::DropDown);
    // The entry is taken while the menu is prepared for this alert, and triggered only after the
    // menu is hidden.
    QAction *action = f.entry(command.toLatin1().constData());
    f.menu.hide();
    action->trigger();

    QCOMPARE(f.rows(query), rows);
    QVERIFY(!before && !shown); // every alert closed with its manager
    QVERIFY(f.center.Aviso()); // a fresh manager for the tick
    QCOMPARE(f.ticks, 1);
    QTest::qWait(20);
    // Twenty milliseconds let queued events run; a start request in that time would mean polling
    // restarted outside the tick.
    QVERIFY(!f.timer.contains(QStringLiteral("start"))); // the tick restarts polling
}

void TestAlertActions::serverActions_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("pop3");
    QTest::addColumn<quint64>("validityShift"); // the cache's UIDVALIDITY against the server's
    QTest::addColumn<QVariant>("remembered"); // BORRADO_DEFINITIVO before
    QTest::addColumn<QString>("answer"); // to the question; empty: none is asked
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("flags"); // on the server afterwards; -1: the message is gone
    QTest::addColumn<QVariant>("stored"); // BORRADO_DEFINITIVO after
    QTest::addColumn<QString>("balloon"); // part of the failure shown; empty: none
    const QVariant none;
    const QString markRead = QStringLiteral("Marcar como leído en el servidor");
    // Mark read leaves the Seen flag on the server and stores no answer.
    QTest::newRow("mark read") << "markReadOnServer" << false << quint64(0) << none << ""
                               << markRead << int(mail::MessageFlag::Seen) << none << "";
    // The server has no Trash folder: a Delete is for good, and asked.
    QTest::newRow("delete: yes, do not ask again")
        << "deleteOnServer" << false << quint64(0) << none << "yes, do not ask again"
        << "Borrar" << -1 << QVariant(1) << "";
    // Answering no leaves the message with no flags and stores nothing, since the box was not
    // ticked.
    QTest::newRow("delete: no") << "deleteOnServer" << false << quint64(0) << none << "no"
                                << "Borrar" << 0 << none << "";
    QTest::newRow("delete: no, do not ask again")
        << "deleteOnServer" << false << quint64(0) << none << "no, do not ask again"
        << "Borrar" << 0 << QVariant(0) << "";
    QTest::newRow("delete, answered yes before")
        << "deleteOnServer" << false << quint64(0) << QVariant(1) << ""
        << "Borrar" << -1 << QVariant(1) << "";
    // A stored no answers without a question and ends in a balloon that names the missing Trash
    // folder.
    QTest::newRow("delete, answered no before")
        << "deleteOnServer" << false << quint64(0) << QVariant(0) << ""
        << "Borrar" << 0 << QVariant(0) << "no Trash folder";
    // POP3 deletes with no question; the caption names the server.
    QTest::newRow("delete on a POP3 server") << "deleteOnServer" << true << quint64(0) << none << ""
                                             << "Borrar en el servidor" << -1 << none << "";
    // The cache key is built with UIDVALIDITY plus one, so it no longer matches the mailbox: the
    // action fails with a "renumbered" balloon and the flags stay 0.
    QTest::newRow("mailbox renumbered since") << "markReadOnServer" << false << quint64(1) << none
                                              << "" << markRead << 0 << none << "renumbered";
}

// TRABAJO acts on its server (a real server holding <m1@x>); PERSONAL does
// not and is not offered the entries.
void TestAlertActions::serverActions()
{
    QFETCH(QString, entry);
    QFETCH(bool, pop3);
    QFETCH(quint64, validityShift);
    QFETCH(QVariant, remembered);
    QFETCH(QString, answer);
    QFETCH(QString, caption);
    QFETCH(int, flags);
    QFETCH(QVariant, stored);
    QFETCH(QString, balloon);
    test::DovecotServer server;
    ZUMBEX_START_DOVECOT(server);
    const QString user = QStringLiteral("trabajo");
    const QString password = QStringLiteral("Corr3ct-Horse!");
    server.addUser(user, password);
    // One message with Message-ID <m1@x>, the uid the Fixture's alerts carry.
    server.deliver(user,
                   "From: ana@Example.org\r\nSubject: uno\r\nMessage-ID: <m1@x>\r\n\r\nHola\r\n");
    // The action trusts the roots named here, as the program does.
    const QByteArray certFile = qgetenv("SSL_CERT_FILE");
    // Restores SSL_CERT_FILE however the test ends, unsetting it when it had no value before.
    const auto restoreCertFile = qScopeGuard([certFile] {
        if (certFile.isNull())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", certFile);
    });
    qputenv("SSL_CERT_FILE", server.caFile().toUtf8());
    mail::ServerSettings settings;
    settings.protocol = pop3 ? mail::Protocol::Pop3 : mail::Protocol::Imap;
    settings.host = server.host();
    settings.port = pop3 ? server.pop3sPort() : server.imapsPort();
    settings.user = user;
    settings.password = password;
    settings.tls = mail::TlsMode::Automatic;
    settings.caFile = server.caFile();
    // The mailbox's messages (flags, and IMAP's UIDVALIDITY, POP3's unique
    // ids), read over a connection of its own.
    struct ServerView
    {
        quint64 validity = 0;
        std::vector<mail::FlagsEntry> messages;
        std::vector<QByteArray> uniqueIds;
    };
    // Opens a session of its own each time, so before and after are read apart from the action's
    // own connection.
    const auto serverView = [&] {
        const auto session = mail::MailboxSession::create(settings);
        session->open();
        ServerView view;
        // fetchFlags(1, messageCount()) reads every message in the mailbox.
        view.messages = session->fetchFlags(1, session->messageCount());
        view.validity = session->mailboxState().uidValidity;
        view.uniqueIds = session->fetchUniqueIds();
        session->close();
        return view;
    };
    const ServerView before = serverView();
    QCOMPARE(before.messages.size(), size_t(1));

    Fixture f;
    // Both accounts point at the same server; only TRABAJO gets ACCIONES_SERVIDOR 1 and the
    // remembered answer.
    for (const char *account : {"TRABAJO", "PERSONAL"}) {
        const bool acts = qstrcmp(account, "TRABAJO") == 0;
        store::RowWriter(f.data.connection())
            .insert(u"CUENTAS",
                    {{QStringLiteral("DENOMINACION"), QLatin1String(account)},
                     {QStringLiteral("POP"), settings.host},
                     {QStringLiteral("PUERTO"), settings.port},
                     {QStringLiteral("USUARIO"), user},
                     {QStringLiteral("CLAVE"), password},
                     {QStringLiteral("IMAP"), pop3 ? QStringLiteral("NO") : QStringLiteral("SI")},
                     {QStringLiteral("ACCIONES_SERVIDOR"), acts ? 1 : 0},
                     {QStringLiteral("BORRADO_DEFINITIVO"), acts ? remembered : QVariant()}});
        polling::MessageCache cache(f.data.connection(), QLatin1String(account));
        polling::CachedMessage cached;
        cached.fields.messageId = QStringLiteral("<m1@x>");
        // The cache ties the alert's message id to a server key: for POP3 the message's unique id,
        // for IMAP UIDVALIDITY and uid, with validityShift making the IMAP key stale in the
        // renumbered row.
        cache.put(pop3 ? polling::MessageCache::pop3Key(settings.host, user, before.uniqueIds.at(0))
                       : polling::MessageCache::imapKey(settings.host, user,
                                                        before.validity + validityShift,
                                                        before.messages.at(0).uid),
                  cached);
    }
    // Spies on the runner's report, its question and the center's failure balloon.
    QSignalSpy finished(&f.center.serverActions(), &mail::ServerActionRunner::finished);
    QSignalSpy asked(&f.center.serverActions(), &mail::ServerActionRunner::permanentDeleteAsked);
    QSignalSpy balloons(&f.center, &AlertCenter::balloonRequested);
    f.center.VER_NOTIFICACIONES();

    const char *const names[] = {"markReadOnServer", "deleteOnServer", "moveToJunk"};
    Fixture::click(f.window(QStringLiteral("PERSONAL"), QStringLiteral("uno")),
                   AlertWindow::Button::DropDown);
    for (const char *name : names)
        QVERIFY(!f.entry(name)->isVisible());
    f.menu.hide();
    Fixture::click(f.window(QStringLiteral("TRABAJO"), QStringLiteral("uno")),
                   AlertWindow::Button::DropDown);
    // A POP3 server can only delete.
    for (const char *name : names)
        QCOMPARE(f.entry(name)->isVisible(), !pop3 || qstrcmp(name, "deleteOnServer") == 0);
    // The entry is read while the menu is prepared for TRABAJO's alert; its caption tells IMAP and
    // POP3 apart for delete.
    QAction *action = f.entry(entry.toLatin1().constData());
    QCOMPARE(action->text(), caption);
    f.menu.hide();
    action->trigger();

    // Seen here at once, whatever the server says later.
    QCOMPARE(f.rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid")),
             QStringList({"<m1@x>/PERSONAL/0", "<m1@x>/TRABAJO/1"}));
    // Returns the visible question box, or a typed null, so the lambda has a single return type.
    const auto question = [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == u"permanentDeleteQuestion" && widget->isVisible())
                return qobject_cast<QMessageBox *>(widget);
        }
        return static_cast<QMessageBox *>(nullptr);
    };
    if (!answer.isEmpty()) {
        // The question comes only after the runner reaches the server and emits
        // permanentDeleteAsked; fifteen seconds cover that round trip.
        QVERIFY(asked.wait(15000));
        QMessageBox *box = question();
        QVERIFY(box);
        QCOMPARE(box->text(),
                 QStringLiteral("¿Borrar definitivamente en el servidor? El servidor no tiene "
                                "carpeta Papelera."));
        QVERIFY(!box->isModal()); // the alerts and the tray stay usable
        QCheckBox *again = box->findChild<QCheckBox *>(QStringLiteral("doNotAskAgain"));
        QVERIFY(again);
        QCOMPARE(again->text(), QStringLiteral("No volver a preguntar"));
        // Ticking the box before answering is what stores the answer in BORRADO_DEFINITIVO.
        if (answer.endsWith(QStringLiteral("do not ask again")))
            QTest::mouseClick(again, Qt::LeftButton);
        QTest::mouseClick(box->button(answer.startsWith(QStringLiteral("yes")) ? QMessageBox::Yes
                                                                               : QMessageBox::No),
                          Qt::LeftButton);
        QTRY_VERIFY(!question());
    }
    // What ends the action: its report, the answer no, or the balloon of an
    // earlier no.
    if (flags < 0 || entry == u"markReadOnServer")
        QVERIFY(finished.wait(15000));
    else if (answer.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 1, 15000);
    // After either ending no action may still be running.
    QCOMPARE(f.center.serverActions().running(), 0);
    QVERIFY(!question()); // asked once at most
    const ServerView after = serverView();
    if (flags < 0) {
        QVERIFY(after.messages.empty());
    } else {
        QCOMPARE(after.messages.size(), size_t(1));
        QCOMPARE(int(after.messages.at(0).flags), flags);
    }
    // An empty QVariant prints as nothing, so PERSONAL reads "PERSONAL/" and TRABAJO shows 0, 1 or
    // nothing after the slash.
    QCOMPARE(f.rows(QStringLiteral("SELECT DENOMINACION, BORRADO_DEFINITIVO FROM CUENTAS ORDER BY "
                                   "rowid")),
             QStringList({QStringLiteral("TRABAJO/") + stored.toString(), "PERSONAL/"}));
    QCOMPARE(balloons.size(), balloon.isEmpty() ? 0 : 1);
    if (!balloon.isEmpty()) {
        // The balloon's first argument is the title naming the account; the second carries the
        // failure text.
        QCOMPARE(balloons.at(0).at(0).toString(),
                 QStringLiteral("No se pudo actuar en el servidor <TRABAJO>"));
        QVERIFY2(balloons.at(0).at(1).toString().contains(balloon),
                 qPrintable(balloons.at(0).at(1).toString()));
    }
}

// Deletes of several messages of one account ask at once; the answer kept
// for the account answers them all.
void TestAlertActions::answerForGoodClosesTheAccountsOtherQuestions()
{
    Fixture f;
    // Bare CUENTAS rows, so an answer has a row to be stored in for each account.
    for (const char *account : {"TRABAJO", "PERSONAL"}) {
        store::RowWriter(f.data.connection())
            .insert(u"CUENTAS", {{QStringLiteral("DENOMINACION"), QLatin1String(account)}});
    }
    mail::ServerActionRunner &runner = f.center.serverActions();
    const QString why = QStringLiteral("no Trash folder");
    // The runner's signal is emitted directly, with no server, for ids 1 to 3; two of the three
    // questions are for TRABAJO.
    emit runner.permanentDeleteAsked(1, QStringLiteral("TRABAJO"), why);
    emit runner.permanentDeleteAsked(2, QStringLiteral("PERSONAL"), why);
    emit runner.permanentDeleteAsked(3, QStringLiteral("TRABAJO"), why);
    const auto questions = [] {
        QList<QMessageBox *> open;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == u"permanentDeleteQuestion" && widget->isVisible())
                open << qobject_cast<QMessageBox *>(widget);
        }
        return open;
    };
    QCOMPARE(questions().size(), 3);
    QMessageBox *first = nullptr;
    for (QMessageBox *box : questions()) {
        if (box->windowTitle().endsWith(u"TRABAJO"))
            first = box;
    }
    QVERIFY(first);
    // Ticks "do not ask again" and answers yes on one TRABAJO question.
    QTest::mouseClick(first->checkBox(), Qt::LeftButton);
    QTest::mouseClick(first->button(QMessageBox::Yes), Qt::LeftButton);

    // Both TRABAJO questions close, and 1 is stored for TRABAJO only.
    const QList<QMessageBox *> left = questions();
    QCOMPARE(left.size(), 1); // the other account's stays
    QVERIFY(left.at(0)->windowTitle().endsWith(u"PERSONAL"));
    QCOMPARE(f.rows(QStringLiteral("SELECT DENOMINACION, BORRADO_DEFINITIVO FROM CUENTAS")),
             QStringList({"TRABAJO/1", "PERSONAL/"}));
    // Closes the last box, so no question outlives the test.
    left.at(0)->close();
}

void TestAlertActions::clickStartsMailProgramOrViewer()
{
    Fixture f;
    f.center.VER_NOTIFICACIONES();
    variables().preferences.clickOpensMailProgram = true;
    // An empty shell script named correo, made executable, so the path names a file that can
    // really run.
    QTemporaryDir programs;
    const QString program = programs.filePath(QStringLiteral("correo"));
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    variables().preferences.mailProgramPath = program;
    // The center takes ownership; the raw pointer still reads asked while the center holds the
    // object.
    auto *running = new FakeLookup(true);
    f.center.setProcessLookup(std::unique_ptr<platform::ProcessLookup>(running));
    AlertWindow *w = f.window(QStringLiteral("TRABAJO"), QStringLiteral("uno"));
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(100, 50));
    // With the program already running, the center only asks for it by file name and starts
    // nothing.
    QCOMPARE(running->asked, QStringList {"correo"});
    QVERIFY(f.started.isEmpty());
    // On the Fixture's screen the window's x must be 1920 - 450 - 30 = 1440.
    QCOMPARE(w->x(), 1920 - 450 - 30);

    // Now the program is reported as not running, so the click starts it by its full path.
    f.center.setProcessLookup(std::make_unique<FakeLookup>(false));
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(100, 50));
    QCOMPARE(f.started, QStringList {program});

    // A reminder click does nothing.
    f.center.ShowAlert(QStringLiteral("*** CUMPLEAÑOS DE ANA ***"), QStringLiteral("20/12"));
    // The reminder is the last window shown, and clicking it starts nothing.
    QTest::mouseClick(f.windows().last(), Qt::LeftButton, {}, QPoint(100, 50));
    QCOMPARE(f.started.size(), 1);

    // With no mail program to start, the click opens the message here.
    QVERIFY(!f.center.viewer());
    // An empty path, a missing absolute path, a bare name that cannot be found and a folder: each
    // must open the viewer and start nothing.
    for (const QString &missing : {QString(), QStringLiteral("/no/such/correo"),
                                   QStringLiteral("no-such-mail-program"), programs.path()}) {
        variables().preferences.mailProgramPath = missing;
        // Hidden before each click, so the check below shows that this click opened it.
        if (f.center.viewer())
            f.center.viewer()->hide();
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(100, 50));
        QVERIFY2(f.center.viewer() && f.center.viewer()->isVisible(), qPrintable(missing));
        QCOMPARE(f.started.size(), 1);
    }
    f.center.viewer()->hide();

    // With Check_Email off the viewer shows this alert's own message.
    variables().preferences.clickOpensMailProgram = false;
    variables().preferences.mailProgramPath = program;
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(100, 50));
    TVisor_Mail *viewer = f.center.viewer();
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(viewer->CUENTA->text(), QStringLiteral("TRABAJO"));
    QCOMPARE(viewer->Desde->text(), QStringLiteral("Ana<ana@Example.org>"));
    // The date label takes the text after "Fecha/Hora:" in the alert, with its two spaces.
    QCOMPARE(viewer->Fecha->text(), QStringLiteral("Fecha:  16/12/2026 10:00"));
    QCOMPARE(viewer->Asunto->text(), QStringLiteral("uno"));
    QVERIFY(viewer->browser()->toPlainText().contains(QStringLiteral("Hola uno")));
    QVERIFY(QFile::exists(viewer->bodyFile()));
    // The body is written to a file under TEMP, which closing the viewer removes.
    QVERIFY(viewer->bodyFile().endsWith(QStringLiteral("/TEMP/mx.tmp")));
    viewer->close();
    QVERIFY(!QFile::exists(viewer->bodyFile()));
}

void TestAlertActions::quietDesktopHoldsAlertsUntilItEnds_data()
{
    QTest::addColumn<bool>("respect");
    QTest::newRow("Do Not Disturb respected") << true;
    QTest::newRow("the user lets alerts through") << false;
}

void TestAlertActions::quietDesktopHoldsAlertsUntilItEnds()
{
    QFETCH(bool, respect);
    Fixture f;
    variables().preferences.respectQuiet = respect;
    // The center takes ownership of the source; the raw pointer is kept so the test can switch it.
    auto source = std::make_unique<test::SwitchedQuiet>();
    test::SwitchedQuiet *desktop = source.get();
    desktop->quiet = true;
    f.center.setDesktopQuiet(std::move(source));
    int due = 0;
    // Counts the center's announcements that held alerts can now be shown.
    QObject::connect(&f.center, &AlertCenter::heldAlertsDue, [&due] { ++due; });
    const auto onScreen = [&f] {
        QStringList captions;
        for (AlertWindow *w : f.windows())
            captions << w->caption();
        return captions;
    };
    const QString birthday = QStringLiteral("Cumpleaños de Eva ***");

    // A poll's summary and two reminder passes (a reminder is raised at
    // every tick until it is closed for the day).
    const int shown = f.center.VER_NOTIFICACIONES();
    for (int pass = 0; pass < 2; ++pass) {
        f.center.ShowAlert(birthday, QStringLiteral("Faltan 1 dias"));
        f.center.PlayWavResource(QString::fromLatin1(reminders::ReminderSound));
    }
    QCOMPARE(f.blinks, QList<bool> {true}); // the tray tells of the mail either way
    if (!respect) {
        QCOMPARE(shown, 3);
        // With quiet ignored, three mail alerts and the two reminder windows, one per pass, are
        // up.
        QCOMPARE(onScreen().size(), 5);
        return;
    }
    QCOMPARE(shown, 0);
    QVERIFY(onScreen().isEmpty());
    // While quiet, no sound plays either.
    QVERIFY(f.center.sounds().current().isEmpty());
    // Nothing was lost meanwhile: the messages still wait.
    QCOMPARE(f.rows(QStringLiteral("SELECT COUNT(*) FROM MENSAJES")), QStringList {"3"});

    // Quiet ends: the summary once, newest first, then each reminder once,
    // with the sounds a tick would play.
    desktop->set(false);
    // Quiet ending only announces the held alerts; showHeldAlerts puts them up.
    QCOMPARE(due, 1);
    f.center.showHeldAlerts();
    // The summary comes first, then the reminder once, though it was raised twice.
    QCOMPARE(onScreen(), QStringList({"PERSONAL", "PERSONAL", "TRABAJO", birthday}));
    // The current sound is the reminder's, played after the summary.
    QCOMPARE(f.center.sounds().current(), QStringLiteral(":/sounds/NOTIFICADOR10.wav"));
    QCOMPARE(f.blinks, QList<bool>({true, true}));
    // Nothing is held any more: the next quiet spell that ends shows nothing.
    desktop->set(true);
    desktop->set(false);
    // With nothing held, a second quiet spell that ends raises no announcement, so the count stays
    // 1.
    QCOMPARE(due, 1);
}

void TestAlertActions::desktopNotificationsActLikeAlerts()
{
    // Registering the server's name needs a bus of the test's own.
    if (qEnvironmentVariableIsEmpty("ZUMBEX_PRIVATE_BUS"))
        QSKIP("runs on a private session bus (ctest: tst_alertactions_desktop)");
    Fixture f;
    test::NotificationServer server;
    // The fake server declares actions and markup, which the body and action checks below rely on.
    server.capabilities = QStringList {"actions", "body", "body-markup"};
    QVERIFY(server.serve());
    f.center.setDesktopNotifications(
        std::make_unique<platform::DesktopNotifications>(QDBusConnection::sessionBus()));
    QVERIFY(!f.center.usesDesktopNotifications()); // own windows off Wayland
    // alertStyle 2 turns desktop notifications on here.
    variables().preferences.alertStyle = 2;
    QVERIFY(f.center.usesDesktopNotifications());

    // The summary: one notification per message, the sound and the blink as
    // with own windows, and no window.
    QCOMPARE(f.center.VER_NOTIFICACIONES(), 3);
    QTRY_COMPARE(server.calls.size(), 3);
    QVERIFY(f.windows().isEmpty());
    QCOMPARE(f.center.sounds().current(), QStringLiteral(":/sounds/TADA.wav"));
    QCOMPARE(f.blinks, QList<bool> {true});
    QStringList shown;
    for (const auto &call : std::as_const(server.calls))
        shown << call.summary + QLatin1Char('|') + call.body;
    // The address's angle brackets come escaped as markup, &lt; and &gt;, and the lines are joined
    // with "\n".
    QCOMPARE(shown,
             QStringList({"PERSONAL|Desde: Ana&lt;ana@Example.org&gt;\nAsunto: uno",
                          "PERSONAL|Desde: Ana&lt;ana@Example.org&gt;\nAsunto: dos",
                          "TRABAJO|Desde: Ana&lt;ana@Example.org&gt;\nAsunto: uno"}));
    const QStringList actions = server.calls.first().actions;
    // Actions come as key and label pairs, so the even places hold the keys.
    QCOMPARE(QStringList({actions.value(0), actions.value(2), actions.value(4)}),
             QStringList({"default", "seen", "block"}));
    QCOMPARE(server.calls.first().hints.value("category").toString(),
             QStringLiteral("email.arrived"));

    // "seen" on TRABAJO's notification settles that message in that account.
    server.emitSignal("ActionInvoked", {43u, QStringLiteral("seen")});
    // The ids follow the order of the calls, as the later checks show: 41 is PERSONAL uno, 42
    // PERSONAL dos and 43 TRABAJO uno.
    QTRY_COMPARE(f.rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid")),
                 QStringList({"<m1@x>/PERSONAL/0", "<m1@x>/TRABAJO/1"}));
    QTRY_COMPARE(server.closedIds, QList<uint> {43u});

    // Marked seen elsewhere (here: in the database): the next summary closes
    // its notification and shows the rest in place.
    f.data.connection().execute(QStringLiteral("DELETE FROM MENSAJES WHERE MENSAJEID = '<m2@x>'"));
    // Only PERSONAL's <m1@x> is left: 42 closes, and one new call replaces 41 in place.
    QCOMPARE(f.center.VER_NOTIFICACIONES(), 1);
    QTRY_COMPARE(server.closedIds, QList<uint>({43u, 42u}));
    QTRY_COMPARE(server.calls.size(), 4);
    QCOMPARE(server.calls.last().replaces, 41u);

    // A click opens the message, as a click on an alert does; "block"
    // blocks its sender.
    server.emitSignal("ActionInvoked", {41u, QStringLiteral("default")});
    // The default action opens the viewer, as a click on an alert does.
    QTRY_VERIFY(f.center.viewer() && f.center.viewer()->isVisible());
    server.emitSignal("ActionInvoked", {41u, QStringLiteral("block")});
    QTRY_COMPARE(f.rows(QStringLiteral("SELECT PALABRA, CODIGO FROM BLOQUEADOS")),
                 QStringList {"ana@Example.org/E"});
    // Blocking triggers one poll tick and closes notification 41.
    QCOMPARE(f.ticks, 1);
    QTRY_COMPARE(server.closedIds, QList<uint>({43u, 42u, 41u}));

    // Reminders the same way, without message actions.
    f.center.ShowAlert(QStringLiteral("Cumpleaños de Eva ***"),
                       QStringLiteral("\rFaltan 1 dias\r"));
    // A reminder keeps its caption as summary, drops the "\r" around its text and offers no
    // actions.
    QTRY_COMPARE(server.calls.last().summary, QStringLiteral("Cumpleaños de Eva ***"));
    QCOMPARE(server.calls.last().body, QStringLiteral("Faltan 1 dias"));
    QVERIFY(server.calls.last().actions.isEmpty());
    QVERIFY(f.windows().isEmpty());
}

QTEST_MAIN(TestAlertActions)
#include "tst_alertactions.moc"
