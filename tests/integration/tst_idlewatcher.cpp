// IMAP IDLE against a real Dovecot: a delivered message is signalled at once
// (no poll timer involved), the connection comes back after a server
// restart, one connection per account, and the accounts to watch as read
// from CUENTAS.

#include "core/polling/idlewatcher.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

using namespace zumbex;
using namespace zumbex::polling;
using zumbex::test::DovecotServer;

namespace {

const QString password = QStringLiteral("Pa55-w0rd!");
constexpr int waitMs = 10000; // generous: a loaded machine

QByteArray rawMessage(const QByteArray &id)
{
    return "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: Idle\r\n"
           "Message-ID: <"
        + id + ">\r\nDate: Tue, 16 Dec 2025 10:00:00 +0100\r\n\r\nHello\r\n";
}

} // namespace

class TstIdleWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deliveredMessageIsSignalled();
    void survivesServerRestart();
    void sleepClosesAndResumeReconnects();
    void sleepIsNotHeldByStuckConnections();
    void accountsToWatch();

private:
    WatchedAccount account(const QString &name, const QString &user) const;
    // True once the user's connection sits in IDLE.
    bool idling(const QString &user, int times = 1) const;

    DovecotServer m_server;
};

void TstIdleWatcher::initTestCase()
{
    ZUMBEX_START_DOVECOT(m_server);
    for (const char *user : {"idle-a", "idle-b", "idle-restart", "idle-sleep"})
        m_server.addUser(QString::fromLatin1(user), password);
}

WatchedAccount TstIdleWatcher::account(const QString &name, const QString &user) const
{
    WatchedAccount watched;
    watched.name = name;
    watched.settings.protocol = mail::Protocol::Imap;
    watched.settings.host = m_server.host();
    watched.settings.port = m_server.imapsPort();
    watched.settings.user = user;
    watched.settings.password = password;
    watched.settings.tls = mail::TlsMode::Automatic;
    watched.settings.timeoutSeconds = 5;
    watched.settings.caFile = m_server.caFile();
    return watched;
}

bool TstIdleWatcher::idling(const QString &user, int times) const
{
    const QByteArrayList commands = m_server.commandLog(user);
    return std::count_if(commands.cbegin(), commands.cend(),
                         [](const QByteArray &line) { return line.endsWith(" IDLE"); })
        >= times;
}

void TstIdleWatcher::deliveredMessageIsSignalled()
{
    IdleWatcher watcher;
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({account(QStringLiteral("A"), QStringLiteral("idle-a")),
                         account(QStringLiteral("B"), QStringLiteral("idle-b"))});
    QTRY_VERIFY_WITH_TIMEOUT(idling(QStringLiteral("idle-a")) && idling(QStringLiteral("idle-b")),
                             waitMs);
    QVERIFY(changed.isEmpty());

    m_server.deliver(QStringLiteral("idle-b"), rawMessage("b1@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    QCOMPARE(changed.takeFirst().constFirst().toString(), QStringLiteral("B"));

    // The same list again keeps the connections; each account has one.
    watcher.setAccounts({account(QStringLiteral("A"), QStringLiteral("idle-a")),
                         account(QStringLiteral("B"), QStringLiteral("idle-b"))});
    QCOMPARE(m_server.sessionCount(QStringLiteral("idle-a")), 1);
    QCOMPARE(m_server.sessionCount(QStringLiteral("idle-b")), 1);

    // A removed account is no longer watched.
    watcher.setAccounts({account(QStringLiteral("B"), QStringLiteral("idle-b"))});
    QCOMPARE(watcher.watchedAccounts(), QStringList {"B"});
    changed.clear();
    m_server.deliver(QStringLiteral("idle-a"), rawMessage("a1@x.org"));
    m_server.deliver(QStringLiteral("idle-b"), rawMessage("b2@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    for (const QList<QVariant> &signal : changed)
        QCOMPARE(signal.constFirst().toString(), QStringLiteral("B"));
}

void TstIdleWatcher::survivesServerRestart()
{
    const QString user = QStringLiteral("idle-restart");
    IdleWatcher watcher;
    watcher.retryDelay = std::chrono::milliseconds(100);
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({account(QStringLiteral("R"), user)});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);

    m_server.stop();
    QVERIFY(m_server.start());
    // Back in IDLE on a new connection, and the account is checked once for
    // what may have arrived meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 2) && !changed.isEmpty(), waitMs);
    changed.clear();
    m_server.deliver(user, rawMessage("r1@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    QCOMPARE(watcher.watchedAccounts(), QStringList {"R"});
}

void TstIdleWatcher::sleepClosesAndResumeReconnects()
{
    const QString user = QStringLiteral("idle-sleep");
    IdleWatcher watcher;
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({account(QStringLiteral("S"), user)});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);

    // Asleep: no connection, and the list is kept, even through a change.
    watcher.suspend();
    QVERIFY(watcher.isSuspended());
    QVERIFY(watcher.watchedAccounts().isEmpty());
    watcher.setAccounts({account(QStringLiteral("S"), user)});
    QVERIFY(watcher.watchedAccounts().isEmpty());
    m_server.deliver(user, rawMessage("s1@x.org"));
    QTest::qWait(500);
    QVERIFY(changed.isEmpty());
    QCOMPARE(m_server.sessionCount(user), 1);

    // Awake: one new connection, and the account is checked once for what
    // came meanwhile.
    watcher.resume();
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 2) && !changed.isEmpty(), waitMs);
    QCOMPARE(changed.takeFirst().constFirst().toString(), QStringLiteral("S"));
    QCOMPARE(m_server.sessionCount(user), 2);
    QCOMPARE(watcher.watchedAccounts(), QStringList {"S"});
    m_server.deliver(user, rawMessage("s2@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
}

// Servers that take the connection and never answer: every worker is still
// opening its connection when the computer goes to sleep. The workers are
// stopped together, so the sleep waits one moment in all, not one per
// account (logind allows a delay of 5 s).
void TstIdleWatcher::sleepIsNotHeldByStuckConnections()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    std::vector<WatchedAccount> accounts;
    for (const char *name : {"A", "B", "C", "D"}) {
        WatchedAccount stuck = account(QString::fromLatin1(name), QStringLiteral("idle-a"));
        stuck.settings.host = QStringLiteral("127.0.0.1");
        stuck.settings.port = silent.serverPort();
        stuck.settings.timeoutSeconds = 60;
        accounts.push_back(stuck);
    }
    IdleWatcher watcher;
    watcher.setAccounts(accounts);
    std::vector<QTcpSocket *> taken;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                taken.push_back(socket);
            return taken.size() == accounts.size();
        }(),
        waitMs);

    QElapsedTimer sleeping;
    sleeping.start();
    watcher.suspend();
    const qint64 held = sleeping.elapsed();
    QVERIFY(watcher.watchedAccounts().isEmpty());
    // One shared second and the threads' ends; one second per account
    // would be four.
    QVERIFY2(held < 3000, qPrintable(QStringLiteral("sleep held %1 ms").arg(held)));

    // The servers hang up: the workers left to finish on their own end.
    for (QTcpSocket *socket : taken)
        socket->abort();
}

void TstIdleWatcher::accountsToWatch()
{
    test::TestEnvironment env;
    store::DataStore data(env.dataHome() + QStringLiteral("/z.DAT"), "573640917756");
    QVERIFY(!data.start());
    store::RowWriter writer(data.connection());
    auto add = [&](const char *name, const char *host, const char *imap, const QVariant &seg) {
        writer.insert(u"CUENTAS",
                      {{"DENOMINACION", name},
                       {"POP", host},
                       {"PUERTO", 993},
                       {"USUARIO", "u"},
                       {"CLAVE", "c"},
                       {"IMAP", imap},
                       {"SEG", seg}});
    };
    add("IMAP", "mail.example.org", "SI", QStringLiteral("NO"));
    add("POP", "mail.example.org", "NO", QStringLiteral("SI"));
    add("SIN", "", "SI", QStringLiteral("SI"));
    add("OTRA", "imap.example.org", "SI", QVariant());
    const std::vector<WatchedAccount> accounts
        = imapAccountsToWatch(data.connection(), 7, QStringLiteral("/ca.pem"));
    QCOMPARE(accounts.size(), size_t(2));
    QCOMPARE(accounts[0].name, QStringLiteral("IMAP"));
    QCOMPARE(accounts[0].settings.tls, mail::TlsMode::None);
    QCOMPARE(accounts[1].name, QStringLiteral("OTRA"));
    QCOMPARE(accounts[1].settings.tls, mail::TlsMode::Automatic);
    QCOMPARE(accounts[1].settings.timeoutSeconds, 7);
    QCOMPARE(accounts[1].settings.caFile, QStringLiteral("/ca.pem"));
}

QTEST_GUILESS_MAIN(TstIdleWatcher)
#include "tst_idlewatcher.moc"
