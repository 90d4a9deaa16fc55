// IMAP IDLE against a real Dovecot: a delivered message is signalled at once
// (no poll timer involved), the connection comes back after a server
// restart, one connection per account, polls over the IDLE connection, and
// the accounts to watch as read from CUENTAS.

#include "core/l10n/texts.h"
#include "core/polling/idlewatcher.h"
#include "core/polling/pollcycle.h"
#include "core/polling/revisarbuzones.h"
#include "core/polling/watchedfolders.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/alertfields.h"
#include "support/dovecot.h"
#include "support/forwardingreader.h"
#include "support/recordingobserver.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

using namespace zumbex;
using namespace zumbex::polling;
using zumbex::test::DovecotServer;
using zumbex::test::ScriptedServer;

namespace {

const QString password = QStringLiteral("Pa55-w0rd!");
constexpr int waitMs = 10000; // generous: a loaded machine
constexpr std::chrono::milliseconds quickChanges {100};

QByteArray rawMessage(const QByteArray &id)
{
    return "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: Idle\r\n"
           "Message-ID: <"
        + id + ">\r\nDate: Tue, 16 Dec 2025 10:00:00 +0100\r\n\r\nHello\r\n";
}

// Runs `afterHeaders` once, when the first headers have been read.
class HeadersHookReader final : public test::ForwardingReader
{
public:
    HeadersHookReader(std::unique_ptr<MailboxReader> inner, std::function<void()> afterHeaders)
        : ForwardingReader(std::move(inner))
        , m_afterHeaders(std::move(afterHeaders))
    { }
    std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        std::vector<MailboxMessage> headers = ForwardingReader::fetchHeaders(numbers);
        if (m_afterHeaders) {
            m_afterHeaders();
            m_afterHeaders = nullptr;
        }
        return headers;
    }

private:
    std::function<void()> m_afterHeaders;
};

// A data file with one IMAP account, and poll cycles over it.
class CycleBench
{
public:
    explicit CycleBench(const WatchedAccount &account)
        : m_data(m_env.dataHome() + QStringLiteral("/z.DAT"), "573640917756")
        , m_name(account.name)
    {
        m_started = !m_data.start();
        store::RowWriter(m_data.connection())
            .insert(u"CUENTAS",
                    {{"DENOMINACION", account.name},
                     {"POP", account.settings.host},
                     {"PUERTO", account.settings.port},
                     {"USUARIO", account.settings.user},
                     {"CLAVE", account.settings.password},
                     {"IMAP", QStringLiteral("SI")},
                     {"SEG", QStringLiteral("SI")}});
        m_inputs.texts = l10n::programTextsFor(0);
        m_inputs.timeoutSeconds = account.settings.timeoutSeconds;
        m_inputs.caFile = account.settings.caFile;
    }
    bool started() const { return m_started; }
    // The account watches these folders (CARPETAS).
    void watch(const QStringList &folders)
    {
        saveWatchedFolders(m_data.connection(), m_name, folders);
    }

    CycleResult run(const MailboxReaderFactory &readers, test::RecordingObserver &observer)
    {
        return Revisar_Buzones(m_data.connection(), m_inputs, readers, m_tls, observer);
    }

private:
    test::TestEnvironment m_env;
    store::DataStore m_data;
    QString m_name;
    bool m_started = false;
    CycleInputs m_inputs;
    TlsMemory m_tls;
};

} // namespace

class TstIdleWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deliveredMessageIsSignalled();
    void newsOfAWatchedFolderIsSignalled();
    void survivesServerRestart();
    void sleepClosesAndResumeReconnects();
    void sleepIsNotHeldByStuckConnections();
    void stormsAreRateLimited_data();
    void stormsAreRateLimited();
    void accountsToWatch();
    void pollsGoOverTheIdleConnection();
    void pollOfAWatchedFolderLeavesIdleOnInbox();
    void newsDuringAPollIsNotLost();
    void droppedConnectionIsRecoveredByThePoll();
    void pollRightAfterAnAnswerSendsNothing();
    void connectionLostMidPollIsRecoveredByTheNext();
    void newsChecksTheAccountItCameFromAlone();
    void keepAlivesNeedNoNewIdle();
    void silenceAfterKeepAlivesReconnects();

private:
    WatchedAccount account(const QString &name, const QString &user) const;
    // An account on a scripted server, in plain text.
    WatchedAccount scriptedAccount(const QString &name, const ScriptedServer &server) const;
    // True once the user's connection sits in IDLE.
    bool idling(const QString &user, int times = 1) const;

    DovecotServer m_server;
};

void TstIdleWatcher::initTestCase()
{
    ZUMBEX_START_DOVECOT(m_server);
    for (const char *user : {"idle-a", "idle-b", "idle-restart", "idle-sleep", "share",
                             "share-news", "share-drop", "share-quiet", "share-mid", "one-pop3",
                             "one-imap", "one-watched", "idle-folders", "share-folders"})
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

WatchedAccount TstIdleWatcher::scriptedAccount(const QString &name,
                                               const ScriptedServer &server) const
{
    WatchedAccount watched = account(name, name.toLower());
    watched.settings.host = QStringLiteral("127.0.0.1");
    watched.settings.port = server.port();
    watched.settings.tls = mail::TlsMode::None;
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
    watcher.minChangeInterval = quickChanges;
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({account(QStringLiteral("A"), QStringLiteral("idle-a")),
                         account(QStringLiteral("B"), QStringLiteral("idle-b"))});
    QTRY_VERIFY2_WITH_TIMEOUT(idling(QStringLiteral("idle-a")) && idling(QStringLiteral("idle-b")),
                              qPrintable(m_server.logText().right(4000)), waitMs);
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

void TstIdleWatcher::newsOfAWatchedFolderIsSignalled()
{
    const QString user = QStringLiteral("idle-folders");
    const QString lists = QStringLiteral("Lists");
    m_server.deliver(user, rawMessage("f0@x.org"), false, lists);
    m_server.deliver(user, rawMessage("g0@x.org"), false, QStringLiteral("Other"));
    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    WatchedAccount watched = account(QStringLiteral("F"), user);
    watched.otherFolders = {lists};
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);
    const QByteArrayList commands = m_server.commandLog(user);
    QVERIFY2(std::any_of(commands.begin(), commands.end(),
                         [](const QByteArray &line) {
                             return line.contains(" NOTIFY SET ") && line.contains("\"Lists\"");
                         }),
             commands.join('\n').constData());
    QVERIFY(changed.isEmpty());

    // A folder not watched stays quiet; the watched one ends the wait.
    QVERIFY(m_server.fileThroughServer(user, QStringLiteral("Other"), rawMessage("g1@x.org")));
    QTest::qWait(300);
    QVERIFY(changed.isEmpty());
    QVERIFY(m_server.fileThroughServer(user, lists, rawMessage("f1@x.org")));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    QCOMPARE(changed.takeFirst().constFirst().toString(), QStringLiteral("F"));
    QCOMPARE(m_server.sessionCount(user), 1);
}

void TstIdleWatcher::survivesServerRestart()
{
    const QString user = QStringLiteral("idle-restart");
    IdleWatcher watcher;
    watcher.retryDelay = std::chrono::milliseconds(100);
    watcher.minChangeInterval = quickChanges;
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({account(QStringLiteral("R"), user)});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);

    m_server.stop();
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    // Back in IDLE on a new connection, and the account is checked once for
    // what may have arrived meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 2) && !changed.isEmpty(), waitMs);
    changed.clear();
    m_server.deliver(user, rawMessage("r1@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    QCOMPARE(watcher.watchedAccounts(), QStringList {"R"});
}

// Counted as the server sees them: open connections, not log-ins. (The
// stop once missed connections VMime had wrapped after the SASL log-in:
// they stayed open through the sleep and piled up at each wake.)
void TstIdleWatcher::sleepClosesAndResumeReconnects()
{
    const QString user = QStringLiteral("idle-sleep");
    test::CountingProxy proxy(quint16(m_server.imapsPort()));
    WatchedAccount watched = account(QStringLiteral("S"), user);
    watched.settings.port = proxy.port();
    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    // A log-in cut short by a busy server is tried again soon.
    watcher.retryDelay = std::chrono::milliseconds(200);
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);
    QCOMPARE(proxy.openConnections(), 1);

    // Asleep: no connection, and the list is kept, even through a change.
    watcher.suspend();
    QVERIFY(watcher.isSuspended());
    QVERIFY(watcher.watchedAccounts().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(proxy.openConnections(), 0, 2000);
    watcher.setAccounts({watched});
    QVERIFY(watcher.watchedAccounts().isEmpty());
    m_server.deliver(user, rawMessage("s1@x.org"));
    QTest::qWait(500);
    QVERIFY(changed.isEmpty());
    QCOMPARE(proxy.openConnections(), 0);

    // Awake: one new connection, and the account is checked once for what
    // came meanwhile.
    watcher.resume();
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 2) && !changed.isEmpty(), waitMs);
    QCOMPARE(changed.takeFirst().constFirst().toString(), QStringLiteral("S"));
    QCOMPARE(proxy.openConnections(), 1);
    QCOMPARE(watcher.watchedAccounts(), QStringList {"S"});
    m_server.deliver(user, rawMessage("s2@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);

    // Sleep after sleep: never more than the one connection.
    for (int round = 3; round <= 5; ++round) {
        watcher.suspend();
        QTRY_COMPARE_WITH_TIMEOUT(proxy.openConnections(), 0, 2000);
        watcher.resume();
        QTRY_COMPARE_WITH_TIMEOUT(proxy.openConnections(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(idling(user, round), waitMs);
        QCOMPARE(proxy.openConnections(), 1);
    }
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

namespace {

// A scripted IMAP server with IDLE: logs anybody in and examines an INBOX.
// dropAfterExamine: it hangs up at the first command after EXAMINE. Else
// every IDLE is answered with a message count it never gave before.
const QByteArray idleGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN IDLE] ready\r\n";

// keepAlivesThenSilence: IDLE is answered with two keep-alives, then
// nothing more, as over a connection that died.
ScriptedServer::Responder idleServer(bool dropAfterExamine, bool keepAlivesThenSilence = false)
{
    struct State
    {
        QByteArray idleTag;
        int count = 1;
        bool examined = false;
    };
    auto state = std::make_shared<State>();
    return [state, dropAfterExamine, keepAlivesThenSilence](const QByteArray &line) -> QByteArray {
        const QByteArray tag = line.left(line.indexOf(' '));
        const QByteArray command = line.mid(tag.size() + 1).toUpper();
        if (line.toUpper() == "DONE")
            return state->idleTag + " OK idle done\r\n";
        if (command.startsWith("CAPABILITY"))
            return "* CAPABILITY IMAP4rev1 AUTH=PLAIN IDLE\r\n" + tag + " OK done\r\n";
        if (command.startsWith("EXAMINE")) {
            state->examined = true;
            return "* 1 EXISTS\r\n" + tag + " OK [READ-ONLY] done\r\n";
        }
        if (dropAfterExamine && state->examined) {
            state->examined = false;
            return {};
        }
        if (command.startsWith("IDLE")) {
            state->idleTag = tag;
            if (keepAlivesThenSilence)
                return "+ idling\r\n* OK Still here\r\n* OK Still here\r\n";
            return "+ idling\r\n* " + QByteArray::number(++state->count) + " EXISTS\r\n";
        }
        if (command.startsWith("LOGOUT"))
            return "* BYE\r\n" + tag + " OK bye\r\n";
        return tag + " OK done\r\n";
    };
}

} // namespace

// Servers that would make the program check mail again and again: one that
// hangs up after every log-in, one that reports news at every IDLE. The
// account reports a change at most once per minChangeInterval, and
// reconnects after pauses that keep growing while the server keeps
// dropping the connection.
void TstIdleWatcher::stormsAreRateLimited_data()
{
    QTest::addColumn<bool>("dropAfterExamine");
    QTest::addColumn<int>("maxConnections");
    QTest::addColumn<int>("maxChanges");
    // 100, 200, 400, 800 and 1600 ms apart in 3 s: at most 5 connections.
    QTest::newRow("hangs up after EXAMINE") << true << 6 << 6;
    // One change at once, then one a second.
    QTest::newRow("news at every IDLE") << false << 1 << 4;
}

void TstIdleWatcher::stormsAreRateLimited()
{
    QFETCH(bool, dropAfterExamine);
    QFETCH(int, maxConnections);
    QFETCH(int, maxChanges);
    // Line by line, so that the news reaches the client after it started
    // waiting, as a server's news does.
    ScriptedServer::Options trickle;
    trickle.lineIntervalMs = 20;
    ScriptedServer server(QHostAddress::LocalHost, 0, idleGreeting, idleServer(dropAfterExamine),
                          trickle);
    QVERIFY(server.isListening());
    const WatchedAccount watched = scriptedAccount(QStringLiteral("T"), server);
    IdleWatcher watcher;
    watcher.retryDelay = std::chrono::milliseconds(100);
    watcher.minChangeInterval = std::chrono::seconds(1);
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    QTest::qWait(3000);
    watcher.stopAll();

    // The storm was there to be limited.
    const QByteArrayList log = server.log();
    const QByteArray fault = dropAfterExamine ? "closed after" : "EXISTS";
    QVERIFY2(std::any_of(log.begin(), log.end(),
                         [&](const QByteArray &event) {
                             return event.contains(fault) && !event.contains("EXAMINE");
                         }),
             log.join('\n').constData());
    qInfo("%d connections, %d changes reported in 3 s", server.connections(), int(changed.size()));
    QVERIFY2(server.connections() <= maxConnections,
             qPrintable(QString::number(server.connections())));
    QVERIFY2(changed.size() >= 1 && changed.size() <= maxChanges,
             qPrintable(QString::number(changed.size())));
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

void TstIdleWatcher::pollsGoOverTheIdleConnection()
{
    const QString user = QStringLiteral("share");
    test::CountingProxy proxy(quint16(m_server.imapsPort()));
    WatchedAccount watched = account(QStringLiteral("S"), user);
    watched.settings.port = proxy.port();
    m_server.deliver(user, rawMessage("s1@x.org"));
    m_server.clearCommandLog(user);
    CycleBench bench(watched);
    QVERIFY(bench.started());

    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    watcher.quietWindow = std::chrono::milliseconds(0); // every poll goes out of IDLE
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);
    const MailboxReaderFactory readers = watcher.readers();

    test::RecordingObserver observer;
    CycleResult result = bench.run(readers, observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QCOMPARE(result.newMail.Alerts.size(), size_t(1));

    // A steady poll: out of IDLE and back, nothing examined or fetched again.
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 2), waitMs);
    const qsizetype before = m_server.commandLog(user).size();
    result = bench.run(readers, observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QCOMPARE(result.newMail.ReachedAccounts, QStringList {"S"});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 3), waitMs);
    const QByteArrayList steady = m_server.commandLog(user).mid(before);
    QVERIFY2(std::all_of(
                 steady.begin(), steady.end(),
                 [](const QByteArray &line) { return line == "DONE" || line.endsWith(" IDLE"); }),
             steady.join('\n').constData());

    // A message delivered during IDLE is signalled, and the poll it starts
    // announces it.
    m_server.deliver(user, rawMessage("s2@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    QCOMPARE(changed.takeFirst().constFirst().toString(), QStringLiteral("S"));
    result = bench.run(readers, observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QCOMPARE(result.newMail.Alerts.size(), size_t(2));

    QVERIFY2(observer.unreachable.isEmpty(), qPrintable(observer.reasons.join(u'\n')));
    // One connection and one log-in for the watching and all three polls.
    QCOMPARE(proxy.connections(), 1);
    QCOMPARE(m_server.sessionCount(user), 1);
}

void TstIdleWatcher::pollOfAWatchedFolderLeavesIdleOnInbox()
{
    const QString user = QStringLiteral("share-folders");
    const QString lists = QStringLiteral("Lists");
    WatchedAccount watched = account(QStringLiteral("W"), user);
    watched.otherFolders = {lists};
    m_server.deliver(user, rawMessage("w1@x.org"));
    m_server.deliver(user, rawMessage("l1@x.org"), false, lists);
    CycleBench bench(watched);
    QVERIFY(bench.started());
    bench.watch({QStringLiteral("INBOX"), lists});

    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    watcher.quietWindow = std::chrono::milliseconds(0);
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);
    const MailboxReaderFactory readers = watcher.readers();

    // The folder is examined over the IDLE connection, and INBOX again
    // before IDLE resumes.
    test::RecordingObserver observer;
    CycleResult result = bench.run(readers, observer);
    QCOMPARE(result.newMail.Alerts.size(), size_t(2));
    QCOMPARE(result.newMail.Alerts.back().folder, lists);
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 2), waitMs);
    QByteArrayList sent = m_server.commandLog(user);
    const auto lastExamine = std::find_if(sent.rbegin(), sent.rend(), [](const QByteArray &line) {
        return line.contains(" EXAMINE ");
    });
    QVERIFY2(lastExamine != sent.rend() && lastExamine->contains("EXAMINE INBOX"),
             sent.join('\n').constData());

    // IDLE watches INBOX again: a delivery there is signalled.
    changed.clear();
    m_server.deliver(user, rawMessage("w2@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);

    // A steady poll costs the folder's STATUS alone.
    result = bench.run(readers, observer);
    QCOMPARE(result.newMail.Alerts.size(), size_t(3));
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 4), waitMs);
    const qsizetype before = m_server.commandLog(user).size();
    result = bench.run(readers, observer);
    QCOMPARE(result.newMail.Alerts.size(), size_t(3));
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 5), waitMs);
    const QByteArrayList steady = m_server.commandLog(user).mid(before);
    QVERIFY2(std::all_of(steady.begin(), steady.end(),
                         [](const QByteArray &line) {
                             return line == "DONE" || line.endsWith(" IDLE")
                                 || line.contains(" STATUS \"Lists\" ");
                         }),
             steady.join('\n').constData());
    QVERIFY2(observer.unreachable.isEmpty(), qPrintable(observer.reasons.join(u'\n')));
    QCOMPARE(m_server.sessionCount(user), 1);
}

void TstIdleWatcher::newsDuringAPollIsNotLost()
{
    // The server tells of a message delivered during a poll with the answer
    // to the poll's next command; IDLE, started after the poll, would not
    // tell of it again.
    const QString user = QStringLiteral("share-news");
    const WatchedAccount watched = account(QStringLiteral("N"), user);
    m_server.deliver(user, rawMessage("n1@x.org"));
    CycleBench bench(watched);
    QVERIFY(bench.started());
    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);
    const MailboxReaderFactory shared = watcher.readers();
    const MailboxReaderFactory readers = [&](const mail::ServerSettings &settings) {
        return std::make_unique<HeadersHookReader>(
            shared(settings), [&] { m_server.deliver(user, rawMessage("n2@x.org")); });
    };
    test::RecordingObserver observer;
    const CycleResult result = bench.run(readers, observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QCOMPARE(result.newMail.Alerts.size(), size_t(1));
    QTRY_VERIFY2_WITH_TIMEOUT(!changed.isEmpty(), m_server.commandLog(user).join('\n').constData(),
                              waitMs);
    QCOMPARE(m_server.sessionCount(user), 1);
}

void TstIdleWatcher::droppedConnectionIsRecoveredByThePoll()
{
    const QString user = QStringLiteral("share-drop");
    const WatchedAccount watched = account(QStringLiteral("D"), user);
    CycleBench bench(watched);
    QVERIFY(bench.started());
    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    // The watcher stays without a connection for the rest of the test.
    watcher.retryDelay = std::chrono::minutes(5);
    watcher.quietWindow = std::chrono::milliseconds(0);
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);
    const MailboxReaderFactory readers = watcher.readers();

    // The server drops every connection; the poll right after still reads
    // the mailbox, over a connection of its own.
    m_server.crash();
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    m_server.deliver(user, rawMessage("d1@x.org"));
    test::RecordingObserver observer;
    const CycleResult result = bench.run(readers, observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QVERIFY2(observer.unreachable.isEmpty(), qPrintable(observer.reasons.join(u'\n')));
    QCOMPARE(result.newMail.ReachedAccounts, QStringList {"D"});
    QCOMPARE(result.newMail.Alerts.size(), size_t(1));
}

void TstIdleWatcher::connectionLostMidPollIsRecoveredByTheNext()
{
    const QString user = QStringLiteral("share-mid");
    const WatchedAccount watched = account(QStringLiteral("M"), user);
    m_server.deliver(user, rawMessage("m1@x.org"));
    CycleBench bench(watched);
    QVERIFY(bench.started());
    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    watcher.retryDelay = std::chrono::milliseconds(100);
    watcher.quietWindow = std::chrono::milliseconds(0);
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);
    const MailboxReaderFactory shared = watcher.readers();

    // The server goes down between the poll's commands: that poll fails.
    bool restarted = false;
    QString error;
    const MailboxReaderFactory failing = [&](const mail::ServerSettings &settings) {
        return std::make_unique<HeadersHookReader>(shared(settings), [&] {
            m_server.crash();
            restarted = m_server.start(&error);
        });
    };
    test::RecordingObserver observer;
    CycleResult result = bench.run(failing, observer);
    QVERIFY2(restarted, qPrintable(error));
    QCOMPARE(observer.unreachable, QStringList {"M"});

    // The watcher is back in IDLE on a new connection and asks for a check,
    // which goes over that connection and announces the message.
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 2) && !changed.isEmpty(), waitMs);
    const int sessions = m_server.sessionCount(user);
    observer = test::RecordingObserver();
    result = bench.run(shared, observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QVERIFY2(observer.unreachable.isEmpty(), qPrintable(observer.reasons.join(u'\n')));
    QCOMPARE(result.newMail.Alerts.size(), size_t(1));
    QCOMPARE(m_server.sessionCount(user), sessions);
}

void TstIdleWatcher::pollRightAfterAnAnswerSendsNothing()
{
    // A check started by another account's news, moments after the server
    // last answered on this account's connection.
    const QString user = QStringLiteral("share-quiet");
    const WatchedAccount watched = account(QStringLiteral("Q"), user);
    m_server.deliver(user, rawMessage("q1@x.org"));
    CycleBench bench(watched);
    QVERIFY(bench.started());
    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(idling(user), waitMs);
    const MailboxReaderFactory readers = watcher.readers();
    test::RecordingObserver observer;
    CycleResult result = bench.run(readers, observer);
    QCOMPARE(result.newMail.Alerts.size(), size_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(idling(user, 2), waitMs);

    const qsizetype before = m_server.commandLog(user).size();
    result = bench.run(readers, observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QCOMPARE(result.newMail.ReachedAccounts, QStringList {"Q"});
    QCOMPARE(result.newMail.Alerts.size(), size_t(1));
    QTest::qWait(200);
    QCOMPARE(m_server.commandLog(user).size(), before);

    // News on the connection: the next poll reads the mailbox again.
    m_server.deliver(user, rawMessage("q2@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    result = bench.run(readers, observer);
    QCOMPARE(result.newMail.Alerts.size(), size_t(2));
    QVERIFY2(observer.unreachable.isEmpty(), qPrintable(observer.reasons.join(u'\n')));
    QCOMPARE(m_server.sessionCount(user), 1);
}

void TstIdleWatcher::newsChecksTheAccountItCameFromAlone()
{
    // Three accounts, one of them watched: news there is read from that
    // account alone, and the others' servers hear nothing of it, while
    // their alerts stay.
    const QString pop3User = QStringLiteral("one-pop3");
    const QString imapUser = QStringLiteral("one-imap");
    const QString watchedUser = QStringLiteral("one-watched");
    m_server.deliver(pop3User, rawMessage("op1@x.org"));
    m_server.deliver(imapUser, rawMessage("oi1@x.org"));
    m_server.deliver(watchedUser, rawMessage("ow1@x.org"));
    const WatchedAccount watched = account(QStringLiteral("W"), watchedUser);
    test::TestEnvironment env;
    store::DataStore data(env.dataHome() + QStringLiteral("/z.DAT"), "573640917756");
    QVERIFY(!data.start());
    const QList<std::pair<QString, QString>> accounts {{QStringLiteral("P"), pop3User},
                                                       {QStringLiteral("W"), watchedUser},
                                                       {QStringLiteral("I"), imapUser}};
    for (const auto &[name, user] : accounts) {
        const bool imap = user != pop3User;
        store::RowWriter(data.connection())
            .insert(u"CUENTAS",
                    {{"DENOMINACION", name},
                     {"POP", m_server.host()},
                     {"PUERTO", imap ? m_server.imapsPort() : m_server.pop3sPort()},
                     {"USUARIO", user},
                     {"CLAVE", password},
                     {"IMAP", imap ? QStringLiteral("SI") : QStringLiteral("NO")},
                     {"SEG", QStringLiteral("SI")}});
    }
    const QByteArray oldCaFile = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", m_server.caFile().toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("SSL_CERT_FILE", oldCaFile); });

    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(idling(watchedUser), waitMs);
    PollCycle cycle(data);
    cycle.setTimeoutSeconds(5);
    cycle.setReaderFactory(watcher.readers());
    QSignalSpy unreachable(&cycle, &PollCycle::accountUnreachable);
    QSignalSpy checking(&cycle, &PollCycle::accountChecking);
    QSignalSpy finished(&cycle, &PollCycle::finished);
    auto run = [&](bool started) {
        finished.clear();
        return started && finished.wait(waitMs) && finished.constFirst().constFirst().toBool();
    };
    auto alertsOf = [](const NewMailRegister &newMail, const QString &account) {
        QStringList texts;
        for (const alerts::AlertRecord &record : newMail.Alerts) {
            if (record.account == account)
                texts << record.uid + QLatin1Char(' ') + record.text;
        }
        return texts;
    };

    // A news-started check before any whole cycle reads every account.
    QVERIFY(run(cycle.startFor({QStringLiteral("W")})));
    QCOMPARE(checking.size(), 3);
    std::optional<NewMailRegister> first = cycle.takeRegister();
    QVERIFY(first);
    QCOMPARE(first->Alerts.size(), size_t(3));
    QTRY_VERIFY_WITH_TIMEOUT(idling(watchedUser, 2), waitMs);
    // The other sessions have ended (the server logs their last words late).
    QTRY_VERIFY_WITH_TIMEOUT(m_server.commandLog(pop3User).constLast() == "QUIT", waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_server.commandLog(imapUser).constLast().endsWith(" LOGOUT"), waitMs);
    const QByteArrayList pop3Log = m_server.commandLog(pop3User);
    const QByteArrayList imapLog = m_server.commandLog(imapUser);
    QCOMPARE(m_server.sessionCount(pop3User), 1);
    QCOMPARE(m_server.sessionCount(imapUser), 1);

    changed.clear();
    checking.clear();
    m_server.deliver(watchedUser, rawMessage("ow2@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    QCOMPARE(changed.constFirst().constFirst().toString(), QStringLiteral("W"));
    QVERIFY(run(cycle.startFor({QStringLiteral("W")})));
    std::optional<NewMailRegister> news = cycle.takeRegister();
    QVERIFY(news);
    QCOMPARE(checking.size(), 1);
    QCOMPARE(checking.constFirst().constFirst().toString(), QStringLiteral("W"));
    QCOMPARE(test::alertField(*news, &alerts::AlertRecord::uid),
             (QStringList {"op1@x.org", "ow1@x.org", "ow2@x.org", "oi1@x.org"}));
    QCOMPARE(alertsOf(*news, QStringLiteral("P")), alertsOf(*first, QStringLiteral("P")));
    QCOMPARE(news->ReachedAccounts, (QStringList {"P", "W", "I"}));

    // Nothing crossed to the other servers; the watched one kept its one
    // connection.
    QTest::qWait(200);
    QCOMPARE(m_server.sessionCount(pop3User), 1);
    QCOMPARE(m_server.sessionCount(imapUser), 1);
    QCOMPARE(m_server.commandLog(pop3User), pop3Log);
    QCOMPARE(m_server.commandLog(imapUser), imapLog);
    QCOMPARE(m_server.sessionCount(watchedUser), 1);

    // The poll timer's cycle reads every account again.
    checking.clear();
    QVERIFY(run(cycle.start()));
    QCOMPARE(checking.size(), 3);
    QCOMPARE(m_server.sessionCount(pop3User), 2);
    QCOMPARE(m_server.sessionCount(imapUser), 2);
    QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable.value(0).value(1).toString()));
}

void TstIdleWatcher::keepAlivesNeedNoNewIdle()
{
    // A server that tells it is still there every second: the connection
    // stays in its one IDLE, and news still comes through.
    DovecotServer chatty;
    chatty.setIdleNotifyInterval(1);
    ZUMBEX_START_DOVECOT(chatty);
    const QString user = QStringLiteral("keep");
    chatty.addUser(user, password);
    WatchedAccount watched = account(QStringLiteral("K"), user);
    watched.settings.port = chatty.imapsPort();
    watched.settings.caFile = chatty.caFile();
    IdleWatcher watcher;
    watcher.minChangeInterval = quickChanges;
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    auto commands = [&] {
        return chatty.commandLog(user).join('\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(commands().endsWith(" IDLE"), waitMs);
    QTest::qWait(3500);
    QByteArray sent;
    const QDir rawlog(chatty.root() + QStringLiteral("/rawlog/") + user);
    for (const QString &name : rawlog.entryList({QStringLiteral("*.out")}, QDir::Files)) {
        QFile file(rawlog.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        sent += file.readAll();
    }
    QVERIFY2(sent.count("* OK Still here") >= 2, sent.constData());
    const QByteArray log = commands();
    QCOMPARE(log.count(" IDLE"), 1);
    QVERIFY2(!log.contains("DONE"), log.constData());
    QVERIFY(changed.isEmpty());

    chatty.deliver(user, rawMessage("k1@x.org"));
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    QCOMPARE(chatty.sessionCount(user), 1);
}

void TstIdleWatcher::silenceAfterKeepAlivesReconnects()
{
    // Keep-alives 100 ms apart, then silence: the connection is dead long
    // before the next restart of IDLE would tell.
    ScriptedServer::Options trickle;
    trickle.lineIntervalMs = 100;
    ScriptedServer server(QHostAddress::LocalHost, 0, idleGreeting, idleServer(false, true),
                          trickle);
    QVERIFY(server.isListening());
    const WatchedAccount watched = scriptedAccount(QStringLiteral("S"), server);
    IdleWatcher watcher;
    watcher.retryDelay = std::chrono::milliseconds(100);
    watcher.silenceMargin = std::chrono::milliseconds(300);
    QSignalSpy changed(&watcher, &IdleWatcher::mailboxChanged);
    watcher.setAccounts({watched});
    QTRY_VERIFY_WITH_TIMEOUT(server.connections() >= 2, waitMs);
    // The new connection reports that mail may have come meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), waitMs);
    watcher.stopAll();
    const QByteArrayList lines = server.receivedLines();
    QVERIFY2(!lines.contains("DONE"), lines.join('\n').constData());
}

QTEST_GUILESS_MAIN(TstIdleWatcher)
#include "tst_idlewatcher.moc"
