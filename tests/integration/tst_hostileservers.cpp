/*
 * Integration tests that point the mail code at scripted loopback servers which misbehave: absurd
 * message counts, trickled greetings, endless lines and literals, oversized messages, floods of
 * untagged responses, and a server that never speaks. Each server is a Responder lambda that maps
 * one received command line to the bytes sent back. Optional Options slow those bytes down or
 * repeat an endless chunk after a chosen command. The tests drive MailboxSession, IdleSession,
 * verifyLogin or a whole Revisar_Buzones cycle against such a server. They then check the error's
 * kind and wording, the elapsed time, the bytes the server sent, and the server's log entry
 * showing its misbehaviour was actually served.
 */
#include "core/l10n/texts.h"
#include "core/mail/idlesession.h"
#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"
#include "core/mail/parsedmessage.h"
#include "core/mail/sessionabort.h"
#include "core/polling/capture.h"
#include "core/polling/revisarbuzones.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"
#include "support/recordingobserver.h"
#include "support/tablerows.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <algorithm>

using namespace zumbex::mail;
using zumbex::test::ScriptedServer;
using zumbex::test::SilentServer;

// Lets these types live in QVariant, which QTest::addColumn and QFETCH need for the data-driven
// rows below.
Q_DECLARE_METATYPE(zumbex::mail::Protocol)
Q_DECLARE_METATYPE(zumbex::mail::MailError::Kind)
Q_DECLARE_METATYPE(zumbex::test::ScriptedServer::Responder)
Q_DECLARE_METATYPE(zumbex::test::ScriptedServer::Options)

namespace {

// Every server binds here with port 0, so the system picks a free port that the tests read back
// through port().
const QHostAddress loopback(QStringLiteral("127.0.0.1"));
// Shared header of the oversized message; it ends with the blank line, so it parses alone to
// subject "Huge" when served without a body.
const QByteArray header = "From: Ann <ann@example.org>\r\nSubject: Huge\r\n"
                          "Message-ID: <huge@example.org>\r\n\r\n";

// A small IMAP server: logs anybody in, has one mailbox whose EXAMINE
// answer is given, and answers FETCH as fetchAnswer says.
ScriptedServer::Responder imapServer(QByteArray examine,
                                     std::function<QByteArray(const QByteArray &)> fetchAnswer)
{
    // Captures by value because the scripted server keeps calling the responder after imapServer
    // has returned.
    return [examine, fetchAnswer](const QByteArray &line) -> QByteArray {
        // The tag is everything before the first space; for "DONE", indexOf gives -1 and left(-1)
        // returns the whole line.
        const QByteArray tag = line.left(line.indexOf(' '));
        // Upper-cased so matching ignores the client's case, while the tag keeps its bytes for
        // echoing; "a3 uid fetch 1:2 (FLAGS)" gives tag "a3" and command "UID FETCH 1:2 (FLAGS)".
        const QByteArray command = line.mid(tag.size() + 1).toUpper();
        if (command.startsWith("CAPABILITY"))
            return "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tag + " OK done\r\n";
        // The only LIST entry is an unselectable root with an empty name.
        if (command.startsWith("LIST"))
            return "* LIST (\\Noselect) \"/\" \"\"\r\n" + tag + " OK done\r\n";
        // EXAMINE and SELECT both get the caller's canned untagged lines, then a READ-ONLY tagged
        // OK.
        if (command.startsWith("EXAMINE") || command.startsWith("SELECT"))
            return examine + tag + " OK [READ-ONLY] done\r\n";
        // fetchAnswer supplies only untagged lines; the tagged OK is appended here, so an empty
        // answer still completes the command.
        if (command.startsWith("FETCH") || command.startsWith("UID FETCH"))
            return fetchAnswer(command) + tag + " OK done\r\n";
        if (command.startsWith("LOGOUT"))
            return "* BYE\r\n" + tag + " OK bye\r\n";
        // Every other command, LOGIN included, gets a bare tagged OK, which is how any user logs
        // in.
        return tag + " OK done\r\n";
    };
}

// Greeting that already carries the capabilities the CAPABILITY answer repeats.
const QByteArray imapGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n";

// The messages "[UID] FETCH set (items)" asks for, from 1 to count: numbers,
// ranges either way round, '*', separated by commas. UIDs equal the
// sequence numbers in these mailboxes.
QList<int> fetchedNumbers(const QByteArray &command, int count)
{
    // The set is the word right after FETCH: "UID FETCH 2:* (UID)" yields "2:*".
    const QByteArrayList words = command.split(' ');
    const qsizetype at = words.indexOf("FETCH");
    QList<int> numbers;
    // Without FETCH or a following word, nothing is listed and the mailbox sends only the tagged
    // OK.
    if (at < 0 || at + 1 >= words.size())
        return numbers;
    const auto number = [count](const QByteArray &text) {
        // '*' stands for the last message; other text goes through toInt, and the 0 it gives for
        // non-numbers falls below the clamp.
        return text == "*" ? count : text.toInt();
    };
    for (const QByteArray &range : words.at(at + 1).split(',')) {
        // A lone number splits into one part, so first and last are the same.
        const QByteArrayList ends = range.split(':');
        int first = number(ends.first());
        int last = number(ends.last());
        // A reversed range such as "5:2" is swapped so the loop runs 2..5.
        if (first > last)
            std::swap(first, last);
        // Clamped to 1..count: with count 3, "0:9" gives 1, 2, 3 and "2:*" gives 2, 3.
        for (int n = std::max(first, 1); n <= std::min(last, count); ++n) {
            // Overlapping ranges such as "1:2,2" list each message once.
            if (!numbers.contains(n))
                numbers.append(n);
        }
    }
    // Answers come in ascending order whatever the set's order: "3,1" answers 1, then 3.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A scripted INBOX holding the messages: FETCH and UID FETCH of any set, with
// UID, FLAGS, RFC822.SIZE, BODY.PEEK[HEADER] and BODY.PEEK[] answered per
// message.
ScriptedServer::Responder imapMailbox(QByteArrayList messages)
{
    // UIDVALIDITY stays 1, so UIDs equal sequence numbers from one session to the next.
    const QByteArray exists
        = "* " + QByteArray::number(messages.size()) + " EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n";
    return imapServer(exists, [messages](const QByteArray &command) {
        const auto literal = [](const QByteArray &bytes) {
            // An IMAP literal is the byte count in braces, CRLF, then the raw bytes: "Hello"
            // becomes "{5}\r\nHello".
            return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
        };
        QByteArray answer;
        for (int n : fetchedNumbers(command, int(messages.size()))) {
            // fetchedNumbers clamps n to 1..size, so at(n - 1) stays in range.
            const QByteArray &message = messages.at(n - 1);
            QByteArrayList items {"UID " + QByteArray::number(n)};
            if (command.contains("FLAGS"))
                items << "FLAGS ()";
            if (command.contains("RFC822.SIZE"))
                items << "RFC822.SIZE " + QByteArray::number(message.size());
            // The header is everything up to and including the first CRLFCRLF, indexOf plus its 4
            // bytes; a message gets at most one body item.
            if (command.contains("BODY.PEEK[HEADER]"))
                items << "BODY[HEADER] " + literal(message.left(message.indexOf("\r\n\r\n") + 4));
            else if (command.contains("BODY.PEEK[]"))
                items << "BODY[] " + literal(message);
            // One untagged line per message, e.g. "* 2 FETCH (UID 2 FLAGS ())".
            answer += "* " + QByteArray::number(n) + " FETCH (" + items.join(' ') + ")\r\n";
        }
        return answer;
    });
}

// A small POP3 server without SASL: USER/PASS, and STAT as given.
ScriptedServer::Responder pop3Server(QByteArray stat, QByteArray list, QByteArray retr)
{
    return [stat, list, retr](const QByteArray &line) -> QByteArray {
        // Matched on the first four characters: "USER alice" gives "USER" and "TOP 1 0" gives "TOP
        // ", which falls to -ERR here.
        const QByteArray command = line.left(4).toUpper();
        if (command == "USER" || command == "PASS" || command == "NOOP")
            return "+OK\r\n";
        // stat, list and retr are sent verbatim, so each must carry its own status line and any
        // terminating dot.
        if (command == "STAT")
            return stat;
        if (command == "LIST")
            return list;
        if (command == "RETR")
            return retr;
        if (command == "QUIT")
            return "+OK bye\r\n";
        // CAPA also lands here, so this server reports no capabilities.
        return "-ERR unknown\r\n";
    };
}

// Plain-text settings for the scripted servers, which accept any credentials.
ServerSettings settingsFor(Protocol protocol, quint16 port)
{
    ServerSettings s;
    s.protocol = protocol;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.user = QStringLiteral("alice");
    s.password = QStringLiteral("secret");
    s.tls = TlsMode::None;
    // Two seconds keeps failing rows short; tests that need a session to wait raise it.
    s.timeoutSeconds = 2;
    return s;
}

} // namespace

// Each private slot is a QtTest function; a slot ending in _data fills the table that its namesake
// runs once per row.
class TstHostileServers : public QObject
{
    Q_OBJECT

private slots:
    void sessionEndsBounded_data();
    void sessionEndsBounded();
    void oversizedMessageAnnouncedFromHeader();
    void oversizedImapMessageKeepsTheAccount();
    void abortEndsBlockedSession();
    void plainLogInReportsStartTls();
    void scriptedMailboxAnswersOrdinaryFetches();
    void floodsEndTheSession_data();
    void floodsEndTheSession();
};

// Each server below would hold the session forever or make it hold
// gigabytes; each session ends with the given error, promptly, having read
// a bounded amount.
void TstHostileServers::sessionEndsBounded_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<ScriptedServer::Responder>("responder");
    QTest::addColumn<ScriptedServer::Options>("options");
    QTest::addColumn<int>("fetch"); // message to fetch after opening; 0: none
    // Seconds copied into ServerSettings; each trickle row sets one deadline to 2 and the other
    // far higher, so the low one ends the session and its wording is checked.
    QTest::addColumn<int>("responseDeadline");
    QTest::addColumn<int>("sessionDeadline");
    QTest::addColumn<MailError::Kind>("kind");
    QTest::addColumn<QString>("wording");
    QTest::addColumn<QByteArray>("reached"); // in the server's log: its fault was served

    // FETCH answers with no untagged lines, only the tagged OK.
    const auto noFetch = [](const QByteArray &) {
        return QByteArray();
    };
    const auto protocolError = MailError::Kind::ProtocolError;
    const auto timedOut = MailError::Kind::TimedOut;

    // 2147483647 is the largest 32-bit int; the error must name the count.
    QTest::newRow("IMAP EXISTS of 2^31-1")
        << Protocol::Imap << imapGreeting
        << imapServer("* FLAGS ()\r\n* 2147483647 EXISTS\r\n", noFetch)
        << ScriptedServer::Options {} << 0 << 0 << 120 << protocolError << "2147483647 messages"
        << QByteArray("2147483647 EXISTS");
    // Thirty digits overflow any integer type, so only "messages" is required in the wording.
    QTest::newRow("IMAP RECENT with 30 digits")
        << Protocol::Imap << imapGreeting
        << imapServer("* 1 EXISTS\r\n* 999999999999999999999999999999 RECENT\r\n", noFetch)
        << ScriptedServer::Options {} << 0 << 0 << 120 << protocolError << "messages"
        << QByteArray("999999999999999999999999999999 RECENT");
    // STAT answers "+OK count size"; here the count is the largest 32-bit int and the size 0.
    QTest::newRow("POP3 STAT of 2^31-1")
        << Protocol::Pop3 << QByteArray("+OK ready\r\n")
        << pop3Server("+OK 2147483647 0\r\n", "", "") << ScriptedServer::Options {} << 0 << 0 << 120
        << protocolError << "2147483647 messages" << QByteArray("+OK 2147483647");

    // Not hostile, but a failure VMime once leaked objects on.
    QTest::newRow("IMAP EXAMINE refused")
        << Protocol::Imap << imapGreeting
        << ScriptedServer::Responder([](const QByteArray &line) -> QByteArray {
               const QByteArray tag = line.left(line.indexOf(' '));
               // Only EXAMINE is refused; every other line goes to a plain imapServer built for
               // it, which holds no state between lines.
               if (line.toUpper().contains("EXAMINE"))
                   return tag + " NO no such mailbox\r\n";
               return imapServer({}, [](const QByteArray &) { return QByteArray(); })(line);
           })
        << ScriptedServer::Options {} << 0 << 0 << 120 << protocolError << "refused the command"
        << QByteArray("NO no such mailbox");

    // One byte every 100 ms: the 207-byte greeting would take about 20.7 s, far beyond the 2 s
    // deadline, so the deadline ends it.
    ScriptedServer::Options trickle;
    trickle.byteIntervalMs = 100;
    // The greeting counts as one answer, so the 2 s response deadline applies to it.
    QTest::newRow("greeting trickled, one answer's deadline")
        << Protocol::Imap << QByteArray("* OK " + QByteArray(200, 'x') + "\r\n")
        << imapServer({}, noFetch) << trickle << 0 << 2 << 120 << timedOut << "one answer"
        << QByteArray("trickling * OK");
    // Here the session deadline of 2 s is the low one, under a 60 s response deadline.
    QTest::newRow("greeting trickled, the session's deadline")
        << Protocol::Pop3 << QByteArray("+OK " + QByteArray(200, 'x') + "\r\n")
        << pop3Server("+OK 0 0\r\n", "", "") << trickle << 0 << 60 << 2 << timedOut << "the session"
        << QByteArray("trickling +OK");

    ScriptedServer::Options endlessLine;
    // A greeting "* OK " without CRLF, followed by endless 64 KiB chunks, makes one line grow past
    // the 64 KiB line cap.
    endlessLine.endlessChunk = QByteArray(65536, 'x');
    QTest::newRow("endless greeting line")
        << Protocol::Imap << QByteArray("* OK ") << imapServer({}, noFetch) << endlessLine << 0 << 0
        << 120 << protocolError << "longer than 64 KiB"
        << QByteArray("endless stream after the greeting");

    ScriptedServer::Options endlessLiteral;
    endlessLiteral.endlessChunk = QByteArray(65536, 'y');
    // The chunk starts repeating once a command containing this text arrives.
    endlessLiteral.endlessAfter = "BODY.PEEK[]";
    QTest::newRow("IMAP literal beyond any message")
        << Protocol::Imap << imapGreeting
        << imapServer("* 1 EXISTS\r\n",
                      [](const QByteArray &command) -> QByteArray {
                          // The literal announces 99999999999 bytes, about 100 GB, and the endless
                          // chunk then fills it.
                          if (command.contains("BODY.PEEK[]"))
                              return "* 1 FETCH (BODY[] {99999999999}\r\n";
                          // Other FETCHes size the message at 100 bytes, so the session goes on to
                          // ask for the body.
                          return "* 1 FETCH (RFC822.SIZE 100)\r\n";
                      })
        << endlessLiteral << 1 << 0 << 120 << protocolError << "in one piece"
        << QByteArray("{99999999999}");

    ScriptedServer::Options endlessRetr;
    // Short CRLF-ended lines never reach the line cap; only the message's total size can stop the
    // stream, hence the "more than" wording.
    endlessRetr.endlessChunk = QByteArray(1000, 'z') + "\r\n";
    endlessRetr.endlessAfter = "RETR";
    // STAT and LIST show one 100-byte message; RETR answers +OK and the endless stream follows.
    QTest::newRow("POP3 RETR that never ends")
        << Protocol::Pop3 << QByteArray("+OK ready\r\n")
        << pop3Server("+OK 1 100\r\n", "+OK\r\n1 100\r\n.\r\n", "+OK\r\n") << endlessRetr << 1 << 0
        << 120 << protocolError << "more than" << QByteArray("endless stream after RETR");
}

void TstHostileServers::sessionEndsBounded()
{
    QFETCH(Protocol, protocol);
    QFETCH(QByteArray, greeting);
    QFETCH(ScriptedServer::Responder, responder);
    QFETCH(ScriptedServer::Options, options);
    QFETCH(int, fetch);
    QFETCH(int, responseDeadline);
    QFETCH(int, sessionDeadline);
    QFETCH(MailError::Kind, kind);
    QFETCH(QString, wording);
    QFETCH(QByteArray, reached);

    // A fresh server per row, on a free loopback port.
    ScriptedServer hostile(loopback, 0, greeting, responder, options);
    QVERIFY(hostile.isListening());
    ServerSettings s = settingsFor(protocol, hostile.port());
    s.responseDeadlineSeconds = responseDeadline;
    s.sessionDeadlineSeconds = sessionDeadline;

    // Timed from before the connection until the error, so a stall anywhere counts.
    QElapsedTimer timer;
    timer.start();
    try {
        const auto session = MailboxSession::create(s);
        session->open();
        if (fetch > 0)
            session->fetchMessage(fetch);
        // Reached only if no MailError was thrown.
        QFAIL("the hostile server was taken at its word");
    } catch (const MailError &error) {
        QVERIFY2(error.kind() == kind, qPrintable(error.message()));
        QVERIFY2(error.message().contains(wording), qPrintable(error.message()));
    }
    // Bounded: well before the idle time-out could stop a trickle (never),
    // and well short of what an endless stream would have filled.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // Whatever the server sent in total must stay under 200 MB.
    QVERIFY2(hostile.bytesSent() < 200 * 1000 * 1000,
             qPrintable(QString::number(hostile.bytesSent())));
    // The log proves the server reached its misbehaving step, so a session failing early for
    // another reason does not pass.
    const QByteArrayList log = hostile.log();
    QVERIFY2(std::any_of(log.begin(), log.end(),
                         [&](const QByteArray &event) { return event.contains(reached); }),
             log.join('\n').constData());
}

// A message too big to hold comes as its header alone, its body marked as
// unreadable; the body is never asked for. (A server that understates the
// size and then sends more is stopped by the socket's cap, see "IMAP literal
// beyond any message".)
void TstHostileServers::oversizedMessageAnnouncedFromHeader()
{
    // One byte over maxMessageSize.
    const QByteArray size = QByteArray::number(maxMessageSize + 1);
    // Asked for one body, the IMAP session first asks for the sizes.
    ScriptedServer imap(
        loopback, 0, imapGreeting, imapServer("* 1 EXISTS\r\n", [size](const QByteArray &command) {
            // The header fetch returns UID 5, the oversized size and the header as a literal.
            if (command.contains("BODY.PEEK[HEADER]"))
                return "* 1 FETCH (UID 5 RFC822.SIZE " + size + " BODY[HEADER] {"
                    + QByteArray::number(header.size()) + "}\r\n" + header + ")\r\n";
            // A body answer exists so that a body request would succeed, and then be caught by the
            // receivedLines check below.
            if (command.contains("BODY.PEEK[]"))
                return QByteArray("* 1 FETCH (UID 5 BODY[] {11}\r\nnot asked)\r\n");
            return "* 1 FETCH (UID 5 RFC822.SIZE " + size + ")\r\n";
        }));
    // POP3 server whose CAPA lists USER and TOP, so headers can come through TOP.
    ScriptedServer pop3(loopback, 0, "+OK ready\r\n", [size](const QByteArray &line) -> QByteArray {
        const QByteArray command = line.left(4).toUpper();
        if (command == "CAPA")
            return "+OK\r\nUSER\r\nTOP\r\n.\r\n";
        if (command == "STAT")
            return "+OK 1 " + size + "\r\n";
        if (command == "LIST")
            return "+OK\r\n1 " + size + "\r\n.\r\n";
        // "TOP " keeps its space because left(4) of "TOP 1 0" includes it; the dot line ends the
        // multi-line answer.
        if (command == "TOP ")
            return "+OK\r\n" + header + ".\r\n";
        // RETR is refused.
        if (command == "RETR")
            return "-ERR not this one\r\n";
        return "+OK\r\n";
    });
    // The same checks run against both servers in turn.
    for (const auto &[protocol, server] :
         {std::pair {Protocol::Pop3, &pop3}, std::pair {Protocol::Imap, &imap}}) {
        const auto session = MailboxSession::create(settingsFor(protocol, server->port()));
        // Declared outside the try so it can be checked after the session calls.
        RawMessage message;
        try {
            session->open();
            message = session->fetchMessage(1);
        } catch (const MailError &error) {
            QFAIL(qPrintable(error.message()));
        }
        // The size reported is the announced one, not the header's length.
        QCOMPARE(message.size, maxMessageSize + 1);
        QVERIFY(message.bodyOmitted);
        QCOMPARE(ParsedMessage::parse(message.bytes).subject, QStringLiteral("Huge"));
        // No command asked for the whole message.
        for (const QByteArray &line : server->receivedLines())
            QVERIFY2(!line.contains("BODY.PEEK[]") && !line.startsWith("RETR"), line.constData());
    }
}

// A cycle over an IMAP mailbox holding a message the server sizes at 60 MB:
// the account is reached, that message is announced from its headers with
// the unreadable-body text, the other one whole, and only the other's body
// is asked for (the 60 MB are never sent).
void TstHostileServers::oversizedImapMessageKeepsTheAccount()
{
    using namespace zumbex;
    const QByteArray small = "From: Bea <bea@example.org>\r\nSubject: Small\r\n"
                             "Message-ID: <small@example.org>\r\n\r\nHello\r\n";
    // Header of the small message, up to and including its blank line.
    const QByteArray smallHeader = small.left(small.indexOf("\r\n\r\n") + 4);
    const auto literal = [](const QByteArray &bytes) {
        return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
    };
    // The responder captures by reference, which holds because the server lives only in this
    // scope.
    ScriptedServer server(
        loopback, 0, imapGreeting,
        imapServer("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 13] ok\r\n",
                   [&](const QByteArray &command) -> QByteArray {
                       // The header fetch covers both messages: the small one at its true size,
                       // the other at 60000000 bytes with the shared header.
                       if (command.contains("BODY.PEEK[HEADER]"))
                           return "* 1 FETCH (UID 11 RFC822.SIZE "
                               + QByteArray::number(small.size()) + " BODY[HEADER] "
                               + literal(smallHeader)
                               + ")\r\n* 2 FETCH (UID 12 RFC822.SIZE 60000000 BODY[HEADER] "
                               + literal(header) + ")\r\n";
                       // Only message 1 has a body answer; its size keeps it under the cap.
                       if (command.contains("BODY.PEEK[]"))
                           return "* 1 FETCH (UID 11 BODY[] " + literal(small) + ")\r\n";
                       // Any other fetch, such as flags, lists both messages.
                       return "* 1 FETCH (UID 11 FLAGS ())\r\n* 2 FETCH (UID 12 FLAGS ())\r\n";
                   }));
    test::TestEnvironment environment;
    store::DataStore data(environment.dataHome() + QStringLiteral("/z.DAT"), "573640917756");
    // start() returns a false value on success, as the QVERIFY requires.
    QVERIFY(!data.start());
    // One CUENTAS row: the host goes in POP, IMAP is "SI" and SEG "NO" selects plain text.
    store::RowWriter(data.connection())
        .insert(u"CUENTAS",
                {{"DENOMINACION", QStringLiteral("GRANDE")},
                 {"POP", QStringLiteral("127.0.0.1")},
                 {"PUERTO", int(server.port())},
                 {"USUARIO", QStringLiteral("alice")},
                 {"CLAVE", QStringLiteral("secret")},
                 {"IMAP", QStringLiteral("SI")},
                 {"SEG", QStringLiteral("NO")},
                 {"FONDO", 65535},
                 {"TINTA", 0}});
    polling::CycleInputs inputs;
    inputs.texts = l10n::programTextsFor(0);
    inputs.timeoutSeconds = 2;
    polling::TlsMemory tls;
    test::RecordingObserver observer;

    // A whole cycle with makeSessionReader, which opens a real session to the scripted server.
    const polling::CycleResult result = polling::Revisar_Buzones(
        data.connection(), inputs, polling::makeSessionReader, tls, observer);
    QCOMPARE(result.outcome, polling::CycleOutcome::Completed);
    QVERIFY2(observer.unreachable.isEmpty(), qPrintable(observer.reasons.join(u'\n')));
    QCOMPARE(result.newMail.ReachedAccounts, QStringList {"GRANDE"});
    // rtrim strips trailing CR and LF from the body, so "Hello\r\n" compares as "Hello"; the
    // oversized message keeps unreadableBodyText as its body.
    QCOMPARE(test::tableRows(data.connection(),
                             QStringLiteral("SELECT MENSAJEID, ASUNTO, rtrim(CUERPO, char(13, 10)) "
                                            "FROM MENSAJES ORDER BY MENSAJEID")),
             (QStringList {"huge@example.org|Huge|" + polling::unreadableBodyText,
                           "small@example.org|Small|Hello"}));
    // Collects body requests with the tag cut off; exactly one, for message 1, is expected.
    QByteArrayList bodies;
    for (const QByteArray &line : server.receivedLines()) {
        if (line.contains("BODY.PEEK[]"))
            bodies << line.mid(line.indexOf(' ') + 1);
    }
    QCOMPARE(bodies, QByteArrayList {"FETCH 1 (UID BODY.PEEK[])"});
}

void TstHostileServers::abortEndsBlockedSession()
{
    // SilentServer accepts connections and never greets.
    SilentServer silent;
    ServerSettings s = settingsFor(Protocol::Imap, silent.port());
    // Sixty seconds, so only the abort can end the session within the 5 s allowed below.
    s.timeoutSeconds = 60;
    // Preset to a different kind, so the final compare proves the catch block set it.
    MailError::Kind kind = MailError::Kind::ProtocolError;
    bool failed = false;
    // The session runs and blocks on its own thread; captured locals outlive it because wait() is
    // called before they go out of scope.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            const auto session = MailboxSession::create(s);
            session->open();
        } catch (const MailError &error) {
            failed = true;
            kind = error.kind();
        }
    }));
    worker->start();
    // Time for the worker to connect and start waiting for the greeting.
    QTest::qWait(300); // the session waits for a greeting that never comes
    QElapsedTimer timer;
    timer.start();
    // Called from the test's thread while the worker is blocked.
    abortAllMailSessions();
    QVERIFY(worker->wait(5000));
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(failed);
    // An aborted session reports ConnectionFailed.
    QCOMPARE(kind, MailError::Kind::ConnectionFailed);
}

// A plain-text log-in says whether the server would have secured it.
void TstHostileServers::plainLogInReportsStartTls()
{
    // This greeting advertises STARTTLS; the second server's greeting does not.
    ScriptedServer offering(loopback, 0,
                            "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\r\n",
                            imapServer({}, [](const QByteArray &) { return QByteArray(); }));
    ScriptedServer silentOnIt(loopback, 0, imapGreeting,
                              imapServer({}, [](const QByteArray &) { return QByteArray(); }));
    // Both log-ins go over plain text, so neither is secured; startTlsOffered follows only the
    // greeting.
    const LoginReport offered = verifyLogin(settingsFor(Protocol::Imap, offering.port()));
    QVERIFY(!offered.secured);
    QVERIFY(offered.startTlsOffered);
    const LoginReport notOffered = verifyLogin(settingsFor(Protocol::Imap, silentOnIt.port()));
    QVERIFY(!notOffered.secured);
    QVERIFY(!notOffered.startTlsOffered);
}

// The scripted servers above answer only what they understand: an ordinary
// header and body fetch of several messages gets every one.
void TstHostileServers::scriptedMailboxAnswersOrdinaryFetches()
{
    QByteArrayList messages;
    for (const char *subject : {"One", "Two", "Three"}) {
        messages << QByteArray("From: Ann <ann@example.org>\r\nSubject: ") + subject
                + "\r\n\r\nBody of " + subject + "\r\n";
    }
    // imapMailbox answers any set, so the session's own batching is exercised.
    ScriptedServer server(loopback, 0, imapGreeting, imapMailbox(messages));
    const auto session = MailboxSession::create(settingsFor(Protocol::Imap, server.port()));
    QStringList subjects;
    try {
        session->open();
        // Headers of all three messages, then whole messages 1 and 3; subjects and bodies are
        // collected in that order.
        for (const RawMessage &headers : session->fetchHeaders({1, 2, 3}))
            subjects << ParsedMessage::parse(headers.bytes).subject;
        for (const RawMessage &whole : session->fetchMessages({1, 3}))
            subjects << ParsedMessage::parse(whole.bytes).plainBody.trimmed();
    } catch (const MailError &error) {
        QFAIL(qPrintable(error.message()));
    }
    QCOMPARE(subjects, (QStringList {"One", "Two", "Three", "Body of One", "Body of Three"}));
    const QByteArrayList log = server.log();
    // The log shows the three headers were asked for in one command with the range 1:3.
    QVERIFY2(std::any_of(log.begin(), log.end(),
                         [](const QByteArray &event) {
                             return event.startsWith("answered")
                                 && event.contains("FETCH 1:3 (UID RFC822.SIZE BODY.PEEK[HEADER])");
                         }),
             log.join('\n').constData());
}

namespace {

// The process's peak resident memory in MB since the last resetPeakMemory().
qint64 peakMemoryMb()
{
    // Linux only: reads the peak resident size from /proc, or returns -1 when it is not there.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The line reads like "VmHWM:   12345 kB"; 12345 kB / 1024 gives 12 MB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    }
    return -1;
}

void resetPeakMemory()
{
    // On Linux, writing "5" to clear_refs resets the peak resident size; if the file cannot be
    // opened, the peak stays from process start.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

// Untagged responses poured into one answer, which VMime would keep at
// about twenty times their size: the session ends with a clear error once
// the count or the bytes pass what any real answer holds, long before the
// cap on an answer's size, and memory stays near where it was.
void TstHostileServers::floodsEndTheSession_data()
{
    QTest::addColumn<QByteArray>("chunk"); // sent over and over
    QTest::addColumn<QByteArray>("after"); // once the command with this
    QTest::addColumn<bool>("idle"); // the flood comes to an IDLE connection
    QTest::addColumn<QString>("wording");

    // 5000 EXISTS lines of 12 bytes, 60000 bytes per chunk; two chunks already pass 10000
    // responses.
    const QByteArray exists = QByteArray("* 1 EXISTS\r\n").repeated(5000);
    QTest::newRow("EXISTS inside a FETCH answer")
        << exists << QByteArray("FETCH") << false << "more than 10000 responses";
    // Each line is 60000 bytes, under the 64 KiB line cap, so only the limit on total text can end
    // the session.
    QTest::newRow("long untagged lines") << QByteArray("* OK " + QByteArray(60000, 'x') + "\r\n")
                                         << QByteArray("FETCH") << false << "MB of text";
    // The same flood, after IDLE instead of FETCH.
    QTest::newRow("EXISTS during IDLE")
        << exists << QByteArray("IDLE") << true << "more than 10000 responses";
}

void TstHostileServers::floodsEndTheSession()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, after);
    QFETCH(bool, idle);
    QFETCH(QString, wording);

    // The flood starts once a command containing `after` arrives.
    ScriptedServer::Options flood;
    flood.endlessChunk = chunk;
    flood.endlessAfter = after;
    // The answer that starts the flood never ends: no tagged reply follows.
    ScriptedServer server(
        loopback, 0, "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN IDLE] ready\r\n",
        [](const QByteArray &line) -> QByteArray {
            const QByteArray tag = line.left(line.indexOf(' '));
            const QByteArray command = line.mid(tag.size() + 1).toUpper();
            if (command.startsWith("CAPABILITY"))
                return "* CAPABILITY IMAP4rev1 AUTH=PLAIN IDLE\r\n" + tag + " OK done\r\n";
            // Only EXAMINE is answered with a count; SELECT falls to the bare OK.
            if (command.startsWith("EXAMINE"))
                return "* 1 EXISTS\r\n" + tag + " OK [READ-ONLY] done\r\n";
            // FETCH gets one untagged line and no tagged reply, so the endless chunk continues the
            // same answer.
            if (command.startsWith("FETCH") || command.startsWith("UID FETCH"))
                return "* 1 FETCH (FLAGS ())\r\n";
            // IDLE gets only the continuation, and the flood follows it.
            if (command.startsWith("IDLE"))
                return "+ idling\r\n";
            return tag + " OK done\r\n";
        },
        flood);
    const ServerSettings s = settingsFor(Protocol::Imap, server.port());

    // Reset first, so growth measures this row alone.
    resetPeakMemory();
    const qint64 before = peakMemoryMb();
    QElapsedTimer timer;
    timer.start();
    try {
        if (idle) {
            IdleSession session(s);
            session.open();
            session.waitForChange(std::chrono::seconds(5), [] { return false; });
        } else {
            const auto session = MailboxSession::create(s);
            session->open();
            session->fetchFlags(1, 1);
        }
        // Reached only if the flood never raised an error.
        QFAIL("the flood was taken in");
    } catch (const MailError &error) {
        QVERIFY2(error.kind() == MailError::Kind::ProtocolError, qPrintable(error.message()));
        QVERIFY2(error.message().contains(wording), qPrintable(error.message()));
    }
    // Growth in MB of the peak since the reset.
    const qint64 growth = peakMemoryMb() - before;
    qInfo("flood ended after %lld ms, %lld MB sent; peak memory grew by %lld MB", timer.elapsed(),
          server.bytesSent() / 1000000, growth);
    const QByteArrayList log = server.log();
    // The log proves the endless stream actually started after the chosen command.
    QVERIFY2(std::any_of(log.begin(), log.end(),
                         [&](const QByteArray &event) {
                             return event.startsWith("endless stream after")
                                 && event.contains(after);
                         }),
             log.join('\n').constData());
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // The peak may grow by at most 200 MB, whatever the server sent.
    QVERIFY2(growth < 200, qPrintable(QString::number(growth)));
}

// Builds main on QCoreApplication; the moc include is required because Q_OBJECT classes are
// declared in this .cpp.
QTEST_GUILESS_MAIN(TstHostileServers)
#include "tst_hostileservers.moc"
