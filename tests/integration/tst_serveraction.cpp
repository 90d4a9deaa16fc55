/*
 * Integration tests that run single-message server actions against live Dovecot instances and
 * check the outcome over a second connection. Each test takes a fresh user holding two unseen
 * messages and reads their UIDs and flags with readBack or uniqueIds. It then runs the action,
 * either directly through runImapAction or on a ServerActionRunner watched with a QSignalSpy on
 * finished, and reads the mailbox again. Three servers cover special-use folders, plain folders,
 * and an older setup without MOVE and with one POP3 session per maildrop. initTestCase must
 * register every user before any test delivers mail.
 */
#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"
#include "core/mail/serveraction.h"
#include "support/dovecot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <thread>

using namespace zumbex::mail;
using zumbex::test::DovecotServer;

// Needed so ServerAction can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(zumbex::mail::ServerAction)

namespace {

const QString password = QStringLiteral("Corr3ct-Horse!");

// Puts the id in both Subject and Message-ID so the two delivered messages differ.
QByteArray fixture(const QByteArray &id)
{
    return "From: Ann Example <ann@example.org>\r\n"
           "To: Bob <bob@example.org>\r\n"
           "Subject: Test "
        + id + "\r\nMessage-ID: <" + id
        + ">\r\n"
          "Date: Tue, 16 Dec 2025 10:00:00 +0100\r\n"
          "\r\nBody\r\n";
}

// What a second connection sees: the mailbox's UIDVALIDITY and the flags of
// each UID.
struct ServerView
{
    // Zero until a session has been opened and its mailbox state read.
    quint64 uidValidity = 0;
    // Keyed by UID in ascending order, so begin() is the lowest UID and rbegin() the highest.
    std::map<quint64, MessageFlags> flags;
};

ServerView readBack(const ServerSettings &settings)
{
    // Opens a session of its own, so what it sees is what the server committed, not state held by
    // the action's session.
    const auto session = MailboxSession::create(settings);
    session->open();
    ServerView view;
    view.uidValidity = session->mailboxState().uidValidity;
    // Asks for sequence numbers 1 through messageCount, which covers every message in the mailbox.
    for (const FlagsEntry &entry : session->fetchFlags(1, session->messageCount()))
        view.flags[entry.uid] = entry.flags;
    session->close();
    return view;
}

// The unique ids of a POP3 maildrop, read over a session of its own.
QList<QByteArray> uniqueIds(const ServerSettings &settings)
{
    const auto session = MailboxSession::create(settings);
    session->open();
    const std::vector<QByteArray> ids = session->fetchUniqueIds();
    session->close();
    return QList<QByteArray>(ids.begin(), ids.end());
}

// A port on the host nobody listens on.
int closedPort(const QString &host)
{
    // The OS picks a free port. The probe closes it when it goes out of scope on return, which
    // leaves nothing listening there.
    QTcpServer probe;
    probe.listen(QHostAddress(host), 0);
    return probe.serverPort();
}

} // namespace

class TstServerAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void markReadSetsSeenOnThatMessageOnly();
    void refusesWhenTheUidMayNameAnotherMessage_data();
    void refusesWhenTheUidMayNameAnotherMessage();
    void deleteAndJunkMoveOnlyThatMessage_data();
    void deleteAndJunkMoveOnlyThatMessage();
    void runnerReportsOnItsOwnThread_data();
    void runnerReportsOnItsOwnThread();
    void pop3DeleteTakesOnlyTheMessageWithTheId_data();
    void pop3DeleteTakesOnlyTheMessageWithTheId();
    void pop3DeleteWaitsForAMaildropInUse();
    void runnerStopsAConnectionNotYetOpen();

private:
    ServerSettings settings(const QString &user, const DovecotServer *server = nullptr) const;
    ServerSettings pop3Settings(const QString &user, const DovecotServer *server = nullptr) const;
    QString freshUser(DovecotServer *server = nullptr);

    DovecotServer m_server; // with special-use Trash and Junk folders
    DovecotServer m_plain; // without
    // With the folders, but without MOVE on offer, and one POP3 session at a
    // time per maildrop, as older servers have it.
    DovecotServer m_older;
    // Counts the users handed out by freshUser and makes up the next name.
    int m_users = 0;
};

ServerSettings TstServerAction::settings(const QString &user, const DovecotServer *server) const
{
    if (!server)
        server = &m_server;
    ServerSettings result;
    result.protocol = Protocol::Imap;
    result.host = server->host();
    result.port = server->imapsPort();
    result.user = user;
    result.password = password;
    result.tls = TlsMode::Automatic;
    result.timeoutSeconds = 3;
    result.sessionDeadlineSeconds = 10;
    result.caFile = server->caFile();
    return result;
}

ServerSettings TstServerAction::pop3Settings(const QString &user, const DovecotServer *server) const
{
    ServerSettings result = settings(user, server);
    result.protocol = Protocol::Pop3;
    // The server argument may still be null here; settings() filled in the default only inside its
    // own copy.
    result.port = (server ? server : &m_server)->pop3sPort();
    return result;
}

// A user of its own with two unseen messages.
QString TstServerAction::freshUser(DovecotServer *server)
{
    if (!server)
        server = &m_server;
    // Takes the next of the names user1 to user24 registered in initTestCase, so more than 24
    // calls in one run would name an unknown user.
    const QString user = QStringLiteral("user%1").arg(++m_users);
    server->deliver(user, fixture("first@example.org"));
    server->deliver(user, fixture("second@example.org"));
    return user;
}

void TstServerAction::initTestCase()
{
    m_server.enableSpecialUseFolders();
    m_older.enableSpecialUseFolders();
    // The capability list leaves out MOVE, so actions fall back to COPY. pop3_lock_session admits
    // one POP3 session per maildrop.
    m_older.addConfiguration(
        QStringLiteral("imap_capability = IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE "
                       "LITERAL+ NAMESPACE CHILDREN UNSELECT UIDPLUS SPECIAL-USE\n"
                       "pop3_lock_session = yes"));
    ZUMBEX_START_DOVECOT(m_server);
    ZUMBEX_START_DOVECOT(m_plain);
    ZUMBEX_START_DOVECOT(m_older);
    // All users at once: Dovecot rereads its password file only when its
    // time stamp moves, which a second change within the same second hides.
    for (int i = 1; i <= 24; ++i) {
        for (DovecotServer *server : {&m_server, &m_plain, &m_older})
            server->addUser(QStringLiteral("user%1").arg(i), password);
    }
}

void TstServerAction::markReadSetsSeenOnThatMessageOnly()
{
    const QString user = freshUser();
    const ServerView before = readBack(settings(user));
    QCOMPARE(before.flags.size(), size_t(2));
    // IMAP UIDs ascend with delivery, so the highest UID is the second message delivered.
    const quint64 second = before.flags.rbegin()->first;

    try {
        runImapAction(settings(user), {before.uidValidity, second}, ServerAction::MarkRead);
    } catch (const MailError &error) {
        QFAIL(qPrintable(error.message()));
    }

    const ServerView after = readBack(settings(user));
    QCOMPARE(after.flags.at(second), MessageFlags(MessageFlag::Seen));
    // The lowest-UID message must still have no flags at all.
    QCOMPARE(after.flags.begin()->second, MessageFlags());
}

void TstServerAction::refusesWhenTheUidMayNameAnotherMessage_data()
{
    QTest::addColumn<quint64>("validityShift");
    QTest::addColumn<quint64>("uidShift");
    // A UIDVALIDITY off by one means the UID may now name a different message.
    QTest::newRow("UIDVALIDITY changed") << quint64(1) << quint64(0);
    // Adding 10 points past both delivered UIDs, so no message has it.
    QTest::newRow("UID gone") << quint64(0) << quint64(10);
}

void TstServerAction::refusesWhenTheUidMayNameAnotherMessage()
{
    QFETCH(quint64, validityShift);
    QFETCH(quint64, uidShift);
    const QString user = freshUser();
    const ServerView before = readBack(settings(user));
    const quint64 first = before.flags.begin()->first;

    try {
        runImapAction(settings(user), {before.uidValidity + validityShift, first + uidShift},
                      ServerAction::MarkRead);
        // QFAIL returns from the test rather than throwing, so the catch below is not entered.
        QFAIL("the action went ahead");
    } catch (const MailError &error) {
        QCOMPARE(error.kind(), MailError::Kind::ProtocolError);
        QVERIFY2(error.message().startsWith(QStringLiteral("Nothing was changed")),
                 qPrintable(error.message()));
    }
    const ServerView after = readBack(settings(user));
    // Neither message may have picked up Seen.
    for (const auto &[uid, flags] : after.flags)
        QCOMPARE(flags, MessageFlags());
}

// Selects the server: m_server, m_plain, or m_older (no MOVE).
enum class Kept { Special, Plain, WithoutMove };
Q_DECLARE_METATYPE(Kept)

void TstServerAction::deleteAndJunkMoveOnlyThatMessage_data()
{
    QTest::addColumn<ServerAction>("action");
    QTest::addColumn<Kept>("kind");
    QTest::addColumn<bool>("permanent"); // a Delete may remove for good
    QTest::addColumn<QString>("folder"); // where the message lands; empty: nowhere
    QTest::addColumn<bool>("refused");
    // Each row gives the action, the server kind, whether a Delete may expunge for good, the
    // folder that must then hold the message, and whether the action is expected to be refused.
    QTest::newRow("delete to Trash")
        << ServerAction::Delete << Kept::Special << false << ".Trash" << false;
    QTest::newRow("delete without Trash")
        << ServerAction::Delete << Kept::Plain << true << "" << false;
    // Without Trash and with permanent false, Delete is refused with PermanentDeleteNotAllowed and
    // nothing is sent.
    QTest::newRow("delete without Trash, not for good")
        << ServerAction::Delete << Kept::Plain << false << "" << true;
    QTest::newRow("move to Junk") << ServerAction::MoveToJunk << Kept::Special << false << ".Junk"
                                  << false;
    QTest::newRow("no Junk folder")
        << ServerAction::MoveToJunk << Kept::Plain << false << "" << true;
    // COPY, then \Deleted and UID EXPUNGE of that message alone.
    QTest::newRow("delete to Trash without MOVE")
        << ServerAction::Delete << Kept::WithoutMove << false << ".Trash" << false;
    QTest::newRow("move to Junk without MOVE")
        << ServerAction::MoveToJunk << Kept::WithoutMove << false << ".Junk" << false;
}

void TstServerAction::deleteAndJunkMoveOnlyThatMessage()
{
    QFETCH(ServerAction, action);
    QFETCH(Kept, kind);
    QFETCH(bool, permanent);
    QFETCH(QString, folder);
    QFETCH(bool, refused);
    // Maps the Kept value to the server instance the row runs against.
    DovecotServer *server = kind == Kept::Special ? &m_server
        : kind == Kept::Plain                     ? &m_plain
                                                  : &m_older;
    const QString user = freshUser(server);
    const ServerView before = readBack(settings(user, server));
    const quint64 first = before.flags.begin()->first;
    const quint64 second = before.flags.rbegin()->first;

    // Drops readBack's commands from the log so that only the action's commands are checked below.
    server->clearCommandLog(user);
    try {
        runImapAction(settings(user, server), {before.uidValidity, first}, action, permanent);
        QVERIFY(!refused);
    } catch (const PermanentDeleteNotAllowed &error) {
        QVERIFY2(refused && action == ServerAction::Delete, qPrintable(error.message()));
    } catch (const MailError &error) {
        QVERIFY2(refused && action != ServerAction::Delete, qPrintable(error.message()));
    }
    const QList<QByteArray> commands = server->commandLog(user);
    // The spaces around each command make it match as a whole word after the tag, not inside a
    // longer word.
    const auto sent = [&](const QByteArray &command) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const QByteArray &line) { return line.contains(command); });
    };
    // Without MOVE on offer, the action must copy instead.
    if (kind == Kept::WithoutMove)
        QVERIFY(sent(" UID COPY ") && !sent(" UID MOVE "));
    // A refusal must come before any change to the mailbox.
    if (refused)
        QVERIFY(!sent(" UID STORE ") && !sent(" UID COPY ") && !sent(" UID MOVE "));

    const ServerView after = readBack(settings(user, server));
    // A refused action leaves the first message in place (count 1). Otherwise it is gone from the
    // inbox (count 0).
    QCOMPARE(after.flags.count(first), size_t(refused ? 1 : 0));
    QCOMPARE(after.flags.at(second), MessageFlags()); // the other one untouched
    const auto filesIn = [&](const QString &name) {
        const QDir dir(server->maildir(user) + QLatin1Char('/') + name);
        return dir.entryList({QStringLiteral("*")}, QDir::Files).size();
    };
    // Counts the files in each maildir folder's cur and new. The expected folder holds exactly
    // one, and every other folder none. With folder empty, as for a permanent delete, both counts
    // are 0.
    for (const QString &name : {QStringLiteral(".Trash"), QStringLiteral(".Junk")})
        QCOMPARE(filesIn(name + QStringLiteral("/cur")) + filesIn(name + QStringLiteral("/new")),
                 name == folder ? 1 : 0);
}

void TstServerAction::runnerReportsOnItsOwnThread_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::newRow("done") << true;
    QTest::newRow("unreachable server") << false;
}

void TstServerAction::runnerReportsOnItsOwnThread()
{
    QFETCH(bool, reachable);
    const QString user = freshUser();
    const ServerView before = readBack(settings(user));
    ServerActionRunner::Request request;
    request.account = QStringLiteral("WORK");
    request.settings = settings(user);
    request.message = {before.uidValidity, before.flags.begin()->first};
    if (!reachable) {
        // The probe closes when this block ends, which leaves its port with no listener.
        QTcpServer probe; // a port nobody listens on once it closes
        probe.listen(QHostAddress(m_server.host()), 0);
        request.settings.port = probe.serverPort();
    }

    ServerActionRunner runner;
    QSignalSpy finished(&runner, &ServerActionRunner::finished);
    runner.start(request);
    // running() counts actions in flight; it is 1 right after start returns.
    QCOMPARE(runner.running(), 1);
    QVERIFY(finished.wait(15000));
    QCOMPARE(runner.running(), 0);
    // Argument 0 of finished is the account name and argument 2 the error text, which is empty on
    // success.
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("WORK"));
    const QString error = finished.at(0).at(2).toString();
    QCOMPARE(error.isEmpty(), reachable);
    // No action is set on the request, so the test expects the default action to mark the lowest
    // UID Seen.
    QCOMPARE(readBack(settings(user)).flags.begin()->second,
             reachable ? MessageFlags(MessageFlag::Seen) : MessageFlags());
}

void TstServerAction::pop3DeleteTakesOnlyTheMessageWithTheId_data()
{
    QTest::addColumn<bool>("known"); // the id is still on the server
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("error"); // the start of the report; empty: done
    QTest::newRow("done") << true << true << "";
    QTest::newRow("id gone") << false << true << "Nothing was changed";
    QTest::newRow("unreachable server") << true << false << "The POP3 server";
}

void TstServerAction::pop3DeleteTakesOnlyTheMessageWithTheId()
{
    QFETCH(bool, known);
    QFETCH(bool, reachable);
    QFETCH(QString, error);
    const QString user = freshUser();
    const QList<QByteArray> before = uniqueIds(pop3Settings(user));
    QCOMPARE(before.size(), 2);

    ServerActionRunner::Request request;
    request.account = QStringLiteral("CASA");
    request.settings = pop3Settings(user);
    request.action = ServerAction::Delete;
    // Prefixing the second id yields one the server does not have.
    request.uniqueId = known ? before.at(1) : QByteArray("gone") + before.at(1);
    if (!reachable)
        request.settings.port = closedPort(m_server.host());
    ServerActionRunner runner;
    QSignalSpy finished(&runner, &ServerActionRunner::finished);
    runner.start(request);
    QVERIFY(finished.wait(15000));
    const QString reported = finished.at(0).at(2).toString();
    QVERIFY2(error.isEmpty() ? reported.isEmpty() : reported.startsWith(error),
             qPrintable(reported));
    if (!known)
        QVERIFY2(reported.contains(QStringLiteral("no longer on the server")),
                 qPrintable(reported));

    const QList<QByteArray> after = uniqueIds(pop3Settings(user));
    // On success only the first id is left. On any error both stay.
    QCOMPARE(after, error.isEmpty() ? before.mid(0, 1) : before);
}

// With one session per maildrop, a poll in progress keeps the maildrop: the
// deletion waits for it to end rather than fail. The server holds a log-in
// for 10 seconds before it answers "[IN-USE]", longer than the account's
// time-out here; the poll outlasts that too.
void TstServerAction::pop3DeleteWaitsForAMaildropInUse()
{
    const QString user = freshUser(&m_older);
    const QList<QByteArray> before = uniqueIds(pop3Settings(user, &m_older));

    // This open session holds the maildrop on m_older until poll->close().
    const auto poll = MailboxSession::create(pop3Settings(user, &m_older));
    poll->open();
    ServerActionRunner::Request request;
    request.account = QStringLiteral("CASA");
    request.settings = pop3Settings(user, &m_older);
    // A deadline of 60 seconds lets the action keep trying through the 10 seconds the server holds
    // each log-in.
    request.settings.sessionDeadlineSeconds = 60;
    request.action = ServerAction::Delete;
    request.uniqueId = before.at(0);
    ServerActionRunner runner;
    QSignalSpy finished(&runner, &ServerActionRunner::finished);
    runner.start(request);
    // 11.5 seconds covers the server's 10-second hold, so at least one refused log-in has passed
    // without a finished signal.
    QVERIFY(!finished.wait(11500)); // refused a log-in meanwhile
    poll->close();

    QVERIFY(finished.wait(15000));
    QVERIFY2(finished.at(0).at(2).toString().isEmpty(),
             qPrintable(finished.at(0).at(2).toString()));
    // Only the first message's id is gone.
    QCOMPARE(uniqueIds(pop3Settings(user, &m_older)), before.mid(1));
}

// Quitting destroys the runner: an action whose connection is about to open
// (here: still getting its sign-in) must not open it and wait on a silent
// server for its time-out.
void TstServerAction::runnerStopsAConnectionNotYetOpen()
{
    // Accepts the TCP connection but never sends a greeting, so a connection attempt would hang
    // until it timed out.
    QTcpServer silent; // takes connections and never says a word
    QVERIFY(silent.listen(QHostAddress(m_server.host()), 0));
    ServerActionRunner::Request request;
    request.account = QStringLiteral("WORK");
    request.settings = settings(QStringLiteral("user1"));
    request.settings.port = silent.serverPort();
    // A 20-second time-out makes any wait on the silent server stand out against the 1.3-second
    // bound below.
    request.settings.timeoutSeconds = 20;
    request.message = {1, 1};
    static constexpr int signInMs = 300;
    // Holds the action in its sign-in step for 300 ms, before any connection opens.
    request.signIn = [](ServerSettings &, bool) {
        std::this_thread::sleep_for(std::chrono::milliseconds(signInMs));
    };

    auto runner = std::make_unique<ServerActionRunner>();
    runner->start(request);
    QElapsedTimer quitting;
    quitting.start();
    // Destroying the runner while sign-in is still running is what a quit does.
    runner.reset();
    // 300 ms of sign-in plus up to one second; waiting out the time-out would take 20 seconds.
    QVERIFY2(quitting.elapsed() < signInMs + 1000, qPrintable(QString::number(quitting.elapsed())));
}

QTEST_GUILESS_MAIN(TstServerAction)
#include "tst_serveraction.moc"
