/*
 * Tests the program's command line in two ways: by calling the parsing and root-warning functions
 * directly, and by starting the built binary as a child process. For the process-level tests, the
 * test process first claims the single instance on the test environment's data folder itself, so
 * any request a child sends arrives here as a signal. runProgram turns the event loop while it
 * waits, so those signals are delivered while the child still runs. Each test then checks the exit
 * code and output, which requests arrived, and which data and preference files exist. The last two
 * tests run a whole in-process startup, and a separate program that later runs command.
 */
#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "core/version.h"
#include "platform/linux/localsingleinstance.h"
#include "support/testenv.h"
#include "ui/app/commandline.h"
#include "ui/app/shell.h"
#include "ui/app/startup.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace zumbex;
using Request = platform::SingleInstance::Request;

// Registers Request as a metatype so it can be a QTest data column (addColumn<Request>) and be
// read back with QFETCH.
Q_DECLARE_METATYPE(zumbex::platform::SingleInstance::Request)

namespace {

QProcessEnvironment programEnvironment()
{
    // The XDG folders of the test environment, no display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert replaces any QT_QPA_PLATFORM the child would otherwise inherit, so it uses the
    // offscreen platform whatever the calling shell set.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// Outcome of one child run; exitCode keeps -1 when the program did not start, did not exit
// normally, or outlived the deadline.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real program with `arguments` to its end. The event loop turns
// meanwhile, so an instance in this process can take its request.
Run runProgram(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(programEnvironment());
    process.start(QStringLiteral(ZUMBEX_BINARY), arguments);
    Run run;
    if (!process.waitForStarted())
        return run;
    // After 10 s the loop gives up and exitCode stays -1, so a test expecting 0 fails instead of
    // hanging; the QProcess going out of scope then ends the child.
    const QDeadlineTimer deadline(10000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    // A crash gives CrashExit, which is also reported as -1 rather than as the meaningless exit
    // code.
    if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    // Both streams are read only once the child has ended, so each holds its whole output.
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Whether a process has ended: gone, or a zombie waiting for this test to
// collect its status.
bool processEnded(qint64 pid)
{
    // When the /proc entry cannot be opened, the process is already gone and collected, which
    // counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself hold spaces or ')', so the search starts from the
    // last ')'; the state letter sits two bytes later, e.g. "1234 (zumbex) Z 1 ..." has ')' at 12
    // and 'Z' at 14.
    const qsizetype close = line.lastIndexOf(')');
    // Without a ')' the line is taken as a process that has ended.
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

std::optional<bool> storedLogonStart()
{
    // Empty optional when the key was never written, so the tests can tell an explicit false from
    // no value.
    return settings::Preferences().readBoolean(QStringLiteral("Iniciar_Windows"));
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void parse_data();
    void parse();
    void rootWarning_data();
    void rootWarning();

    void endsAtOnceLeavingTheInstanceAlone_data();
    void endsAtOnceLeavingTheInstanceAlone();
    void requestsReachTheRunningInstance_data();
    void requestsReachTheRunningInstance();
    void quitWithNothingRunning();

    void requestsActOnTheProgram();
    void runningProgramTakesCommands();
};

void TestCommandLine::initTestCase()
{
    test::quietOffscreenPlatform();
}

// An exitCode of -1 marks rows where parsing lets the program go on, and only the request is
// compared; otherwise only the message is checked, as a substring.
void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode"); // -1: the program goes on
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("message");

    const auto run = [](Request request) {
        return std::tuple {-1, request, QString()};
    };
    const auto row = [](const char *name, const QStringList &arguments,
                        std::tuple<int, Request, QString> outcome) {
        // Every row gets "zumbex" prepended as the first argument, matching a real argv where the
        // program name comes first.
        QTest::newRow(name) << (QStringList {"zumbex"} + arguments) << std::get<0>(outcome)
                            << std::get<1>(outcome) << std::get<2>(outcome);
    };
    const auto ends = [](int code, const QString &message) {
        // Rows that end carry Request::Restore, which parse() never compares when an exit code is
        // expected.
        return std::tuple {code, Request::Restore, message};
    };

    row("plain start", {}, run(Request::Restore));
    row("check now", {"--check-now"}, run(Request::CheckNow));
    row("configure", {"--configure"}, run(Request::Configure));
    row("quit", {"--quit"}, run(Request::Quit));
    // Qt's own options, here -platform with its value, are passed over and do not count as stray
    // arguments.
    row("Qt option passes", {"-platform", "offscreen", "--configure"}, run(Request::Configure));
    row("session restart passes", {"-session", "1a2b3c"}, run(Request::Restore));
    row("help", {"--help"}, ends(0, "Usage: zumbex [options]"));
    row("help short", {"-h"}, ends(0, "--check-now"));
    row("help wins over a command", {"--quit", "--help"}, ends(0, "--configure"));
    // The version line is compared in full, the trailing newline included.
    row("version", {"--version"}, ends(0, "Zumbex " + programVersion() + "\n"));
    row("version short", {"-v"}, ends(0, "Zumbex " + programVersion() + "\n"));
    row("unknown option", {"--bogus"}, ends(2, "zumbex: Unknown option 'bogus'."));
    row("unknown option with help", {"--help", "--bogus"}, ends(2, "Try 'zumbex --help'"));
    // A value attached to a flag is an error with exit code 2; only the "zumbex: " prefix is
    // pinned.
    row("value for a flag", {"--quit=now"}, ends(2, "zumbex: "));
    row("stray argument", {"inbox"}, ends(2, "unexpected argument 'inbox'"));
    row("two commands", {"--check-now", "--quit"}, ends(2, "one at a time"));
    // -platform as the last argument lacks its value and is rejected rather than passed on to Qt.
    row("Qt option without its value", {"--configure", "-platform"}, ends(2, "zumbex: "));
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(Request, request);
    QFETCH(QString, message);

    const ui::CommandLine result = ui::parseCommandLine(arguments);
    // value_or(-1) maps "no exit code, keep running" to the table's -1.
    QCOMPARE(result.exitCode.value_or(-1), exitCode);
    if (exitCode == -1)
        QCOMPARE(result.request, request);
    else
        QVERIFY2(result.message.contains(message), qPrintable(result.message));
    // Every message the parser gives, help, version or error alike, must end in a newline.
    QVERIFY(result.message.isEmpty() || result.message.endsWith(u'\n'));
}

void TestCommandLine::rootWarning_data()
{
    QTest::addColumn<uint>("user");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<bool>("warns");

    // Rows show the rule: a warning only for user 0 with a non-empty display or wayland value;
    // user 1000 with both set gets none, and root with neither gets none.
    QTest::newRow("root on X11") << 0u << QByteArray(":0") << QByteArray() << true;
    QTest::newRow("root on Wayland") << 0u << QByteArray() << QByteArray("wayland-0") << true;
    QTest::newRow("root without a desktop") << 0u << QByteArray() << QByteArray() << false;
    QTest::newRow("user on X11") << 1000u << QByteArray(":0") << QByteArray("wayland-0") << false;
}

void TestCommandLine::rootWarning()
{
    QFETCH(uint, user);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(bool, warns);
    QCOMPARE(!ui::rootSessionWarning(user, display, wayland).isEmpty(), warns);
}

void TestCommandLine::endsAtOnceLeavingTheInstanceAlone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("version") << QStringList {"--version"} << 0
                             << "Zumbex " + programVersion() + "\n"
                             << QString();
    QTest::newRow("help") << QStringList {"--help"} << 0 << "--check-now" << QString();
    QTest::newRow("unknown option")
        << QStringList {"--check-now", "--frobnicate"} << 2 << QString()
        << "zumbex: Unknown option 'frobnicate'.\nTry 'zumbex --help' for more information.\n";
}

void TestCommandLine::endsAtOnceLeavingTheInstanceAlone()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // The environment comes first, so that paths::dataFolder() and the child's paths resolve
    // inside it.
    test::TestEnvironment env;
    auto instance = platform::createSingleInstance(paths::dataFolder());
    // Claiming Primary here means any child that got past parsing would find this instance and
    // send it a request.
    QCOMPARE(instance->claim(), platform::SingleInstance::Role::Primary);
    int requests = 0;
    // All four request signals feed one counter, so any request at all makes the test fail.
    for (auto signal :
         {&platform::SingleInstance::restoreRequested, &platform::SingleInstance::checkNowRequested,
          &platform::SingleInstance::configureRequested, &platform::SingleInstance::quitRequested})
        connect(instance.get(), signal, this, [&requests] { ++requests; });

    const Run run = runProgram(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(out.isEmpty() ? run.out.isEmpty() : run.out.contains(out), qPrintable(run.out));
    // For the error row the whole of stderr is compared exactly; for the others, stderr must be
    // empty.
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err == err, qPrintable(run.err));

    // A request would have come before the process ended; the data and the
    // preferences were not touched either.
    QCoreApplication::processEvents();
    QCOMPARE(requests, 0);
    QVERIFY(!QFile::exists(paths::databaseFile()));
    QVERIFY(!QFile::exists(settings::Preferences::filePath()));
}

void TestCommandLine::requestsReachTheRunningInstance_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<Request>("request");

    QTest::newRow("check now") << "--check-now" << Request::CheckNow;
    QTest::newRow("configure") << "--configure" << Request::Configure;
    QTest::newRow("quit") << "--quit" << Request::Quit;
}

void TestCommandLine::requestsReachTheRunningInstance()
{
    QFETCH(QString, option);
    QFETCH(Request, request);

    test::TestEnvironment env;
    auto instance = platform::createSingleInstance(paths::dataFolder());
    QCOMPARE(instance->claim(), platform::SingleInstance::Role::Primary);
    QList<Request> received;
    // record makes one slot per request kind; it captures received and instance by reference, so
    // both must outlive the connections.
    const auto record = [&](Request what) {
        return [&received, what, &instance] {
            received << what;
            // An instance asked to end lets its lock go.
            if (what == Request::Quit)
                QTimer::singleShot(0, [&instance] { instance.reset(); });
        };
    };
    connect(instance.get(), &platform::SingleInstance::restoreRequested, this,
            record(Request::Restore));
    connect(instance.get(), &platform::SingleInstance::checkNowRequested, this,
            record(Request::CheckNow));
    connect(instance.get(), &platform::SingleInstance::configureRequested, this,
            record(Request::Configure));
    connect(instance.get(), &platform::SingleInstance::quitRequested, this, record(Request::Quit));

    if (request == Request::Quit) {
        // The instance lets its lock go, but its process (this one) lives
        // on: --quit keeps waiting for the process itself.
        QProcess quit;
        quit.setProcessEnvironment(programEnvironment());
        quit.start(QStringLiteral(ZUMBEX_BINARY), {option});
        QVERIFY(quit.waitForStarted());
        // QTRY_COMPARE turns the event loop until the request arrives, up to its default timeout.
        QTRY_COMPARE(received, QList<Request> {request});
        QTRY_VERIFY(!instance);
        // After 300 ms the --quit child must still be running, because the process it waits for is
        // this test, which does not exit; it is then killed.
        QTest::qWait(300);
        QCOMPARE(quit.state(), QProcess::Running);
        quit.kill();
        quit.waitForFinished();
    } else {
        // For these options the child sends the request, exits 0, and the request is then expected
        // exactly once.
        const Run run = runProgram({option});
        QCOMPARE(run.exitCode, 0);
        QTRY_COMPARE(received, QList<Request> {request});
    }
    // Sending a request to a running instance must not create the database file.
    QVERIFY(!QFile::exists(paths::databaseFile()));
}

void TestCommandLine::quitWithNothingRunning()
{
    test::TestEnvironment env;
    // With no instance claimed, --quit only reports this on stderr and still exits 0.
    const Run run = runProgram({"--quit"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, "Zumbex is not running.\n");
    // Nothing was created on the way.
    QVERIFY(!QFile::exists(paths::dataFolder()));
    QVERIFY(!QFile::exists(settings::Preferences::filePath()));
}

void TestCommandLine::requestsActOnTheProgram()
{
    test::TestEnvironment env;
    auto instance = platform::createSingleInstance(paths::dataFolder());
    QCOMPARE(instance->claim(), platform::SingleInstance::Role::Primary);
    // carryRequests connects the instance's request signals to startup, so a child's request
    // reaches it later in this test.
    ui::Startup startup;
    ui::carryRequests(*instance, startup);
    // Asked for before the main window exists: it waits for it.
    ui::postRequest(startup, Request::Configure);

    // Every configuration window that opens is counted and closed through
    // its own path; a --configure that comes while one is open raises it
    // instead of opening a second.
    int windowsOpened = 0;
    QPointer<QDialog> open;
    QTimer closer;
    closer.setInterval(20);
    // Every 20 ms: a newly seen TConfigurador is recorded and a second Configure is posted; on the
    // next tick the same window is rejected. A second opened window would raise windowsOpened to
    // 2.
    connect(&closer, &QTimer::timeout, this, [&] {
        auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Modal widgets other than the configuration window are left alone.
        if (!modal || modal->objectName() != QLatin1String("TConfigurador"))
            return;
        if (modal != open) {
            open = modal;
            ++windowsOpened;
            ui::postRequest(startup, Request::Configure);
            return;
        }
        modal->reject();
    });
    closer.start();

    QSignalSpy started(&startup, &ui::Startup::started);
    startup.begin();
    // startup.begin() runs asynchronously; started is awaited for up to 10 s.
    QVERIFY(started.wait(10000));
    ui::Shell *shell = startup.shell();
    // Each tickFinished of the poll controller marks one completed mail check.
    QSignalSpy ticks(&shell->controller(), &ui::PollController::tickFinished);
    // The window waited for the first tick to end; once it is closed the tick
    // that follows has ended too.
    QTRY_VERIFY_WITH_TIMEOUT(
        windowsOpened == 1 && !QApplication::activeModalWidget()
            && shell->view()
                   .findChild<QAction *>(QStringLiteral("REVISARBUZONESDECORREO1"))
                   ->isEnabled(),
        10000);
    // The second --configure raised the open window: none opens afterwards.
    QTest::qWait(100);
    QCOMPARE(windowsOpened, 1);

    // A mail check from a later start.
    const qsizetype before = ticks.count();
    // The child sends --check-now to the instance claimed above, which carryRequests turns into
    // exactly one more tick.
    QCOMPARE(runProgram({"--check-now"}).exitCode, 0);
    QTRY_COMPARE(ticks.count(), before + 1);
}

void TestCommandLine::runningProgramTakesCommands()
{
    test::TestEnvironment env;
    // probe is never claimed; it is only used to get the lock file path the program uses for this
    // data folder.
    platform::LocalSingleInstance probe(paths::dataFolder());
    QProcess program;
    program.setProcessEnvironment(programEnvironment());
    program.start(QStringLiteral(ZUMBEX_BINARY), {});
    QVERIFY(program.waitForStarted());
    // Its first preference load has run.
    QTRY_VERIFY_WITH_TIMEOUT(settings::Preferences().contains(QStringLiteral("MINUTOS_CHECKMAIL")),
                             10000);

    // A program started from its build tree does not turn log-on start on by
    // itself.
    QCOMPARE(storedLogonStart(), std::optional<bool>(false));
    QVERIFY(!QFile::exists(env.configHome() + "/autostart/zumbex.desktop"));

    // The configuration window opens (it stores the preferences only it
    // shows, such as Splash) ...
    QCOMPARE(runProgram({"--configure"}).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(settings::Preferences().contains(QStringLiteral("Splash")), 10000);
    // ... and --quit ends the program cleanly while it is open, returning
    // only once the process has ended.
    const qint64 pid = program.processId();
    const Run quit = runProgram({"--quit"});
    QCOMPARE(quit.exitCode, 0);
    // Checked at once after --quit returned: the program must already be gone or a zombie that
    // this QProcess has not yet collected.
    QVERIFY(processEnded(pid));
    QTRY_COMPARE(program.state(), QProcess::NotRunning);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // A clean exit also removes the single-instance lock file.
    QVERIFY(!QFile::exists(probe.lockFilePath()));
    QCOMPARE(storedLogonStart(), std::optional<bool>(false));
    QVERIFY(!QFile::exists(env.configHome() + "/autostart/zumbex.desktop"));
}

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
