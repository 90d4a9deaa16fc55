/*
 * Exercises OAuth sign-in from end to end against a local test provider. It covers provider lookup
 * by host and by environment overrides, PKCE values, and the SignIn object that opens the browser
 * and listens on a loopback redirect. It also covers token exchange and refresh through
 * refreshTokens, and TokenStore with accessTokenFor deciding where tokens live and what a check
 * reports. initTestCase starts the local provider, installs it as the "google" entry and opens one
 * data store that the token tests share under distinct account names. test::followLikeBrowser
 * plays the browser's part, optionally rewriting the redirect first, and MemoryKeyring is a
 * SecretStore whose answer each test sets.
 */
#include "core/auth/pkce.h"
#include "core/auth/providers.h"
#include "core/auth/signin.h"
#include "core/auth/signintexts.h"
#include "core/auth/tokenclient.h"
#include "core/auth/tokenstore.h"
#include "core/secrets/secretstore.h"
#include "core/store/datastore.h"
#include "support/drippingendpoint.h"
#include "support/oauthprovider.h"
#include "support/testenv.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include <thread>

using namespace zumbex;
using namespace zumbex::auth;

// Registering these enums as metatypes is what lets them be columns of QTest data tables, filled
// with addColumn and read back with QFETCH.
Q_DECLARE_METATYPE(zumbex::secrets::SecretStore::Status)
Q_DECLARE_METATYPE(zumbex::auth::AccessToken::State)

namespace {

// A keyring whose every call answers with `status`; Ok keeps the entries.
class MemoryKeyring : public secrets::SecretStore
{
public:
    // Setting status to anything but Ok makes every call return it while entries stay as they
    // were. A test can therefore save, then silence the keyring, and still see what was kept.
    Status status = Status::Ok;
    // Tests read and change entries directly, for example to plant damaged data under a keyring
    // name.
    QMap<QString, QByteArray> entries;

    // A missing name gives NotFound only while the keyring answers; on any failure value is not
    // written.
    Status read(const QString &name, QByteArray *value) override
    {
        if (status != Status::Ok)
            return status;
        if (!entries.contains(name))
            return Status::NotFound;
        *value = entries.value(name);
        return Status::Ok;
    }
    Status write(const QString &name, const QByteArray &value) override
    {
        if (status == Status::Ok)
            entries.insert(name, value);
        return status;
    }
    Status remove(const QString &name) override
    {
        if (status == Status::Ok)
            entries.remove(name);
        return status;
    }
};

// Drops every existing item of that name before adding the new one, so the rewritten URL carries a
// single value, e.g. one "state=forged" instead of two states.
QUrl withQueryItem(const QUrl &url, const QString &name, const QString &value)
{
    QUrlQuery query(url);
    query.removeAllQueryItems(name);
    query.addQueryItem(name, value);
    QUrl changed = url;
    changed.setQuery(query);
    return changed;
}

} // namespace

class TestOAuth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void providerTable_data();
    void providerTable();
    void environmentPointsProviderElsewhere();
    void ownClientTakesThePlaceOfTheBuilds_data();
    void ownClientTakesThePlaceOfTheBuilds();
    void safeEndpoints_data();
    void safeEndpoints();
    void pkceIsFreshAndUrlSafe();
    void addressFromIdToken_data();
    void addressFromIdToken();
    void signInThroughBrowser();
    void redirectWithWrongStateIsRefused();
    void codeIsBoundToTheChallenge();
    void providerRefusalEndsSignIn();
    void deniedSignInStillAnswersTheBrowser();
    void signInTexts_data();
    void signInTexts();
    void cancelStopsListening();
    void refreshRotatesAndRevokedRefreshIsRefused();
    void renewalUsesTheClientThatSignedIn();
    void tokenStorePlaces();
    void accessTokenForRefreshesOnlyWhenDue();
    void revokedSignInNeedsSignInWithoutAskingAgain();
    void unreachableProviderKeepsTheSignIn();
    void silentKeyringIsNotSignedOut_data();
    void silentKeyringIsNotSignedOut();
    void messagesAreInTheUsersLanguage_data();
    void messagesAreInTheUsersLanguage();
    void publicDataKeyKeepsTokensInMemoryOnly();
    void tokenExchangeHasATotalDeadline_data();
    void tokenExchangeHasATotalDeadline();

private:
    // Both helpers go through testProvider, so every sign-in they start talks to the local
    // provider.
    std::unique_ptr<SignIn> startSignIn(QUrl *opened);
    TokenSet signedIn();
    // providerById is dereferenced unchecked; the "google" entry is the one initTestCase replaced
    // with the local provider.
    Provider testProvider() const { return *providerById(QStringLiteral("google")); }

    test::TestEnvironment m_env;
    test::OAuthTestProvider m_provider;
    // One store serves the whole run. Each token test uses its own account name ("Home", "Work",
    // "Due", "Revoked", "Offline", "Keyring", "Nadie"), so their rows do not meet.
    std::unique_ptr<store::DataStore> m_data;
};

// The provider is started and installed before the data store is opened. A failure here ends the
// whole run with its error text.
void TestOAuth::initTestCase()
{
    QString error;
    QVERIFY2(m_provider.start(&error), qPrintable(error));
    m_provider.installAs(QStringLiteral("google"));
    m_data = std::make_unique<store::DataStore>(m_env.dataHome() + QStringLiteral("/tokens.DAT"),
                                                QByteArrayLiteral("test-key"));
    // start() returns an optional error text, empty when the store opened.
    const auto failure = m_data->start();
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
}

// Hosts are trimmed and compared without regard to case, and must match a listed name whole. A
// gmail host with more labels after it matches no provider.
void TestOAuth::providerTable_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("provider");
    QTest::newRow("gmail imap") << "imap.gmail.com"
                                << "google";
    QTest::newRow("gmail smtp, capitals and blanks") << " SMTP.Gmail.com "
                                                     << "google";
    QTest::newRow("outlook imap") << "outlook.office365.com"
                                  << "microsoft";
    QTest::newRow("outlook smtp") << "smtp-mail.outlook.com"
                                  << "microsoft";
    QTest::newRow("look-alike") << "imap.gmail.com.example.org"
                                << "";
    QTest::newRow("other provider") << "mail.example.org"
                                    << "";
}

void TestOAuth::providerTable()
{
    QFETCH(QString, host);
    QFETCH(QString, provider);
    // An empty environment keeps the check to the built-in table, unaffected by any ZUMBEX_OAUTH_
    // variables on the machine running the tests.
    const auto found = providerForHost(host, QProcessEnvironment());
    QCOMPARE(found ? found->id : QString(), provider);
    // Every built-in entry found must pass isSafeEndpoint for both URLs and name at least one
    // scope.
    if (found) {
        QVERIFY(isSafeEndpoint(found->authorizationUrl));
        QVERIFY(isSafeEndpoint(found->tokenUrl));
        QVERIFY(!found->scopes.isEmpty());
    }
}

// Variables named ZUMBEX_OAUTH_<ID>_ override one provider. Here the token URL and client id are
// replaced, and the comma-separated hosts, trimmed and case-folded, are served besides the
// built-in ones. The id lookup itself ignores case ("Microsoft").
void TestOAuth::environmentPointsProviderElsewhere()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("ZUMBEX_OAUTH_MICROSOFT_TOKEN_URL"),
                       QStringLiteral("http://127.0.0.1:1/token"));
    environment.insert(QStringLiteral("ZUMBEX_OAUTH_MICROSOFT_CLIENT_ID"), QStringLiteral("abc"));
    environment.insert(QStringLiteral("ZUMBEX_OAUTH_MICROSOFT_HOSTS"),
                       QStringLiteral("mail.test, IMAP.Other.test"));
    const auto microsoft = providerById(QStringLiteral("Microsoft"), environment);
    QVERIFY(microsoft);
    QCOMPARE(microsoft->tokenUrl, QUrl(QStringLiteral("http://127.0.0.1:1/token")));
    QCOMPARE(microsoft->clientId, QStringLiteral("abc"));
    QVERIFY(microsoft->isUsable());
    QVERIFY(microsoft->servesHost(QStringLiteral("imap.other.test")));
    // The extra hosts add to the built-in list rather than replacing it.
    QVERIFY(microsoft->servesHost(QStringLiteral("outlook.office365.com")));
    // The other entry is untouched.
    QVERIFY(!providerById(QStringLiteral("google"), environment)
                 ->servesHost(QStringLiteral("mail.test")));
    // An id with no built-in entry stays unknown even with an environment given.
    QVERIFY(!providerById(QStringLiteral("yahoo"), environment));
}

// A trimmed own id and secret take over from the build's pair. A blank id keeps the build's pair
// even when a secret is given, and an own id never borrows the build's secret. For microsoft the
// secret is dropped.
void TestOAuth::ownClientTakesThePlaceOfTheBuilds_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("ownId");
    QTest::addColumn<QString>("ownSecret");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("secret");
    QTest::newRow("none given: the build's") << "google"
                                             << ""
                                             << ""
                                             << "builds-id"
                                             << "builds-secret";
    QTest::newRow("blanks only: the build's") << "google"
                                              << "  "
                                              << "x"
                                              << "builds-id"
                                              << "builds-secret";
    QTest::newRow("own id and secret") << "google"
                                       << " own-id "
                                       << " own-secret "
                                       << "own-id"
                                       << "own-secret";
    // The build's secret belongs to the build's id.
    QTest::newRow("own id without a secret") << "google"
                                             << "own-id"
                                             << ""
                                             << "own-id"
                                             << "";
    // A public client that sends a secret is refused.
    QTest::newRow("provider without secrets") << "microsoft"
                                              << "own-id"
                                              << "own-secret"
                                              << "own-id"
                                              << "";
}

void TestOAuth::ownClientTakesThePlaceOfTheBuilds()
{
    QFETCH(QString, provider);
    QFETCH(QString, ownId);
    QFETCH(QString, ownSecret);
    QFETCH(QString, id);
    QFETCH(QString, secret);
    QProcessEnvironment environment;
    // For "google" this gives ZUMBEX_OAUTH_GOOGLE_, so the build's id comes from CLIENT_ID and its
    // secret from CLIENT_SECRET.
    const QString prefix = QStringLiteral("ZUMBEX_OAUTH_%1_").arg(provider.toUpper());
    environment.insert(prefix + QStringLiteral("CLIENT_ID"), QStringLiteral("builds-id"));
    // Only google gets a build secret; microsoft is set up with an id alone.
    if (provider == u"google")
        environment.insert(prefix + QStringLiteral("CLIENT_SECRET"),
                           QStringLiteral("builds-secret"));
    const Provider used = withOwnClient(*providerById(provider, environment), ownId, ownSecret);
    QCOMPARE(used.clientId, id);
    QCOMPARE(used.clientSecret, secret);
    // Each row, including those without a secret, must leave a usable provider.
    QVERIFY(used.isUsable());
}

// https is accepted for any host, but http only for the literal loopback address. A name that
// merely begins "localhost" is refused, as are other schemes and an empty URL.
void TestOAuth::safeEndpoints_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("safe");
    QTest::newRow("https") << "https://login.example.org/token" << true;
    QTest::newRow("http loopback") << "http://127.0.0.1:8080/token" << true;
    QTest::newRow("http remote") << "http://login.example.org/token" << false;
    QTest::newRow("http name of loopback") << "http://localhost.example.org/token" << false;
    QTest::newRow("other scheme") << "ftp://127.0.0.1/token" << false;
    QTest::newRow("empty") << "" << false;
}

void TestOAuth::safeEndpoints()
{
    QFETCH(QString, url);
    QFETCH(bool, safe);
    QCOMPARE(isSafeEndpoint(QUrl(url)), safe);
}

// Two calls must give different verifiers of 43 characters. The challenge must be 43 characters of
// the URL-safe alphabet with no padding, the length a 32-byte digest takes in that encoding.
void TestOAuth::pkceIsFreshAndUrlSafe()
{
    const Pkce first = Pkce::create();
    const Pkce second = Pkce::create();
    QCOMPARE(first.verifier.size(), 43);
    QVERIFY(first.verifier != second.verifier);
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$"))
                .match(QString::fromLatin1(first.challenge))
                .hasMatch());
    // Worked out independently (Python hashlib).
    QCOMPARE(Pkce::challengeFor("dBjftJeZ4CVP-mJ92K9lTLWXuQsY7JZ_fcDVTFpbUDJe"),
             QByteArray("0S2VqTnUoFp5L4DolKOr2OYGFCESgRLlWx1pdHtbANA"));
}

// addressFromIdToken reads the middle segment's claims: email first, else preferred_username. Only
// a value holding an at sign is returned; anything else, unparsable JSON included, gives an empty
// address.
void TestOAuth::addressFromIdToken_data()
{
    QTest::addColumn<QByteArray>("claims");
    QTest::addColumn<QString>("address");
    QTest::newRow("email") << QByteArray(R"({"email":"a@b.test"})") << "a@b.test";
    QTest::newRow("preferred name")
        << QByteArray(R"({"preferred_username":"c@d.test"})") << "c@d.test";
    QTest::newRow("not an address") << QByteArray(R"({"email":"nobody"})") << "";
    QTest::newRow("not json") << QByteArray("garbage") << "";
}

void TestOAuth::addressFromIdToken()
{
    QFETCH(QByteArray, claims);
    QFETCH(QString, address);
    // The token is built as three dot-separated segments: a fixed first one, the claims in
    // base64url without padding, and an empty last one. Only the claims differ between rows.
    const QByteArray token = "eyJhbGciOiJub25lIn0."
        + claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + '.';
    QCOMPARE(auth::addressFromIdToken(token), address);
    // A token with fewer than three segments gives an empty address.
    QCOMPARE(auth::addressFromIdToken("only.two"), QString());
}

// openUrl is connected before start() because the authorization URL is emitted while start runs;
// signInThroughBrowser checks it right after. A failed start only logs its error, leaving opened
// invalid for the caller to catch.
std::unique_ptr<SignIn> TestOAuth::startSignIn(QUrl *opened)
{
    auto signIn = std::make_unique<SignIn>(testProvider(), QStringLiteral("alice@test"));
    QObject::connect(signIn.get(), &SignIn::openUrl, signIn.get(),
                     [opened](const QUrl &url) { *opened = url; });
    if (!signIn->start())
        qWarning("%s", qPrintable(signIn->error()));
    return signIn;
}

// A whole sign-in with the browser's part played at once; empty tokens when
// it failed.
TokenSet TestOAuth::signedIn()
{
    QUrl opened;
    auto signIn = startSignIn(&opened);
    // The spy exists before the browser is played, so a finished signal sent during
    // followLikeBrowser is counted and the wait below is skipped.
    QSignalSpy finished(signIn.get(), &SignIn::finished);
    test::followLikeBrowser(opened);
    // Waits at most 10 s; on time-out or failure tokens() is returned as it stands.
    if (finished.isEmpty())
        finished.wait(10000);
    return signIn->tokens();
}

void TestOAuth::signInThroughBrowser()
{
    QUrl opened;
    auto signIn = startSignIn(&opened);
    QSignalSpy finished(signIn.get(), &SignIn::finished);
    QVERIFY(opened.isValid());
    const QUrlQuery query(opened);
    QCOMPARE(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
             signIn->redirectUri());
    QVERIFY(signIn->redirectUri().startsWith(QStringLiteral("http://127.0.0.1:")));
    QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    QCOMPARE(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
             testProvider().scopes.join(QLatin1Char(' ')));
    QCOMPARE(query.queryItemValue(QStringLiteral("access_type")), QStringLiteral("offline"));

    QCOMPARE(test::followLikeBrowser(opened), 200);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(signIn->outcome(), SignIn::Outcome::SignedIn);
    const TokenSet tokens = signIn->tokens();
    QCOMPARE(tokens.provider, QStringLiteral("google"));
    QCOMPARE(tokens.address, QStringLiteral("alice@test"));
    QVERIFY(!tokens.accessToken.isEmpty());
    QVERIFY(!tokens.refreshToken.isEmpty());
    // The new token is not due now but is due an hour later, so needsRefresh puts it due somewhere
    // within the next hour.
    QVERIFY(!tokens.needsRefresh(QDateTime::currentDateTimeUtc()));
    QVERIFY(tokens.needsRefresh(QDateTime::currentDateTimeUtc().addSecs(3600)));
}

// A redirect whose state is wrong or absent gets 400 and does not end the sign-in. The listener
// stays up, and the provider's grant log shows that no code reached the token endpoint.
void TestOAuth::redirectWithWrongStateIsRefused()
{
    QUrl opened;
    auto signIn = startSignIn(&opened);
    QSignalSpy finished(signIn.get(), &SignIn::finished);
    const QStringList grantsBefore = m_provider.grantRequests();
    auto forge = [](const QUrl &redirect) {
        return withQueryItem(redirect, QStringLiteral("state"), QStringLiteral("forged"));
    };
    auto drop = [](const QUrl &redirect) {
        QUrlQuery query(redirect);
        query.removeAllQueryItems(QStringLiteral("state"));
        QUrl changed = redirect;
        changed.setQuery(query);
        return changed;
    };
    QCOMPARE(test::followLikeBrowser(opened, forge), 400);
    QCOMPARE(test::followLikeBrowser(opened, drop), 400);
    // A short pause lets any wrongly sent finished signal arrive before the count is checked.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0);
    // No code was sent to the token endpoint.
    QCOMPARE(m_provider.grantRequests(), grantsBefore);
    // The sign-in still waits for its own answer.
    QCOMPARE(test::followLikeBrowser(opened), 200);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(signIn->outcome(), SignIn::Outcome::SignedIn);
}

void TestOAuth::codeIsBoundToTheChallenge()
{
    // A code obtained for another challenge cannot be exchanged with this
    // sign-in's verifier.
    QUrl opened;
    auto signIn = startSignIn(&opened);
    QSignalSpy finished(signIn.get(), &SignIn::finished);
    // Swapping in another challenge makes the provider tie the code to it. The exchange with this
    // sign-in's verifier then fails, while the browser still gets its 200 page.
    const QUrl tampered = withQueryItem(opened, QStringLiteral("code_challenge"),
                                        QString::fromLatin1(Pkce::create().challenge));
    QCOMPARE(test::followLikeBrowser(tampered), 200);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(signIn->outcome(), SignIn::Outcome::Failed);
    QVERIFY(signIn->tokens().accessToken.isEmpty());
}

// Three failures are checked. The provider rejects an unknown client id after the browser step,
// and the error carries its "unauthorized_client" code. An empty client id and a plain-http token
// URL on a remote host both fail in start() itself, before any browser step.
void TestOAuth::providerRefusalEndsSignIn()
{
    Provider unknownClient = testProvider();
    unknownClient.clientId = QStringLiteral("someone-else");
    SignIn signIn(unknownClient, {});
    QUrl opened;
    connect(&signIn, &SignIn::openUrl, this, [&](const QUrl &url) { opened = url; });
    QSignalSpy finished(&signIn, &SignIn::finished);
    QVERIFY(signIn.start());
    test::followLikeBrowser(opened);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(signIn.outcome(), SignIn::Outcome::Failed);
    QVERIFY2(signIn.error().contains(QStringLiteral("unauthorized_client")),
             qPrintable(signIn.error()));

    Provider noId = testProvider();
    noId.clientId.clear();
    SignIn unusable(noId, {});
    // The start() failure comes with a message naming the provider.
    QVERIFY(!unusable.start());
    QVERIFY2(unusable.error().startsWith(QStringLiteral("This build has no client id for Google")),
             qPrintable(unusable.error()));

    Provider plainHttp = testProvider();
    plainHttp.tokenUrl = QUrl(QStringLiteral("http://login.example.org/token"));
    SignIn unsafe(plainHttp, {});
    QVERIFY(!unsafe.start());
}

// The sign-in ends (and its owner lets it go) as soon as the provider's
// refusal arrives; the browser still gets its page.
void TestOAuth::deniedSignInStillAnswersTheBrowser()
{
    // Created with new because the finished handler deletes it with deleteLater, as an owner
    // would; the browser's page must still be answered after that.
    auto *signIn = new SignIn(testProvider(), {});
    QUrl opened;
    connect(signIn, &SignIn::openUrl, this, [&](const QUrl &url) { opened = url; });
    QString error;
    // error is copied inside the handler, before the object is gone.
    connect(signIn, &SignIn::finished, this, [signIn, &error] {
        error = signIn->error();
        signIn->deleteLater();
    });
    QVERIFY(signIn->start());
    // The redirect's code is swapped for error=access_denied, the answer a provider gives when the
    // user refuses.
    const int status = test::followLikeBrowser(opened, [](const QUrl &redirect) {
        QUrlQuery query(redirect);
        query.removeAllQueryItems(QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
        QUrl denied = redirect;
        denied.setQuery(query);
        return denied;
    });
    // The browser still gets 200 even though the sign-in ended on the refusal.
    QCOMPARE(status, 200);
    QVERIFY2(error.contains(QStringLiteral("access was not granted")), qPrintable(error));
}

// The first argument is the language index, 0 Spanish and 1 English. Without an address the text
// drops "as …", and true adds the sentence about a sign-in lasting only this run.
void TestOAuth::signInTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address") << signedInText(1, QStringLiteral("a@x.org"), false)
                             << "Signed in as a@x.org";
    QTest::newRow("no id_token") << signedInText(1, {}, false) << "Signed in";
    QTest::newRow("no id_token, es") << signedInText(0, {}, false) << "Sesión iniciada";
    QTest::newRow("this run only")
        << signedInText(1, QStringLiteral("a@x.org"), true)
        << "Signed in as a@x.org. Without a keyring, the sign-in is kept only until the program "
           "ends.";
    QTest::newRow("this run only, es")
        << signedInText(0, {}, true)
        << "Sesión iniciada. Sin llavero, la sesión se guarda solo hasta que se cierre el "
           "programa.";
    // Balloon texts are in capitals and wrap each account in angle brackets, joined by ", ".
    QTest::newRow("two accounts") << signInAgainBalloonText(
        1, QStringList {QStringLiteral("A"), QStringLiteral("B")})
                                  << "SIGN IN AGAIN WITH THE PROVIDER FOR <A>, <B>";
    QTest::newRow("silent keyring, es")
        << keyringSilentBalloonText(0, QStringList {QStringLiteral("A")})
        << "EL LLAVERO NO RESPONDE; SE REINTENTARA <A> EN LA PROXIMA REVISION";
}

void TestOAuth::signInTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// cancel() emits finished before returning, with outcome Cancelled, and stops the loopback
// listener.
void TestOAuth::cancelStopsListening()
{
    QUrl opened;
    auto signIn = startSignIn(&opened);
    QSignalSpy finished(signIn.get(), &SignIn::finished);
    signIn->cancel();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(signIn->outcome(), SignIn::Outcome::Cancelled);
    // Nobody listens any more; the browser's redirect goes nowhere.
    QCOMPARE(test::followLikeBrowser(opened), 0);
    // A second cancel emits nothing: the count stays at one.
    signIn->cancel();
    QCOMPARE(finished.count(), 1);
}

// Each refresh hands out a new access and refresh token and keeps the address.
void TestOAuth::refreshRotatesAndRevokedRefreshIsRefused()
{
    const TokenSet first = signedIn();
    QVERIFY(!first.refreshToken.isEmpty());

    const TokenReply refreshed = refreshTokens(testProvider(), first);
    QCOMPARE(refreshed.outcome, TokenReply::Outcome::Ok);
    QVERIFY(refreshed.tokens.accessToken != first.accessToken);
    QVERIFY(refreshed.tokens.refreshToken != first.refreshToken);
    QCOMPARE(refreshed.tokens.address, QStringLiteral("alice@test"));

    // The rotated-out refresh token, and any after revocation, are refused.
    QCOMPARE(refreshTokens(testProvider(), first).outcome, TokenReply::Outcome::Refused);
    m_provider.revoke(QStringLiteral("alice@test"));
    const TokenReply revoked = refreshTokens(testProvider(), refreshed.tokens);
    QCOMPARE(revoked.outcome, TokenReply::Outcome::Refused);
    // The refusal message must not echo the refresh token it was given.
    QVERIFY(!revoked.message.contains(refreshed.tokens.refreshToken));
}

// A refresh token is good only with the client that got it: renewals go out
// under that one whatever the build has now; tokens of an older version,
// which kept no client, under the build's.
void TestOAuth::renewalUsesTheClientThatSignedIn()
{
    // The tokens record the client id the provider saw at sign-in.
    const TokenSet tokens = signedIn();
    QCOMPARE(tokens.clientId, m_provider.clientId());
    Provider otherBuild = testProvider();
    otherBuild.clientId = QStringLiteral("another-build");
    otherBuild.clientSecret = QStringLiteral("another-secret");
    // otherBuild's client is ignored for these tokens; the renewal goes out under the stored
    // client, and the reply keeps it.
    const TokenReply renewed = refreshTokens(otherBuild, tokens);
    QCOMPARE(renewed.outcome, TokenReply::Outcome::Ok);
    QCOMPARE(renewed.tokens.clientId, m_provider.clientId());

    TokenSet older = renewed.tokens;
    older.clientId.clear();
    older.clientSecret.clear();
    // With the stored client cleared, the provider passed in is used. The original provider works,
    // and otherBuild's client fails with Failed rather than Refused.
    QCOMPARE(refreshTokens(testProvider(), older).outcome, TokenReply::Outcome::Ok);
    QCOMPARE(refreshTokens(otherBuild, older).outcome, TokenReply::Outcome::Failed);
}

// save reports where the tokens went: to the keyring while it answers, else to the data file. A
// later keyring save removes the data file's copy, and unreadable keyring data loads as no
// sign-in. The tokens carry a fixed expiry and client fields so the serialize round trip covers
// them.
void TestOAuth::tokenStorePlaces()
{
    TokenSet tokens;
    tokens.provider = QStringLiteral("google");
    tokens.accessToken = QStringLiteral("access-7f3e9c");
    tokens.refreshToken = QStringLiteral("refresh-5b1d2a");
    tokens.expiresAt = QDateTime::fromSecsSinceEpoch(1900000000, Qt::UTC);
    tokens.address = QStringLiteral("alice@test");
    tokens.clientId = QStringLiteral("own-client");
    tokens.clientSecret = QStringLiteral("own-secret");

    MemoryKeyring keyring;
    TokenStore store(&keyring, *m_data);
    QCOMPARE(store.save(QStringLiteral("Home"), tokens), TokenStore::Place::Keyring);
    QVERIFY(keyring.entries.contains(TokenStore::keyringName(QStringLiteral("Home"))));
    // Equal serialize output on both sides shows every field came back.
    QCOMPARE(store.load(QStringLiteral("Home"))->serialize(), tokens.serialize());

    // Without a keyring the data file takes it, and a later keyring write
    // leaves no copy behind there.
    keyring.status = secrets::SecretStore::Status::Unavailable;
    // With the keyring unavailable, the tokens go to the data file instead.
    QCOMPARE(store.save(QStringLiteral("Work"), tokens), TokenStore::Place::DataFile);
    QCOMPARE(store.load(QStringLiteral("Work"))->refreshToken, tokens.refreshToken);
    // A store with no keyring at all reads the data file copy, as another part of the program
    // would.
    TokenStore noKeyring(nullptr, *m_data);
    QCOMPARE(noKeyring.load(QStringLiteral("Work"))->refreshToken, tokens.refreshToken);
    // Forces pending SQLite write-ahead-log pages into the main file, so the raw scan below sees
    // everything written so far.
    m_data->connection().execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    QFile file(m_data->path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The refresh token does not appear in the file as plain text.
    QVERIFY(!file.readAll().contains("refresh-5b1d2a"));

    keyring.status = secrets::SecretStore::Status::Ok;
    QCOMPARE(store.save(QStringLiteral("Work"), tokens), TokenStore::Place::Keyring);
    // After the keyring save the data-file copy is gone, so a store without a keyring finds
    // nothing.
    QVERIFY(noKeyring.load(QStringLiteral("Work")) == std::nullopt);

    store.remove(QStringLiteral("Work"));
    QVERIFY(store.load(QStringLiteral("Work")) == std::nullopt);
    QVERIFY(store.load(QStringLiteral("Nobody")) == std::nullopt);
    // Damaged data reads as no sign-in.
    keyring.entries.insert(TokenStore::keyringName(QStringLiteral("Home")), "{not json");
    // Keyring data that is not JSON loads as nullopt.
    QVERIFY(store.load(QStringLiteral("Home")) == std::nullopt);
}

// While the stored access token is fresh, accessTokenFor hands it back without asking the
// provider.
void TestOAuth::accessTokenForRefreshesOnlyWhenDue()
{
    const TokenSet tokens = signedIn();
    QVERIFY(!tokens.accessToken.isEmpty());
    TokenStore store(nullptr, *m_data);
    store.save(QStringLiteral("Due"), tokens);
    const qsizetype grants = m_provider.grantRequests().size();

    const AccessToken current = accessTokenFor(store, QStringLiteral("Due"), testProvider());
    QCOMPARE(current.state, AccessToken::State::Ready);
    QCOMPARE(current.token, tokens.accessToken);
    // The grant count is unchanged, so no request went out.
    QCOMPARE(m_provider.grantRequests().size(), grants);

    // 3590 s ahead already counts as due, so a refresh_token grant is sent and the new access
    // token returned.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3590);
    const AccessToken renewed = accessTokenFor(store, QStringLiteral("Due"), testProvider(), later);
    QCOMPARE(renewed.state, AccessToken::State::Ready);
    QVERIFY(renewed.token != current.token);
    QCOMPARE(m_provider.grantRequests().last(), QStringLiteral("refresh_token"));
    // The rotated tokens were kept.
    QCOMPARE(store.load(QStringLiteral("Due"))->accessToken, renewed.token);
    // The next call at the present time reads the rotated token from the store with no further
    // grant.
    QCOMPARE(accessTokenFor(store, QStringLiteral("Due"), testProvider()).token, renewed.token);
}

void TestOAuth::revokedSignInNeedsSignInWithoutAskingAgain()
{
    TokenSet expired = signedIn();
    QVERIFY(!expired.refreshToken.isEmpty());
    // The saved expiry is 10 s in the past, so the first check must refresh, and the revoked
    // refresh token is refused.
    expired.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-10);
    TokenStore store(nullptr, *m_data);
    store.save(QStringLiteral("Revoked"), expired);
    m_provider.revoke(QStringLiteral("alice@test"));

    const AccessToken first = accessTokenFor(store, QStringLiteral("Revoked"), testProvider());
    QCOMPARE(first.state, AccessToken::State::NeedsSignIn);
    QVERIFY(first.token.isEmpty());
    const qsizetype grants = m_provider.grantRequests().size();
    const AccessToken second = accessTokenFor(store, QStringLiteral("Revoked"), testProvider());
    QCOMPARE(second.state, AccessToken::State::NeedsSignIn);
    // The second check sends no grant: after a refusal the account waits for a new sign-in instead
    // of asking the provider again.
    QCOMPARE(m_provider.grantRequests().size(), grants);
}

void TestOAuth::unreachableProviderKeepsTheSignIn()
{
    TokenSet tokens;
    tokens.provider = QStringLiteral("google");
    tokens.refreshToken = QStringLiteral("kept");
    TokenStore store(nullptr, *m_data);
    store.save(QStringLiteral("Offline"), tokens);
    Provider down = testProvider();
    // A server is opened and closed at once to get a local port nothing listens on, so the token
    // request cannot connect.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    down.tokenUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(closed.serverPort()));
    closed.close();
    const AccessToken result = accessTokenFor(store, QStringLiteral("Offline"), down);
    // Not reaching the provider yields Unavailable with a message, not NeedsSignIn.
    QCOMPARE(result.state, AccessToken::State::Unavailable);
    QVERIFY(!result.message.isEmpty());
    // The last argument, 0, picks the Spanish message.
    QVERIFY2(accessTokenFor(store, QStringLiteral("Offline"), down, QDateTime::currentDateTimeUtc(),
                            false, 0)
                 .message.startsWith(u"No se ha podido contactar con"),
             qPrintable(result.message));
    // The stored refresh token survives both failed checks.
    QCOMPARE(store.load(QStringLiteral("Offline"))->refreshToken, QStringLiteral("kept"));
}

// An Unavailable keyring gives KeyringSilent whether or not a sign-in was stored. Missing, and an
// answering keyring with nothing stored, give NeedsSignIn; an answering keyring with tokens gives
// Ready.
void TestOAuth::silentKeyringIsNotSignedOut_data()
{
    QTest::addColumn<secrets::SecretStore::Status>("status");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<AccessToken::State>("state");
    QTest::newRow("silent, signed in")
        << secrets::SecretStore::Status::Unavailable << true << AccessToken::State::KeyringSilent;
    QTest::newRow("silent, never signed in")
        << secrets::SecretStore::Status::Unavailable << false << AccessToken::State::KeyringSilent;
    // A desktop without a keyring never kept a sign-in there: one kept in
    // memory is gone with the last session, and the user signs in again.
    QTest::newRow("no keyring on this desktop")
        << secrets::SecretStore::Status::Missing << false << AccessToken::State::NeedsSignIn;
    QTest::newRow("answers, nothing there")
        << secrets::SecretStore::Status::Ok << false << AccessToken::State::NeedsSignIn;
    QTest::newRow("answers, signed in")
        << secrets::SecretStore::Status::Ok << true << AccessToken::State::Ready;
}

// A keyring that does not answer says nothing about the sign-in: the
// account is tried again later, and the sign-in stays where it is.
void TestOAuth::silentKeyringIsNotSignedOut()
{
    QFETCH(secrets::SecretStore::Status, status);
    QFETCH(bool, stored);
    QFETCH(AccessToken::State, state);
    TokenSet tokens;
    tokens.provider = QStringLiteral("google");
    tokens.accessToken = QStringLiteral("access");
    tokens.refreshToken = QStringLiteral("refresh");
    tokens.expiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
    MemoryKeyring keyring;
    TokenStore store(&keyring, *m_data);
    const QString account = QStringLiteral("Keyring");
    // Tokens are saved while the keyring still answers; status is changed only afterwards, for the
    // check.
    if (stored)
        QCOMPARE(store.save(account, tokens), TokenStore::Place::Keyring);
    keyring.status = status;

    const AccessToken result = accessTokenFor(store, account, testProvider());
    QCOMPARE(result.state, state);
    QCOMPARE(result.token, state == AccessToken::State::Ready ? tokens.accessToken : QString());
    // The entry count stays as it was, so no row's check deleted the stored sign-in from the
    // keyring.
    QCOMPARE(keyring.entries.size(), stored ? 1 : 0);
    store.remove(account);
}

// Index 0 gives the Spanish text and 1 the English one. NotFound says the account is not signed in
// with the provider, and Unavailable says the sign-in is tried again at the next check.
void TestOAuth::messagesAreInTheUsersLanguage_data()
{
    QTest::addColumn<int>("idioma");
    QTest::addColumn<secrets::SecretStore::Status>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("keyring silent, Spanish")
        << 0 << secrets::SecretStore::Status::Unavailable
        << "El llavero no ha respondido; el inicio de sesión de Nadie se vuelve a intentar en la "
           "próxima revisión.";
    QTest::newRow("not signed in, Spanish")
        << 0 << secrets::SecretStore::Status::NotFound
        << "La cuenta Nadie no tiene una sesión iniciada con Google.";
    QTest::newRow("not signed in, English") << 1 << secrets::SecretStore::Status::NotFound
                                            << "The account Nadie is not signed in with Google.";
}

// What a check says of a sign-in goes into a balloon as it is.
void TestOAuth::messagesAreInTheUsersLanguage()
{
    QFETCH(int, idioma);
    QFETCH(secrets::SecretStore::Status, status);
    QFETCH(QString, message);
    MemoryKeyring keyring;
    keyring.status = status;
    TokenStore store(&keyring, *m_data);
    // The last argument is the language index; the message is compared exactly.
    const AccessToken result = accessTokenFor(store, QStringLiteral("Nadie"), testProvider(),
                                              QDateTime::currentDateTimeUtc(), false, idioma);
    QCOMPARE(result.message, message);
}

// Without a keyring, and with the data file under the built-in key anyone
// can read, a sign-in lasts for this run only: nothing of it is written,
// and an older copy in the file goes.
void TestOAuth::publicDataKeyKeepsTokensInMemoryOnly()
{
    // The store lives in its own test environment and opens with builtInDataKey. An older row for
    // the account is planted straight into OAUTH_TOKENS below.
    test::TestEnvironment env;
    store::DataStore data(env.dataHome() + QStringLiteral("/zumbex/DataCheck/Zumbex.DAT"),
                          QByteArray(store::builtInDataKey));
    QVERIFY(!data.start());
    TokenSet tokens;
    tokens.provider = QStringLiteral("google");
    tokens.accessToken = QStringLiteral("access-2c9d41");
    tokens.refreshToken = QStringLiteral("refresh-8e0a77");
    const QString account = QStringLiteral("Public");
    data.connection().execute(
        QStringLiteral("INSERT INTO OAUTH_TOKENS (CUENTA, DATOS) VALUES ('Public', 'older')"));

    MemoryKeyring silent;
    silent.status = secrets::SecretStore::Status::Unavailable;
    // The loop runs twice, once with no keyring and once with one that does not answer; both must
    // give Place::Memory.
    for (secrets::SecretStore *keyring : {static_cast<secrets::SecretStore *>(nullptr),
                                          static_cast<secrets::SecretStore *>(&silent)}) {
        TokenStore store(keyring, data);
        QCOMPARE(store.save(account, tokens), TokenStore::Place::Memory);
        // Any store of the program finds it (the sign-in box saves, the
        // poll cycle reads).
        QCOMPARE(TokenStore(nullptr, data).load(account)->refreshToken, tokens.refreshToken);
    }
    store::Statement rows
        = data.connection().prepare(QStringLiteral("SELECT count(*) FROM OAUTH_TOKENS"));
    QVERIFY(rows.next());
    // Zero rows: the save removed the planted older copy and wrote none.
    QCOMPARE(rows.integer(0), 0);
    // Checkpoint first so the scan covers the main file. Every file under env.root(), hidden ones
    // and subfolders included, is searched for the token tails.
    data.checkpoint();
    QDirIterator files(env.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(!bytes.contains("2c9d41") && !bytes.contains("8e0a77"),
                 qPrintable(file.fileName()));
    }
    // Removing drops the in-memory sign-in too, so a later load finds nothing.
    TokenStore(nullptr, data).remove(account);
    QVERIFY(!TokenStore(nullptr, data).load(account));
}

// Each row sets the endpoint's piece size, the pause between pieces and the total, plus the
// exchange's deadline, when another thread asks to quit, and the text the failure must contain.
void TestOAuth::tokenExchangeHasATotalDeadline_data()
{
    QTest::addColumn<qint64>("piece");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("quitAfterMs"); // 0: no quit
    QTest::addColumn<QString>("message");
    // A byte every 200 ms for 20 s: an idle time-out of 1 s never runs out.
    QTest::newRow("dripping answer") << qint64(1) << 200 << qint64(100) << 1000 << 0
                                     << "did not answer the sign-in request in time";
    // Quit comes after 300 ms, well before the dripping answer would end at 100 × 200 ms = 20 s.
    QTest::newRow("quit while dripping")
        << qint64(1) << 200 << qint64(100) << tokenTimeoutMs << 300 << "was stopped";
    // 64 KB pieces with no pause, toward 64 MB in all; the answer must be dropped as too large
    // long before it all arrives.
    QTest::newRow("64 MB answer") << qint64(64 * 1024) << 0 << qint64(64 * 1024 * 1024)
                                  << tokenTimeoutMs << 0 << "far too large";
}

// The whole exchange ends by its deadline, at once when the program quits
// (asked from another thread, as a signal handler's quit path does), and as
// soon as the answer passes the cap.
void TestOAuth::tokenExchangeHasATotalDeadline()
{
    QFETCH(qint64, piece);
    QFETCH(int, intervalMs);
    QFETCH(qint64, total);
    QFETCH(int, timeoutMs);
    QFETCH(int, quitAfterMs);
    QFETCH(QString, message);
    test::DrippingEndpoint endpoint(piece, intervalMs, total);
    Provider dripping = testProvider();
    dripping.tokenUrl = endpoint.url();
    TokenSet tokens;
    tokens.provider = dripping.id;
    tokens.refreshToken = QStringLiteral("r");

    // The quitter calls abortAllTokenRequests from a thread other than the one blocked in
    // refreshTokens, and that call must end the exchange.
    std::thread quitter;
    if (quitAfterMs > 0) {
        quitter = std::thread([quitAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(quitAfterMs));
            abortAllTokenRequests();
        });
    }
    QElapsedTimer elapsed;
    elapsed.start();
    const TokenReply reply = refreshTokens(dripping, tokens, timeoutMs);
    const qint64 took = elapsed.elapsed();
    // Joined before the checks, since destroying a std::thread that is still joinable calls
    // std::terminate.
    if (quitter.joinable())
        quitter.join();
    QCOMPARE(reply.outcome, TokenReply::Outcome::Failed);
    QVERIFY2(reply.message.contains(message), qPrintable(reply.message));
    // The limit is the earlier of deadline and quit time, plus 2 s of slack. For the dripping row
    // that is 1000 + 2000 = 3000 ms, far below its 20 s; for the quit row it is
    // min(tokenTimeoutMs, 300) + 2000.
    QVERIFY2(took < std::min(timeoutMs, quitAfterMs > 0 ? quitAfterMs : timeoutMs) + 2000,
             qPrintable(QStringLiteral("took %1 ms").arg(took)));
    // Under 16 MB written shows the client stopped taking bytes long before 64 MB.
    QVERIFY2(endpoint.written < 16 * 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes taken in").arg(endpoint.written)));
}

// QTEST_GUILESS_MAIN gives the tests a QCoreApplication, whose event loop the sockets, signal
// spies and QTRY checks need.
QTEST_GUILESS_MAIN(TestOAuth)
#include "tst_oauth.moc"
