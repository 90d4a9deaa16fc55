#include "core/settings/paths.h"
#include "platform/linux/localsingleinstance.h"
#include "support/testenv.h"
#include "ui/app/startup.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zumbex;
using Role = platform::SingleInstance::Role;

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void displayPlatform_data();
    void displayPlatform();
    void secondStartHandsOverAndEnds();
    void lockOfAKilledInstanceDoesNotBlock();
    void terminationSignalsEndCleanly_data();
    void terminationSignalsEndCleanly();
    void instanceFilesArePrivate();

private:
    static QProcessEnvironment programEnvironment();
    static void expectQuickHandOver(QSignalSpy &restoreRequests);
};

QProcessEnvironment TestStartup::programEnvironment()
{
    // The XDG folders of the test environment, no display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

void TestStartup::expectQuickHandOver(QSignalSpy &restoreRequests)
{
    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.start(QStringLiteral(ZUMBEX_BINARY), {});
    QVERIFY(second.waitForStarted());
    // The event loop runs while waiting, so this process can take the request.
    // (A bound for a loaded machine, not a measure of speed.)
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE(restoreRequests.count(), 1);
}

void TestStartup::displayPlatform_data()
{
    QTest::addColumn<QByteArray>("userChoice");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("expected"); // empty: Qt's own choice

    QTest::newRow("wayland session") << QByteArray() << QByteArray("wayland")
                                     << QByteArray("wayland-0") << QByteArray("xcb;wayland");
    QTest::newRow("wayland display only")
        << QByteArray() << QByteArray() << QByteArray("wayland-0") << QByteArray("xcb;wayland");
    QTest::newRow("user's choice kept") << QByteArray("wayland") << QByteArray("wayland")
                                        << QByteArray("wayland-0") << QByteArray();
    QTest::newRow("x11 session") << QByteArray() << QByteArray("x11") << QByteArray()
                                 << QByteArray();
}

void TestStartup::displayPlatform()
{
    QFETCH(QByteArray, userChoice);
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, expected);
    QCOMPARE(ui::displayPlatformFor(userChoice, sessionType, waylandDisplay).value_or(QByteArray()),
             expected);
}

void TestStartup::secondStartHandsOverAndEnds()
{
    test::TestEnvironment env;
    auto instance = platform::createSingleInstance(paths::dataFolder());
    QCOMPARE(instance->claim(), Role::Primary);
    QSignalSpy restoreRequests(instance.get(), &platform::SingleInstance::restoreRequested);

    expectQuickHandOver(restoreRequests);
    // The second start opened nothing: no database was created.
    QVERIFY(!QFile::exists(paths::databaseFile()));
}

void TestStartup::lockOfAKilledInstanceDoesNotBlock()
{
    test::TestEnvironment env;
    platform::LocalSingleInstance probe(paths::dataFolder());

    // A real instance, killed once it holds the lock and listens.
    QProcess first;
    first.setProcessEnvironment(programEnvironment());
    first.start(QStringLiteral(ZUMBEX_BINARY), {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QLocalSocket socket;
            socket.connectToServer(probe.serverName());
            return socket.waitForConnected(100);
        }(),
        10000);
    first.kill();
    QVERIFY(first.waitForFinished());
    QVERIFY(QFile::exists(probe.lockFilePath()));

    // Its lock and its socket are left behind; the next start takes both over.
    auto instance = platform::createSingleInstance(paths::dataFolder());
    QCOMPARE(instance->claim(), Role::Primary);
    QSignalSpy restoreRequests(instance.get(), &platform::SingleInstance::restoreRequested);
    expectQuickHandOver(restoreRequests);
}

void TestStartup::terminationSignalsEndCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestStartup::terminationSignalsEndCleanly()
{
    QFETCH(int, signalNumber);
    test::TestEnvironment env;
    // The socket in a folder of this test's own, where the test can look.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&runtime] { qputenv("XDG_RUNTIME_DIR", runtime); });
    qputenv("XDG_RUNTIME_DIR", env.root().toUtf8());
    platform::LocalSingleInstance probe(paths::dataFolder());
    QVERIFY(probe.serverName().startsWith(env.root()));

    QProcess program;
    program.setProcessEnvironment(programEnvironment());
    program.start(QStringLiteral(ZUMBEX_BINARY), {});
    QVERIFY(program.waitForStarted());
    // Up and past the splash: the data store is open.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(paths::databaseFile()), 10000);
    QTest::qWait(300);

    ::kill(pid_t(program.processId()), signalNumber);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(!errors.contains("QThreadStorage"), errors.constData());
    // The lock and the socket go with the instance.
    QVERIFY(!QFile::exists(probe.lockFilePath()));
    QVERIFY(!QFile::exists(probe.serverName()));
    // Every connection to the data file was closed: no write-ahead log is left.
    QVERIFY(!QFile::exists(paths::databaseFile() + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(paths::databaseFile() + QStringLiteral("-shm")));
}

// The lock and the data folder are the user's alone; without a runtime folder
// the socket lies in a folder of the user's own, and a place that another
// user could have prepared is never used.
void TestStartup::instanceFilesArePrivate()
{
    test::TestEnvironment env;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray temporary = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", temporary);
    });
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", env.root().toUtf8());
    const auto modeOf = [](const QString &path) {
        struct stat info
        {
        };
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777)
                                                                        : -1;
    };

    {
        platform::LocalSingleInstance instance(paths::dataFolder());
        QCOMPARE(instance.claim(), platform::SingleInstance::Role::Primary);
        QCOMPARE(modeOf(paths::dataFolder()), 0700);
        QCOMPARE(modeOf(instance.lockFilePath()), 0600);
        const QString socket = instance.serverName();
        QCOMPARE(QFileInfo(socket).absolutePath(),
                 env.root() + QStringLiteral("/zumbex-%1").arg(::getuid()));
        QCOMPARE(modeOf(QFileInfo(socket).absolutePath()), 0700);
        QVERIFY(QFileInfo::exists(socket));
        QVERIFY(platform::LocalSingleInstance::isOwnSocketPlace(socket));
    }

    // Places that are not the user's alone.
    const QString open = env.root() + QStringLiteral("/open");
    QVERIFY(QDir().mkpath(open));
    QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
    QVERIFY(!platform::LocalSingleInstance::isOwnSocketPlace(open + QStringLiteral("/s")));
    const QString own = env.root() + QStringLiteral("/own");
    QVERIFY(QDir().mkpath(own));
    QVERIFY(platform::LocalSingleInstance::isOwnSocketPlace(own + QStringLiteral("/s")));
    QFile plain(own + QStringLiteral("/s"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(!platform::LocalSingleInstance::isOwnSocketPlace(plain.fileName()));
    QVERIFY(QFile::link(open, own + QStringLiteral("/linked")));
    QVERIFY(!platform::LocalSingleInstance::isOwnSocketPlace(own + QStringLiteral("/linked/s")));
    if (::getuid() == 0) {
        // A socket another user made (only root can make one here for them).
        const QString foreign = own + QStringLiteral("/foreign");
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(foreign).constData(), sizeof address.sun_path);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        QCOMPARE(::lchown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        QVERIFY(!platform::LocalSingleInstance::isOwnSocketPlace(foreign));
    }
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
