/*
 * Runs the mail session layer against a real Dovecot instance and several scripted fake servers,
 * covering IMAP, POP3 and SMTP log-ins, header and flag batches, pipelining, TLS failures,
 * time-outs and dropped connections. initTestCase starts one shared server and fills three
 * mailboxes (alice, carol, dave), and every test then builds its ServerSettings through settings()
 * so timeouts and the CA file stay uniform. Many checks read the server's side afterwards, through
 * its log, its per-user command log or the maildir files, to prove what was or was not sent. Tests
 * share that server's state, so each one that inspects a command log clears it first, and
 * serverGoneMidSession restarts the server after stopping it.
 */
#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"
#include "core/mail/parsedmessage.h"
#include "support/dovecot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <atomic>

#include <map>
#include <set>

using namespace zumbex::mail;
using zumbex::test::CountingProxy;
using zumbex::test::DovecotServer;
using zumbex::test::ScriptedServer;
using zumbex::test::SilentServer;

// These enum types travel through QTest data columns and QFETCH, which needs them registered as
// metatypes.
Q_DECLARE_METATYPE(zumbex::mail::Protocol)
Q_DECLARE_METATYPE(zumbex::mail::TlsMode)
Q_DECLARE_METATYPE(zumbex::mail::MailError::Kind)
Q_DECLARE_METATYPE(zumbex::test::ScriptedServerOptions::Pipelined)

namespace {

// The right and wrong passwords differ, so an auth failure comes only from wrongPassword; several
// tests also check that neither text leaks into error messages or plain-text traffic.
const QString password = QStringLiteral("Corr3ct-Horse!");
const QString wrongPassword = QStringLiteral("Wr0ng-Battery?");

// Builds an RFC 5322 message with CRLF line ends and a blank line ending the headers, so a
// header-only fetch is exactly everything up to and including the first "\r\n\r\n"; the body
// always ends in one CRLF.
QByteArray fixture(const QByteArray &id, const QByteArray &subject, const QByteArray &body)
{
    return "From: Ann Example <ann@example.org>\r\n"
           "To: Bob <bob@example.org>\r\n"
           "Subject: "
        + subject
        + "\r\n"
          "Message-ID: <"
        + id
        + ">\r\n"
          "Date: Tue, 16 Dec 2025 10:00:00 +0100\r\n"
          "\r\n"
        + body + "\r\n";
}

// Gives a delivered message the maildir flags it would carry after a user
// read or answered it in another program.
void setFlags(DovecotServer &server, const QString &user, const QString &base, const QString &flags)
{
    // An empty path means no file for this base exists in the maildir; a failing QVERIFY returns
    // from this helper only, though the test is already marked failed.
    const QString path = server.messagePath(user, base);
    QVERIFY(!path.isEmpty());
    // Maildir keeps flags in the file name after ":2," and only in cur/, so the file moves there;
    // for example flags "RS" mark it replied and seen, "F" flagged and still unseen.
    const QString target
        = server.maildir(user) + QStringLiteral("/cur/") + base + QStringLiteral(":2,") + flags;
    QVERIFY(QFile::rename(path, target));
}

// A port nobody listens on.
int closedPort()
{
    // Binding to port 0 lets the OS choose a free port; the probe is destroyed on return, so
    // nothing listens on the returned number afterwards.
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

// Message-ID of each message number, read through the header batch.
std::map<QString, int> numbersById(MailboxSession &session)
{
    // Asks for every number from 1 to messageCount in a single header batch, so each mailbox costs
    // one fetch; an empty mailbox sends an empty list.
    std::vector<int> all;
    for (int i = 1; i <= session.messageCount(); ++i)
        all.push_back(i);
    std::map<QString, int> result;
    // A duplicate Message-ID would keep only the last number read; the fixtures give each message
    // its own ID, so the map has one entry per message.
    for (const RawMessage &header : session.fetchHeaders(all))
        result[ParsedMessage::parse(header.bytes).messageId] = header.number;
    return result;
}

} // namespace

// Each private slot is one QTest case; the _data slots supply rows that their matching case reads
// through QFETCH.
class TstMailSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void logInAndCount_data();
    void logInAndCount();
    void imapFlagsInOneFetch();
    void imapHeadersAndPeek();
    void pop3HeadersBatchAndRetrieve();
    void pop3WithoutTopOrSasl_data();
    void pop3WithoutTopOrSasl();
    void pop3PipelinedBatches_data();
    void pop3PipelinedBatches();
    void sessionsOnWorkerThreads();
    void connectionFailures_data();
    void connectionFailures();
    void silentServerTimesOut_data();
    void silentServerTimesOut();
    void startTlsRequiredButNotOffered_data();
    void startTlsRequiredButNotOffered();
    void smtpLogInCheck_data();
    void smtpLogInCheck();
    void serverGoneMidSession_data();
    void serverGoneMidSession();

private:
    QStringList logLines(QStringView text) const;
    ServerSettings settings(Protocol protocol, const QString &user, int port,
                            TlsMode tls = TlsMode::Automatic) const;

    // Started once in initTestCase and shared by every case; cases change its state (command logs,
    // stop, crash, restart), so their order matters.
    DovecotServer m_server;
    QString m_peekBase; // unseen message of "carol"
};

ServerSettings TstMailSession::settings(Protocol protocol, const QString &user, int port,
                                        TlsMode tls) const
{
    // Host, CA file and ports all come from the shared server, so the client trusts that server's
    // certificate and nothing else supplied here.
    ServerSettings result;
    result.protocol = protocol;
    result.host = m_server.host();
    result.port = port;
    result.user = user;
    result.password = password;
    result.tls = tls;
    // A 3-second timeout keeps failures quick; tests that bound elapsed time (2000 ms, 4000 ms)
    // rely on this value or set their own.
    result.timeoutSeconds = 3;
    result.caFile = m_server.caFile();
    return result;
}

// Dovecot's log lines about alice that contain the text.
QStringList TstMailSession::logLines(QStringView text) const
{
    QStringList lines;
    // The log grows over the whole run, so callers take a count before acting and compare it
    // afterwards instead of expecting an absolute number.
    for (const QString &line : m_server.logText().split(u'\n')) {
        // Only lines naming alice count, which keeps log-ins by carol and dave in other cases from
        // disturbing the before and after counts.
        if (line.contains(text) && line.contains(u"user=<alice>"))
            lines.append(line);
    }
    return lines;
}

void TstMailSession::initTestCase()
{
    // Every later case assumes this server is running and holds the three users set up below.
    ZUMBEX_START_DOVECOT(m_server);

    // alice: three plain messages.
    m_server.addUser(QStringLiteral("alice"), password);
    for (int i = 1; i <= 3; ++i) {
        const QByteArray n = QByteArray::number(i);
        m_server.deliver(QStringLiteral("alice"),
                         fixture("a" + n + "@example.org", "Alice " + n, "Body " + n));
    }

    // carol: one message per flag case, for IMAP.
    m_server.addUser(QStringLiteral("carol"), password);
    // The base name of the unread message is kept so imapHeadersAndPeek can later find its file on
    // disk and check it still lacks the S flag.
    m_peekBase = m_server.deliver(QStringLiteral("carol"),
                                  fixture("unseen@example.org", "Unseen", "Not read yet"));
    // The true argument delivers this one already seen, which is what imapFlagsInOneFetch checks
    // on the "seen" entry.
    m_server.deliver(QStringLiteral("carol"), fixture("seen@example.org", "Seen", "Read elsewhere"),
                     true);
    const QString answered = m_server.deliver(
        QStringLiteral("carol"), fixture("answered@example.org", "Answered", "Replied to"));
    // "RS" gives replied plus seen, so this message has \Seen but is not seen-only; "F" below
    // leaves the flagged message unseen.
    setFlags(m_server, QStringLiteral("carol"), answered, QStringLiteral("RS"));
    const QString flagged = m_server.deliver(QStringLiteral("carol"),
                                             fixture("flagged@example.org", "Flagged", "Starred"));
    setFlags(m_server, QStringLiteral("carol"), flagged, QStringLiteral("F"));

    // dave: for POP3 reading.
    m_server.addUser(QStringLiteral("dave"), password);
    // dave's bodies carry the words "Body of message", so POP3 tests can tell a header-only reply
    // from a whole one by searching for them.
    for (int i = 1; i <= 3; ++i) {
        const QByteArray n = QByteArray::number(i);
        m_server.deliver(
            QStringLiteral("dave"),
            fixture("d" + n + "@example.org", "Dave " + n, "Body of message " + n + " for dave"));
    }
}

void TstMailSession::logInAndCount_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<TlsMode>("tls");
    QTest::addColumn<QString>("portName");

    // Each protocol is tried on three kinds of port: the standard one with Automatic (upgraded
    // inside the session), the implicit TLS one, and the plain one with TlsMode::None.
    QTest::newRow("IMAP, STARTTLS on 143") << Protocol::Imap << TlsMode::Automatic << "143";
    QTest::newRow("IMAP, implicit TLS") << Protocol::Imap << TlsMode::Automatic << "imaps";
    QTest::newRow("IMAP, plain text") << Protocol::Imap << TlsMode::None << "imap";
    QTest::newRow("POP3, STLS on 110") << Protocol::Pop3 << TlsMode::Automatic << "110";
    QTest::newRow("POP3, implicit TLS") << Protocol::Pop3 << TlsMode::Automatic << "pop3s";
    QTest::newRow("POP3, plain text") << Protocol::Pop3 << TlsMode::None << "pop3";
}

void TstMailSession::logInAndCount()
{
    QFETCH(Protocol, protocol);
    QFETCH(TlsMode, tls);
    QFETCH(QString, portName);

    ServerSettings s = settings(protocol, QStringLiteral("alice"), 0, tls);
    // Only the standard ports 143 and 110 need standardHost, a host where those fixed numbers
    // could be bound; without one the row is skipped, not failed.
    if (portName == u"143" || portName == u"110") {
        if (m_server.standardHost().isEmpty())
            QSKIP("the standard ports cannot be bound here");
        s.host = m_server.standardHost();
        s.port = portName.toInt();
    } else {
        s.port = portName == u"imaps" ? m_server.imapsPort()
            : portName == u"imap"     ? m_server.imapPort()
            : portName == u"pop3s"    ? m_server.pop3sPort()
                                      : m_server.pop3Port();
    }

    // Two log-ins follow, the session and verifyLogin, so the log must grow by at least two lines
    // beyond this count.
    const qsizetype loginsBefore = logLines(u"Login: ").size();
    const auto session = MailboxSession::create(s);
    try {
        // A MailError is turned into QFAIL with its message so the failure reason shows in the
        // test output instead of an unexpected exception.
        session->open();
    } catch (const MailError &error) {
        QFAIL(qPrintable(error.message()));
    }
    QVERIFY(session->isOpen());
    QCOMPARE(session->messageCount(), 3);
    session->close();
    QVERIFY(!session->isOpen());

    // The account check logs in the same way.
    try {
        verifyLogin(s);
    } catch (const MailError &error) {
        QFAIL(qPrintable(error.message()));
    }

    // The server saw TLS on every log-in, or on none.
    QTRY_VERIFY(logLines(u"Login: ").size() >= loginsBefore + 2);
    for (const QString &line : logLines(u"Login: ").mid(loginsBefore))
        QVERIFY2(line.contains(u", TLS,") == (tls == TlsMode::Automatic), qPrintable(line));
}

void TstMailSession::imapFlagsInOneFetch()
{
    // Clearing first leaves only this case's commands in carol's log, which the FETCH count at the
    // end relies on.
    m_server.clearCommandLog(QStringLiteral("carol"));
    const auto session = MailboxSession::create(
        settings(Protocol::Imap, QStringLiteral("carol"), m_server.imapsPort()));
    session->open();
    QCOMPARE(session->messageCount(), 4);
    // Message numbers are looked up by Message-ID because the test does not assume delivery order
    // equals numbering.
    const auto numbers = numbersById(*session);
    QCOMPARE(numbers.size(), size_t(4));

    // Asking for 1..messageCount must produce one entry per message, gathered here by number for
    // lookup.
    const std::vector<FlagsEntry> flags = session->fetchFlags(1, session->messageCount());
    QCOMPARE(flags.size(), size_t(4));
    std::map<int, FlagsEntry> byNumber;
    for (const FlagsEntry &entry : flags)
        byNumber[entry.number] = entry;

    const FlagsEntry unseen = byNumber.at(numbers.at(QStringLiteral("unseen@example.org")));
    const FlagsEntry seen = byNumber.at(numbers.at(QStringLiteral("seen@example.org")));
    const FlagsEntry answered = byNumber.at(numbers.at(QStringLiteral("answered@example.org")));
    const FlagsEntry flagged = byNumber.at(numbers.at(QStringLiteral("flagged@example.org")));

    // Only a message whose single flag is \Seen is skipped.
    QVERIFY(!unseen.flags.testFlag(MessageFlag::Seen));
    QVERIFY(!unseen.isSeenOnly());
    QVERIFY(seen.flags.testFlag(MessageFlag::Seen));
    QVERIFY(!answered.isSeenOnly());
    QVERIFY(answered.flags.testFlag(MessageFlag::Answered));
    QVERIFY(!flagged.isSeenOnly());
    QVERIFY(flagged.flags.testFlag(MessageFlag::Flagged));

    // A range past the end is cut to the mailbox.
    QCOMPARE(session->fetchFlags(3, 99).size(), size_t(2));

    // Each message comes with its UID, below the mailbox's UIDNEXT.
    const MailboxState state = session->mailboxState();
    QVERIFY(state.uidValidity != 0);
    std::set<quint64> uids;
    for (const FlagsEntry &entry : flags) {
        // A UID is never 0 in IMAP and must be below UIDNEXT; four distinct values show no two
        // messages share one.
        QVERIFY(entry.uid != 0 && entry.uid < state.uidNext);
        uids.insert(entry.uid);
    }
    QCOMPARE(uids.size(), size_t(4));
    session->close();

    // All of it on the one connection that logged in.
    QCOMPARE(m_server.sessionCount(QStringLiteral("carol")), 1);

    // Each call was one FETCH of the whole range.
    QList<QByteArray> flagFetches;
    // Command log lines start with the IMAP tag; cutting up to the first space leaves lines like
    // "FETCH 1:4 (FLAGS UID)" for comparison.
    for (const QByteArray &line : m_server.commandLog(QStringLiteral("carol"))) {
        if (line.contains("FETCH") && line.contains("FLAGS"))
            flagFetches.append(line.mid(line.indexOf(' ') + 1));
    }
    // The header batch in numbersById must not name FLAGS, otherwise this count would be three.
    QCOMPARE(flagFetches.size(), 2);
    QVERIFY2(flagFetches[0].startsWith("FETCH 1:4 ("), flagFetches[0].constData());
    QVERIFY2(flagFetches[1].startsWith("FETCH 3:4 ("), flagFetches[1].constData());
}

void TstMailSession::imapHeadersAndPeek()
{
    const QString user = QStringLiteral("carol");
    // Cleared here so the command scan below sees only this case's session, which is closed before
    // the scan.
    m_server.clearCommandLog(user);
    int unseenNumber = 0;
    {
        const auto session
            = MailboxSession::create(settings(Protocol::Imap, user, m_server.imapsPort()));
        session->open();
        // Duplicates and order do not matter: {4, 1, 2, 1} must give three headers, sorted as 1,
        // 2, 4.
        const auto headers = session->fetchHeaders({4, 1, 2, 1});
        QCOMPARE(headers.size(), size_t(3));
        QCOMPARE(headers[0].number, 1);
        QCOMPARE(headers[2].number, 4);
        for (const RawMessage &header : headers) {
            const ParsedMessage parsed = ParsedMessage::parse(header.bytes);
            QVERIFY(!parsed.messageId.isEmpty());
            QCOMPARE(parsed.fromAddress, QStringLiteral("ann@example.org"));
            // The size field is the full message size while the bytes hold only the header, so it
            // must exceed them.
            QVERIFY(header.size > header.bytes.size());
            // The unseen message's body text must be absent from every header fetch, showing no
            // body was downloaded.
            QVERIFY(!header.bytes.contains("Not read yet"));
        }

        unseenNumber = numbersById(*session).at(QStringLiteral("unseen@example.org"));
        const RawMessage whole = session->fetchMessage(unseenNumber);
        const ParsedMessage parsed = ParsedMessage::parse(whole.bytes);
        QCOMPARE(parsed.subject, QStringLiteral("Unseen"));
        QCOMPARE(parsed.plainBody.trimmed(), QStringLiteral("Not read yet"));
        session->close();
    }

    // One FETCH for the three headers; the body read with BODY.PEEK[]
    // (EXAMINE alone keeps \\Seen on this server; the peek keeps it on
    // servers that do not honour read-only mode as strictly).
    int headerFetches = 0;
    bool peeked = false;
    for (const QByteArray &line : m_server.commandLog(user)) {
        // "BODY.PEEK[" does not contain "BODY[", so this forbids only non-peeking body fetches,
        // which would set \Seen.
        QVERIFY2(!line.contains("BODY["), line.constData());
        // The server may write the set 1, 2, 4 as a range or as a list; either counts, and exactly
        // one such fetch must appear.
        headerFetches += line.contains("FETCH 1:2,4 (") || line.contains("FETCH 1,2,4 (");
        peeked = peeked || line.contains("BODY.PEEK[]");
    }
    QCOMPARE(headerFetches, 1);
    QVERIFY(peeked);

    // Reading the message left it unread, on disk and for the next session.
    QVERIFY(!m_server.messagePath(user, m_peekBase).isEmpty());
    QVERIFY(!m_server.flagsOf(user, m_peekBase).contains(u'S'));
    // A fresh session must also report the message unseen, not only the file name on disk.
    const auto again = MailboxSession::create(settings(Protocol::Imap, user, m_server.imapsPort()));
    again->open();
    const auto flags = again->fetchFlags(unseenNumber, unseenNumber);
    QCOMPARE(flags.size(), size_t(1));
    QVERIFY(!flags[0].flags.testFlag(MessageFlag::Seen));

    // A number outside the mailbox is refused before anything is sent.
    try {
        // 99 is above carol's four messages; the error must be ProtocolError and the session must
        // stay open for further use.
        again->fetchMessage(99);
        QFAIL("message 99 was fetched");
    } catch (const MailError &error) {
        QCOMPARE(error.kind(), MailError::Kind::ProtocolError);
    }
    QVERIFY(again->isOpen());
}

void TstMailSession::pop3HeadersBatchAndRetrieve()
{
    const QString user = QStringLiteral("dave");
    m_server.clearCommandLog(user);
    {
        // The proxy sits between client and the pop3s port and counts the separate reads the
        // client makes, which shows how commands were grouped on the wire.
        CountingProxy proxy(quint16(m_server.pop3sPort()));
        const auto session = MailboxSession::create(settings(Protocol::Pop3, user, proxy.port()));
        session->open();
        QCOMPARE(session->messageCount(), 3);
        // Counting starts after open, so only reads caused by fetchHeaders are measured.
        const int readsBefore = proxy.clientReads();
        const auto headers = session->fetchHeaders({1, 2, 3});
        QCOMPARE(headers.size(), size_t(3));
        // CAPA, LIST, and the three TOPs together: Dovecot pipelines.
        QCOMPARE(proxy.clientReads() - readsBefore, 3);
        QStringList ids;
        for (const RawMessage &header : headers) {
            QVERIFY(header.bytes.contains("Subject: Dave "));
            QVERIFY(!header.bytes.contains("Body of message"));
            const ParsedMessage parsed = ParsedMessage::parse(header.bytes);
            ids.append(parsed.messageId);
            QVERIFY(header.size > header.bytes.size());
        }
        QCOMPARE(ids.size(), 3);
        QVERIFY(ids.contains(QStringLiteral("d2@example.org")));

        const RawMessage whole = session->fetchMessage(2);
        const ParsedMessage parsed = ParsedMessage::parse(whole.bytes);
        // Headers come back in number order, so ids[1] is message 2's Message-ID, and the whole
        // message must match it.
        QCOMPARE(parsed.messageId, ids[1]);
        QVERIFY(parsed.plainBody.startsWith(QStringLiteral("Body of message ")));
        // Both sizes come from the single LIST, so the whole message and its header entry report
        // the same size.
        QCOMPARE(whole.size, headers[1].size);
        // POP3 offers no flags.
        const auto flags = session->fetchFlags(1, 3);
        QCOMPARE(flags.size(), size_t(3));
        // POP3 has no flags, so each entry carries an empty flag set; the count still follows the
        // range 1..3.
        QVERIFY(!flags[0].flags);
        session->close();
    }
    // Headers with TOP n 0, sizes from a single LIST, the message read with
    // a TOP that covers it whole (RETR would mark it read), and nothing else
    // downloaded or changed.
    const QList<QByteArray> commands = m_server.commandLog(user);
    // Each TOP n 0 fetches only message n's header block; one of each proves the batch asked once
    // per message.
    QCOMPARE(commands.count("TOP 1 0"), 1);
    QCOMPARE(commands.count("TOP 2 0"), 1);
    QCOMPARE(commands.count("TOP 3 0"), 1);
    QCOMPARE(commands.count("LIST"), 1);
    // A TOP with a very large line count returns the whole message without the read marking that
    // RETR would cause.
    QCOMPARE(commands.count("TOP 2 999999999"), 1);
    // UIDL, DELE and RETR are forbidden in the first session; UIDL is allowed in the second one,
    // after this check.
    for (const QByteArray &command : commands) {
        QVERIFY2(!command.startsWith("UIDL") && !command.startsWith("DELE")
                     && !command.startsWith("RETR"),
                 command.constData());
    }

    // Unique ids, whole and one at a time, and the maildrop's size; whole
    // messages in a batch leave every message unread on the server.
    const auto session
        = MailboxSession::create(settings(Protocol::Pop3, user, m_server.pop3sPort()));
    session->open();
    const std::vector<QByteArray> uidls = session->fetchUniqueIds();
    QCOMPARE(uidls.size(), size_t(3));
    QVERIFY(!uidls[0].isEmpty() && uidls[0] != uidls[1] && uidls[1] != uidls[2]);
    // The single-message UIDL must agree with the batch, where index 2 is message 3.
    QCOMPARE(session->fetchUniqueId(3), uidls[2]);
    QVERIFY(session->mailboxState().totalSize > 0);
    // Numbers {3, 1} come back sorted as 1, 3, so wholes[0] is message 1.
    const std::vector<RawMessage> wholes = session->fetchMessages({3, 1});
    QCOMPARE(wholes.size(), size_t(2));
    QCOMPARE(wholes[0].number, 1);
    QVERIFY(wholes[1].bytes.contains("Body of message"));
    session->close();
    QStringList files
        = QDir(m_server.maildir(user) + QStringLiteral("/new")).entryList(QDir::Files);
    files += QDir(m_server.maildir(user) + QStringLiteral("/cur")).entryList(QDir::Files);
    // All three messages still exist, in new/ or cur/.
    QCOMPARE(files.size(), 3);
    for (const QString &file : files)
        QVERIFY2(!file.section(QStringLiteral(":2,"), 1).contains(u'S'), qPrintable(file));
}

// A minimal POP3 server: no SASL (so USER/PASS after one SASL attempt that
// sends nothing secret) and no TOP (so headers come from RETR).
void TstMailSession::pop3WithoutTopOrSasl_data()
{
    QTest::addColumn<bool>("capa");
    QTest::newRow("CAPA without TOP") << true;
    QTest::newRow("no CAPA at all") << false;
}

void TstMailSession::pop3WithoutTopOrSasl()
{
    QFETCH(bool, capa);
    const QList<QByteArray> messages {fixture("p1@example.org", "Old server 1", "First body"),
                                      fixture("p2@example.org", "Old server 2", "Second body")};
    // Port 0 lets the scripted server pick a free port; the lambda answers each received command
    // line.
    ScriptedServer fake(QHostAddress(QStringLiteral("127.0.0.1")), 0, "+OK POP3 ready\r\n",
                        [&messages, capa](const QByteArray &line) -> QByteArray {
                            const QList<QByteArray> words = line.split(' ');
                            const QByteArray command = words.value(0).toUpper();
                            // With capa false, CAPA falls through to -ERR, so the client must cope
                            // with a server that lists no capabilities at all.
                            if (command == "CAPA" && capa)
                                return "+OK\r\nUSER\r\nUIDL\r\n.\r\n";
                            if (command == "USER" || command == "PASS" || command == "QUIT")
                                return "+OK\r\n";
                            if (command == "STAT")
                                return "+OK 2 400\r\n";
                            if (command == "LIST") {
                                // LIST reports each message's real byte size, which is what
                                // headers[1].size is compared against below.
                                return "+OK\r\n1 " + QByteArray::number(messages[0].size())
                                    + "\r\n2 " + QByteArray::number(messages[1].size())
                                    + "\r\n.\r\n";
                            }
                            // The fixtures have no line starting with a dot, so no dot-stuffing is
                            // needed, and each ends in CRLF, so ".\r\n" ends the reply correctly.
                            if (command == "RETR") {
                                const int n = words.value(1).toInt();
                                if (n >= 1 && n <= messages.size())
                                    return "+OK\r\n" + messages[n - 1] + ".\r\n";
                            }
                            // TOP, UIDL and any other command get -ERR here; the test also
                            // requires that TOP is never sent at all.
                            return "-ERR unknown command\r\n";
                        });
    QVERIFY(fake.isListening());

    ServerSettings s
        = settings(Protocol::Pop3, QStringLiteral("alice"), fake.port(), TlsMode::None);
    const auto session = MailboxSession::create(s);
    try {
        session->open();
    } catch (const MailError &error) {
        QFAIL(qPrintable(error.message()));
    }
    QCOMPARE(session->messageCount(), 2);
    const auto headers = session->fetchHeaders({1, 2});
    QCOMPARE(headers.size(), size_t(2));
    QVERIFY(headers[0].bytes.contains("Subject: Old server 1"));
    // Headers built from RETR must be cut at the blank line, so the body text is absent.
    QVERIFY(!headers[0].bytes.contains("First body"));
    QCOMPARE(headers[1].size, qint64(messages[1].size()));
    QCOMPARE(ParsedMessage::parse(headers[1].bytes).messageId, QStringLiteral("p2@example.org"));
    session->close();

    // The password went out once, and headers came from RETR alone.
    const QList<QByteArray> lines = fake.receivedLines();
    // Exactly one PASS with the password shows the credential went out once, whatever the SASL
    // attempt before it sent.
    QCOMPARE(lines.count("PASS " + password.toUtf8()), 1);
    int tops = 0;
    for (const QByteArray &line : lines)
        tops += line.startsWith("TOP");
    // No TOP in either row: the client must not try TOP when CAPA omits it or when CAPA fails.
    QCOMPARE(tops, 0);
    QVERIFY(lines.contains("RETR 1"));
    QVERIFY(lines.contains("RETR 2"));
}

// A server offering PIPELINING gets a batch's commands together. One that
// only claims it (drops, or refuses, what came with the first command) is
// asked again one command at a time; either way every message comes back
// whole, dot-unstuffed and under its own number.
void TstMailSession::pop3PipelinedBatches_data()
{
    QTest::addColumn<ScriptedServer::Options::Pipelined>("pipelined");
    // A prefix that must start some entry of the scripted server's event log, showing it really
    // took the row's path.
    QTest::addColumn<QByteArray>("reached"); // in the server's log
    QTest::newRow("honest") << ScriptedServer::Options::Pipelined::Answered
                            << QByteArray("answered TOP 3 0");
    QTest::newRow("drops pipelined commands")
        << ScriptedServer::Options::Pipelined::Dropped << QByteArray("dropped TOP 2 0");
    QTest::newRow("refuses pipelined commands")
        << ScriptedServer::Options::Pipelined::Refused << QByteArray("refused TOP 2 0");
}

void TstMailSession::pop3PipelinedBatches()
{
    QFETCH(ScriptedServer::Options::Pipelined, pipelined);
    QFETCH(QByteArray, reached);
    const QList<QByteArray> messages {
        fixture("q1@example.org", "Pipe 1", ".starts with a dot\r\n..two dots\r\nend"),
        fixture("q2@example.org", "Pipe 2", "Second body"),
        fixture("q3@example.org", "Pipe 3", "Third body\r\n.")};
    ScriptedServer::Options options;
    options.pipelined = pipelined;
    ScriptedServer fake(
        QHostAddress(QStringLiteral("127.0.0.1")), 0, "+OK POP3 ready\r\n",
        [&messages](const QByteArray &line) -> QByteArray {
            const QList<QByteArray> words = line.split(' ');
            const QByteArray command = words.value(0).toUpper();
            if (command == "CAPA")
                return "+OK\r\nUSER\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n";
            if (command == "USER" || command == "PASS" || command == "QUIT")
                return "+OK\r\n";
            if (command == "STAT")
                return "+OK 3 900\r\n";
            if (command == "LIST")
                return "+OK\r\n1 300\r\n2 300\r\n3 300\r\n.\r\n";
            const int n = words.value(1).toInt();
            if (command == "TOP" && n >= 1 && n <= messages.size()) {
                QByteArray message = messages[n - 1];
                // "TOP n 0" keeps everything up to and including the blank line; any other count
                // returns the whole message.
                if (words.value(2) == "0")
                    message = message.left(message.indexOf("\r\n\r\n") + 4);
                QByteArray stuffed = message.startsWith('.') ? "." + message : message;
                // For example message 3's ending "Third body\r\n.\r\n" goes out as "Third
                // body\r\n..\r\n.\r\n", so the client must unstuff to get the original back.
                stuffed.replace("\r\n.", "\r\n..");
                return "+OK\r\n" + stuffed + ".\r\n";
            }
            return "-ERR unknown command\r\n";
        },
        options);
    QVERIFY(fake.isListening());

    const auto session = MailboxSession::create(
        settings(Protocol::Pop3, QStringLiteral("alice"), fake.port(), TlsMode::None));
    std::vector<RawMessage> headers;
    std::vector<RawMessage> wholes;
    try {
        session->open();
        headers = session->fetchHeaders({1, 2, 3});
        wholes = session->fetchMessages({1, 2, 3});
    } catch (const MailError &error) {
        QFAIL(qPrintable(error.message()));
    }
    QCOMPARE(headers.size(), size_t(3));
    QCOMPARE(wholes.size(), size_t(3));
    for (int i = 0; i < 3; ++i) {
        const QByteArray &message = messages[i];
        QCOMPARE(headers[size_t(i)].number, i + 1);
        // The header entry must equal the message cut at the first blank line, after unstuffing;
        // the whole message must match byte for byte.
        QCOMPARE(headers[size_t(i)].bytes, message.left(message.indexOf("\r\n\r\n") + 4));
        QCOMPARE(headers[size_t(i)].size, qint64(300));
        QCOMPARE(wholes[size_t(i)].number, i + 1);
        QCOMPARE(wholes[size_t(i)].bytes, message);
    }
    session->close();
    const QByteArrayList log = fake.log();
    // On failure the whole event log is printed to show which path the server took.
    QVERIFY2(std::any_of(log.begin(), log.end(),
                         [&](const QByteArray &event) { return event.startsWith(reached); }),
             log.join('\n').constData());
}

// The poll cycle and the account check may run at the same time, each on
// its own worker thread with its own sessions.
void TstMailSession::sessionsOnWorkerThreads()
{
    // Atomic because four worker threads increment it at once.
    std::atomic<int> succeeded {0};
    QList<QThread *> threads;
    for (int i = 0; i < 4; ++i) {
        // Even i uses POP3 and odd i IMAP, so two sessions of each protocol run against alice at
        // the same time.
        const ServerSettings s = i % 2
            ? settings(Protocol::Imap, QStringLiteral("alice"), m_server.imapsPort())
            : settings(Protocol::Pop3, QStringLiteral("alice"), m_server.pop3sPort());
        // Settings are captured by value so each thread owns its copy; the session is created
        // inside the thread, so it lives only there.
        threads.append(QThread::create([s, &succeeded] {
            try {
                const auto session = MailboxSession::create(s);
                session->open();
                const auto headers = session->fetchHeaders({1, 2, 3});
                if (headers.size() == 3
                    && ParsedMessage::parse(headers[0].bytes).fromAddress == u"ann@example.org")
                    ++succeeded;
            } catch (const MailError &error) {
                // A failure is only logged; it shows up as a missing success in the count checked
                // at the end.
                qWarning("%s", qPrintable(error.message()));
            }
        }));
    }
    // All threads are created before any starts, so their sessions overlap as much as possible.
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        // Each thread gets up to 20 seconds; a failed wait ends the case at once.
        QVERIFY(thread->wait(20000));
        delete thread;
    }
    QCOMPARE(succeeded.load(), 4);
}

void TstMailSession::connectionFailures_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<MailError::Kind>("kind");
    QTest::addColumn<QString>("wording");

    // The three wrong-password rows check the same wording for IMAP, POP3 and SMTP, so the message
    // does not depend on protocol.
    const auto auth = MailError::Kind::AuthenticationFailed;
    QTest::newRow("IMAP wrong password")
        << Protocol::Imap << "127.0.0.1"
        << "imaps" << wrongPassword << auth << "user name or the password";
    QTest::newRow("POP3 wrong password")
        << Protocol::Pop3 << "127.0.0.1"
        << "pop3s" << wrongPassword << auth << "user name or the password";
    QTest::newRow("SMTP wrong password")
        << Protocol::Smtp << "127.0.0.1"
        << "submissions" << wrongPassword << auth << "user name or the password";
    QTest::newRow("untrusted certificate")
        << Protocol::Imap << "127.0.0.3"
        << "imaps" << password << MailError::Kind::CertificateUntrusted
        << "not signed by a trusted authority";
    QTest::newRow("untrusted certificate, POP3")
        << Protocol::Pop3 << "127.0.0.3"
        << "pop3s" << password << MailError::Kind::CertificateUntrusted
        << "not signed by a trusted authority";
    QTest::newRow("host name mismatch")
        << Protocol::Imap << "127.0.0.4"
        << "imaps" << password << MailError::Kind::CertificateHostMismatch << "another name";
    QTest::newRow("refused port") << Protocol::Imap << "127.0.0.1"
                                  << "closed" << password << MailError::Kind::ConnectionFailed
                                  << "refused";
    QTest::newRow("TLS spoken to a plain port")
        << Protocol::Imap << "127.0.0.1"
        << "imap" << password << MailError::Kind::TlsFailed << "secure connection";
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails at once.
    QTest::newRow("unknown host") << Protocol::Pop3 << "no-such-host.invalid"
                                  << "pop3s" << password << MailError::Kind::ConnectionFailed
                                  << "could not be found";
}

void TstMailSession::connectionFailures()
{
    QFETCH(Protocol, protocol);
    QFETCH(QString, host);
    QFETCH(QString, portName);
    QFETCH(QString, secret);
    QFETCH(MailError::Kind, kind);
    QFETCH(QString, wording);

    // Any port name not matched here, such as "closed", gets a port nobody listens on.
    const int port = portName == u"imaps" ? m_server.imapsPort()
        : portName == u"imap"             ? m_server.imapPort()
        : portName == u"pop3s"            ? m_server.pop3sPort()
        : portName == u"submissions"      ? m_server.submissionsPort()
                                          : closedPort();
    ServerSettings s = settings(protocol, QStringLiteral("alice"), port);
    s.host = host;
    s.password = secret;

    const qsizetype failuresBefore = logLines(u"auth failed").size();
    QElapsedTimer timer;
    timer.start();
    try {
        // SMTP has no mailbox session, so its log-in is checked through verifyLogin instead.
        if (protocol == Protocol::Smtp) {
            verifyLogin(s);
        } else {
            const auto session = MailboxSession::create(s);
            session->open();
        }
        QFAIL("the connection succeeded");
    } catch (const MailError &error) {
        // The secret must not appear in the error text, so showing that message to a user cannot
        // leak it.
        QVERIFY2(error.kind() == kind, kindName(error.kind()));
        QVERIFY2(error.message().contains(wording), qPrintable(error.message()));
        QVERIFY2(!error.message().contains(secret), qPrintable(error.message()));
    }
    // Each of these is known at once: no time-out, no retry delay.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));

    if (kind == MailError::Kind::AuthenticationFailed) {
        // One try of the wrong password, not one per SASL mechanism or
        // log-in command (servers lock accounts after a few).
        QTRY_VERIFY(logLines(u"auth failed").size() > failuresBefore);
        const QString failure = logLines(u"auth failed").constLast();
        // "1 attempts" in the server's last failure line shows the client tried the wrong password
        // once.
        QVERIFY2(failure.contains(u"auth failed, 1 attempts"), qPrintable(failure));

        // A wrong password costs the right one nothing afterwards.
        s.password = password;
        timer.start();
        // Logging in right after a failure must still succeed quickly, showing the failed attempt
        // left nothing blocking the account.
        verifyLogin(s);
        QVERIFY(timer.elapsed() < 2000);
    }
}

void TstMailSession::silentServerTimesOut_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<TlsMode>("tls");

    // The two rows stall at different stages, as their names say: waiting for the IMAP greeting
    // and during the POP3 TLS handshake.
    QTest::newRow("IMAP greeting") << Protocol::Imap << TlsMode::None;
    QTest::newRow("POP3 TLS handshake") << Protocol::Pop3 << TlsMode::Automatic;
}

void TstMailSession::silentServerTimesOut()
{
    QFETCH(Protocol, protocol);
    QFETCH(TlsMode, tls);

    // Accepts connections but never sends anything, so only the client's timeout can end the wait.
    SilentServer silent;
    ServerSettings s = settings(protocol, QStringLiteral("alice"), silent.port(), tls);
    // With 2 seconds, the window below (1900 ms up to 3500 ms) shows the configured timeout fired,
    // not an earlier error or a later one.
    s.timeoutSeconds = 2;
    QElapsedTimer timer;
    timer.start();
    try {
        const auto session = MailboxSession::create(s);
        session->open();
        QFAIL("a silent server let the session open");
    } catch (const MailError &error) {
        QVERIFY2(error.kind() == MailError::Kind::TimedOut, qPrintable(error.message()));
    }
    QVERIFY2(timer.elapsed() >= 1900, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(timer.elapsed() < 3500, qPrintable(QString::number(timer.elapsed())));
}

void TstMailSession::startTlsRequiredButNotOffered_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<int>("port");

    QTest::newRow("IMAP on 143") << Protocol::Imap << 143;
    QTest::newRow("POP3 on 110") << Protocol::Pop3 << 110;
    QTest::newRow("SMTP on 587") << Protocol::Smtp << 587;
}

void TstMailSession::startTlsRequiredButNotOffered()
{
    QFETCH(Protocol, protocol);
    QFETCH(int, port);

    // The fake must listen on the real standard port, because the client's Automatic mode on 143,
    // 110 or 587 expects to upgrade with STARTTLS or STLS.
    const QHostAddress address = zumbex::test::freeLoopbackAddress({quint16(port)});
    if (address.isNull())
        QSKIP("the standard port cannot be bound here");

    // A server that offers log-in but no way to secure the connection.
    QByteArray greeting;
    ScriptedServer::Responder responder;
    if (protocol == Protocol::Imap) {
        // The greeting and CAPABILITY list AUTH mechanisms but not STARTTLS, so the only way in
        // would be in plain text.
        greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=LOGIN] ready\r\n";
        responder = [](const QByteArray &line) -> QByteArray {
            // IMAP lines start with a tag that each reply must echo, so the command is read after
            // the first space.
            const QByteArray tag = line.left(line.indexOf(' '));
            const QByteArray command = line.mid(tag.size() + 1).toUpper();
            if (command.startsWith("CAPABILITY"))
                return "* CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=LOGIN\r\n" + tag + " OK done\r\n";
            if (command.startsWith("LOGOUT"))
                return "* BYE\r\n" + tag + " OK bye\r\n";
            return tag + " BAD unknown command\r\n";
        };
    } else if (protocol == Protocol::Pop3) {
        greeting = "+OK ready\r\n";
        responder = [](const QByteArray &line) -> QByteArray {
            const QByteArray command = line.toUpper();
            if (command.startsWith("CAPA"))
                return "+OK\r\nUSER\r\nSASL PLAIN LOGIN\r\n.\r\n";
            if (command.startsWith("QUIT"))
                return "+OK bye\r\n";
            return "-ERR unknown command\r\n";
        };
    } else {
        greeting = "220 mail.example ESMTP\r\n";
        responder = [](const QByteArray &line) -> QByteArray {
            const QByteArray command = line.toUpper();
            if (command.startsWith("EHLO"))
                return "250-mail.example\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n";
            if (command.startsWith("QUIT"))
                return "221 bye\r\n";
            return "502 unknown command\r\n";
        };
    }
    ScriptedServer fake(address, quint16(port), greeting, responder);
    QVERIFY(fake.isListening());

    // settings() defaults to Automatic, which requires TLS on these ports, so the session must
    // refuse with TlsFailed.
    ServerSettings s = settings(protocol, QStringLiteral("alice"), port);
    s.host = address.toString();
    try {
        if (protocol == Protocol::Smtp) {
            verifyLogin(s);
        } else {
            const auto session = MailboxSession::create(s);
            session->open();
        }
        QFAIL("logged in without TLS");
    } catch (const MailError &error) {
        QVERIFY2(error.kind() == MailError::Kind::TlsFailed, qPrintable(error.message()));
    }

    const QList<QByteArray> lines = fake.receivedLines();
    // At least one command must have arrived, which shows the client connected and spoke before
    // refusing.
    QVERIFY(!lines.isEmpty());
    const QByteArray credentials = ("\0alice\0" + password.toUtf8()).toBase64();
    for (const QByteArray &line : lines) {
        const QByteArray upper = line.toUpper();
        QVERIFY2(!line.contains(password.toUtf8()), line.constData());
        QVERIFY2(!line.contains(credentials), line.constData());
        // No log-in command of any protocol may be sent: IMAP LOGIN or AUTHENTICATE, POP3 USER or
        // PASS, SMTP AUTH.
        QVERIFY2(!upper.contains(" LOGIN ") && !upper.contains("AUTHENTICATE")
                     && !upper.startsWith("USER") && !upper.startsWith("PASS")
                     && !upper.startsWith("AUTH"),
                 line.constData());
    }
}

void TstMailSession::smtpLogInCheck_data()
{
    QTest::addColumn<QString>("portName");
    QTest::addColumn<TlsMode>("tls");

    // Three paths: the implicit TLS port, STARTTLS on the standard 587, and a plain port with TLS
    // turned off.
    QTest::newRow("implicit TLS") << "submissions" << TlsMode::Automatic;
    QTest::newRow("STARTTLS on 587") << "587" << TlsMode::Automatic;
    QTest::newRow("plain text") << "submission" << TlsMode::None;
}

void TstMailSession::smtpLogInCheck()
{
    QFETCH(QString, portName);
    QFETCH(TlsMode, tls);

    ServerSettings s = settings(Protocol::Smtp, QStringLiteral("alice"), 0, tls);
    // 587 needs the standard host, like 143 and 110 in logInAndCount, and is skipped where that
    // port cannot be bound.
    if (portName == u"587") {
        if (m_server.standardHost().isEmpty())
            QSKIP("the standard ports cannot be bound here");
        s.host = m_server.standardHost();
        s.port = 587;
    } else {
        s.port
            = portName == u"submissions" ? m_server.submissionsPort() : m_server.submissionPort();
    }
    try {
        verifyLogin(s);
    } catch (const MailError &error) {
        QFAIL(qPrintable(error.message()));
    }
}

void TstMailSession::serverGoneMidSession_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<bool>("crash");
    // A crash drops the TCP connection outright, while a shutdown lets the server say goodbye
    // first; each is run for IMAP and POP3.
    QTest::newRow("IMAP, server host failed") << Protocol::Imap << true;
    QTest::newRow("POP3, server host failed") << Protocol::Pop3 << true;
    QTest::newRow("IMAP, server shut down") << Protocol::Imap << false;
    QTest::newRow("POP3, server shut down") << Protocol::Pop3 << false;
}

void TstMailSession::serverGoneMidSession()
{
    QFETCH(Protocol, protocol);
    QFETCH(bool, crash);
    const int port = protocol == Protocol::Imap ? m_server.imapsPort() : m_server.pop3sPort();
    {
        const auto session
            = MailboxSession::create(settings(protocol, QStringLiteral("alice"), port));
        session->open();
        if (crash)
            m_server.crash();
        else
            m_server.stop();
        QElapsedTimer timer;
        timer.start();
        try {
            // Either call may be the one that fails; reaching QFAIL means both succeeded against a
            // server that is gone.
            session->fetchHeaders({1, 2});
            session->fetchMessage(1);
            QFAIL("read from a server that is gone");
        } catch (const MailError &error) {
            // A crash drops the connection at once. A server shutting down
            // says goodbye first (which may answer the next command), and
            // VMime may then only notice silence (a TLS session closed
            // cleanly), which the time-out ends.
            const auto kind = error.kind();
            if (crash) {
                QVERIFY2(kind == MailError::Kind::ConnectionFailed, qPrintable(error.message()));
                QVERIFY2(error.message().contains(u"lost"), qPrintable(error.message()));
            }
            // A ProtocolError can come from the goodbye answering a command, and the session may
            // then still be open; any other kind must leave it closed.
            if (kind != MailError::Kind::ProtocolError)
                QVERIFY(!session->isOpen());
        }
        // The 4-second bound allows the 3-second timeout from settings() plus a margin, for the
        // case where the client only notices silence.
        QVERIFY(timer.elapsed() < 4000);
    }
    QString reason;
    // The server is started again so later rows and cases find it running; reason carries the
    // failure text if it cannot start.
    QVERIFY2(m_server.start(&reason), qPrintable(reason));
}

// A core application without a GUI is enough, since only sockets and threads are used; the moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstMailSession)
#include "tst_mailsession.moc"
