#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"
#include "core/mail/serveraction.h"
#include "support/dovecot.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace zumbex::mail;
using zumbex::test::DovecotServer;

Q_DECLARE_METATYPE(zumbex::mail::ServerAction)

namespace {

const QString password = QStringLiteral("Corr3ct-Horse!");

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
    quint64 uidValidity = 0;
    std::map<quint64, MessageFlags> flags;
};

ServerView readBack(const ServerSettings &settings)
{
    const auto session = MailboxSession::create(settings);
    session->open();
    ServerView view;
    view.uidValidity = session->mailboxState().uidValidity;
    for (const FlagsEntry &entry : session->fetchFlags(1, session->messageCount()))
        view.flags[entry.uid] = entry.flags;
    session->close();
    return view;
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

private:
    ServerSettings settings(const QString &user, const DovecotServer *server = nullptr) const;
    QString freshUser(DovecotServer *server = nullptr);

    DovecotServer m_server; // with special-use Trash and Junk folders
    DovecotServer m_plain; // without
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

// A user of its own with two unseen messages.
QString TstServerAction::freshUser(DovecotServer *server)
{
    if (!server)
        server = &m_server;
    const QString user = QStringLiteral("user%1").arg(++m_users);
    server->deliver(user, fixture("first@example.org"));
    server->deliver(user, fixture("second@example.org"));
    return user;
}

void TstServerAction::initTestCase()
{
    m_server.enableSpecialUseFolders();
    ZUMBEX_START_DOVECOT(m_server);
    ZUMBEX_START_DOVECOT(m_plain);
    // All users at once: Dovecot rereads its password file only when its
    // time stamp moves, which a second change within the same second hides.
    for (int i = 1; i <= 16; ++i) {
        m_server.addUser(QStringLiteral("user%1").arg(i), password);
        m_plain.addUser(QStringLiteral("user%1").arg(i), password);
    }
}

void TstServerAction::markReadSetsSeenOnThatMessageOnly()
{
    const QString user = freshUser();
    const ServerView before = readBack(settings(user));
    QCOMPARE(before.flags.size(), size_t(2));
    const quint64 second = before.flags.rbegin()->first;

    try {
        runImapAction(settings(user), {before.uidValidity, second}, ServerAction::MarkRead);
    } catch (const MailError &error) {
        QFAIL(qPrintable(error.message()));
    }

    const ServerView after = readBack(settings(user));
    QCOMPARE(after.flags.at(second), MessageFlags(MessageFlag::Seen));
    QCOMPARE(after.flags.begin()->second, MessageFlags());
}

void TstServerAction::refusesWhenTheUidMayNameAnotherMessage_data()
{
    QTest::addColumn<quint64>("validityShift");
    QTest::addColumn<quint64>("uidShift");
    QTest::newRow("UIDVALIDITY changed") << quint64(1) << quint64(0);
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
        QFAIL("the action went ahead");
    } catch (const MailError &error) {
        QCOMPARE(error.kind(), MailError::Kind::ProtocolError);
        QVERIFY2(error.message().startsWith(QStringLiteral("Nothing was changed")),
                 qPrintable(error.message()));
    }
    const ServerView after = readBack(settings(user));
    for (const auto &[uid, flags] : after.flags)
        QCOMPARE(flags, MessageFlags());
}

void TstServerAction::deleteAndJunkMoveOnlyThatMessage_data()
{
    QTest::addColumn<ServerAction>("action");
    QTest::addColumn<bool>("specialUse");
    QTest::addColumn<QString>("folder"); // where the message lands; empty: nowhere
    QTest::addColumn<bool>("refused");
    QTest::newRow("delete to Trash") << ServerAction::Delete << true << ".Trash" << false;
    QTest::newRow("delete without Trash") << ServerAction::Delete << false << "" << false;
    QTest::newRow("move to Junk") << ServerAction::MoveToJunk << true << ".Junk" << false;
    QTest::newRow("no Junk folder") << ServerAction::MoveToJunk << false << "" << true;
}

void TstServerAction::deleteAndJunkMoveOnlyThatMessage()
{
    QFETCH(ServerAction, action);
    QFETCH(bool, specialUse);
    QFETCH(QString, folder);
    QFETCH(bool, refused);
    DovecotServer *server = specialUse ? &m_server : &m_plain;
    const QString user = freshUser(server);
    const ServerView before = readBack(settings(user, server));
    const quint64 first = before.flags.begin()->first;
    const quint64 second = before.flags.rbegin()->first;

    try {
        runImapAction(settings(user, server), {before.uidValidity, first}, action);
        QVERIFY(!refused);
    } catch (const MailError &error) {
        QVERIFY2(refused, qPrintable(error.message()));
    }

    const ServerView after = readBack(settings(user, server));
    QCOMPARE(after.flags.count(first), size_t(refused ? 1 : 0));
    QCOMPARE(after.flags.at(second), MessageFlags()); // the other one untouched
    const auto filesIn = [&](const QString &name) {
        const QDir dir(server->maildir(user) + QLatin1Char('/') + name);
        return dir.entryList({QStringLiteral("*")}, QDir::Files).size();
    };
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
        QTcpServer probe; // a port nobody listens on once it closes
        probe.listen(QHostAddress(m_server.host()), 0);
        request.settings.port = probe.serverPort();
    }

    ServerActionRunner runner;
    QSignalSpy finished(&runner, &ServerActionRunner::finished);
    runner.start(request);
    QCOMPARE(runner.running(), 1);
    QVERIFY(finished.wait(15000));
    QCOMPARE(runner.running(), 0);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("WORK"));
    const QString error = finished.at(0).at(2).toString();
    QCOMPARE(error.isEmpty(), reachable);
    QCOMPARE(readBack(settings(user)).flags.begin()->second,
             reachable ? MessageFlags(MessageFlag::Seen) : MessageFlags());
}

QTEST_GUILESS_MAIN(TstServerAction)
#include "tst_serveraction.moc"
