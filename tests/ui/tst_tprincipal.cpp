#include "core/l10n/texts.h"
#include "core/polling/idlewatcher.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "core/version.h"
#include "support/testenv.h"
#include "ui/app/notraywindow.h"
#include "ui/app/pollcontroller.h"
#include "ui/app/trayview.h"
#include "ui/styles/visualstyles.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <limits>

using namespace zumbex;
using namespace zumbex::ui;

namespace {

// The controller with a poll cycle that ends when the test says so, over as
// many accounts as the test says.
class FakeController : public PollController
{
public:
    using PollController::PollController;
    int starts = 0;
    int stops = 0;
    int announced = 0;
    int accounts = 1;
    // The accounts each cycle read (empty: every one), sorted.
    QList<QStringList> read;
    void finish(bool ok, const QString &error = {}) { reportCycleFinished(ok, error, announced); }
    int accountCount() const override { return accounts; }

protected:
    bool startCycle() override
    {
        ++starts;
        QStringList names = tickAccounts().values();
        names.sort();
        read << names;
        return true;
    }
    void stopCycle() override { ++stops; }
};

// The log-on entry and the mail program of a desktop the test makes up.
class FakeLogonStart : public platform::LogonStart
{
public:
    explicit FakeLogonStart(QList<bool> *applied)
        : m_applied(applied)
    { }
    void apply(bool enabled) override { *m_applied << enabled; }

private:
    QList<bool> *m_applied;
};

class FakeMailProgramLocator : public platform::MailProgramLocator
{
public:
    QString defaultMailProgram() const override { return QStringLiteral("/opt/mail/bin/reader"); }
};

// A modal window that records how it was closed.
class RecordingDialog : public QDialog
{
public:
    bool closedThroughDone = false;
    void done(int result) override
    {
        closedThroughDone = true;
        QDialog::done(result);
    }
};

void setPreference(const QString &name, const QVariant &value)
{
    settings::Preferences preferences;
    if (value.typeId() == QMetaType::QString)
        preferences.writeText(name, value.toString());
    else
        preferences.writeInteger(name, value.toInt());
    QVERIFY(preferences.sync());
}

// The shell's parts, found by their design names.
template<typename T>
T *part(const QObject &p, const char *name)
{
    T *found = p.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("%s has no part named %s", qPrintable(p.objectName()), name);
    return found;
}
QAction *action(const QObject &p, const char *name)
{
    return part<QAction>(p, name);
}
QMenu *menu(const QObject &p, const char *name)
{
    return part<QMenu>(p, name);
}
QTimer *timer(const QObject &p, const char *name)
{
    return part<QTimer>(p, name);
}
QSystemTrayIcon *trayIcon(const QObject &p)
{
    return part<QSystemTrayIcon>(p, "Icono");
}
// What holds the commands, entered and left through the controller's verbs.
enum class Hold { Pause, Import, Configuration, Window };
void begin(FakeController &c, Hold hold)
{
    switch (hold) {
    case Hold::Pause:
        QVERIFY(c.tickNow());
        c.finish(true);
        QCOMPARE(c.state(), PollController::State::Settling);
        break;
    case Hold::Import:
        QVERIFY(c.beginImport());
        break;
    case Hold::Configuration:
        c.holdCommands();
        break;
    case Hold::Window:
        c.windowOpened();
        break;
    }
}
void end(FakeController &c, Hold hold)
{
    switch (hold) {
    case Hold::Pause: {
        QSignalSpy finished(&c, &PollController::tickFinished);
        QVERIFY(finished.wait(5000));
        break;
    }
    case Hold::Import:
        c.endImport();
        break;
    case Hold::Configuration:
        c.releaseCommands();
        break;
    case Hold::Window:
        c.windowClosed();
        break;
    }
}

// One timeout of a timer, as if its time had come.
void fire(QTimer *timer)
{
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

} // namespace

class TestTPrincipal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menusAsDesigned();
    void captionsFollowTheLanguage_data();
    void captionsFollowTheLanguage();
    void tickHoldsTheCommandsUntilItEnds();
    void tickDuringATickIsIgnored();
    void pollIntervalFollowsMinutes_data();
    void pollIntervalFollowsMinutes();
    void wrongPreferenceTypeEndsTheTick_data();
    void wrongPreferenceTypeEndsTheTick();
    void failedCycleIsReportedAndTheTickGoesOn();
    void noTrayWindowCarriesTheCommands();
    void storedStyleIsAppliedAtCreation_data();
    void storedStyleIsAppliedAtCreation();
    void busyStatesHoldEveryCommand_data();
    void busyStatesHoldEveryCommand();
    void quitWaitsForWhatRuns_data();
    void quitWaitsForWhatRuns();
    void configurationAskedDuringACycleOpensAfterIt();
    void trayActivation_data();
    void trayActivation();
    void trayClicksActAfterTheIconsHandler_data();
    void trayClicksActAfterTheIconsHandler();
    void resumePollingStartsOnlyAStoppedTimer();
    void trayHintSaysTheState_data();
    void trayHintSaysTheState();
    void unreachableAccountsShareOneBalloon();
    void trayListsWaitingAlertsPerAccount_data();
    void trayListsWaitingAlertsPerAccount();
    void noAccountAsksForOneOnce();
    void mailboxChangeDuringATickRunsOneMoreAfterIt();
    void mailboxChangeWaitsForHeldCommands_data();
    void mailboxChangeWaitsForHeldCommands();
    void watchedAccountsFollowThePreference();
    void preferenceLoadUsesTheGivenAdapters();

private:
    // Runs the tick to its end after the fake cycle finished.
    bool finishTick(bool ok, const QString &error = {});
    QList<QAction *> tickItems() const;

    std::unique_ptr<test::TestEnvironment> m_env;
    // FormActivate of the shell: the view first, then the first tick.
    void activate();

    std::unique_ptr<TrayView> m_view;
    std::unique_ptr<FakeController> m_controller;
    QStringList m_errors;
    int m_notifications = 0;
    int m_reminders = 0;
    int m_alertsClosed = 0;
    int m_configurations = 0;
    int m_windowsClosed = 0;
    int m_importStops = 0;
    int m_storeOpenWhenPartsEnd = -1; // -1: the parts have not ended
    bool m_importOffered = false;
    std::function<void()> m_openConfiguration;
};

void TestTPrincipal::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    variables() = Variables {};
    m_errors.clear();
    m_notifications = m_reminders = m_alertsClosed = m_configurations = 0;
    m_windowsClosed = m_importStops = 0;
    m_storeOpenWhenPartsEnd = -1;
    m_importOffered = false;
    m_openConfiguration = nullptr;

    m_view = std::make_unique<TrayView>();
    m_controller = std::make_unique<FakeController>();
    FakeController *c = m_controller.get();
    connect(c, &PollController::errorOccurred, this,
            [this](const QString &message) { m_errors << message; });
    connect(c, &PollController::alertsDue, this, [this] { ++m_notifications; });
    connect(m_view.get(), &TrayView::lastAlertsRequested, this, [this] { ++m_notifications; });
    connect(c, &PollController::remindersDue, this, [this] { ++m_reminders; });
    connect(c, &PollController::alertsClosing, this, [this] { ++m_alertsClosed; });
    connect(c, &PollController::preferencesLoaded, this,
            [this] { m_view->setImportVisible(m_importOffered); });
    connect(c, &PollController::configurationDue, this, [this] {
        ++m_configurations;
        if (m_openConfiguration)
            m_openConfiguration();
    });
    connect(c, &PollController::shuttingDown, this, [this] { ++m_windowsClosed; });
    connect(c, &PollController::importStopRequested, this, [this] { ++m_importStops; });
    // The parts (with threads of their own) end while the store is still open.
    auto parts = std::make_unique<QObject>();
    connect(parts.get(), &QObject::destroyed, this,
            [this, c] { m_storeOpenWhenPartsEnd = c->dataStore() ? 1 : 0; });
    c->keepUntilStoreCloses(std::move(parts));
    m_view->follow(*c);
}

void TestTPrincipal::activate()
{
    m_view->activate();
    m_controller->start();
}

void TestTPrincipal::cleanup()
{
    m_controller.reset();
    m_view.reset();
    m_env.reset();
}

bool TestTPrincipal::finishTick(bool ok, const QString &error)
{
    QSignalSpy finished(m_controller.get(), &PollController::tickFinished);
    m_controller->finish(ok, error);
    return finished.wait(5000);
}

QList<QAction *> TestTPrincipal::tickItems() const
{
    TrayView &p = *m_view;
    return {action(p, "ADQUIRIRDATOSOUTLOOK1"),
            action(p, "C2"),
            action(p, "ULTIMOSAVISOS1"),
            action(p, "VERMENSAJESREGISTRADOS1"),
            action(p, "REVISARBUZONESDECORREO1"),
            action(p, "AYUDA1"),
            action(p, "SALIR")};
}

void TestTPrincipal::menusAsDesigned()
{
    TrayView &p = *m_view;
    QCOMPARE(p.objectName(), QStringLiteral("TPrincipal"));
    QVERIFY(!p.isVisible());

    QStringList order;
    for (const QAction *action : menu(p, "PopupMenu1")->actions())
        order << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    QCOMPARE(order,
             QStringList({"ADQUIRIRDATOSOUTLOOK1", "-", "REVISARBUZONESDECORREO1", "-", "C2",
                          "ULTIMOSAVISOS1", "VERMENSAJESREGISTRADOS1", "AYUDA1", "-", "SALIR"}));
    QCOMPARE(menu(p, "PopupMenu1")->defaultAction(), action(p, "C2"));
    QVERIFY(action(p, "C2")->font().bold());
    QVERIFY(!action(p, "ADQUIRIRDATOSOUTLOOK1")->isVisible());
    QVERIFY(!action(p, "AYUDA1")->isVisible()); // no help pages beside the test
    QCOMPARE(trayIcon(p)->toolTip(), QStringLiteral("ZUMBEX - ") + Versionletra());
    // The alert menu is there, empty: its entries come with the alerts
    // (tst_alertactions checks them).
    QVERIFY(menu(p, "Menu")->actions().isEmpty());

    // The tray images, and the blink and checking cycles over them.
    for (int i = 0; i < 12; ++i) {
        p.setTrayImage(i);
        QCOMPARE(p.trayImage(), i);
        QCOMPARE(trayIcon(p)->icon().actualSize(QSize(24, 24)), QSize(24, 24));
    }
    p.setTrayImage(12); // beyond ImageList1: the idle image
    QCOMPARE(p.trayImage(), 0);
    fire(timer(p, "Timer2"));
    QCOMPARE(p.trayImage(), 2);
    fire(timer(p, "Timer2"));
    QCOMPARE(p.trayImage(), 0);
    QList<int> phases;
    for (int i = 0; i < 9; ++i) {
        fire(timer(p, "Timer3"));
        phases << p.trayImage();
    }
    QCOMPARE(phases, QList<int>({4, 5, 6, 7, 8, 9, 10, 11, 4}));
}

void TestTPrincipal::captionsFollowTheLanguage_data()
{
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QStringList>("captions"); // C2, REVISAR…, VER…, AYUDA1, SALIR
    QTest::addColumn<QString>("warningTitle");
    QTest::addColumn<QString>("yes"); // Qt's own button of a question

    QTest::newRow("Spanish") << 0
                             << QStringList {"CONFIGURACION", "REVISAR BUZONES DE CORREO",
                                             "VER MENSAJES REGISTRADOS", "AYUDA", "SALIR"}
                             << "ATENCION" << QString::fromUtf8("&Sí");
    const QStringList english {"CONFIGURATION", "REVIEW MAILBOXES", "SHOW RECORDED MESSAGES",
                               "HELP", "EXIT"};
    QTest::newRow("English") << 1 << english << "WARNING"
                             << "&Yes";
    QTest::newRow("French system: English") << 2 << english << "WARNING"
                                            << "&Yes";
}

void TestTPrincipal::captionsFollowTheLanguage()
{
    QFETCH(int, idioma);
    QFETCH(QStringList, captions);
    QFETCH(QString, warningTitle);
    QFETCH(QString, yes);

    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    // From the other language, so that every caption has to change.
    setPreference(QStringLiteral("Idioma"), idioma == 0 ? 1 : 0);
    QVERIFY(c.cargadatos());
    setPreference(QStringLiteral("Idioma"), idioma);
    QVERIFY(c.cargadatos());

    const QStringList shown {action(p, "C2")->text(), action(p, "REVISARBUZONESDECORREO1")->text(),
                             action(p, "VERMENSAJESREGISTRADOS1")->text(),
                             action(p, "AYUDA1")->text(), action(p, "SALIR")->text()};
    QCOMPARE(shown, captions);
    // The import entry's wording belongs to the import; it follows the language too.
    QCOMPARE(action(p, "ADQUIRIRDATOSOUTLOOK1")->text(),
             l10n::text(l10n::mainWindowTexts(), u"ADQUIRIRDATOSOUTLOOK1", idioma));
    QCOMPARE(variables().texts.WarningTitle, warningTitle);
    QCOMPARE(action(p, "ULTIMOSAVISOS1")->text(),
             idioma == 0 ? QStringLiteral("Mostrar últimos avisos")
                         : QStringLiteral("Show last alerts"));
    QCOMPARE(p.windowTitle(), QStringLiteral("ZUMBEX - ") + Versionletra());
    QCOMPARE(trayIcon(p)->toolTip(), p.windowTitle());
    // Qt's own texts speak the same language, whichever came before.
    QMessageBox question(QMessageBox::Question, QString(), QString(),
                         QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.button(QMessageBox::Yes)->text(), yes);
}

void TestTPrincipal::tickHoldsTheCommandsUntilItEnds()
{
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    setPreference(QStringLiteral("Cumple_Contactos"), 1);
    m_importOffered = true;
    // The first activation runs one tick as soon as the event loop turns.
    activate();
    QCOMPARE(c.starts, 0);
    QTRY_COMPARE(c.starts, 1);
    QVERIFY(c.tickRunning());
    QCOMPARE(m_alertsClosed, 1);

    // Every command is held but SALIR, which stays a click away on every
    // kind of tray and in the no-tray window.
    for (const QAction *item : tickItems())
        QVERIFY2(item->isEnabled() == (item->objectName() == QLatin1String("SALIR")),
                 qPrintable(item->objectName()));
    QCOMPARE(trayIcon(p)->contextMenu(), menu(p, "PopupMenu1"));
    QVERIFY(p.noTrayWindow() && p.noTrayWindow()->commandsAvailable());
    QVERIFY(p.noTrayWindow()->buttonFor(action(p, "SALIR"))->isEnabled());
    QVERIFY(!p.noTrayWindow()->buttonFor(action(p, "C2"))->isEnabled());
    QVERIFY(timer(p, "Timer3")->isActive());
    emit trayIcon(p)->activated(QSystemTrayIcon::DoubleClick);
    emit trayIcon(p)->activated(QSystemTrayIcon::Trigger);
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QCOMPARE(m_notifications, 0);
    QCOMPARE(m_configurations, 0);

    // The cycle ends: its alerts show, and the pause of a second before the
    // reminders does not hold the event loop; the commands stay held through
    // it, so that no window opens under the reminders.
    c.finish(true);
    QTRY_VERIFY(!c.cycleRunning());
    QVERIFY(c.tickRunning());
    QCOMPARE(m_notifications, 1); // the alerts of the cycle
    for (const QAction *item : tickItems())
        QVERIFY2(item->isEnabled() == (item->objectName() == QLatin1String("SALIR")),
                 qPrintable(item->objectName()));
    action(p, "C2")->trigger();
    emit trayIcon(p)->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(m_notifications, 1);
    QVERIFY(!timer(p, "Timer3")->isActive());
    QCOMPARE(p.trayImage(), 0);
    QCOMPARE(m_reminders, 0);

    // Then everything comes back.
    QSignalSpy finished(&c, &PollController::tickFinished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_reminders, 1);
    QVERIFY(timer(c, "Timer1")->isActive());
    for (const QAction *item :
         {action(p, "C2"), action(p, "ULTIMOSAVISOS1"), action(p, "VERMENSAJESREGISTRADOS1"),
          action(p, "REVISARBUZONESDECORREO1"), action(p, "ADQUIRIRDATOSOUTLOOK1"),
          action(p, "SALIR")})
        QVERIFY2(item->isEnabled(), qPrintable(item->objectName()));
    QVERIFY(!action(p, "AYUDA1")->isVisible());
    QCOMPARE(trayIcon(p)->contextMenu(), menu(p, "PopupMenu1"));
    QVERIFY(p.noTrayWindow()->commandsAvailable());
    QCOMPARE(m_configurations, 0); // a disabled item does nothing
    emit trayIcon(p)->activated(QSystemTrayIcon::DoubleClick);
    QCoreApplication::sendPostedEvents(); // the icon's signals arrive queued
    QCOMPARE(m_notifications, 2);

    // Later activations run no tick of their own.
    activate();
    QTest::qWait(50);
    QCOMPARE(c.starts, 1);
}

void TestTPrincipal::tickDuringATickIsIgnored()
{
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    QVERIFY(c.tickNow());
    QCOMPARE(c.starts, 1);
    // The running cycle is the check asked for.
    QVERIFY(!c.tickNow());
    action(p, "REVISARBUZONESDECORREO1")->trigger();
    QCOMPARE(c.starts, 1);
    QCOMPARE(m_alertsClosed, 1);

    // In the pause after the cycle a tick asked for (an alert's command, the
    // command line) waits for its end and then runs, once however often it
    // was asked for.
    c.finish(true);
    QTRY_VERIFY(!c.cycleRunning());
    QVERIFY(c.tickNow());
    QVERIFY(c.tickNow());
    action(p, "REVISARBUZONESDECORREO1")->trigger();
    QCOMPARE(c.starts, 1);
    QSignalSpy finished(&c, &PollController::tickFinished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_reminders, 1);
    QTRY_COMPARE(c.starts, 2);
    QVERIFY(finishTick(true));
    QTest::qWait(50);
    QCOMPARE(c.starts, 2);

    // Once it has ended, the command runs a tick.
    action(p, "REVISARBUZONESDECORREO1")->trigger();
    QCOMPARE(c.starts, 3);
    QVERIFY(finishTick(true));
}

void TestTPrincipal::pollIntervalFollowsMinutes_data()
{
    QTest::addColumn<QVariant>("minutes"); // invalid: not stored
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("running");

    QTest::newRow("missing: 5 minutes") << QVariant() << 300000 << true;
    QTest::newRow("15") << QVariant(15) << 900000 << true;
    QTest::newRow("1") << QVariant(1) << 60000 << true;
    QTest::newRow("0: never fires") << QVariant(0) << 0 << false;
    QTest::newRow("negative: never fires") << QVariant(-3) << 0 << false;
    QTest::newRow("beyond a timer's range")
        << QVariant(40000) << std::numeric_limits<int>::max() << true;
}

void TestTPrincipal::pollIntervalFollowsMinutes()
{
    QFETCH(QVariant, minutes);
    QFETCH(int, interval);
    QFETCH(bool, running);

    if (minutes.isValid())
        setPreference(QStringLiteral("MINUTOS_CHECKMAIL"), minutes);
    QVERIFY(m_controller->cargadatos());
    QCOMPARE(timer(*m_controller, "Timer1")->interval(), interval);
    QCOMPARE(timer(*m_controller, "Timer1")->isActive(), running);
    QCOMPARE(settings::Preferences().readInteger(QStringLiteral("MINUTOS_CHECKMAIL")),
             minutes.isValid() ? minutes.toInt() : 5);
}

void TestTPrincipal::wrongPreferenceTypeEndsTheTick_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("first value") << QStringLiteral("MINUTOS_CHECKMAIL");
    QTest::newRow("last value") << QStringLiteral("Modo_discreto");
}

void TestTPrincipal::wrongPreferenceTypeEndsTheTick()
{
    QFETCH(QString, name);
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    QVERIFY(c.cargadatos());
    QVERIFY(timer(c, "Timer1")->isActive());

    setPreference(name, QStringLiteral("abc"));
    QSignalSpy finished(&c, &PollController::tickFinished);
    c.tickNow();
    QCOMPARE(m_errors, QStringList {QStringLiteral("Invalid data type for '%1'").arg(name)});
    QCOMPARE(finished.count(), 1);
    QVERIFY(!c.tickRunning());
    QCOMPARE(c.starts, 0);
    QVERIFY(!timer(c, "Timer1")->isActive());
    // Nothing was taken away.
    for (const QAction *item : {action(p, "C2"), action(p, "VERMENSAJESREGISTRADOS1"),
                                action(p, "REVISARBUZONESDECORREO1")})
        QVERIFY(item->isEnabled());
    QCOMPARE(trayIcon(p)->contextMenu(), menu(p, "PopupMenu1"));
    emit trayIcon(p)->activated(QSystemTrayIcon::DoubleClick);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_notifications, 1);

    // A later tick whose load completes puts Timer1 back.
    setPreference(name, 1);
    c.tickNow();
    QVERIFY(finishTick(true));
    QVERIFY(timer(c, "Timer1")->isActive());
    QCOMPARE(m_errors.size(), 1);
}

void TestTPrincipal::failedCycleIsReportedAndTheTickGoesOn()
{
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    setPreference(QStringLiteral("Idioma"), 1);
    activate(); // offscreen: no tray, so messages go to the no-tray window
    QTRY_COMPARE(c.starts, 1);
    NoTrayWindow *window = p.noTrayWindow();
    QVERIFY(window);

    c.reportAccountUnreachable(QStringLiteral("CASA"), QString());
    QTRY_COMPARE(window->message(), QStringLiteral("WARNING: UNABLE TO CONNECT <CASA>"));

    QVERIFY(finishTick(false, QStringLiteral("lost the connection")));
    QCOMPARE(window->message(), QStringLiteral("WARNING: Communication Problems"));
    QCOMPARE(m_notifications, 0); // no alerts from a failed cycle
    QCOMPARE(m_reminders, 1);
    QVERIFY(timer(c, "Timer1")->isActive());
    QVERIFY(action(p, "C2")->isEnabled());
}

void TestTPrincipal::noTrayWindowCarriesTheCommands()
{
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    setPreference(QStringLiteral("Idioma"), 1);
    QVERIFY(c.cargadatos());
    activate();
    NoTrayWindow *window = p.noTrayWindow();
    QVERIFY(window && window->isVisible());
    QVERIFY(!p.usingTray());
    QCOMPARE(window->windowTitle(), QStringLiteral("ZUMBEX - ") + Versionletra());

    QPushButton *configure = window->buttonFor(action(p, "C2"));
    QVERIFY(configure);
    QCOMPARE(configure->text(), QStringLiteral("CONFIGURATION"));
    QVERIFY(configure->isDefault());
    QVERIFY(!window->buttonFor(action(p, "AYUDA1"))->isVisibleTo(window));
    QVERIFY(!window->buttonFor(action(p, "ADQUIRIRDATOSOUTLOOK1"))->isVisibleTo(window));
    action(p, "C2")->setEnabled(false);
    QVERIFY(!configure->isEnabled());
    action(p, "C2")->setEnabled(true);

    // Closing it keeps the program reachable; a later start brings it back.
    window->close();
    QVERIFY(window->windowState() & Qt::WindowMinimized);
    p.RestoreRequest();
    QVERIFY(!(window->windowState() & Qt::WindowMinimized));
    QVERIFY(window->isVisible());

    // Its buttons run the commands.
    QTRY_COMPARE(c.starts, 1); // the first activation's tick
    QVERIFY(finishTick(true));
    window->buttonFor(action(p, "REVISARBUZONESDECORREO1"))->click();
    QCOMPARE(c.starts, 2);
    QVERIFY(finishTick(true));
}

void TestTPrincipal::storedStyleIsAppliedAtCreation_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: not stored
    QTest::addColumn<QString>("style");

    QTest::newRow("missing") << QVariant() << "Auric";
    QTest::newRow("5") << QVariant(5) << "Metropolis UI Blue";
    QTest::newRow("7") << QVariant(7) << "Metropolis UI Green";
    QTest::newRow("8 is out of range") << QVariant(8) << "Auric";
    QTest::newRow("-1 is out of range") << QVariant(-1) << "Auric";
    QTest::newRow("not a number") << QVariant(QStringLiteral("x")) << "Auric";
}

void TestTPrincipal::storedStyleIsAppliedAtCreation()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, style);

    applyVisualStyle(QStringLiteral("Carbon"));
    if (stored.isValid())
        setPreference(QStringLiteral("ID_SkinGlobal"), stored);
    TrayView another;
    QCOMPARE(currentVisualStyle(), style);
    if (!stored.isValid())
        QCOMPARE(settings::Preferences().readInteger(QStringLiteral("ID_SkinGlobal")), 0);
}

void TestTPrincipal::busyStatesHoldEveryCommand_data()
{
    QTest::addColumn<int>("busy");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("holdsExit");

    QTest::newRow("pause after a cycle") << int(Hold::Pause) << true << false;
    QTest::newRow("import") << int(Hold::Import) << true << true;
    QTest::newRow("configuration window") << int(Hold::Configuration) << true << true;
    QTest::newRow("recorded messages window") << int(Hold::Window) << false << false;
}

void TestTPrincipal::busyStatesHoldEveryCommand()
{
    QFETCH(int, busy);
    QFETCH(bool, holds);
    QFETCH(bool, holdsExit);
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    setPreference(QStringLiteral("Eventos_Calendario"), 1);
    m_importOffered = true;
    QVERIFY(c.cargadatos());
    activate();
    QTRY_COMPARE(c.starts, 1);
    QVERIFY(finishTick(true));
    // The tray sends one activation (a StatusNotifierItem tray): the menu
    // would stay up there, so its items themselves must say no.
    p.setSingleActivationTray(true);

    // The pause is entered by a cycle of its own, with its own alerts.
    const int cycle = busy == int(Hold::Pause) ? 1 : 0;
    begin(c, Hold(busy));
    QCOMPARE(c.commandsHeld(), holds);
    const auto shownItems = [&p] {
        QList<QAction *> items;
        for (QAction *action : menu(p, "PopupMenu1")->actions()) {
            if (!action->isSeparator() && action->isVisible())
                items << action;
        }
        return items;
    };
    QCOMPARE(shownItems().size(), 6); // AYUDA1 stays hidden without help pages
    for (const QAction *action : shownItems()) {
        const bool held = action->objectName() == QLatin1String("SALIR") ? holdsExit : holds;
        QVERIFY2(action->isEnabled() != held, qPrintable(action->objectName()));
    }
    QCOMPARE(p.noTrayWindow()->commandsAvailable(), !holdsExit);
    emit trayIcon(p)->activated(QSystemTrayIcon::Trigger);
    emit trayIcon(p)->activated(QSystemTrayIcon::DoubleClick);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_notifications, holds ? 1 + cycle : 3);
    // No tick runs beside it, whether from the timer or the command line:
    // the command line's waits for its end.
    fire(timer(c, "Timer1"));
    if (!holds)
        QVERIFY(finishTick(true));
    QVERIFY(c.tickNow());
    if (!holds)
        QVERIFY(finishTick(true));
    QCOMPARE(c.starts, holds ? 1 + cycle : 3);

    // Every command comes back when it ends, SALIR included, and the tick
    // asked for runs.
    end(c, Hold(busy));
    if (holds) {
        // Before the tick asked for has begun.
        for (const QAction *action : shownItems())
            QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
        QVERIFY(p.noTrayWindow()->commandsAvailable());
        QTRY_COMPARE(c.starts, 2 + cycle);
        QVERIFY(finishTick(true));
    }
    QVERIFY(c.tickNow());
    QVERIFY(finishTick(true));
}

void TestTPrincipal::quitWaitsForWhatRuns_data()
{
    QTest::addColumn<QString>("running");
    QTest::newRow("nothing") << QStringLiteral("nothing");
    QTest::newRow("cycle") << QStringLiteral("cycle");
    QTest::newRow("pause after a cycle") << QStringLiteral("pause");
    QTest::newRow("configuration window") << QStringLiteral("configuration");
    QTest::newRow("import") << QStringLiteral("import");
}

void TestTPrincipal::quitWaitsForWhatRuns()
{
    QFETCH(QString, running);
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    auto store = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/q.DAT"),
                                                    QByteArray("k"));
    QVERIFY(!store->start());
    c.setDataStore(std::move(store));
    QVERIFY(c.cargadatos());

    QSignalSpy ended(&c, &PollController::ended);

    bool exitOffered = true;
    bool windowClosedThroughDone = false;
    bool storeKeptForTheWindow = false;
    m_openConfiguration = [&] {
        c.holdCommands();
        RecordingDialog window;
        // Asked for while the window is open (a signal, the session's end).
        QTimer::singleShot(0, &window, [&] {
            exitOffered = action(p, "SALIR")->isEnabled();
            c.requestQuit();
        });
        window.exec();
        windowClosedThroughDone = window.closedThroughDone;
        storeKeptForTheWindow = c.dataStore() != nullptr;
        c.releaseCommands();
    };

    if (running == QLatin1String("cycle") || running == QLatin1String("pause")) {
        c.tickNow();
        QVERIFY(c.cycleRunning());
        if (running == QLatin1String("pause")) {
            c.finish(true);
            QTRY_VERIFY(!c.cycleRunning());
            QVERIFY(c.tickRunning());
        }
    } else if (running == QLatin1String("import")) {
        QVERIFY(c.beginImport());
    }
    if (running == QLatin1String("configuration")) {
        action(p, "C2")->trigger(); // returns once the quit has closed the window
        QVERIFY(!exitOffered);
        QVERIFY(windowClosedThroughDone);
        QVERIFY(storeKeptForTheWindow);
    } else {
        // Only an import holds SALIR; during a cycle it is the user's way out.
        QCOMPARE(action(p, "SALIR")->isEnabled(), running != QLatin1String("import"));
        if (action(p, "SALIR")->isEnabled())
            action(p, "SALIR")->trigger();
        else
            c.requestQuit();
    }
    QVERIFY(c.quitRequested());
    // While the quit waits, SALIR stays as what it interrupted had it.
    if (running == QLatin1String("cycle") || running == QLatin1String("import"))
        QCOMPARE(action(p, "SALIR")->isEnabled(), running == QLatin1String("cycle"));
    QVERIFY(!timer(c, "Timer1")->isActive());
    // The quit itself starts nothing.
    QCOMPARE(c.starts,
             running == QLatin1String("cycle") || running == QLatin1String("pause") ? 1 : 0);
    if (running == QLatin1String("cycle")) {
        // The cycle is told to stop; the store stays until it has.
        QCOMPARE(c.stops, 1);
        QTest::qWait(20);
        QVERIFY(c.dataStore());
        c.finish(false);
    } else if (running == QLatin1String("import")) {
        // The import is told to stop (its reading is killed); the store
        // stays until it has ended.
        QCOMPARE(m_importStops, 1);
        QTest::qWait(20);
        QVERIFY(c.dataStore());
        c.endImport();
    }

    // Then the one way out: windows closed through their own path, store closed.
    QTRY_VERIFY(!c.dataStore());
    QCOMPARE(ended.count(), 1);
    QCOMPARE(m_windowsClosed, 1);
    QCOMPARE(m_storeOpenWhenPartsEnd, 1);
    QVERIFY(!trayIcon(p)->isVisible());
    QVERIFY(!timer(c, "Timer1")->isActive());
    QCOMPARE(m_reminders, 0); // nothing more of the tick
    QVERIFY(!c.tickNow());
    // A mailbox change reported late starts nothing either (the cycle
    // object itself is gone with the shutdown).
    emit c.idleWatcher()->mailboxChanged(QStringLiteral("CASA"));
    QTest::qWait(20);
    QVERIFY(!c.tickRunning());
    QVERIFY(!c.cycleRunning());
}

void TestTPrincipal::configurationAskedDuringACycleOpensAfterIt()
{
    FakeController &c = *m_controller;
    c.tickNow();
    c.openConfiguration();
    QCOMPARE(m_configurations, 0);
    QSignalSpy finished(&c, &PollController::tickFinished);
    c.finish(true);
    QTRY_VERIFY(!c.cycleRunning());
    // Nor in the pause after the cycle: its reminders would show over the
    // window and the poll timer would start under it.
    QTest::qWait(100);
    QCOMPARE(m_configurations, 0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_reminders, 1);
    QTRY_COMPARE(m_configurations, 1);
}

void TestTPrincipal::trayActivation_data()
{
    QTest::addColumn<bool>("singleActivation");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("alertsShown");
    QTest::addColumn<int>("configurations");

    // XEmbed trays: a click opens the configuration, a double-click the alerts.
    QTest::newRow("click") << false << int(QSystemTrayIcon::Trigger) << 1 << 1;
    QTest::newRow("double-click") << false << int(QSystemTrayIcon::DoubleClick) << 2 << 0;
    // StatusNotifierItem trays send one activation: it shows the alerts.
    QTest::newRow("activation, single-activation tray")
        << true << int(QSystemTrayIcon::Trigger) << 2 << 0;
    QTest::newRow("middle click") << true << int(QSystemTrayIcon::MiddleClick) << 1 << 0;
}

void TestTPrincipal::trayActivation()
{
    QFETCH(bool, singleActivation);
    QFETCH(int, reason);
    QFETCH(int, alertsShown);
    QFETCH(int, configurations);
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    c.tickNow();
    QVERIFY(finishTick(true)); // the cycle's own alerts: 1
    p.setSingleActivationTray(singleActivation);

    emit trayIcon(p)->activated(QSystemTrayIcon::ActivationReason(reason));
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QCOMPARE(m_notifications, alertsShown);
    QCOMPARE(m_configurations, configurations);
    // The menu item does the same on every tray; C2 stays the default.
    action(p, "ULTIMOSAVISOS1")->trigger();
    QCOMPARE(m_notifications, alertsShown + 1);
    QCOMPARE(menu(p, "PopupMenu1")->defaultAction(), action(p, "C2"));
}

// A window opened from a click on the icon or its balloon runs its own event
// loop; the icon's handler must have returned first, as a panel restarting
// meanwhile re-makes what that handler runs in.
void TestTPrincipal::trayClicksActAfterTheIconsHandler_data()
{
    QTest::addColumn<bool>("balloon");
    QTest::addColumn<bool>("singleActivation");
    QTest::addColumn<int>("reason");
    QTest::newRow("click on the \"add an account\" balloon") << true << false << 0;
    QTest::newRow("double-click") << false << false << int(QSystemTrayIcon::DoubleClick);
    QTest::newRow("activation, single-activation tray")
        << false << true << int(QSystemTrayIcon::Trigger);
}

void TestTPrincipal::trayClicksActAfterTheIconsHandler()
{
    QFETCH(bool, balloon);
    QFETCH(bool, singleActivation);
    QFETCH(int, reason);
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    c.accounts = 0;
    activate();
    QTRY_COMPARE(c.starts, 1);
    QVERIFY(finishTick(true)); // the "add an account" balloon is up
    p.setSingleActivationTray(singleActivation);

    const int alertsBefore = m_notifications;
    if (balloon)
        emit trayIcon(p)->messageClicked();
    else
        emit trayIcon(p)->activated(QSystemTrayIcon::ActivationReason(reason));
    // Nothing ran inside the signal.
    QCOMPARE(m_configurations + m_notifications - alertsBefore, 0);
    QTRY_COMPARE(m_configurations + m_notifications - alertsBefore, 1);
    QCOMPARE(m_configurations, balloon ? 1 : 0);
}

void TestTPrincipal::resumePollingStartsOnlyAStoppedTimer()
{
    FakeController &c = *m_controller;
    QTimer *poll = timer(c, "Timer1");
    QVERIFY(c.cargadatos());
    QVERIFY(poll->isActive());
    // A running timer keeps its time: an alert closed does not put the next
    // check off.
    poll->setTimerType(Qt::PreciseTimer);
    poll->start();
    QThread::msleep(30);
    c.resumePolling();
    QVERIFY(poll->isActive());
    QVERIFY(poll->remainingTime() < poll->interval() - 20);

    c.pausePolling();
    QVERIFY(!poll->isActive());
    c.resumePolling();
    QVERIFY(poll->isActive());

    // Never when polling is off, nor once the program is quitting.
    c.pausePolling();
    poll->setInterval(0);
    c.resumePolling();
    QVERIFY(!poll->isActive());
    poll->setInterval(60000);
    c.tickNow();
    c.requestQuit();
    c.resumePolling();
    QVERIFY(!poll->isActive());
}

void TestTPrincipal::trayHintSaysTheState_data()
{
    QTest::addColumn<int>("idioma");
    QTest::addColumn<int>("accounts");
    QTest::addColumn<int>("announced");
    QTest::addColumn<QString>("during"); // while "CASA" is checked
    QTest::addColumn<QString>("after"); // "%1": the time of the check

    QTest::newRow("Spanish, no accounts") << 0 << 0 << 0 << "Sin cuentas"
                                          << "Sin cuentas";
    QTest::newRow("English, no accounts") << 1 << 0 << 0 << "No accounts"
                                          << "No accounts";
    QTest::newRow("Spanish, 3 new") << 0 << 2 << 3 << "Revisando CASA…"
                                    << "3 mensajes nuevos\nÚltima revisión %1";
    QTest::newRow("English, 3 new") << 1 << 2 << 3 << "Checking CASA…"
                                    << "3 new messages\nLast checked %1";
    QTest::newRow("English, 1 new") << 1 << 2 << 1 << "Checking CASA…"
                                    << "1 new message\nLast checked %1";
    QTest::newRow("English, none new") << 1 << 2 << 0 << "Checking CASA…"
                                       << "Last checked %1";
}

void TestTPrincipal::trayHintSaysTheState()
{
    QFETCH(int, idioma);
    QFETCH(int, accounts);
    QFETCH(int, announced);
    QFETCH(QString, during);
    QFETCH(QString, after);
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    setPreference(QStringLiteral("Idioma"), idioma);
    c.accounts = accounts;
    c.announced = announced;
    const QString caption = QStringLiteral("ZUMBEX - ") + Versionletra() + QLatin1Char('\n');

    c.tickNow();
    if (accounts > 0)
        c.reportAccountChecking(QStringLiteral("CASA"));
    QTRY_COMPARE(trayIcon(p)->toolTip(), caption + during);
    const QString before = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    QVERIFY(finishTick(true));
    const QString later = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    const auto at = [&after](const QString &time) {
        return after.contains(QLatin1String("%1")) ? after.arg(time) : after;
    };
    QVERIFY2(trayIcon(p)->toolTip() == caption + at(before)
                 || trayIcon(p)->toolTip() == caption + at(later),
             qPrintable(trayIcon(p)->toolTip()));

    // An account that could not be reached is named until the next check.
    c.tickNow();
    c.reportAccountUnreachable(QStringLiteral("TRABAJO"), QStringLiteral("refused"));
    c.announced = 0;
    QVERIFY(finishTick(false));
    if (accounts > 0)
        QVERIFY2(trayIcon(p)->toolTip().startsWith(
                     caption
                     + (idioma == 0 ? QStringLiteral("TRABAJO no responde\nÚltima revisión ")
                                    : QStringLiteral("TRABAJO unreachable\nLast checked "))),
                 qPrintable(trayIcon(p)->toolTip()));
}

void TestTPrincipal::unreachableAccountsShareOneBalloon()
{
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    setPreference(QStringLiteral("Idioma"), 1);
    activate(); // offscreen: the no-tray window shows the balloons
    QTRY_COMPARE(c.starts, 1);
    NoTrayWindow *window = p.noTrayWindow();

    // Each account with why it failed, in one line of bounded length.
    const QString longReason = QStringLiteral("The server's certificate\nis not trusted: ")
        + QString(80, QLatin1Char('x'));
    const QString shortened = QStringLiteral("The server's certificate is not trusted: ")
        + QString(18, QLatin1Char('x')) + QChar(0x2026);
    c.reportAccountChecking(QStringLiteral("CASA"));
    c.reportAccountUnreachable(QStringLiteral("CASA"), QStringLiteral("Connection refused"));
    c.reportAccountChecking(QStringLiteral("TRABAJO"));
    c.reportAccountUnreachable(QStringLiteral("TRABAJO"), longReason);
    c.reportAccountUnreachable(QStringLiteral("SIN"), QString());
    const QString listed
        = QStringLiteral("WARNING: UNABLE TO CONNECT <CASA> (Connection refused), <TRABAJO> (")
        + shortened + QStringLiteral("), <SIN>");
    QTRY_COMPARE(window->message(), listed);

    // A later account's progress does not have the last word.
    c.reportAccountChecking(QStringLiteral("OTRA"));
    QTRY_COMPARE(window->message(), QStringLiteral("WARNING: Checking <OTRA>"));
    QVERIFY(finishTick(true));
    QCOMPARE(window->message(), listed);

    // The next cycle starts a new list.
    c.tickNow();
    c.reportAccountUnreachable(QStringLiteral("OTRA"), QStringLiteral("Log-in failed"));
    QTRY_COMPARE(window->message(),
                 QStringLiteral("WARNING: UNABLE TO CONNECT <OTRA> (Log-in failed)"));
    QVERIFY(finishTick(true));
}

void TestTPrincipal::trayListsWaitingAlertsPerAccount_data()
{
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QStringList>("lines"); // CASA 2 waiting, TRABAJO unreachable, SIN none
    QTest::addColumn<QString>("afterOneSeen");

    QTest::newRow("Spanish") << 0
                             << QStringList {"CASA: 2 avisos sin ver", "TRABAJO no responde",
                                             "SIN: 0 avisos sin ver"}
                             << "CASA: 1 aviso sin ver";
    QTest::newRow("English") << 1
                             << QStringList {"CASA: 2 unseen alerts", "TRABAJO unreachable",
                                             "SIN: 0 unseen alerts"}
                             << "CASA: 1 unseen alert";
}

void TestTPrincipal::trayListsWaitingAlertsPerAccount()
{
    QFETCH(int, idioma);
    QFETCH(QStringList, lines);
    QFETCH(QString, afterOneSeen);
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    setPreference(QStringLiteral("Idioma"), idioma);
    setPreference(QStringLiteral("AVISO_INMEDIATO"), 0);

    auto data = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/n.DAT"),
                                                   QByteArray("k"));
    QVERIFY(!data->start());
    {
        store::RowWriter writer(data->connection());
        for (const char *account : {"CASA", "TRABAJO", "SIN"})
            writer.insert(u"CUENTAS", {{"DENOMINACION", account}, {"IMAP", "NO"}});
        // Two of CASA's alerts wait, and one of TRABAJO's from an earlier cycle.
        for (const auto &[uid, account] :
             {std::pair {"1", "CASA"}, std::pair {"2", "CASA"}, std::pair {"3", "TRABAJO"}})
            writer.insert(u"MENSAJES", {{"MENSAJEID", uid}, {"CUENTA", account}});
    }
    c.setDataStore(std::move(data));
    c.tickNow();
    c.reportAccountUnreachable(QStringLiteral("TRABAJO"), QStringLiteral("refused"));
    QVERIFY(finishTick(true));

    // In the hint, one line per account in their order, above the state lines.
    const QString caption = QStringLiteral("ZUMBEX - ") + Versionletra() + QLatin1Char('\n');
    const QString hint = trayIcon(p)->toolTip();
    QVERIFY2(hint.startsWith(caption + lines.join(QLatin1Char('\n')) + QLatin1Char('\n')),
             qPrintable(hint));
    QCOMPARE(hint.count(lines[1]), 1); // the unreachable account is named once
    // In the menu, the same lines as entries that inform and run nothing.
    const auto listed = [&p] {
        QStringList shown;
        for (const QAction *action : menu(p, "PopupMenu1")->actions()) {
            if (action->objectName() == QLatin1String("waitingAlerts") && action->isVisible()) {
                shown << action->text();
                if (action->isEnabled())
                    return QStringList {QStringLiteral("enabled: ") + action->text()};
            }
        }
        return shown;
    };
    QCOMPARE(listed(), lines);
    QCOMPARE(menu(p, "PopupMenu1")->actions().value(lines.size())->isSeparator(), true);
    // Without a tray, the window that stands in for it says the same.
    activate();
    QVERIFY(p.noTrayWindow());
    QCOMPARE(p.windowTitle() + QLatin1Char('\n') + p.noTrayWindow()->state(), hint);

    // An alert seen: the menu says so when it opens next, the hint with it.
    store::RowWriter(c.dataStore()->connection())
        .remove(u"MENSAJES", QStringLiteral("MENSAJEID = ?"), {QStringLiteral("1")});
    emit menu(p, "PopupMenu1")->aboutToShow();
    QCOMPARE(listed().value(0), afterOneSeen);
    QVERIFY(trayIcon(p)->toolTip().startsWith(caption + afterOneSeen + QLatin1Char('\n')));
    QVERIFY(p.noTrayWindow()->state().startsWith(afterOneSeen + QLatin1Char('\n')));

    // The next cycle reaches every account: TRABAJO's count is back.
    c.tickNow();
    QVERIFY(finishTick(true));
    QCOMPARE(listed().value(1),
             idioma == 0 ? QStringLiteral("TRABAJO: 1 aviso sin ver")
                         : QStringLiteral("TRABAJO: 1 unseen alert"));
}

void TestTPrincipal::noAccountAsksForOneOnce()
{
    TrayView &p = *m_view;
    FakeController &c = *m_controller;
    setPreference(QStringLiteral("Idioma"), 0);
    c.accounts = 0;
    activate();
    QTRY_COMPARE(c.starts, 1);
    QVERIFY(finishTick(true));
    NoTrayWindow *window = p.noTrayWindow();
    QVERIFY(window->message().contains(QStringLiteral("necesita una cuenta de correo")));

    // A click on the message opens the configuration window.
    QLabel *message = window->findChild<QLabel *>(QStringLiteral("message"));
    QVERIFY(message);
    QTest::mouseClick(message, Qt::LeftButton);
    QTRY_COMPARE(m_configurations, 1);
    QVERIFY(window->message().isEmpty());
    // Only once: a later click and a later tick do nothing of the kind.
    QTest::mouseClick(message, Qt::LeftButton);
    QTest::qWait(50);
    QCOMPARE(m_configurations, 1);
    c.tickNow();
    QVERIFY(finishTick(true));
    QVERIFY(!window->message().contains(QStringLiteral("necesita")));
}

void TestTPrincipal::mailboxChangeDuringATickRunsOneMoreAfterIt()
{
    FakeController &c = *m_controller;
    polling::IdleWatcher *watcher = c.idleWatcher();

    // With nothing running, a change runs a tick at once, of that account.
    emit watcher->mailboxChanged(QStringLiteral("CASA"));
    QCOMPARE(c.starts, 1);
    QCOMPARE(m_alertsClosed, 1); // through the whole tick
    QCOMPARE(c.read, (QList<QStringList> {{"CASA"}}));

    // Changes during the cycle and during the pause after it make one more
    // tick, after this one has ended, never beside it.
    emit watcher->mailboxChanged(QStringLiteral("CASA"));
    emit watcher->mailboxChanged(QStringLiteral("TRABAJO"));
    QCOMPARE(c.starts, 1);
    c.finish(true);
    QTRY_VERIFY(!c.cycleRunning());
    emit watcher->mailboxChanged(QStringLiteral("OFICINA"));
    QSignalSpy finished(&c, &PollController::tickFinished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(c.starts, 1);
    QTRY_COMPARE(c.starts, 2);
    QVERIFY(c.cycleRunning());
    QCOMPARE(c.read.last(), (QStringList {"CASA", "OFICINA", "TRABAJO"}));

    // That tick read every change: none follows it.
    QVERIFY(finishTick(true));
    QTest::qWait(50);
    QCOMPARE(c.starts, 2);
    QVERIFY(!c.tickRunning());

    // A check of every account reads every one; a change during it is not
    // lost: a tick of that account follows it.
    c.tickNow();
    emit watcher->mailboxChanged(QStringLiteral("CASA"));
    QVERIFY(finishTick(true));
    QCOMPARE(c.read.last(), QStringList {});
    QTRY_COMPARE(c.starts, 4);
    QCOMPARE(c.read.last(), QStringList {"CASA"});
    QVERIFY(finishTick(true));
}

void TestTPrincipal::mailboxChangeWaitsForHeldCommands_data()
{
    QTest::addColumn<int>("held");
    QTest::newRow("import") << int(Hold::Import);
    QTest::newRow("configuration window") << int(Hold::Configuration);
}

void TestTPrincipal::mailboxChangeWaitsForHeldCommands()
{
    QFETCH(int, held);
    FakeController &c = *m_controller;
    const auto busy = Hold(held);
    begin(c, busy);
    emit c.idleWatcher()->mailboxChanged(QStringLiteral("CASA"));
    emit c.idleWatcher()->mailboxChanged(QStringLiteral("CASA"));
    QTest::qWait(50);
    QCOMPARE(c.starts, 0);
    QCOMPARE(m_alertsClosed, 0);

    // Once the hold ends, one tick.
    end(c, busy);
    QTRY_COMPARE(c.starts, 1);
    QVERIFY(finishTick(true));
    QTest::qWait(50);
    QCOMPARE(c.starts, 1);
}

void TestTPrincipal::watchedAccountsFollowThePreference()
{
    FakeController &c = *m_controller;
    polling::IdleWatcher *watcher = c.idleWatcher();
    // Without a store there is nothing to watch.
    QVERIFY(c.cargadatos());
    QVERIFY(watcher->watchedAccounts().isEmpty());

    auto data = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/w.DAT"),
                                                   QByteArray("k"));
    QVERIFY(!data->start());
    {
        store::RowWriter writer(data->connection());
        // Nothing listens on port 1: the watcher keeps trying, which is all this needs.
        for (const char *imap : {"SI", "NO"})
            writer.insert(u"CUENTAS",
                          {{"DENOMINACION", imap[0] == 'S' ? "CASA" : "POP"},
                           {"POP", "127.0.0.1"},
                           {"PUERTO", 1},
                           {"USUARIO", "u"},
                           {"CLAVE", "c"},
                           {"IMAP", imap},
                           {"SEG", "NO"}});
    }
    c.setDataStore(std::move(data));

    // On by default; off stops every connection; the configuration window's
    // end reloads the preferences the same way.
    QVERIFY(c.cargadatos());
    QCOMPARE(watcher->watchedAccounts(), QStringList {QStringLiteral("CASA")});
    setPreference(QStringLiteral("AVISO_INMEDIATO"), 0);
    QVERIFY(c.cargadatos());
    QVERIFY(watcher->watchedAccounts().isEmpty());
    setPreference(QStringLiteral("AVISO_INMEDIATO"), 1);
    QVERIFY(c.cargadatos());
    QCOMPARE(watcher->watchedAccounts(), QStringList {QStringLiteral("CASA")});

    // The program's end closes them before the store.
    QSignalSpy ended(&c, &PollController::ended);
    c.requestQuit();
    QTRY_COMPARE(ended.count(), 1);
    QVERIFY(watcher->watchedAccounts().isEmpty());
    QVERIFY(!c.dataStore());
}

void TestTPrincipal::preferenceLoadUsesTheGivenAdapters()
{
    // Every preference load brings the log-on entry in line and looks the
    // mail program up again, through the adapters the shell was given; the
    // sleep monitor given is the one listened to.
    QList<bool> applied;
    ShellAdapters adapters;
    adapters.logonStart = std::make_unique<FakeLogonStart>(&applied);
    adapters.mailProgramLocator = std::make_unique<FakeMailProgramLocator>();
    adapters.sleepMonitor = std::make_unique<platform::SleepMonitor>();
    platform::SleepMonitor *sleep = adapters.sleepMonitor.get();
    PollController c(std::move(adapters));
    setPreference(QStringLiteral("Iniciar_Windows"), 1);
    QVERIFY(c.cargadatos());
    QCOMPARE(variables().preferences.mailProgramPath, QStringLiteral("/opt/mail/bin/reader"));
    setPreference(QStringLiteral("Iniciar_Windows"), 0);
    QVERIFY(c.cargadatos());
    QCOMPARE(applied, QList<bool>({true, false}));

    // The given sleep monitor closes the IDLE connections for the sleep and
    // opens them after it.
    emit sleep->aboutToSleep();
    QVERIFY(c.idleWatcher()->isSuspended());
    emit sleep->resumed();
    QVERIFY(!c.idleWatcher()->isSuspended());
}

QTEST_MAIN(TestTPrincipal)
#include "tst_tprincipal.moc"
