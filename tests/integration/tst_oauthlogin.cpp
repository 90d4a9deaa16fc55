/*
 * Integration tests that get an OAuth2 access token through a whole sign-in against a local test
 * provider, then log in with it to a local mail server that checks each token at that provider's
 * introspection endpoint. initTestCase starts the provider, registers it under the provider id the
 * accounts name, and starts the shared server with one user and one delivered message. Tests that
 * need a working token get a new one through signedIn, and settings builds the connection settings
 * for it. Expiring and revoking tokens changes the provider's state for every later test, so later
 * tests take new tokens rather than reuse old ones.
 */
#include "core/accounts/accountcheck.h"
#include "core/auth/providers.h"
#include "core/auth/signin.h"
#include "core/auth/signintexts.h"
#include "core/auth/tokenstore.h"
#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"
#include "core/polling/idlewatcher.h"
#include "core/polling/revisarbuzones.h"
#include "core/store/datastore.h"
#include "support/dovecot.h"
#include "support/oauthprovider.h"
#include "support/recordingobserver.h"
#include "support/testenv.h"

#include <QtTest>

using namespace zumbex;
using mail::MailError;
using mail::Protocol;
using mail::ServerSettings;
using mail::TlsMode;

// Lets QFETCH read Protocol values out of the data columns of the data-driven tests.
Q_DECLARE_METATYPE(zumbex::mail::Protocol)

namespace {

// The single mailbox user: the provider signs this identity in, and the servers hold its mailbox,
// so a token issued here matches the server account.
const QString user = QStringLiteral("alice@test");

// A minimal message with CRLF line endings; initTestCase delivers it once, which is why
// tokenLogsIn expects a message count of exactly 1.
QByteArray sampleMessage()
{
    return "From: Bob <bob@test>\r\nTo: alice@test\r\nSubject: hello\r\n"
           "Message-ID: <one@test>\r\nDate: Thu, 17 Dec 2026 03:00:00 +0000\r\n\r\nHi.\r\n";
}

// An IMAP account of CUENTAS on `server` that signs in with the provider
// ("google") and has no password.
void addSignedInAccount(store::DataStore &data, const QString &account,
                        const test::DovecotServer &server)
{
    // The row has an empty CLAVE and the provider id in AUTENTICACION, with IMAP and SEG set to
    // 'SI', so a poll can only log in to this account with a token.
    store::Statement insert = data.connection().prepare(
        QStringLiteral("INSERT INTO CUENTAS (DENOMINACION, POP, PUERTO, USUARIO, CLAVE, IMAP, SEG, "
                       "AVISOS, SONIDO, AUTENTICACION) VALUES (?, ?, ?, ?, '', 'SI', 'SI', 1, '', "
                       "'google')"));
    // Host and implicit-TLS IMAP port come from the server passed in, so the same helper serves
    // the shared server and the IDLE test's own server.
    insert.bindAll({account, server.host(), server.imapsPort(), user});
    insert.exec();
}

} // namespace

// Log-in with an OAuth2 access token (SASL XOAUTH2 and OAUTHBEARER) against
// Dovecot, which checks each token at the test provider's introspection
// endpoint.
class TestOAuthLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tokenLogsIn_data();
    void tokenLogsIn();
    void serverOfferingOnlyTokenMechanisms_data();
    void serverOfferingOnlyTokenMechanisms();
    void refusedTokenIsAnAuthenticationFailure();
    void tokenNeverGoesOverPlainText_data();
    void tokenNeverGoesOverPlainText();
    void pollCycleRenewsTheSignInAndReportsARefusal();
    void accountCheckSignsIn();
    void idleSignsInWithTheToken();

private:
    // Returns an empty TokenSet when the sign-in cannot start; callers check for an empty token
    // before relying on it.
    auth::TokenSet signedIn();
    QString freshToken() { return signedIn().accessToken; }
    ServerSettings settings(Protocol protocol, int port, const QString &token) const;

    test::TestEnvironment m_env;
    // Built for the one test user, so every token it issues names the account the server knows.
    test::OAuthTestProvider m_provider {user};
    test::DovecotServer m_dovecot;
};

void TestOAuthLogin::initTestCase()
{
    QString error;
    // The provider must be running before its URL is taken for the server's configuration below.
    QVERIFY2(m_provider.start(&error), qPrintable(error));
    // Registered under the id that providerById and the account rows look up; signedIn depends on
    // this having run.
    m_provider.installAs(QStringLiteral("google"));
    m_dovecot.enableOAuth2(m_provider.url(QStringLiteral("/introspect")).toString());
    ZUMBEX_START_DOVECOT(m_dovecot);
    // The password is not any token, so a log-in that succeeds can only have used the token
    // mechanism.
    m_dovecot.addUser(user, QStringLiteral("not-the-token"));
    m_dovecot.deliver(user, sampleMessage());
}

// A token from a whole sign-in, the browser's part played by the test.
auth::TokenSet TestOAuthLogin::signedIn()
{
    // Dereferences the lookup without a check, which relies on installAs in initTestCase having
    // registered this id.
    auth::SignIn signIn(*auth::providerById(QStringLiteral("google")), user);
    QUrl opened;
    // Captures the URL the sign-in asks to open; the lambda holds `opened` by reference, which
    // lasts as long as the local SignIn that can emit.
    connect(&signIn, &auth::SignIn::openUrl, this, [&opened](const QUrl &url) { opened = url; });
    // The spy is attached before start() so a finish signalled during start is not missed.
    QSignalSpy finished(&signIn, &auth::SignIn::finished);
    if (!signIn.start())
        return {};
    // The test follows the URL the way a browser would, completing the provider side of the
    // sign-in.
    test::followLikeBrowser(opened);
    // Waits up to 10 s only if the sign-in has not already finished; on a timeout the incomplete
    // tokens are returned and the callers' isEmpty checks fail.
    if (finished.isEmpty())
        finished.wait(10000);
    return signIn.tokens();
}

// Every call gets automatic TLS, a 10 s timeout and the shared server's CA file; callers that
// target another server overwrite caFile, and an empty token leaves no credential until the caller
// sets one.
ServerSettings TestOAuthLogin::settings(Protocol protocol, int port, const QString &token) const
{
    ServerSettings s;
    s.protocol = protocol;
    s.host = m_dovecot.host();
    s.port = port;
    s.user = user;
    s.accessToken = token;
    s.tls = TlsMode::Automatic;
    s.timeoutSeconds = 10;
    s.caFile = m_dovecot.caFile();
    return s;
}

void TestOAuthLogin::tokenLogsIn_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::newRow("IMAPS") << Protocol::Imap;
    QTest::newRow("POP3S") << Protocol::Pop3;
    QTest::newRow("SMTPS") << Protocol::Smtp;
}

void TestOAuthLogin::tokenLogsIn()
{
    QFETCH(Protocol, protocol);
    const QString token = freshToken();
    QVERIFY(!token.isEmpty());
    // Picks the implicit-TLS port for the protocol; SMTP uses the submissions port.
    const int port = protocol == Protocol::Imap ? m_dovecot.imapsPort()
        : protocol == Protocol::Pop3            ? m_dovecot.pop3sPort()
                                                : m_dovecot.submissionsPort();
    const ServerSettings s = settings(protocol, port, token);
    try {
        mail::verifyLogin(s);
        // SMTP has no mailbox, so only its log-in is checked; IMAP and POP3 also open a session
        // and count the message delivered in initTestCase.
        if (protocol != Protocol::Smtp) {
            const auto session = mail::MailboxSession::create(s);
            session->open();
            QCOMPARE(session->messageCount(), 1);
            session->close();
        }
    } catch (const MailError &error) {
        // The failure message carries the last 1500 characters of the server log to show why the
        // log-in was refused.
        QFAIL(qPrintable(error.message() + m_dovecot.logText().right(1500)));
    }
    // The server must not have written the token into its own log.
    QVERIFY(!m_dovecot.logText().contains(token));
}

void TestOAuthLogin::serverOfferingOnlyTokenMechanisms_data()
{
    QTest::addColumn<QString>("mechanisms");
    QTest::addColumn<QString>("used");
    // Each row gives the mechanisms the server offers and the method name its log must show; when
    // both are offered the client is expected to choose XOAUTH2.
    QTest::newRow("xoauth2 only") << "xoauth2"
                                  << "XOAUTH2";
    QTest::newRow("oauthbearer only") << "oauthbearer"
                                      << "OAUTHBEARER";
    QTest::newRow("both") << "oauthbearer xoauth2"
                          << "XOAUTH2";
}

void TestOAuthLogin::serverOfferingOnlyTokenMechanisms()
{
    QFETCH(QString, mechanisms);
    QFETCH(QString, used);
    // A separate server per row, so restricting the mechanisms leaves the shared server as
    // initTestCase set it up.
    test::DovecotServer server;
    server.enableOAuth2(m_provider.url(QStringLiteral("/introspect")).toString(), mechanisms);
    ZUMBEX_START_DOVECOT(server);
    const QString token = freshToken();
    for (const auto &[protocol, port] : {std::pair {Protocol::Imap, server.imapsPort()},
                                         std::pair {Protocol::Smtp, server.submissionsPort()}}) {
        ServerSettings s = settings(protocol, port, token);
        // settings() points at the shared server's CA, so this server's own CA file replaces it.
        s.caFile = server.caFile();
        try {
            mail::verifyLogin(s);
        } catch (const MailError &error) {
            QFAIL(qPrintable(protocolName(protocol) + QStringLiteral(": ") + error.message()));
        }
    }
    // Dovecot's log process writes the log-in line a moment after the
    // session has it; on a busy machine that moment can outlast the check.
    QTRY_VERIFY2_WITH_TIMEOUT(server.logText().contains(QStringLiteral("method=") + used),
                              qPrintable(server.logText().right(2000)), 5000);

    // A password log-in leaves the token mechanisms alone and falls back to
    // the protocol's own LOGIN command, which this server refuses.
    server.addUser(user, QStringLiteral("pw"));
    // An empty token with a password set, so the client takes the password path on this token-only
    // server.
    ServerSettings password = settings(Protocol::Imap, server.imapsPort(), {});
    password.password = QStringLiteral("pw");
    password.caFile = server.caFile();
    try {
        mail::verifyLogin(password);
        QFAIL("the server let the plain LOGIN command in");
    } catch (const MailError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("rejected the user name or the password")),
                 qPrintable(error.message()));
    }
}

void TestOAuthLogin::refusedTokenIsAnAuthenticationFailure()
{
    const QString token = freshToken();
    // Makes the provider refuse every access token already issued, so the one just taken fails
    // introspection.
    m_provider.expireAccessTokens();
    for (const auto &[protocol, port] : {std::pair {Protocol::Imap, m_dovecot.imapsPort()},
                                         std::pair {Protocol::Pop3, m_dovecot.pop3sPort()},
                                         std::pair {Protocol::Smtp, m_dovecot.submissionsPort()}}) {
        try {
            mail::verifyLogin(settings(protocol, port, token));
            QFAIL("an expired token logged in");
        } catch (const MailError &error) {
            // Each protocol must classify the refusal as an authentication failure, with a
            // readable reason that does not echo the token.
            QCOMPARE(error.kind(), MailError::Kind::AuthenticationFailed);
            QVERIFY2(error.message().contains(QStringLiteral("did not accept the sign-in")),
                     qPrintable(error.message()));
            QVERIFY(!error.message().contains(token));
        }
    }
}

void TestOAuthLogin::tokenNeverGoesOverPlainText_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<QByteArray>("greeting");
    // The IMAP greeting advertises both token mechanisms, so a client that ignored TLS would have
    // a way to send the token.
    QTest::newRow("IMAP") << Protocol::Imap
                          << QByteArray("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 AUTH=OAUTHBEARER "
                                        "SASL-IR] ready\r\n");
    QTest::newRow("POP3") << Protocol::Pop3 << QByteArray("+OK ready\r\n");
    QTest::newRow("SMTP") << Protocol::Smtp << QByteArray("220 ready ESMTP\r\n");
}

void TestOAuthLogin::tokenNeverGoesOverPlainText()
{
    QFETCH(Protocol, protocol);
    QFETCH(QByteArray, greeting);
    // A fixed string that is never checked by any provider; it only serves as something to look
    // for.
    const QString token = QStringLiteral("secret-token-42");
    // A server that would take anything, and keeps every line it got.
    test::ScriptedServer plain(QHostAddress::LocalHost, 0, greeting,
                               [](const QByteArray &line) -> QByteArray {
                                   // Answers every line with a tagged OK built from the line's
                                   // first word, followed by the POP3 and SMTP success replies, so
                                   // the client sees acceptance whichever protocol it speaks.
                                   const QByteArray tag = line.left(line.indexOf(' '));
                                   return tag + " OK done\r\n+OK\r\n250 ok\r\n";
                               });
    QVERIFY(plain.isListening());
    // Neither TLS mode may fall back to plain text: both must end in a TLS or connection failure
    // against a server that offers no TLS.
    for (TlsMode mode : {TlsMode::None, TlsMode::Automatic}) {
        ServerSettings s = settings(protocol, plain.port(), token);
        s.tls = mode;
        // A 3 s timeout keeps each of the six failing attempts short.
        s.timeoutSeconds = 3;
        try {
            mail::verifyLogin(s);
            QFAIL("logged in over plain text");
        } catch (const MailError &error) {
            QVERIFY(error.kind() == MailError::Kind::TlsFailed
                    || error.kind() == MailError::Kind::ConnectionFailed);
        }
    }
    // Not even an attempt: the token would be in the log-in command.
    for (const QByteArray &line : plain.receivedLines())
        QVERIFY2(!line.toUpper().contains("AUTH"), line.constData());
}

void TestOAuthLogin::pollCycleRenewsTheSignInAndReportsARefusal()
{
    // A data store with its own file and key; the test requires start() to return a false value
    // before going on.
    store::DataStore data(m_env.dataHome() + QStringLiteral("/poll.DAT"), "poll-key");
    QVERIFY(!data.start());
    const QString account = QStringLiteral("Gmail");
    addSignedInAccount(data, account, m_dovecot);

    // The stored sign-in is due for renewal, and the server no longer takes
    // its access token: the cycle must renew it without the user.
    auth::TokenSet due = signedIn();
    QVERIFY(!due.refreshToken.isEmpty());
    // Setting the expiry 10 s in the past marks the stored sign-in as due for renewal.
    due.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-10);
    auto tokens = std::make_shared<auth::TokenStore>(nullptr, data);
    tokens->save(account, due);
    // Expiring at the provider as well makes the stored access token refused, so only a renewal
    // can let the cycle in.
    m_provider.expireAccessTokens();

    polling::CycleInputs inputs;
    inputs.texts = l10n::programTextsFor(1);
    inputs.timeoutSeconds = 10;
    inputs.caFile = m_dovecot.caFile();
    // The cycle reads tokens through this source and writes renewed ones back into the same store,
    // which the checks below read.
    inputs.accessTokens = auth::accessTokenSource(tokens);
    polling::TlsMemory tls;
    {
        test::RecordingObserver observer;
        const polling::CycleResult result = polling::Revisar_Buzones(
            data.connection(), inputs, polling::makeSessionReader, tls, observer);
        QVERIFY2(observer.unreachable.isEmpty(), qPrintable(observer.reasons.join('\n')));
        QCOMPARE(result.newMail.ReachedAccounts, QStringList {account});
        QCOMPARE(result.newMail.FoundUids.size(), 1);
        // The last grant asked of the provider must be a refresh, and the stored access token must
        // have changed.
        QCOMPARE(m_provider.grantRequests().last(), QStringLiteral("refresh_token"));
        QVERIFY(tokens->load(account)->accessToken != due.accessToken);
    }

    // Refused by the server before its time is up: renewed once, and the
    // account is read all the same.
    m_provider.expireAccessTokens();
    {
        test::RecordingObserver observer;
        // Counting grants before the cycle lets the check require exactly one renewal for the
        // refused token.
        const qsizetype asked = m_provider.grantRequests().size();
        const polling::CycleResult result = polling::Revisar_Buzones(
            data.connection(), inputs, polling::makeSessionReader, tls, observer);
        QVERIFY2(observer.unreachable.isEmpty(), qPrintable(observer.reasons.join('\n')));
        QCOMPARE(result.newMail.ReachedAccounts, QStringList {account});
        QCOMPARE(m_provider.grantRequests().size(), asked + 1);
    }

    // Revoked at the provider: the account is unreachable and needs signing
    // in again, its stored messages stay, and the provider is asked once.
    m_provider.revoke(user);
    // Marks the current sign-in due again, so the next cycle tries the refresh token that revoke
    // has just made useless.
    auth::TokenSet renewed = *tokens->load(account);
    renewed.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-10);
    tokens->save(account, renewed);
    // Two cycles: the first asks the provider once and fails, and the second asks no more (asked +
    // 0) while still reporting the account as needing a sign-in.
    for (int cycle = 0; cycle < 2; ++cycle) {
        test::RecordingObserver observer;
        const qsizetype asked = m_provider.grantRequests().size();
        const polling::CycleResult result = polling::Revisar_Buzones(
            data.connection(), inputs, polling::makeSessionReader, tls, observer);
        QCOMPARE(observer.needsSignIn, QStringList {account});
        QCOMPARE(observer.unreachable, QStringList {account});
        QVERIFY(result.newMail.ReachedAccounts.isEmpty());
        QCOMPARE(m_provider.grantRequests().size(), asked + (cycle == 0 ? 1 : 0));
    }
    // The message stored by the first cycle stays in CORREO after the account becomes unreachable.
    store::Statement kept
        = data.connection().prepare(QStringLiteral("SELECT count(*) FROM CORREO"));
    QVERIFY(kept.next());
    QCOMPARE(kept.integer(0), 1);
    // The balloon text in each language, with the account name inside the angle brackets.
    QCOMPARE(auth::signInAgainBalloonText(1, account),
             QStringLiteral("SIGN IN AGAIN WITH THE PROVIDER FOR <Gmail>"));
    QCOMPARE(auth::signInAgainBalloonText(0, account),
             QStringLiteral("INICIE SESION DE NUEVO CON EL PROVEEDOR PARA <Gmail>"));
}

void TestOAuthLogin::accountCheckSignsIn()
{
    store::DataStore data(m_env.dataHome() + QStringLiteral("/check.DAT"), "check-key");
    QVERIFY(!data.start());
    auto tokens = std::make_shared<auth::TokenStore>(nullptr, data);
    const QString account = QStringLiteral("Mine");
    tokens->save(account, signedIn());

    accounts::CheckPlan plan;
    // The check's display name is the account name in upper case.
    plan.name = account.toUpper();
    plan.idioma = 1;
    plan.account = account;
    plan.signInProvider = QStringLiteral("google");
    // The server settings carry neither token nor password; the runner has to add the token from
    // its source.
    plan.servers = {settings(Protocol::Imap, m_dovecot.imapsPort(), {}),
                    settings(Protocol::Smtp, m_dovecot.submissionsPort(), {})};
    accounts::AccountCheckRunner runner;
    runner.setAccessTokenSource(auth::accessTokenSource(tokens));
    QSignalSpy lines(&runner, &accounts::AccountCheckRunner::statusChanged);
    QSignalSpy succeeded(&runner, &accounts::AccountCheckRunner::checkSucceeded);
    QSignalSpy failed(&runner, &accounts::AccountCheckRunner::checkFailed);
    QVERIFY(runner.start(plan));
    QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), 30000);
    // Argument 1 of checkFailed is the failure text, shown only when the check failed.
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed[0][1].toString()));
    QCOMPARE(succeeded.count(), 1);
    // The first status line must name the signed-in user.
    QCOMPARE(lines.first().first().toString(), QStringLiteral("Signed in as alice@test"));

    // Without a sign-in the check stops before any server is asked, and
    // says so in the window's language.
    tokens->remove(account);
    lines.clear();
    // Language 0 makes the failure text below the Spanish one.
    plan.idioma = 0;
    QVERIFY(runner.start(plan));
    QTRY_VERIFY_WITH_TIMEOUT(!runner.isRunning(), 30000);
    QCOMPARE(failed.count(), 1);
    // No status line was emitted, so the check stopped before contacting any server.
    QVERIFY(lines.isEmpty());
    QCOMPARE(failed.first().at(1).toString(),
             QStringLiteral("La cuenta no tiene una sesión iniciada con su proveedor: pulse "
                            "«Iniciar sesión con …»."));
}

// Instant alerts for a signed-in account: the IDLE connection logs in with
// the account's token (renewed when the server refuses the stored one), never
// with a password, and a delivered message is signalled at once.
void TestOAuthLogin::idleSignsInWithTheToken()
{
    // A separate server, so its command log holds only this test's IDLE session.
    test::DovecotServer server;
    server.enableOAuth2(m_provider.url(QStringLiteral("/introspect")).toString());
    ZUMBEX_START_DOVECOT(server);
    server.addUser(user, QStringLiteral("not-the-token"));

    store::DataStore data(m_env.dataHome() + QStringLiteral("/idle.DAT"), "idle-key");
    QVERIFY(!data.start());
    const QString account = QStringLiteral("Gmail");
    addSignedInAccount(data, account, server);
    auto tokens = std::make_shared<auth::TokenStore>(nullptr, data);
    const auth::TokenSet stored = signedIn();
    QVERIFY(!stored.accessToken.isEmpty());
    tokens->save(account, stored);
    // The stored token is not due for renewal but is refused, so the watcher must renew it only
    // after the server says no.
    m_provider.expireAccessTokens(); // not yet due, but no longer taken
    const qsizetype asked = m_provider.grantRequests().size();

    polling::IdleWatcher watcher;
    QSignalSpy changed(&watcher, &polling::IdleWatcher::mailboxChanged);
    // The watcher gets a token source variant built for use from another thread.
    watcher.setAccessTokenSource(auth::accessTokenSourceForPassingThreads(tokens));
    watcher.setAccounts(polling::imapAccountsToWatch(data.connection(), 10, server.caFile()));
    QCOMPARE(watcher.watchedAccounts(), QStringList {account});
    // True once any logged command for the user ends in " IDLE", meaning the watcher logged in and
    // started idling.
    const auto idling = [&] {
        const QByteArrayList commands = server.commandLog(user);
        return std::any_of(commands.cbegin(), commands.cend(),
                           [](const QByteArray &line) { return line.endsWith(" IDLE"); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(idling(), qPrintable(server.logText().right(2000)), 20000);
    // Exactly one grant, a refresh, was needed to get the watcher in.
    QCOMPARE(m_provider.grantRequests().size(), asked + 1);
    QCOMPARE(m_provider.grantRequests().last(), QStringLiteral("refresh_token"));
    QTest::qWait(200);
    // After a short wait, no mailboxChanged may have been emitted: the refused log-in and renewal
    // must not count as a dropped connection.
    QVERIFY(changed.isEmpty()); // a renewed log-in is no dropped connection

    QElapsedTimer delivered;
    delivered.start();
    server.deliver(user, sampleMessage());
    // The delivery must be signalled within 10 s; the elapsed time is logged for information.
    QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 10000);
    qInfo("IDLE signalled the delivery after %lld ms", delivered.elapsed());
    QCOMPARE(changed.first().first().toString(), account);

    const QString log = server.logText();
    // The server log must show the token mechanism and no PLAIN log-in.
    QVERIFY2(log.contains(QStringLiteral("method=XOAUTH2")), qPrintable(log.right(2000)));
    QVERIFY2(!log.contains(QStringLiteral("method=PLAIN")), qPrintable(log.right(2000)));

    // Without a token source a signed-in account is not watched at all
    // (it could only fail its log-in).
    watcher.setAccessTokenSource({});
    QVERIFY(watcher.watchedAccounts().isEmpty());
}

QTEST_GUILESS_MAIN(TestOAuthLogin)
#include "tst_oauthlogin.moc"
