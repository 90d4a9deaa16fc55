// The sleep monitor against a stand-in for logind on a private session bus
// (the test runs under dbus-run-session): the PrepareForSleep signal from
// logind's name, the delay inhibitor taken while awake and released once
// the sleep has been handled, and signals from anyone else ignored.

#include "platform/linux/logindsleepmonitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>
#include <QtTest>

#include <poll.h>
#include <unistd.h>

using namespace zumbex;
using platform::LogindSleepMonitor;

// logind's Manager as far as the monitor uses it. Each inhibitor is the
// write end of a pipe; the read end tells when the monitor let it go.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override
    {
        for (int fd : m_readEnds)
            ::close(fd);
    }

    QStringList inhibitModes;

    // Whether every inhibitor handed out so far has been closed.
    bool allReleased() const
    {
        for (int fd : m_readEnds) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLHUP))
                return false;
        }
        return true;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &, const QString &,
                                    const QString &mode)
    {
        inhibitModes << what + QLatin1Char(':') + mode;
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        m_readEnds << ends[0];
        QDBusUnixFileDescriptor descriptor(ends[1]); // a copy
        ::close(ends[1]);
        return descriptor;
    }

private:
    QList<int> m_readEnds;
};

class TestLogindSleepMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sleepAndResume();
    void otherSendersAreIgnored();
    void noBusNoSignals();

private:
    static void emitPrepareForSleep(QDBusConnection &from, bool sleeping);

    FakeLogind m_logind;
    std::unique_ptr<QDBusConnection> m_logindBus;
};

void TestLogindSleepMonitor::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus: run under dbus-run-session");
    // logind on a connection of its own, as on the system bus.
    m_logindBus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("logind")));
    QVERIFY(m_logindBus->isConnected());
    QVERIFY(m_logindBus->registerObject(LogindSleepMonitor::path(), &m_logind,
                                        QDBusConnection::ExportAllSlots));
    QVERIFY(m_logindBus->registerService(LogindSleepMonitor::service()));
}

void TestLogindSleepMonitor::emitPrepareForSleep(QDBusConnection &from, bool sleeping)
{
    QDBusMessage signal
        = QDBusMessage::createSignal(LogindSleepMonitor::path(), LogindSleepMonitor::interface(),
                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    QVERIFY(from.send(signal));
}

void TestLogindSleepMonitor::sleepAndResume()
{
    LogindSleepMonitor monitor(QDBusConnection::sessionBus());
    QVERIFY(monitor.isListening());
    QSignalSpy delayTaken(&monitor, &LogindSleepMonitor::sleepDelayTaken);
    QSignalSpy sleeping(&monitor, &LogindSleepMonitor::aboutToSleep);
    QSignalSpy resumed(&monitor, &LogindSleepMonitor::resumed);

    // Awake: a delay inhibitor for sleep is held.
    QTRY_COMPARE(delayTaken.count(), 1);
    QVERIFY(monitor.holdsSleepDelay());
    QCOMPARE(m_logind.inhibitModes.constLast(), QStringLiteral("sleep:delay"));
    QVERIFY(!m_logind.allReleased());

    // Going to sleep: told once, and the inhibitor goes only after that.
    bool heldWhileTold = false;
    connect(&monitor, &LogindSleepMonitor::aboutToSleep, this,
            [&] { heldWhileTold = monitor.holdsSleepDelay(); });
    emitPrepareForSleep(*m_logindBus, true);
    QTRY_COMPARE(sleeping.count(), 1);
    QVERIFY(heldWhileTold);
    QVERIFY(!monitor.holdsSleepDelay());
    QTRY_VERIFY(m_logind.allReleased());
    QCOMPARE(resumed.count(), 0);

    // Awake again: told, and a new inhibitor is taken for the next sleep.
    emitPrepareForSleep(*m_logindBus, false);
    QTRY_COMPARE(resumed.count(), 1);
    QTRY_COMPARE(delayTaken.count(), 2);
    QVERIFY(monitor.holdsSleepDelay());
    QCOMPARE(sleeping.count(), 1);
}

void TestLogindSleepMonitor::otherSendersAreIgnored()
{
    LogindSleepMonitor monitor(QDBusConnection::sessionBus());
    QSignalSpy sleeping(&monitor, &LogindSleepMonitor::aboutToSleep);
    QSignalSpy resumed(&monitor, &LogindSleepMonitor::resumed);
    QDBusConnection stranger
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
    QVERIFY(stranger.isConnected());
    emitPrepareForSleep(stranger, true);
    emitPrepareForSleep(stranger, false);
    // The real one after them arrives; the stranger's never do.
    emitPrepareForSleep(*m_logindBus, false);
    QTRY_COMPARE(resumed.count(), 1);
    QCOMPARE(sleeping.count(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

void TestLogindSleepMonitor::noBusNoSignals()
{
    LogindSleepMonitor monitor(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus")));
    QVERIFY(!monitor.isListening());
    QVERIFY(!monitor.holdsSleepDelay());
}

QTEST_GUILESS_MAIN(TestLogindSleepMonitor)
#include "tst_logindsleepmonitor.moc"
