// Poll cycles against a real Dovecot on loopback: every TLS way in, refused
// and silent servers, a server that goes away mid-account, what IMAP reads
// and leaves untouched, and a mailbox with every kind of message.

#include "core/l10n/texts.h"
#include "core/mail/mailboxsession.h"
#include "core/polling/capture.h"
#include "core/polling/pollcycle.h"
#include "core/polling/revisarbuzones.h"
#include "core/polling/serveractiontarget.h"
#include "core/polling/watchedfolders.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "core/store/storehealth.h"
#include "support/alertfields.h"
#include "support/dovecot.h"
#include "support/recordingobserver.h"
#include "support/tablerows.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>
#include <numeric>

using namespace zumbex;
using namespace zumbex::polling;
using zumbex::test::DovecotServer;

namespace {

// The password every user gets in initTestCase; refusedAccountIsSkipped checks that it never
// appears in a reason.
const QString password = QStringLiteral("Pa55-w0rd!");
// The per-connection timeout for every cycle; time limits derive from it, e.g.
// refusedAccountIsSkipped allows (2 + 3) * 1000 = 5000 ms.
constexpr int timeoutSeconds = 2;

// An empty id leaves the Message-ID header out entirely; the Date is fixed, so every message has
// the same date.
QByteArray rawMessage(const QByteArray &id, const QByteArray &from, const QByteArray &subject,
                      const QByteArray &body = "Hello")
{
    QByteArray raw
        = "From: " + from + "\r\nTo: Bob <bob@example.org>\r\nSubject: " + subject + "\r\n";
    // Only messages with an id get a Message-ID header, which is how the "No Message-ID" message
    // is built.
    if (!id.isEmpty())
        raw += "Message-ID: <" + id + ">\r\n";
    raw += "Date: Tue, 16 Dec 2025 10:00:00 +0100\r\n\r\n" + body + "\r\n";
    return raw;
}

// Sets a delivered message's maildir flags, as another mail program would.
bool setFlags(DovecotServer &server, const QString &user, const QString &base, const QString &flags)
{
    // messagePath gives an empty string when the message is not found, which makes the helper
    // return false without renaming.
    const QString path = server.messagePath(user, base);
    // Moves the file into cur/ under the base name, ":2," and the flag letters, e.g. base "x" with
    // "RS" becomes cur/x:2,RS.
    return !path.isEmpty()
        && QFile::rename(path,
                         server.maildir(user) + QStringLiteral("/cur/") + base
                             + QStringLiteral(":2,") + flags);
}

// Passes every call to a real reader and runs `afterFirstMessage` once the
// first whole message has been read.
class InterruptingReader final : public MailboxReader
{
public:
    // Owns the wrapped reader; the action may be empty, in which case this is a pure pass-through.
    InterruptingReader(std::unique_ptr<MailboxReader> inner, std::function<void()> action)
        : m_inner(std::move(inner))
        , m_action(std::move(action))
    { }
    void open() override { m_inner->open(); }
    void close() noexcept override { m_inner->close(); }
    int messageCount() override { return m_inner->messageCount(); }
    std::vector<mail::FlagsEntry> fetchFlags(int first, int last) override
    {
        return m_inner->fetchFlags(first, last);
    }
    std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        return m_inner->fetchHeaders(numbers);
    }
    // The action runs after the first fetchMessage returns and is then cleared, so it runs once
    // and the message already read is still returned.
    mail::ParsedMessage fetchMessage(int number) override
    {
        mail::ParsedMessage message = m_inner->fetchMessage(number);
        if (m_action) {
            m_action();
            m_action = nullptr;
        }
        return message;
    }

private:
    std::unique_ptr<MailboxReader> m_inner;
    std::function<void()> m_action;
};

} // namespace

class TstPollCycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyTlsWayIn_data();
    void everyTlsWayIn();
    void refusedAccountIsSkipped_data();
    void refusedAccountIsSkipped();
    void serverGoneMidAccount_data();
    void serverGoneMidAccount();
    void imapExaminesTheLast51AndChangesNoFlag();
    void mailboxWithEveryKindOfMessage();
    void imapSteadyPollFetchesNothing();
    void watchedFoldersAreReadAndAnnounced();
    void serverActionActsInTheAlertsFolder();
    void pop3SteadyPollLeavesFlagsAlone();
    void uiThreadIsFreeWhileAServerIsSilent();
    void deeplyNestedMessageAnnouncedFromHeaders_data();
    void deeplyNestedMessageAnnouncedFromHeaders();
    void damagedPageIsReportedOnce();

private:
    store::Connection &db() { return m_data->connection(); }
    void addAccount(const QString &name, const QString &host, int port, const QString &user,
                    bool imap, const QString &pass = password);
    QStringList rows(const QString &sql);
    // The user's INBOX over implicit TLS, as another mail program sees it.
    mail::ServerSettings imapSettings(const QString &user) const;
    // Every cycle shares m_tls, so what one cycle learns about TLS carries into the next within a
    // test; init resets it.
    CycleResult runCycle(test::RecordingObserver &observer,
                         const MailboxReaderFactory &readers = makeSessionReader);

    // One server for the whole test case; each test uses its own user so mailboxes do not mix.
    DovecotServer m_server;
    // Environment and data store are rebuilt in init and destroyed in cleanup, giving each test a
    // fresh data file.
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_data;
    CycleInputs m_inputs;
    TlsMemory m_tls;
};

void TstPollCycle::initTestCase()
{
    ZUMBEX_START_DOVECOT(m_server);
    // Every user a test relies on is created here; names like "tls-imap-993" must match what
    // everyTlsWayIn and deeplyNestedMessageAnnouncedFromHeaders build.
    for (const char *user : {"tls-imap-143",
                             "tls-imap-993",
                             "tls-pop3-110",
                             "tls-pop3-995",
                             "refused",
                             "good-untrusted",
                             "good-mismatch",
                             "good-password",
                             "good-silent",
                             "gone-imap-stop",
                             "gone-imap-crash",
                             "gone-pop3-stop",
                             "gone-pop3-crash",
                             "many",
                             "uno",
                             "dos",
                             "steady",
                             "folders",
                             "folder-actions",
                             "steady-pop3",
                             "deep-imap-5000",
                             "deep-imap-100000",
                             "deep-pop3-5000",
                             "deep-pop3-100000",
                             "damaged"})
        m_server.addUser(QString::fromLatin1(user), password);
    // Program texts in language 0 and dates formatted for es_ES at a fixed offset of 3600 s, for
    // every cycle.
    m_inputs.texts = l10n::programTextsFor(0);
    m_inputs.formatting = DateFormatting {QLocale(QStringLiteral("es_ES")), QTimeZone(3600)};
    m_inputs.timeoutSeconds = timeoutSeconds;
    m_inputs.caFile = m_server.caFile();
}

void TstPollCycle::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_data = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/z.DAT"),
                                                "573640917756");
    QVERIFY(!m_data->start());
    // A fresh TlsMemory per test, so one test's TLS results cannot affect another.
    m_tls = TlsMemory {};
}

void TstPollCycle::cleanup()
{
    // The store is closed before its environment goes away.
    m_data.reset();
    m_env.reset();
    // serverGoneMidAccount stops or crashes the server; restarting here keeps a failed restart
    // from breaking the tests after it.
    if (!m_server.isRunning())
        QVERIFY(m_server.start());
}

void TstPollCycle::addAccount(const QString &name, const QString &host, int port,
                              const QString &user, bool imap, const QString &pass)
{
    // One CUENTAS row; IMAP holds "SI" or "NO" to choose the protocol, SEG is "SI", and the alert
    // colours and name are fixed.
    store::RowWriter(db()).insert(u"CUENTAS",
                                  {{"DENOMINACION", name},
                                   {"POP", host},
                                   {"PUERTO", port},
                                   {"USUARIO", user},
                                   {"CLAVE", pass},
                                   {"IMAP", imap ? QStringLiteral("SI") : QStringLiteral("NO")},
                                   {"SEG", QStringLiteral("SI")},
                                   {"FONDO", 65535},
                                   {"TINTA", 0},
                                   {"NOMBRE_AVISO", QStringLiteral("Azul")}});
}

QStringList TstPollCycle::rows(const QString &sql)
{
    return test::tableRows(db(), sql);
}

// Used to look at a mailbox from outside the cycle, as another mail program would, with the same
// password and CA file.
mail::ServerSettings TstPollCycle::imapSettings(const QString &user) const
{
    mail::ServerSettings settings;
    settings.protocol = mail::Protocol::Imap;
    settings.host = m_server.host();
    settings.port = m_server.imapsPort();
    settings.user = user;
    settings.password = password;
    settings.tls = mail::TlsMode::Automatic;
    settings.timeoutSeconds = timeoutSeconds;
    settings.caFile = m_server.caFile();
    return settings;
}

CycleResult TstPollCycle::runCycle(test::RecordingObserver &observer,
                                   const MailboxReaderFactory &readers)
{
    return Revisar_Buzones(db(), m_inputs, readers, m_tls, observer);
}

void TstPollCycle::everyTlsWayIn_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<bool>("standardPort");
    QTest::newRow("IMAP, STARTTLS on 143") << true << true;
    QTest::newRow("IMAP, implicit TLS") << true << false;
    QTest::newRow("POP3, STLS on 110") << false << true;
    QTest::newRow("POP3, implicit TLS") << false << false;
}

void TstPollCycle::everyTlsWayIn()
{
    QFETCH(bool, imap);
    QFETCH(bool, standardPort);
    QString host = m_server.host();
    int port = imap ? m_server.imapsPort() : m_server.pop3sPort();
    // The standard ports need standardHost; when it is empty the row is skipped rather than
    // failed.
    if (standardPort) {
        if (m_server.standardHost().isEmpty())
            QSKIP("the standard ports cannot be bound here");
        host = m_server.standardHost();
        port = imap ? 143 : 110;
    }
    // Builds the user name from protocol and port, e.g. IMAP on the standard port gives
    // "tls-imap-143", a user created in initTestCase.
    const QString user = QStringLiteral("tls-%1-%2")
                             .arg(imap ? QStringLiteral("imap") : QStringLiteral("pop3"))
                             .arg(standardPort ? (imap ? 143 : 110) : (imap ? 993 : 995));
    m_server.deliver(user, rawMessage("t1@example.org", "Ann <ann@example.org>", "One", "First"));
    m_server.deliver(user, rawMessage("t2@example.org", "Ann <ann@example.org>", "Two", "Second"));
    addAccount(QStringLiteral("CUENTA"), host, port, user, imap);

    test::RecordingObserver observer;
    const CycleResult result = runCycle(observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QVERIFY2(observer.unreachable.isEmpty(), qPrintable(observer.reasons.join(u'\n')));
    QCOMPARE(result.newMail.ReachedAccounts, QStringList {"CUENTA"});
    // rtrim strips trailing CR and LF from each body; tableRows joins the columns with "|".
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID, ASUNTO, rtrim(CUERPO, char(13, 10)) FROM "
                                 "MENSAJES ORDER BY MENSAJEID")),
             (QStringList {"t1@example.org|One|First", "t2@example.org|Two|Second"}));
    // Both new messages are recorded as unseen.
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CORREO WHERE VISTO = 0")),
             QStringList {"2"});
}

void TstPollCycle::refusedAccountIsSkipped_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("certificate of an untrusted CA") << "untrusted";
    QTest::newRow("certificate for another host name") << "mismatch";
    QTest::newRow("wrong password") << "password";
    QTest::newRow("silent server") << "silent";
}

void TstPollCycle::refusedAccountIsSkipped()
{
    QFETCH(QString, fault);
    const QString user = QStringLiteral("refused");
    // The healthy account's user depends on the fault, e.g. "silent" gives "good-silent", so each
    // row reads its own fresh mailbox.
    const QString good = QStringLiteral("good-") + fault;
    m_server.deliver(good, rawMessage("good@example.org", "Ann <ann@example.org>", "Good"));

    test::SilentServer silent;
    // Each fault gives the account MALA a different way to fail: an untrusted certificate on
    // IMAPS, a host-name mismatch on POP3S, a wrong password on IMAPS, or the silent server's port
    // over POP3.
    if (fault == u"untrusted")
        addAccount(QStringLiteral("MALA"), m_server.untrustedHost(), m_server.imapsPort(), user,
                   true);
    else if (fault == u"mismatch")
        addAccount(QStringLiteral("MALA"), m_server.mismatchHost(), m_server.pop3sPort(), user,
                   false);
    else if (fault == u"password")
        addAccount(QStringLiteral("MALA"), m_server.host(), m_server.imapsPort(), user, true,
                   QStringLiteral("not-the-password"));
    else
        addAccount(QStringLiteral("MALA"), QStringLiteral("127.0.0.1"), silent.port(), user, false);
    // BUENA is added after MALA, so a failure must not stop the accounts after it.
    addAccount(QStringLiteral("BUENA"), m_server.host(), m_server.imapsPort(), good, true);
    // MALA's stored rows, one seen and one unseen, must come through the failed cycle unchanged.
    store::RowWriter(db()).insert(u"CORREO",
                                  {{"UID", "kept@x"}, {"CUENTAID", "MALA"}, {"VISTO", true}});
    store::RowWriter(db()).insert(u"CORREO",
                                  {{"UID", "also@x"}, {"CUENTAID", "MALA"}, {"VISTO", false}});

    test::RecordingObserver observer;
    QElapsedTimer timer;
    timer.start();
    const CycleResult result = runCycle(observer);
    // The whole cycle must finish within timeoutSeconds + 3 s, so the failing account costs at
    // most about one timeout.
    QVERIFY(timer.elapsed() < (timeoutSeconds + 3) * 1000);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QCOMPARE(observer.checking, (QStringList {"MALA", "BUENA"}));
    QCOMPARE(observer.unreachable, QStringList {"MALA"});
    // The reason shown must not reveal the right password or the wrong one.
    QVERIFY(!observer.reasons.first().contains(password));
    QVERIFY(!observer.reasons.first().contains(u"not-the-password"));
    QCOMPARE(result.newMail.ReachedAccounts, QStringList {"BUENA"});
    QCOMPARE(test::alertField(result.newMail, &alerts::AlertRecord::uid),
             QStringList {"good@example.org"});
    // MALA's two rows keep their VISTO values, and BUENA's message is added unseen.
    QCOMPARE(rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid")),
             (QStringList {"kept@x|MALA|1", "also@x|MALA|0", "good@example.org|BUENA|0"}));
}

void TstPollCycle::serverGoneMidAccount_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<bool>("crash");
    QTest::newRow("IMAP, server shut down") << true << false;
    QTest::newRow("IMAP, server host failed") << true << true;
    QTest::newRow("POP3, server shut down") << false << false;
    QTest::newRow("POP3, server host failed") << false << true;
}

void TstPollCycle::serverGoneMidAccount()
{
    QFETCH(bool, imap);
    QFETCH(bool, crash);
    // E.g. a POP3 row that crashes the server uses "gone-pop3-crash"; the healthy user is that
    // name plus "-healthy", created here.
    const QString user = QStringLiteral("gone-%1-%2")
                             .arg(imap ? QStringLiteral("imap") : QStringLiteral("pop3"),
                                  crash ? QStringLiteral("crash") : QStringLiteral("stop"));
    const QString healthy = user + QStringLiteral("-healthy");
    for (int i = 1; i <= 3; ++i)
        m_server.deliver(user,
                         rawMessage(QByteArray::number(i) + "@gone.example.org",
                                    "Ann <ann@example.org>", "Gone"));
    m_server.addUser(healthy, password);
    m_server.deliver(healthy, rawMessage("after@x.org", "Ann <ann@example.org>", "After"));
    // Both accounts use the same port, so the second is read after the server comes back.
    const int port = imap ? m_server.imapsPort() : m_server.pop3sPort();
    addAccount(QStringLiteral("CUENTA"), m_server.host(), port, user, imap);
    addAccount(QStringLiteral("SANA"), m_server.host(), port, healthy, imap);
    store::RowWriter(db()).insert(u"CORREO",
                                  {{"UID", "old@x"}, {"CUENTAID", "CUENTA"}, {"VISTO", true}});
    store::RowWriter(db()).insert(u"CORREOTOTAL", {{"UID", "old@x"}, {"CUENTAID", "CUENTA"}});
    // Snapshots taken before the cycle, compared afterwards to show nothing of CUENTA was changed.
    const QStringList correoBefore = rows(QStringLiteral("SELECT * FROM CORREO"));
    const QStringList historyBefore = rows(QStringLiteral("SELECT * FROM CORREOTOTAL"));

    // The server goes away while the first account is read, and is back
    // for the second.
    bool interrupted = false;
    QString restartError;
    // Only the first account's reader is wrapped; after its first whole message the server is
    // stopped or crashed and restarted, and `interrupted` records whether the restart worked.
    const MailboxReaderFactory stopping
        = [&](const mail::ServerSettings &settings) -> std::unique_ptr<MailboxReader> {
        if (settings.user != user)
            return makeSessionReader(settings);
        return std::make_unique<InterruptingReader>(makeSessionReader(settings), [&] {
            if (crash)
                m_server.crash();
            else
                m_server.stop();
            interrupted = m_server.start(&restartError);
        });
    };
    test::RecordingObserver observer;
    const CycleResult result = runCycle(observer, stopping);
    QVERIFY2(interrupted, qPrintable(restartError));
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QCOMPARE(observer.unreachable, QStringList {"CUENTA"});
    QVERIFY(!observer.reasons.constFirst().isEmpty());
    QCOMPARE(result.newMail.ReachedAccounts, QStringList {"SANA"});
    QCOMPARE(result.newMail.FoundUids, QStringList {"after@x.org"});
    // CUENTA's rows equal the snapshots: nothing from the account cut off mid-read was kept.
    QCOMPARE(rows(QStringLiteral("SELECT * FROM CORREO WHERE CUENTAID = 'CUENTA'")), correoBefore);
    QCOMPARE(rows(QStringLiteral("SELECT * FROM CORREOTOTAL WHERE CUENTAID = 'CUENTA'")),
             historyBefore);
    // Only the healthy account's message reached MENSAJES.
    QCOMPARE(rows(QStringLiteral("SELECT CUENTA, MENSAJEID FROM MENSAJES")),
             QStringList {"SANA|after@x.org"});

    // With plain readers the next cycle reads CUENTA's three messages plus the healthy one, giving
    // four alerts tagged "001" to "004".
    const CycleResult next = runCycle(observer);
    QCOMPARE(next.outcome, CycleOutcome::Completed);
    QCOMPARE(next.newMail.AlertTags(), (QStringList {"001", "002", "003", "004"}));
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM MENSAJES")), QStringList {"4"});
}

void TstPollCycle::imapExaminesTheLast51AndChangesNoFlag()
{
    const QString user = QStringLiteral("many");
    std::map<QString, QString> baseById;
    for (int i = 1; i <= 120; ++i) {
        const QByteArray id = "n" + QByteArray::number(i) + "@many.example.org";
        baseById[QString::fromLatin1(id)]
            = m_server.deliver(user, rawMessage(id, "Ann <ann@example.org>", "Many"));
    }

    // Which message stands at which number, as the server numbers them.
    const mail::ServerSettings settings = imapSettings(user);
    // Message number to Message-ID, as the server numbers them, read in one separate session
    // before the cycle.
    std::map<int, QString> idAt;
    {
        std::unique_ptr<MailboxReader> reader = makeSessionReader(settings);
        reader->open();
        QCOMPARE(reader->messageCount(), 120);
        std::vector<int> all(120);
        std::iota(all.begin(), all.end(), 1);
        for (const MailboxMessage &m : reader->fetchHeaders(all))
            idAt[m.number] = m.fields.messageId;
        reader->close();
    }
    QCOMPARE(idAt.size(), size_t(120));
    // Messages 100, 101 and 102 are picked by their server numbers.
    const QString seenOnly = idAt.at(100), answered = idAt.at(101), unread = idAt.at(102);
    // 100 becomes seen only and 101 answered and seen, while 102 keeps no flags.
    QVERIFY(setFlags(m_server, user, baseById.at(seenOnly), QStringLiteral("S")));
    QVERIFY(setFlags(m_server, user, baseById.at(answered), QStringLiteral("RS")));
    addAccount(QStringLiteral("MUCHOS"), m_server.host(), m_server.imapsPort(), user, true);
    // Message 120 is already known and seen in CORREO.
    store::RowWriter(db()).insert(u"CORREO",
                                  {{"UID", idAt.at(120)}, {"CUENTAID", "MUCHOS"}, {"VISTO", true}});

    m_server.clearCommandLog(user);
    test::RecordingObserver observer;
    const CycleResult result = runCycle(observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);

    // On the wire: the mailbox examined, one FETCH for the flags of the
    // window, and a body only for each announced message.
    const QByteArrayList commands = m_server.commandLog(user);
    const QString wire = QString::fromLatin1(commands.join('\n'));
    auto count = [&](const QByteArray &word) {
        return std::count_if(commands.cbegin(), commands.cend(),
                             [&](const QByteArray &line) { return line.toUpper().contains(word); });
    };
    QVERIFY2(count("EXAMINE") == 1 && count("SELECT") == 0, qPrintable(wire));
    // One flags fetch for the window 70:120, which is 120 - 70 + 1 = 51 messages.
    QVERIFY2(count("FLAGS") == 1 && count("70:120 (UID FLAGS)") == 1, qPrintable(wire));
    QVERIFY2(count(" STORE ") == 0 && count(" UID STORE ") == 0, qPrintable(wire));
    // 51 in the window, minus seen-only 100 and known 120, leaves 49; answered 101 is still
    // announced.
    QCOMPARE(test::alertField(result.newMail, &alerts::AlertRecord::uid).size(),
             49); // 51 but the seen-only and the known one
    // The bodies of the 49 in one command.
    QVERIFY2(count("BODY.PEEK[]") == 1 && count("FETCH 70:99,101:119 (UID BODY.PEEK[])") == 1,
             qPrintable(wire));
    // The whole cycle used one session for this user.
    QCOMPARE(m_server.sessionCount(user), 1);
    QStringList expected;
    // The history holds every message in the window except seen-only 100, known 120 included, 50
    // in all.
    for (int n = 70; n <= 120; ++n) {
        if (n != 100)
            expected << idAt.at(n);
    }
    QCOMPARE(result.newMail.HistoryUids, expected);
    QVERIFY(test::alertField(result.newMail, &alerts::AlertRecord::uid).contains(answered));

    // Nothing was marked on the server.
    QCOMPARE(m_server.flagsOf(user, baseById.at(unread)), QString());
    QCOMPARE(m_server.flagsOf(user, baseById.at(answered)), QStringLiteral("RS"));
    QCOMPARE(m_server.flagsOf(user, baseById.at(seenOnly)), QStringLiteral("S"));
    for (int n = 110; n <= 120; ++n)
        QCOMPARE(m_server.flagsOf(user, baseById.at(idAt.at(n))), QString());
}

void TstPollCycle::mailboxWithEveryKindOfMessage()
{
    // UNO (POP3) and DOS (IMAP) share one message; SIN has no server.
    const QString uno = QStringLiteral("uno"), dos = QStringLiteral("dos");
    // Seven messages for UNO: two plain, one from a blocked address, one from a blocked domain,
    // one from a subdomain of it, one without Message-ID, and one also in DOS.
    m_server.deliver(uno, rawMessage("new@x.org", "Ann <ann@example.org>", "New"));
    m_server.deliver(uno, rawMessage("later@x.org", "Ann <ann@example.org>", "Seen later"));
    m_server.deliver(uno,
                     rawMessage("sender@x.org", "Spam <Spammer@Example.NET>", "Blocked sender"));
    m_server.deliver(uno,
                     rawMessage("domain@x.org", "Ads <ads@SPAM.example.com>", "Blocked domain"));
    m_server.deliver(uno, rawMessage("sub@x.org", "Sub <a@mail.spam.example.com>", "Subdomain"));
    m_server.deliver(uno, rawMessage("", "Ann <ann@example.org>", "No Message-ID"));
    m_server.deliver(uno, rawMessage("shared@x.org", "Ann <ann@example.org>", "Shared"));
    const QString dosBase
        = m_server.deliver(dos, rawMessage("shared@x.org", "Ann <ann@example.org>", "Shared"));
    addAccount(QStringLiteral("UNO"), m_server.host(), m_server.pop3sPort(), uno, false);
    // SIN has no host, user or port: it is checked and named, but neither reached nor reported
    // unreachable.
    addAccount(QStringLiteral("SIN"), QString(), 0, QString(), false);
    addAccount(QStringLiteral("DOS"), m_server.host(), m_server.imapsPort(), dos, true);
    // A block by address ("E") and one by domain ("D"), in a different case from the senders, so
    // matching ignores case.
    store::RowWriter(db()).insert(u"BLOQUEADOS",
                                  {{"PALABRA", "spammer@example.net"}, {"CODIGO", "E"}});
    store::RowWriter(db()).insert(u"BLOQUEADOS",
                                  {{"PALABRA", "Spam.Example.Com"}, {"CODIGO", "D"}});

    m_server.clearCommandLog(uno);
    test::RecordingObserver observer;
    const CycleResult first = runCycle(observer);
    QCOMPARE(first.outcome, CycleOutcome::Completed);
    // POP3: the headers of all seven, the whole message of the four announced
    // by TOP (RETR would mark them read on the server).
    const QByteArrayList commands = m_server.commandLog(uno);
    const QString wire = QString::fromLatin1(commands.join('\n'));
    auto count = [&](const QByteArray &word) {
        return std::count_if(commands.cbegin(), commands.cend(), [&](const QByteArray &line) {
            return line.toUpper().startsWith(word);
        });
    };
    // 11 TOP commands = 7 for headers + 4 for the whole announced messages, and no RETR or DELE.
    QVERIFY2(count("TOP ") == 11 && count("RETR ") == 0 && count("DELE") == 0, qPrintable(wire));
    QCOMPARE(observer.checking, (QStringList {"UNO", "SIN", "DOS"}));
    QVERIFY(observer.unreachable.isEmpty());
    QCOMPARE(first.newMail.AccountNames, (QStringList {"UNO", "SIN", "DOS"}));
    QCOMPARE(first.newMail.ReachedAccounts, (QStringList {"UNO", "DOS"}));
    // Blocked senders and the message without an id are not announced, while the subdomain one is,
    // so the domain block covers only that domain.
    QCOMPARE(
        test::alertField(first.newMail, &alerts::AlertRecord::uid),
        (QStringList {"new@x.org", "later@x.org", "sub@x.org", "shared@x.org", "shared@x.org"}));
    QCOMPARE(rows(QStringLiteral("SELECT CUENTA, MENSAJEID FROM MENSAJES ORDER BY rowid")),
             (QStringList {"UNO|new@x.org", "UNO|later@x.org", "UNO|sub@x.org", "UNO|shared@x.org",
                           "DOS|shared@x.org"}));
    // Blocked messages and the one without Message-ID reach the history.
    QCOMPARE(rows(QStringLiteral("SELECT CUENTAID, UID, ASUNTO FROM CORREOTOTAL ORDER BY ID")),
             (QStringList {"UNO|new@x.org|New", "UNO|later@x.org|Seen later",
                           "UNO|sender@x.org|Blocked sender", "UNO|domain@x.org|Blocked domain",
                           "UNO|sub@x.org|Subdomain", "UNO||No Message-ID",
                           "UNO|shared@x.org|Shared", "DOS|shared@x.org|Shared"}));
    QCOMPARE(m_server.flagsOf(dos, dosBase), QString()); // IMAP: still unread

    // Seen from the alerts: one message, and the shared one in UNO only.
    store::RowWriter(db()).update(u"CORREO", {{"VISTO", true}},
                                  QStringLiteral("CUENTAID = 'UNO' AND UID IN ('later@x.org', "
                                                 "'shared@x.org')"),
                                  {});
    const CycleResult second = runCycle(observer);
    QCOMPARE(second.outcome, CycleOutcome::Completed);
    QCOMPARE(test::alertField(second.newMail, &alerts::AlertRecord::uid),
             (QStringList {"new@x.org", "sub@x.org", "shared@x.org"}));
    QCOMPARE(test::alertField(second.newMail, &alerts::AlertRecord::account),
             (QStringList {"UNO", "UNO", "DOS"}));
    // Still 8 history rows: a second cycle adds none for messages already recorded.
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CORREOTOTAL")), QStringList {"8"});
    // Seven CORREO rows: the message without an id has none, and the blocked ones are kept unseen.
    QCOMPARE(rows(QStringLiteral("SELECT CUENTAID, UID, VISTO FROM CORREO ORDER BY CUENTAID, UID")),
             (QStringList {"DOS|shared@x.org|0", "UNO|domain@x.org|0", "UNO|later@x.org|1",
                           "UNO|new@x.org|0", "UNO|sender@x.org|0", "UNO|shared@x.org|1",
                           "UNO|sub@x.org|0"}));
}

void TstPollCycle::imapSteadyPollFetchesNothing()
{
    const QString user = QStringLiteral("steady");
    std::vector<QString> bases;
    for (int i = 1; i <= 5; ++i)
        bases.push_back(m_server.deliver(
            user,
            rawMessage("s" + QByteArray::number(i) + "@x.org", "Ann <ann@example.org>", "Steady")));
    addAccount(QStringLiteral("FIJA"), m_server.host(), m_server.imapsPort(), user, true);
    test::RecordingObserver observer;
    QCOMPARE(runCycle(observer).newMail.AlertTags().size(), 5);
    // Cache rows with a non-empty CLAVE, by Message-ID.
    auto cached = [this] {
        return rows(QStringLiteral("SELECT MENSAJEID FROM CACHE_CORREO WHERE CLAVE <> '' ORDER "
                                   "BY MENSAJEID"));
    };
    QCOMPARE(cached(), (QStringList {"s1@x.org", "s2@x.org", "s3@x.org", "s4@x.org", "s5@x.org"}));
    // The FETCH commands sent for the user, each without its tag.
    auto fetches = [&] {
        QByteArrayList lines;
        for (const QByteArray &line : m_server.commandLog(user)) {
            if (line.toUpper().contains("FETCH"))
                lines << line.mid(line.indexOf(' ') + 1);
        }
        return lines;
    };

    // Nothing changed: the examination alone (the server has CONDSTORE), and
    // the same alerts.
    m_server.clearCommandLog(user);
    const CycleResult steady = runCycle(observer);
    QCOMPARE(steady.newMail.AlertTags().size(), 5);
    // With nothing changed no FETCH at all is sent, in one session.
    QVERIFY2(fetches().isEmpty(), fetches().join('\n').constData());
    QCOMPARE(m_server.sessionCount(user), 1);
    // Nor are the capabilities asked for: the log-in's answer listed them.
    const QByteArrayList steadyCommands = m_server.commandLog(user);
    // No CAPABILITY command is sent, since the log-in's answer already listed them.
    QVERIFY2(std::none_of(steadyCommands.begin(), steadyCommands.end(),
                          [](const QByteArray &line) { return line.endsWith(" CAPABILITY"); }),
             steadyCommands.join('\n').constData());

    // One new message: the flags changed since the last poll (the new one's
    // alone), then its headers and its body, one command each.
    const QByteArray changedSince = "UID FETCH 1:* (FLAGS) (CHANGEDSINCE ";
    const QString s6
        = m_server.deliver(user, rawMessage("s6@x.org", "Ann <ann@example.org>", "Steady"));
    m_server.clearCommandLog(user);
    QCOMPARE(runCycle(observer).newMail.AlertTags().size(), 6);
    QByteArrayList sent = fetches();
    // Exactly three fetches: changed flags, then the new message 6's headers and size, then its
    // body.
    QVERIFY2(sent.size() == 3 && sent[0].startsWith(changedSince)
                 && sent[1] == "FETCH 6 (UID RFC822.SIZE BODY.PEEK[HEADER])"
                 && sent[2] == "FETCH 6 (UID BODY.PEEK[])",
             sent.join('\n').constData());

    // Flags changed elsewhere: only the changes are asked for, and the
    // cycle decides as one without the cache does.
    QVERIFY(setFlags(m_server, user, bases[2], QStringLiteral("S")));
    QVERIFY(setFlags(m_server, user, s6, QStringLiteral("F")));
    m_server.clearCommandLog(user);
    const CycleResult changed = runCycle(observer);
    sent = fetches();
    // Only the changed-flags fetch is sent for the two changes.
    QVERIFY2(sent.size() == 1 && sent[0].startsWith(changedSince), sent.join('\n').constData());
    // The same cycle without the cache must give the same alerts; the cache is turned back on
    // afterwards.
    m_inputs.messageCache = false;
    const CycleResult uncached = runCycle(observer);
    m_inputs.messageCache = true;
    QCOMPARE(test::alertField(changed.newMail, &alerts::AlertRecord::uid),
             test::alertField(uncached.newMail, &alerts::AlertRecord::uid));
    // s3, now seen only, drops out, while s6, flagged, is still announced.
    QCOMPARE(test::alertField(changed.newMail, &alerts::AlertRecord::uid),
             (QStringList {"s1@x.org", "s2@x.org", "s4@x.org", "s5@x.org", "s6@x.org"}));

    // Expunged elsewhere: the numbers moved, so the window's flags are read
    // whole, and it leaves the cache.
    QVERIFY(QFile::remove(m_server.messagePath(user, bases[1])));
    m_server.clearCommandLog(user);
    QCOMPARE(runCycle(observer).newMail.AlertTags().size(), 4);
    // With numbers moved, the flags of all five remaining messages are read in one fetch, and four
    // alerts remain (s3 being seen).
    QCOMPARE(fetches(), QByteArrayList {"FETCH 1:5 (UID FLAGS)"});
    QVERIFY(!cached().contains(QStringLiteral("s2@x.org")));

    // The mailbox recreated under a new UIDVALIDITY: everything is read again.
    const QStringList keysBefore
        = rows(QStringLiteral("SELECT CLAVE FROM CACHE_CORREO WHERE CLAVE <> ''"));
    // Waits over a second before the index files go, so the new UIDVALIDITY differs from the old
    // one.
    QTest::qWait(1100); // the server takes the time of day as the new UIDVALIDITY
    const QDir box(m_server.maildir(user));
    // Deleting the server's index files in the maildir makes it number the mailbox anew.
    for (const QString &name : box.entryList({QStringLiteral("dovecot*")}, QDir::Files))
        QVERIFY(QFile::remove(box.filePath(name)));
    m_server.clearCommandLog(user);
    QCOMPARE(runCycle(observer).newMail.AlertTags().size(), 4);
    // Headers are fetched again, so the cache was not trusted across the change.
    QVERIFY2(fetches().join(' ').contains("BODY.PEEK[HEADER]"), fetches().join('\n').constData());
    const QStringList keysAfter
        = rows(QStringLiteral("SELECT CLAVE FROM CACHE_CORREO WHERE CLAVE <> ''"));
    // Four cache keys, not five: seen-only s3 is never read, and each key is new.
    QCOMPARE(keysAfter.size(), 4); // the seen-only message is never read
    for (const QString &key : keysAfter)
        QVERIFY2(!keysBefore.contains(key), qPrintable(key));
}

void TstPollCycle::watchedFoldersAreReadAndAnnounced()
{
    const QString user = QStringLiteral("folders");
    const QString lists = QStringLiteral("Lists");
    m_server.deliver(user, rawMessage("i1@x.org", "Ann <ann@example.org>", "Inbox"));
    // The last argument puts the message in the named folder instead of INBOX.
    m_server.deliver(user, rawMessage("l1@x.org", "Ann <ann@example.org>", "List"), false, lists);
    // Archive is not watched, so its message must not be announced.
    m_server.deliver(user, rawMessage("a1@x.org", "Ann <ann@example.org>", "Archive"), false,
                     QStringLiteral("Archive"));
    addAccount(QStringLiteral("WORK"), m_server.host(), m_server.imapsPort(), user, true);
    saveWatchedFolders(db(), QStringLiteral("WORK"), {QStringLiteral("INBOX"), lists});

    // Each watched folder announced, its name beside the account's (none
    // for INBOX); the unwatched one not at all. The history keeps the
    // folder.
    test::RecordingObserver observer;
    CycleResult first = runCycle(observer);
    QCOMPARE(test::alertField(first.newMail, &alerts::AlertRecord::uid),
             (QStringList {"i1@x.org", "l1@x.org"}));
    QCOMPARE(test::alertField(first.newMail, &alerts::AlertRecord::folder),
             (QStringList {"INBOX", "Lists"}));
    // A watched folder's name follows the account's in the alert ("WORK · Lists"); INBOX adds
    // nothing.
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID, MENSAJE_AVISO_CUENTA FROM MENSAJES ORDER BY "
                                 "rowid")),
             (QStringList {"i1@x.org|WORK", QString::fromUtf8("l1@x.org|WORK \u00b7 Lists")}));
    // The history keeps the folder, empty for INBOX.
    QCOMPARE(rows(QStringLiteral("SELECT UID, CUENTAID, CARPETA FROM CORREOTOTAL ORDER BY ID")),
             (QStringList {"i1@x.org|WORK|", "l1@x.org|WORK|Lists"}));

    // Nothing changed: the other folder costs one STATUS, and is neither
    // examined nor fetched from.
    auto commands = [&] {
        QByteArrayList lines;
        for (const QByteArray &line : m_server.commandLog(user))
            lines << line.mid(line.indexOf(' ') + 1);
        return lines;
    };
    auto containing = [](const QByteArrayList &lines, const char *part) {
        QByteArrayList found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                     [part](const QByteArray &line) { return line.contains(part); });
        return found;
    };
    m_server.clearCommandLog(user);
    QCOMPARE(runCycle(observer).newMail.AlertTags().size(), 2);
    QByteArrayList sent = commands();
    const QByteArrayList statusLines = containing(sent, "STATUS");
    // One STATUS for Lists, asking for MESSAGES and HIGHESTMODSEQ among others.
    QVERIFY2(statusLines.size() == 1 && statusLines[0].startsWith("STATUS \"Lists\" (MESSAGES")
                 && statusLines[0].contains("HIGHESTMODSEQ"),
             sent.join('\n').constData());
    // No FETCH, and Lists appears only in that STATUS line, so it was neither examined nor fetched
    // from.
    QVERIFY2(containing(sent, "FETCH").isEmpty() && containing(sent, "Lists").size() == 1,
             sent.join('\n').constData());

    // New mail in the folder: announced with it, read from it alone.
    m_server.deliver(user, rawMessage("l2@x.org", "Ben <ben@example.org>", "List 2"), false, lists);
    m_server.clearCommandLog(user);
    CycleResult arrived = runCycle(observer);
    QCOMPARE(test::alertField(arrived.newMail, &alerts::AlertRecord::uid),
             (QStringList {"i1@x.org", "l1@x.org", "l2@x.org"}));
    // The new alert comes last and carries the folder.
    QCOMPARE(arrived.newMail.Alerts.back().folder, lists);
    sent = commands();
    // Lists alone is examined to read the new message.
    QVERIFY2(containing(sent, "EXAMINE \"Lists\"").size() == 1, sent.join('\n').constData());

    // The folder recreated under a new UIDVALIDITY: it is read anew, INBOX's
    // cache entries stay as they were.
    auto keys = [this](bool inList) {
        return rows(QStringLiteral("SELECT CLAVE FROM CACHE_CORREO WHERE CLAVE LIKE 'imap %' AND "
                                   "(CLAVE LIKE '% 7:folders 5:Lists %') = %1 ORDER BY CLAVE")
                        .arg(inList ? 1 : 0));
    };
    const QStringList inboxKeys = keys(false);
    const QStringList listKeys = keys(true);
    // One INBOX entry and two Lists entries (l1 and l2).
    QCOMPARE(inboxKeys.size(), 1);
    QCOMPARE(listKeys.size(), 2);
    QTest::qWait(1100); // the server takes the time of day as the new UIDVALIDITY
    const QDir box(m_server.folderDir(user, lists));
    for (const QString &name : box.entryList({QStringLiteral("dovecot*")}, QDir::Files))
        QVERIFY(QFile::remove(box.filePath(name)));
    CycleResult renewed = runCycle(observer);
    QCOMPARE(renewed.newMail.AlertTags().size(), 3);
    // INBOX's entries are unchanged and both of Lists' entries are replaced by new keys.
    QCOMPARE(keys(false), inboxKeys);
    const QStringList newListKeys = keys(true);
    QCOMPARE(newListKeys.size(), 2);
    for (const QString &key : newListKeys)
        QVERIFY2(!listKeys.contains(key), qPrintable(key));

    // A watched folder gone from the server leaves the others read.
    saveWatchedFolders(db(), QStringLiteral("WORK"),
                       {QStringLiteral("INBOX"), QStringLiteral("Gone"), lists});
    CycleResult partly = runCycle(observer);
    QCOMPARE(partly.newMail.AlertTags().size(), 3);
    QVERIFY(observer.unreachable.isEmpty());
}

void TstPollCycle::serverActionActsInTheAlertsFolder()
{
    // The same message in INBOX and in a watched folder: two alerts, and
    // each acts on its own copy.
    const QString user = QStringLiteral("folder-actions");
    const QString lists = QStringLiteral("Lists");
    const QByteArray raw = rawMessage("same@x.org", "Ann <ann@example.org>", "Twice");
    const QString inInbox = m_server.deliver(user, raw);
    const QString inList = m_server.deliver(user, raw, false, lists);
    addAccount(QStringLiteral("WORK"), m_server.host(), m_server.imapsPort(), user, true);
    // Server actions are turned on for WORK through its ACCIONES_SERVIDOR column.
    store::RowWriter(db()).update(u"CUENTAS", {{"ACCIONES_SERVIDOR", 1}},
                                  QStringLiteral("DENOMINACION = ?"), {QStringLiteral("WORK")});
    saveWatchedFolders(db(), QStringLiteral("WORK"), {QStringLiteral("INBOX"), lists});
    test::RecordingObserver observer;
    const CycleResult cycle = runCycle(observer);
    QCOMPARE(test::alertField(cycle.newMail, &alerts::AlertRecord::folder),
             (QStringList {"INBOX", "Lists"}));

    // Asked for the message in Lists, the target must be the copy in that folder, not the INBOX
    // one.
    const auto target = serverActionTarget(db(), QStringLiteral("WORK"), "same@x.org",
                                           timeoutSeconds, m_server.caFile(), lists);
    QVERIFY(target);
    QCOMPARE(target->message.folder, lists);
    mail::ServerSettings settings = target->account.settings;
    settings.sessionDeadlineSeconds = 10;
    // Marks that copy read, with a 10 s session deadline.
    mail::runImapAction(settings, target->message, mail::ServerAction::MarkRead);

    // Only the Lists copy gets the seen flag; the INBOX copy stays without it.
    const QStringList listFiles = QDir(m_server.folderDir(user, lists) + QStringLiteral("/cur"))
                                      .entryList({inList + QStringLiteral(":2,*")}, QDir::Files);
    QCOMPARE(listFiles, QStringList {inList + QStringLiteral(":2,S")});
    QVERIFY2(!m_server.flagsOf(user, inInbox).contains(u'S'),
             qPrintable(m_server.flagsOf(user, inInbox)));
}

void TstPollCycle::pop3SteadyPollLeavesFlagsAlone()
{
    const QString user = QStringLiteral("steady-pop3");
    for (int i = 1; i <= 4; ++i)
        m_server.deliver(
            user,
            rawMessage("p" + QByteArray::number(i) + "@x.org", "Ann <ann@example.org>", "Pop"));
    addAccount(QStringLiteral("POP"), m_server.host(), m_server.pop3sPort(), user, false);
    test::RecordingObserver observer;
    QCOMPARE(runCycle(observer).newMail.AlertTags().size(), 4);

    // Nothing changed: STAT and the last message's UIDL, nothing downloaded.
    m_server.clearCommandLog(user);
    QCOMPARE(runCycle(observer).newMail.AlertTags().size(), 4);
    // With nothing new, the exact commands are two STATs, the last message's UIDL and QUIT, with
    // nothing downloaded.
    QCOMPARE(m_server.commandLog(user), (QByteArrayList {"STAT", "STAT", "UIDL 4", "QUIT"}));

    // A new message: the whole UIDL list, then its headers and body by TOP.
    m_server.deliver(user, rawMessage("p5@x.org", "Ann <ann@example.org>", "Pop"));
    m_server.clearCommandLog(user);
    QCOMPARE(runCycle(observer).newMail.AlertTags().size(), 5);
    const QByteArrayList commands = m_server.commandLog(user);
    // A new message costs the whole UIDL list, TOP 5 0 for headers and TOP 5 999999999 for the
    // whole message, exactly two TOPs.
    QVERIFY2(commands.contains("UIDL") && commands.contains("TOP 5 0")
                 && commands.contains("TOP 5 999999999")
                 && std::count_if(commands.cbegin(), commands.cend(),
                                  [](const QByteArray &line) { return line.startsWith("TOP"); })
                     == 2,
             commands.join('\n').constData());

    // Every message is still unread, as another mail program sees it.
    const mail::ServerSettings settings = imapSettings(user);
    const auto imap = mail::MailboxSession::create(settings);
    imap->open();
    const std::vector<mail::FlagsEntry> flags = imap->fetchFlags(1, imap->messageCount());
    QCOMPARE(flags.size(), size_t(5));
    for (const mail::FlagsEntry &entry : flags)
        QVERIFY(!entry.flags.testFlag(mail::MessageFlag::Seen));
}

void TstPollCycle::uiThreadIsFreeWhileAServerIsSilent()
{
    test::SilentServer silent;
    addAccount(QStringLiteral("LENTA"), QStringLiteral("127.0.0.1"), silent.port(),
               QStringLiteral("x"), true);
    // PollCycle runs the cycle off this thread and signals when done; the timer measures whether
    // this thread stays free meanwhile.
    PollCycle cycle(*m_data);
    QSignalSpy unreachable(&cycle, &PollCycle::accountUnreachable);
    QSignalSpy finished(&cycle, &PollCycle::finished);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(50);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(cycle.start(m_inputs));
    QVERIFY(finished.wait((timeoutSeconds + 5) * 1000));
    // The silent server must have held the cycle for at least timeoutSeconds - 1 = 1 s.
    QVERIFY(clock.elapsed() >= (timeoutSeconds - 1) * 1000);
    // At least half the possible ticks must have run, e.g. 2000 ms elapsed allows 40 ticks and
    // requires 20.
    QVERIFY2(ticks >= clock.elapsed() / 50 / 2, qPrintable(QString::number(ticks)));
    QCOMPARE(unreachable.size(), 1);
    // Argument 1 is the reason shown to the user, which must not be empty.
    QVERIFY(!unreachable.first().at(1).toString().isEmpty()); // the reason, for the balloon
    QCOMPARE(finished.first().first().toBool(), true);
}

void TstPollCycle::deeplyNestedMessageAnnouncedFromHeaders_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<int>("levels");
    // Four rows: IMAP and POP3, each at 5000 and 100000 levels.
    for (const bool imap : {true, false}) {
        for (const int levels : {5000, 100000}) {
            QTest::addRow("%s, %d levels", imap ? "IMAP" : "POP3", levels) << imap << levels;
        }
    }
}

// A message of multiparts nested thousands deep once overflowed the poll
// thread's stack, or kept it busy for minutes: it is announced from its
// headers, beside an ordinary message, in a cycle on the real worker thread.
void TstPollCycle::deeplyNestedMessageAnnouncedFromHeaders()
{
    QFETCH(bool, imap);
    QFETCH(int, levels);
    // E.g. IMAP at 5000 levels uses "deep-imap-5000", a user made in initTestCase.
    const QString user = QStringLiteral("deep-%1-%2")
                             .arg(imap ? QStringLiteral("imap") : QStringLiteral("pop3"))
                             .arg(levels);
    QByteArray nested;
    // Each level is a multipart Content-Type header, a blank line, and the opening boundary line
    // that starts the next level.
    for (int i = 0; i < levels; ++i) {
        nested += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i)
            + "\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    }
    QByteArray deep = rawMessage("deep@example.org", "Ann <ann@example.org>", "Deep", "");
    // The first level's Content-Type line goes just before the blank line that ends the headers,
    // so the message's own type is the outermost multipart.
    deep.insert(deep.indexOf("\r\n\r\n") + 2, nested.left(nested.indexOf("\r\n") + 2));
    // The rest of the levels form the body, ending in a text/plain part holding "x".
    deep += nested.mid(nested.indexOf("\r\n\r\n") + 4) + "Content-Type: text/plain\r\n\r\nx\r\n";
    m_server.deliver(user, deep);
    m_server.deliver(user, rawMessage("plain@example.org", "Ann <ann@example.org>", "Plain"));
    addAccount(QStringLiteral("HONDA"), m_server.host(),
               imap ? m_server.imapsPort() : m_server.pop3sPort(), user, imap);

    PollCycle cycle(*m_data);
    QSignalSpy unreachable(&cycle, &PollCycle::accountUnreachable);
    QSignalSpy finished(&cycle, &PollCycle::finished);
    QVERIFY(cycle.start(m_inputs));
    // The cycle must finish within 60 s and report success.
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY2(unreachable.isEmpty(), qPrintable(unreachable.value(0).value(1).toString()));
    // The nested message gets the fixed unreadable-body text and is still announced beside the
    // plain one.
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID, ASUNTO, rtrim(CUERPO, char(13, 10)) FROM "
                                 "MENSAJES ORDER BY MENSAJEID")),
             (QStringList {"deep@example.org|Deep|" + unreadableBodyText,
                           "plain@example.org|Plain|Hello"}));
}

// One page in the middle of the data file damaged on disk (as a bad sector
// or a torn write leaves it): the file still opens, and each cycle meets the
// page (here in the last cycle's alert rows, which every cycle empties). The
// user hears of it once, in the language chosen, with what to do, and new
// mail is still announced.
void TstPollCycle::damagedPageIsReportedOnce()
{
    const QString user = QStringLiteral("damaged");
    addAccount(QStringLiteral("CUENTA"), m_server.host(), m_server.imapsPort(), user, true);
    {
        // 300 rows with 2000-character bodies in one transaction make the file large enough for
        // the pages > 100 check.
        store::Transaction transaction(db());
        store::RowWriter writer(db());
        for (int i = 0; i < 300; ++i)
            writer.insert(u"MENSAJES",
                          {{"MENSAJEID", QStringLiteral("old-%1@example.org").arg(i)},
                           {"CUENTA", "CUENTA"},
                           {"ASUNTO", "Old"},
                           {"CUERPO", QString(2000, QLatin1Char('b'))}});
        transaction.commit();
    }
    const QString path = m_data->path();
    // The store is closed before the file is written directly.
    m_data.reset();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Takes pages of 1024 bytes and overwrites 64 bytes at offset 100 inside the middle page.
        const qint64 pages = file.size() / 1024;
        QVERIFY(pages > 100);
        QVERIFY(file.seek((pages / 2) * 1024 + 100));
        file.write(QByteArray(64, '\x5a'));
    }
    m_data = std::make_unique<store::DataStore>(path, "573640917756");
    // The damaged file must still open.
    QVERIFY(!m_data->start());

    // Language 0 picks the Spanish failure text checked at the end.
    settings::Preferences().writeInteger(QStringLiteral("Idioma"), 0); // Spanish
    QSignalSpy failures(&store::StoreHealth::instance(), &store::StoreHealth::failure);
    // Three cycles, each with a new message that must be announced despite the damage.
    for (int cycle = 0; cycle < 3; ++cycle) {
        const QByteArray id = QStringLiteral("new-%1@example.org").arg(cycle).toLatin1();
        m_server.deliver(user, rawMessage(id, "Ann <ann@example.org>", "New"));
        test::RecordingObserver observer;
        const CycleResult result = runCycle(observer);
        QVERIFY2(result.outcome == CycleOutcome::Completed, qPrintable(result.error));
        QVERIFY(test::alertField(result.newMail, &alerts::AlertRecord::uid)
                    .contains(QString::fromLatin1(id)));
    }
    // The damage is reported exactly once over the three cycles, naming the damage and the copy to
    // turn to.
    QCOMPARE(failures.size(), 1);
    const QString told = failures.at(0).at(0).toString();
    QVERIFY2(told.contains(QStringLiteral("está dañado")) && told.contains(QStringLiteral("copia")),
             qPrintable(told));
}

QTEST_GUILESS_MAIN(TstPollCycle)
#include "tst_pollcycle.moc"
