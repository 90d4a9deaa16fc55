// The real program as a native Wayland client: a headless weston of the
// test's own is the compositor, and the test is the desktop's notification
// server on a private session bus (the test runs under dbus-run-session).
// New mail must come as the desktop's own notifications there, whose actions
// act on the message.

#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"
#include "support/notificationserver.h"
#include "support/statusnotifierwatcher.h"
#include "support/testenv.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace zumbex;

// Holds, for the whole test case, the compositor process, its socket name, its runtime folder, and
// the two session-bus services (tray watcher and notification server) that stand in for the
// desktop.
class TestNativeWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void newMailIsADesktopNotificationWhoseSeenActionHolds();

private:
    QProcessEnvironment programEnvironment() const;
    QList<test::NotificationServer::Call> callsFor(const QString &subject) const;

    // Private XDG runtime folder shared by the compositor and the program. QTemporaryDir removes
    // it when the test object is destroyed.
    QTemporaryDir m_runtime;
    // The socket name is made unique by the test's process id: pid 4321 gives "zumbex-test-4321",
    // created inside m_runtime.
    QString m_socket;
    QProcess m_weston;
    test::StatusNotifierWatcher m_watcher;
    // Created in initTestCase after the watcher is registered, and destroyed first in
    // cleanupTestCase.
    std::unique_ptr<test::NotificationServer> m_notifications;
};

void TestNativeWayland::initTestCase()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Missing tools make the whole case skip rather than fail: no session bus, no compositor
    // binary, or no mail server.
    if (!bus.isConnected())
        QSKIP("no session bus: run under dbus-run-session");
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        QSKIP("weston is not installed");
    if (!test::DovecotServer::isInstalled())
        QSKIP("dovecot is not installed");

    // Wayland clients and compositors refuse a runtime folder others can read.
    QVERIFY(m_runtime.isValid());
    // Owner-only read, write and execute, which is mode 0700.
    QVERIFY(QFile::setPermissions(m_runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_socket = QStringLiteral("zumbex-test-%1").arg(QCoreApplication::applicationPid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Both display variables are removed from the compositor's environment, so it sees no outer
    // display.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DISPLAY"));
    m_weston.setProcessEnvironment(environment);
    // Merged channels let readAll return the compositor's whole log for the failure message below.
    m_weston.setProcessChannelMode(QProcess::MergedChannels);
    m_weston.start(QStringLiteral("weston"),
                   {QStringLiteral("--backend=headless-backend.so"),
                    QStringLiteral("--socket=") + m_socket, QStringLiteral("--no-config"),
                    QStringLiteral("--idle-time=0")});
    QVERIFY2(m_weston.waitForStarted(), "weston did not start");
    const QString socketPath = m_runtime.path() + QLatin1Char('/') + m_socket;
    // Polls for up to 10 s for the socket to appear, stopping early if the compositor exits. The
    // next check then reports the last 4000 bytes of its output.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath) || m_weston.state() == QProcess::NotRunning,
                             10000);
    QVERIFY2(QFile::exists(socketPath), m_weston.readAll().right(4000).constData());

    // A desktop with a tray, as the usual Wayland desktops have.
    QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                   | QDBusConnection::ExportAllProperties));
    // The object is exported before the well-known name is claimed, so a client that resolves the
    // name finds it ready.
    QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    m_notifications = std::make_unique<test::NotificationServer>();
    // Advertises actions, body and persistence, which the program is expected to use for its
    // "seen" action.
    m_notifications->capabilities
        = {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("persistence")};
    QVERIFY(m_notifications->serve());
}

void TestNativeWayland::cleanupTestCase()
{
    // Notification serving stops before the compositor does. The compositor gets 5 s to end after
    // terminate.
    m_notifications.reset();
    if (m_weston.state() != QProcess::NotRunning) {
        m_weston.terminate();
        m_weston.waitForFinished(5000);
    }
}

// Environment for the program under test: Qt's wayland platform on the test's socket and runtime
// folder, with DISPLAY removed so no X11 connection is possible.
QProcessEnvironment TestNativeWayland::programEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

// Returns the recorded Notify calls whose body contains the subject, in the order they were
// received. The list is empty when none match.
QList<test::NotificationServer::Call> TestNativeWayland::callsFor(const QString &subject) const
{
    QList<test::NotificationServer::Call> found;
    for (const auto &call : std::as_const(m_notifications->calls)) {
        if (call.body.contains(subject))
            found << call;
    }
    return found;
}

void TestNativeWayland::newMailIsADesktopNotificationWhoseSeenActionHolds()
{
    test::TestEnvironment env;
    // Set before the store is opened with keyFromEnvironment. Because programEnvironment copies
    // systemEnvironment later, the program's processes inherit it too.
    qputenv("ZUMBEX_DATA_KEY", QByteArrayLiteral("wayland-test-key"));
    test::DovecotServer server;
    server.addUser(QStringLiteral("ana"), QStringLiteral("pw-ana"));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Builds a minimal message with CRLF line ends. Only the subject and the Message-ID local part
    // vary between calls.
    const auto message = [](const char *subject, const char *id) {
        return QByteArray("From: Carl <carl@example.org>\r\nTo: Ana <ana@example.org>\r\n"
                          "Subject: ")
            + subject + "\r\nMessage-ID: <" + id
            + "@x>\r\nDate: Tue, 16 Dec 2025 10:00:00 +0100\r\n\r\nHello\r\n";
    };
    server.deliver(QStringLiteral("ana"), message("Primera carta", "wl-1"));
    {
        // Opened in its own scope, so the store is closed before the program opens the same file.
        // start returns an empty optional on success.
        store::DataStore data(paths::databaseFile(), store::DataStore::keyFromEnvironment());
        QVERIFY(!data.start().has_value());
        // One account row for IMAP over TLS on the test server's IMAPS port, with IMAP and SEG set
        // to SI.
        store::RowWriter(data.connection())
            .insert(u"CUENTAS",
                    {{"DENOMINACION", QStringLiteral("CASA")},
                     {"POP", server.host()},
                     {"PUERTO", server.imapsPort()},
                     {"USUARIO", QStringLiteral("ana")},
                     {"CLAVE", QStringLiteral("pw-ana")},
                     {"IMAP", QStringLiteral("SI")},
                     {"SEG", QStringLiteral("SI")},
                     {"FONDO", 65535},
                     {"TINTA", 0}});
    }
    {
        // English texts; the alert style is left to the platform.
        settings::Preferences preferences;
        preferences.writeInteger(QStringLiteral("Idioma"), 1);
        QVERIFY(preferences.sync());
    }

    QProcessEnvironment environment = programEnvironment();
    // Points TLS at the test server's CA file, so the program accepts its certificate.
    environment.insert(QStringLiteral("SSL_CERT_FILE"), server.caFile());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(ZUMBEX_BINARY), {});
    QVERIFY(program.waitForStarted());
    QByteArray output;
    // The guard kills the program if any check leaves the function early, so no stray process
    // outlives the test.
    const auto stop = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });

    // The first cycle's alert is the desktop's notification, named by the
    // account and tied to the program's launcher.
    QTRY_VERIFY_WITH_TIMEOUT(!callsFor(QStringLiteral("Primera carta")).isEmpty()
                                 || program.state() == QProcess::NotRunning,
                             test::programWaitMs(30000));
    output += program.readAll();
    // If the program died, its last output becomes the failure message.
    QVERIFY2(program.state() == QProcess::Running, output.right(4000).constData());
    const test::NotificationServer::Call first = callsFor(QStringLiteral("Primera carta")).first();
    QCOMPARE(first.summary, QStringLiteral("CASA"));
    // desktop-entry and category are standard hints of the freedesktop notification protocol.
    QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral(ZUMBEX_APP_ID));
    QCOMPARE(first.hints.value(QStringLiteral("category")).toString(),
             QStringLiteral("email.arrived"));
    QVERIFY2(first.actions.contains(QStringLiteral("seen")), qPrintable(first.actions.join(',')));
    QVERIFY(program.state() == QProcess::Running);

    // "Seen" from the notification: it goes, and the message waits no more.
    m_notifications->emitSignal("ActionInvoked", {first.id, QStringLiteral("seen")});
    QTRY_VERIFY_WITH_TIMEOUT(m_notifications->closedIds.contains(first.id),
                             test::programWaitMs(10000));

    // A check asked from the command line finds the next message only.
    server.deliver(QStringLiteral("ana"), message("Segunda carta", "wl-2"));
    // Counts the calls before the check, so only the later ones are inspected.
    const int before = int(m_notifications->calls.size());
    QProcess checkNow;
    checkNow.setProcessChannelMode(QProcess::MergedChannels);
    checkNow.setProcessEnvironment(environment);
    // A second run with --check-now must exit with code 0 within the wait, and a notification for
    // the second message must follow.
    checkNow.start(QStringLiteral(ZUMBEX_BINARY), {QStringLiteral("--check-now")});
    QVERIFY(checkNow.waitForFinished(test::programWaitMs(10000)));
    QVERIFY2(checkNow.exitCode() == 0, checkNow.readAll().right(4000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(!callsFor(QStringLiteral("Segunda carta")).isEmpty(),
                             test::programWaitMs(20000));
    // No notification after the check may mention the first message, which was marked seen.
    for (const auto &call : m_notifications->calls.mid(before))
        QVERIFY2(!call.body.contains(QStringLiteral("Primera carta")), qPrintable(call.body));

    ::kill(pid_t(program.processId()), SIGTERM);
    // A plain SIGTERM must end the program normally with exit code 0 within the wait.
    QVERIFY2(program.waitForFinished(test::programWaitMs(10000)), "the program did not end");
    output += program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The splash's fade and the alerts' transparency are no business of a
    // compositor that cannot do them: a note at most, never one per step.
    QVERIFY2(output.count("This plugin does not support setting window opacity") <= 1,
             output.right(4000).constData());
    // The tail of the program's output is printed to the test log even when everything passes.
    qInfo("program output:\n%s", output.right(3000).constData());
}

QTEST_MAIN(TestNativeWayland)
#include "tst_nativewayland.moc"
