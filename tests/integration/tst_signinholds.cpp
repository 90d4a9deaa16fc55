#include "core/auth/tokenstore.h"
#include "core/polling/mailboxreader.h"
#include "core/polling/revisarbuzones.h"
#include "core/settings/paths.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "platform/secretstore.h"
#include "support/drippingendpoint.h"
#include "support/recordingobserver.h"
#include "support/testenv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>

using namespace zumbex;

namespace {

const QString account = QStringLiteral("GMAIL");

// An IMAP account signed in with "google" whose server is never reached:
// everything under test happens before the log-in.
void addSignedInAccount(store::DataStore &data)
{
    store::RowWriter(data.connection())
        .insert(u"CUENTAS",
                {{"DENOMINACION", account},
                 {"POP", QStringLiteral("127.0.0.1")},
                 {"PUERTO", 1},
                 {"USUARIO", QStringLiteral("alice@test")},
                 {"IMAP", QStringLiteral("SI")},
                 {"SEG", QStringLiteral("SI")},
                 {"AUTENTICACION", QStringLiteral("google")}});
}

auth::TokenSet storedSignIn(const QDateTime &expiresAt)
{
    auth::TokenSet tokens;
    tokens.provider = QStringLiteral("google");
    tokens.accessToken = QStringLiteral("access-4d1f");
    tokens.refreshToken = QStringLiteral("refresh-9c2e");
    tokens.expiresAt = expiresAt;
    tokens.clientId = QStringLiteral("zumbex-test");
    return tokens;
}

} // namespace

// A sign-in holds through what the provider and the keyring do: the real
// program quits at once in the middle of a renewal, and a keyring that stops
// answering is no reason to sign in again.
class TestSignInHolds : public QObject
{
    Q_OBJECT

private slots:
    void quitDuringARenewalEndsAtOnce();
    void silentKeyringKeepsTheSignIn();
};

// The first cycle renews a due sign-in at an endpoint that sends its answer
// a byte at a time, far slower than the renewal's deadline allows; SIGTERM
// ends the program without waiting for either.
void TestSignInHolds::quitDuringARenewalEndsAtOnce()
{
    test::TestEnvironment env;
    qputenv("ZUMBEX_DATA_KEY", QByteArrayLiteral("signin-holds-key"));
    const auto unset = qScopeGuard([] { qunsetenv("ZUMBEX_DATA_KEY"); });
    {
        store::DataStore data(paths::databaseFile(), store::DataStore::keyFromEnvironment());
        QVERIFY(!data.start().has_value());
        addSignedInAccount(data);
        auth::TokenStore tokens(nullptr, data);
        QCOMPARE(tokens.save(account, storedSignIn(QDateTime::currentDateTimeUtc().addSecs(-60))),
                 auth::TokenStore::Place::DataFile);
    }
    test::DrippingEndpoint endpoint(1, 500, 10000);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ZUMBEX_OAUTH_GOOGLE_TOKEN_URL"), endpoint.url().toString());
    environment.insert(QStringLiteral("ZUMBEX_OAUTH_GOOGLE_CLIENT_ID"),
                       QStringLiteral("zumbex-test"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(ZUMBEX_BINARY), {});
    QVERIFY(program.waitForStarted());
    const auto stop = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
    QTRY_VERIFY2_WITH_TIMEOUT(endpoint.requests > 0 || program.state() != QProcess::Running,
                              program.readAll().right(2000).constData(),
                              test::programWaitMs(30000));
    QVERIFY(program.state() == QProcess::Running);
    // Well into the answer: bytes keep coming, none of them the end.
    QTest::qWait(1500);
    QVERIFY(endpoint.written > 0);

    QElapsedTimer quitting;
    quitting.start();
    ::kill(pid_t(program.processId()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, test::programWaitMs(20000));
    const qint64 took = quitting.elapsed();
    qInfo("SIGTERM during the renewal: the program ended after %lld ms", took);
    const QByteArray output = program.readAll();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, output.right(2000).constData());
    // The renewal's own deadline is 30 s; a quit waits for none of it.
    QVERIFY2(
        took < test::programWaitMs(1000),
        qPrintable(QStringLiteral("%1 ms\n").arg(took) + QString::fromUtf8(output.right(2000))));
}

// The desktop's keyring (on this test's private bus) stops answering, as a
// frozen daemon does: the cycle reports the account as waiting for the
// keyring, not as needing a new sign-in, drops nothing, and once the keyring
// answers again the sign-in is there as it was.
void TestSignInHolds::silentKeyringKeepsTheSignIn()
{
    if (!qEnvironmentVariableIsSet("ZUMBEX_TEST_KEYRING"))
        QSKIP("needs the private keyring of tests/support/with-keyring.sh");
    test::TestEnvironment env;
    store::DataStore data(env.dataHome() + QStringLiteral("/holds.DAT"), "holds-key");
    QVERIFY(!data.start().has_value());
    addSignedInAccount(data);
    const auto tokens = auth::TokenStore::create(platform::createSecretStore(), data);
    const auth::TokenSet stored = storedSignIn(QDateTime::currentDateTimeUtc().addSecs(3600));
    QCOMPARE(tokens->save(account, stored), auth::TokenStore::Place::Keyring);

    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(
        QStringLiteral("org.freedesktop.secrets"));
    QVERIFY2(pid.isValid() && pid.value() > 0, qPrintable(pid.error().message()));
    // The keyring daemon this test's bus started, and no other.
    QVERIFY(::kill(pid_t(pid.value()), SIGSTOP) == 0);
    auto resume = qScopeGuard([&pid] { ::kill(pid_t(pid.value()), SIGCONT); });

    polling::CycleInputs inputs;
    inputs.texts = l10n::programTextsFor(1);
    inputs.timeoutSeconds = 5;
    inputs.accessTokens = auth::accessTokenSource(tokens);
    polling::TlsMemory tls;
    test::RecordingObserver observer;
    polling::Revisar_Buzones(data.connection(), inputs, polling::makeSessionReader, tls, observer);
    QVERIFY2(observer.needsSignIn.isEmpty(), qPrintable(observer.reasons.join('\n')));
    QCOMPARE(observer.unreachable, QStringList {account});
    QCOMPARE(observer.kinds, QList<int> {polling::keyringSilentError});
    // Nothing was moved to the data file meanwhile.
    store::Statement rows
        = data.connection().prepare(QStringLiteral("SELECT count(*) FROM OAUTH_TOKENS"));
    QVERIFY(rows.next());
    QCOMPARE(rows.integer(0), 0);

    resume.dismiss();
    ::kill(pid_t(pid.value()), SIGCONT);
    bool keyringSilent = true;
    const std::optional<auth::TokenSet> after = tokens->load(account, &keyringSilent);
    QVERIFY(!keyringSilent);
    QVERIFY(after);
    QCOMPARE(after->serialize(), stored.serialize());
    tokens->remove(account);
}

QTEST_GUILESS_MAIN(TestSignInHolds)
#include "tst_signinholds.moc"
