#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"
#include "core/mail/serveraction.h"
#include "support/dovecot.h"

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
    MailboxSession session(settings);
    session.open();
    ServerView view;
    view.uidValidity = session.mailboxState().uidValidity;
    for (const FlagsEntry &entry : session.fetchFlags(1, session.messageCount()))
        view.flags[entry.uid] = entry.flags;
    session.close();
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
    void runnerReportsOnItsOwnThread_data();
    void runnerReportsOnItsOwnThread();

private:
    ServerSettings settings(const QString &user) const;
    QString freshUser();

    DovecotServer m_server;
    int m_users = 0;
};

ServerSettings TstServerAction::settings(const QString &user) const
{
    ServerSettings result;
    result.protocol = Protocol::Imap;
    result.host = m_server.host();
    result.port = m_server.imapsPort();
    result.user = user;
    result.password = password;
    result.tls = TlsMode::Automatic;
    result.timeoutSeconds = 3;
    result.sessionDeadlineSeconds = 10;
    result.caFile = m_server.caFile();
    return result;
}

// A user of its own with two unseen messages.
QString TstServerAction::freshUser()
{
    const QString user = QStringLiteral("user%1").arg(++m_users);
    m_server.deliver(user, fixture("first@example.org"));
    m_server.deliver(user, fixture("second@example.org"));
    return user;
}

void TstServerAction::initTestCase()
{
    ZUMBEX_START_DOVECOT(m_server);
    // All users at once: Dovecot rereads its password file only when its
    // time stamp moves, which a second change within the same second hides.
    for (int i = 1; i <= 8; ++i)
        m_server.addUser(QStringLiteral("user%1").arg(i), password);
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
