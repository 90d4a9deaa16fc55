/*
 * Tests ui::SignInBox, the account editor's choice between a password and a provider sign-in,
 * against a local OAuth test provider installed under a provider id, with test::followLikeBrowser
 * playing the browser. One store and one provider live for the whole case. Before each test, init
 * rebuilds the account model and adds a fresh account named Home with a loopback host and stored
 * passwords. The box's outside effects come through injected callbacks (URL opener, token saver,
 * state reader, sign-out). The tests observe it through statusText, signInState, model values and
 * child widgets found by object name.
 */
#include "core/accounts/accountmodel.h"
#include "core/auth/providers.h"
#include "core/auth/tokenclient.h"
#include "core/store/datastore.h"
#include "support/oauthprovider.h"
#include "support/testenv.h"
#include "ui/config/signinbox.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace zumbex;
using zumbex::ui::SignInBox;

// Registers SignInState so QTest data columns and comparisons can carry it inside a QVariant.
Q_DECLARE_METATYPE(zumbex::ui::SignInBox::SignInState)

// The account's choice between its password and the provider's sign-in,
// with the browser's part played by the test against the local provider.
class TestSignInBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void shownOnlyForProviderHosts();
    void choosingSignInDropsThePasswords();
    void presetChoosesSignInWhenTheBuildHasIt();
    void signInThroughTheBrowser();
    void cancelWhileWaiting();
    void ownClientIdSignsIn_data();
    void ownClientIdSignsIn();
    void signInStateBesideTheButton_data();
    void signInStateBesideTheButton();
    void followsTheLanguage();

private:
    // Members are built in declaration order and destroyed in reverse, so m_model goes before the
    // store whose connection it uses.
    test::TestEnvironment m_env;
    test::OAuthTestProvider m_provider;
    std::unique_ptr<store::DataStore> m_data;
    std::unique_ptr<accounts::AccountModel> m_model;
    // Row of the account added by init; it stays -1 until then.
    int m_row = -1;
};

void TestSignInBox::initTestCase()
{
    test::quietOffscreenPlatform();
    QString error;
    QVERIFY2(m_provider.start(&error), qPrintable(error));
    m_provider.installAs(QStringLiteral("google"));
    // The store file sits under the environment's data home with a fixed key. start returns an
    // empty value on success.
    m_data = std::make_unique<store::DataStore>(m_env.dataHome() + QStringLiteral("/box.DAT"),
                                                QByteArrayLiteral("box-key"));
    QVERIFY(!m_data->start());
}

void TestSignInBox::init()
{
    // A new model over the same connection for each test. reload and addAccount give a fresh row,
    // and the values set here are every test's starting point.
    m_model = std::make_unique<accounts::AccountModel>(m_data->connection());
    m_model->reload();
    m_row = m_model->addAccount();
    m_model->setValue(m_row, u"DENOMINACION", QStringLiteral("Home"));
    // The loopback host is where the local provider listens, and the box is expected to show for
    // it.
    m_model->setValue(m_row, u"POP", QStringLiteral("127.0.0.1"));
    m_model->setValue(m_row, u"CLAVE", QStringLiteral("old-password"));
    m_model->setValue(m_row, u"CLAVE_SMTP", QStringLiteral("old-password"));
}

void TestSignInBox::shownOnlyForProviderHosts()
{
    SignInBox box;
    box.setAccount(m_model.get(), m_row);
    QVERIFY(!box.isHidden());
    QVERIFY(!box.isSignInChosen());
    // A host that belongs to no provider hides the box. So does a null model with row -1.
    m_model->setValue(m_row, u"POP", QStringLiteral("mail.example.org"));
    box.setAccount(m_model.get(), m_row);
    QVERIFY(box.isHidden());
    box.setAccount(nullptr, -1);
    QVERIFY(box.isHidden());
}

void TestSignInBox::choosingSignInDropsThePasswords()
{
    SignInBox box;
    // The spy records passwordsApply. Its bool is false after sign-in is chosen and true after the
    // password is chosen again.
    QSignalSpy passwords(&box, &SignInBox::passwordsApply);
    box.setAccount(m_model.get(), m_row);
    box.choose(true);
    // Choosing sign-in writes the provider id into AUTENTICACION and empties both password
    // columns. Choosing the password empties AUTENTICACION again.
    QCOMPARE(m_model->value(m_row, u"AUTENTICACION").toString(), QStringLiteral("google"));
    QVERIFY(m_model->value(m_row, u"CLAVE").toString().isEmpty());
    QVERIFY(m_model->value(m_row, u"CLAVE_SMTP").toString().isEmpty());
    QCOMPARE(passwords.last().first().toBool(), false);
    QVERIFY(box.findChild<QPushButton *>(QStringLiteral("signInButton"))->isEnabled());
    box.choose(false);
    QVERIFY(m_model->value(m_row, u"AUTENTICACION").toString().isEmpty());
    QCOMPARE(passwords.last().first().toBool(), true);
}

void TestSignInBox::presetChoosesSignInWhenTheBuildHasIt()
{
    SignInBox box;
    box.setAccount(m_model.get(), m_row);
    m_model->setValue(m_row, u"POP", QStringLiteral("imap.gmail.com"));
    // presetApplied reads the host already in the model, so the host must be set before the call.
    box.presetApplied();
    QVERIFY(box.isSignInChosen());

    // A preset of another provider undoes the earlier choice.
    m_model->setValue(m_row, u"POP", QStringLiteral("imap.mail.example.org"));
    box.presetApplied();
    QVERIFY(!box.isSignInChosen());

    // The remaining checks need a build without that provider's client id, and are skipped
    // otherwise.
    const auto microsoft = auth::providerById(QStringLiteral("microsoft"));
    if (microsoft->isUsable())
        QSKIP("this build has a Microsoft client id");
    m_model->setValue(m_row, u"POP", QStringLiteral("outlook.office365.com"));
    box.presetApplied();
    QVERIFY(!box.isSignInChosen());
    QVERIFY2(box.statusText().startsWith(
                 QStringLiteral("This build has no client id for Microsoft: enter your own")),
             qPrintable(box.statusText()));
}

void TestSignInBox::signInThroughTheBrowser()
{
    SignInBox box;
    QString savedFor;
    auth::TokenSet saved;
    // The injected saver records which account was saved and its tokens. A default-built
    // TokenSaveResult lets the sign-in complete here.
    box.setTokenSaver([&](const QString &account, const auth::TokenSet &tokens) {
        savedFor = account;
        saved = tokens;
        return SignInBox::TokenSaveResult {};
    });
    // The opener follows the URL on a later event-loop turn, after startSignIn returns, so the
    // waiting status can be checked first.
    box.setUrlOpener([](const QUrl &url) {
        QTimer::singleShot(0, [url] { test::followLikeBrowser(url); });
        return true;
    });
    m_model->setValue(m_row, u"USUARIO", QString());
    // The reader's answer arrives later, which is why QTRY_COMPARE waits for it.
    box.setStateReader([](const QString &) { return SignInBox::SignInState::NotSignedIn; });
    box.setAccount(m_model.get(), m_row);
    box.choose(true);
    QTRY_COMPARE(box.signInState(), SignInBox::SignInState::NotSignedIn);
    box.startSignIn();
    QVERIFY(box.statusText().startsWith(QStringLiteral("Waiting for the sign-in")));
    QVERIFY(box.findChild<QPushButton *>(QStringLiteral("cancelSignInButton"))->isEnabled());
    QTRY_COMPARE(box.statusText(), QStringLiteral("Signed in as alice@test"));
    QCOMPARE(box.findChild<QLabel *>(QStringLiteral("signInState"))->text(),
             QStringLiteral("Signed in"));
    QCOMPARE(savedFor, QStringLiteral("Home"));
    QVERIFY(!saved.refreshToken.isEmpty());
    // The access token must never appear in the status text.
    QVERIFY(!box.statusText().contains(saved.accessToken));
    // The address the provider named fills an empty user name.
    QCOMPARE(m_model->value(m_row, u"USUARIO").toString(), QStringLiteral("alice@test"));
    // Cancel is disabled again once the sign-in has finished.
    QVERIFY(!box.findChild<QPushButton *>(QStringLiteral("cancelSignInButton"))->isEnabled());

    // Signing out forgets what was kept, and the state says so.
    QString forgotten;
    // The sign-out callback receives the account's name and reports success.
    box.setSignOut([&forgotten](const QString &account) {
        forgotten = account;
        return true;
    });
    auto *signOut = box.findChild<QPushButton *>(QStringLiteral("signOutButton"));
    QVERIFY(signOut->isEnabled());
    signOut->click();
    QTRY_COMPARE(box.signInState(), SignInBox::SignInState::NotSignedIn);
    QCOMPARE(forgotten, QStringLiteral("Home"));
    QVERIFY(!signOut->isEnabled());
}

void TestSignInBox::cancelWhileWaiting()
{
    SignInBox box;
    QUrl opened;
    box.setUrlOpener([&opened](const QUrl &url) {
        opened = url;
        return false; // no browser: the address is shown instead
    });
    box.setAccount(m_model.get(), m_row);
    box.choose(true);
    box.startSignIn();
    QVERIFY(box.statusText().contains(opened.toString(QUrl::FullyEncoded)));
    auto *signIn = box.findChild<QPushButton *>(QStringLiteral("signInButton"));
    QVERIFY(!signIn->isEnabled());
    box.findChild<QPushButton *>(QStringLiteral("cancelSignInButton"))->click();
    QTRY_COMPARE(box.statusText(), QStringLiteral("The sign-in was cancelled."));
    QVERIFY(signIn->isEnabled());
    // Once cancelled, following the captured URL must give 0.
    QCOMPARE(test::followLikeBrowser(opened), 0);
}

void TestSignInBox::ownClientIdSignsIn_data()
{
    QTest::addColumn<bool>("buildHasId");
    QTest::newRow("build without a client id") << false;
    QTest::newRow("the user's id before the build's") << true;
}

// A client id (and secret) of the user's own, typed into the advanced part,
// signs in against a provider that knows only that client, and the tokens
// are renewed under the same client later.
void TestSignInBox::ownClientIdSignsIn()
{
    QFETCH(bool, buildHasId);
    const QString ownId = QStringLiteral("123-own.apps.example");
    const QString ownSecret = QStringLiteral("own-secret");
    // A second provider that knows only this client id and secret, installed under the same
    // provider id for this test. The scope guard below reinstalls the shared provider whatever the
    // outcome.
    test::OAuthTestProvider own(QStringLiteral("alice@test"), ownId, ownSecret);
    QString error;
    QVERIFY2(own.start(&error), qPrintable(error));
    own.installAs(QStringLiteral("google"), false);
    if (buildHasId)
        qputenv("ZUMBEX_OAUTH_GOOGLE_CLIENT_ID", "the-builds-own");
    const auto restore = qScopeGuard([this] { m_provider.installAs(QStringLiteral("google")); });

    SignInBox box;
    auth::TokenSet saved;
    box.setTokenSaver([&saved](const QString &, const auth::TokenSet &tokens) {
        saved = tokens;
        return SignInBox::TokenSaveResult {};
    });
    box.setUrlOpener([](const QUrl &url) {
        QTimer::singleShot(0, [url] { test::followLikeBrowser(url); });
        return true;
    });
    box.setAccount(m_model.get(), m_row);
    auto *idEdit = box.findChild<QLineEdit *>(QStringLiteral("ownClientId"));
    auto *secretEdit = box.findChild<QLineEdit *>(QStringLiteral("ownClientSecret"));
    // The own-client fields start open only when the build has no id of its own.
    QCOMPARE(idEdit->isVisibleTo(&box), !buildHasId); // open where it is needed
    if (!buildHasId) {
        box.choose(true);
        // Without any client id, sign-in cannot be chosen, and the status says why.
        QVERIFY(!box.isSignInChosen());
        QVERIFY2(box.statusText().startsWith(QStringLiteral("This build has no client id for")),
                 qPrintable(box.statusText()));
    }
    box.findChild<QToolButton *>(QStringLiteral("ownClientButton"))->setChecked(true);
    QVERIFY(secretEdit->isVisibleTo(&box));
    // The typed id has a space on each side, and the model must receive it trimmed: "
    // 123-own.apps.example " is stored as "123-own.apps.example".
    QTest::keyClicks(idEdit, QLatin1Char(' ') + ownId + QLatin1Char(' '));
    QTest::keyClicks(secretEdit, ownSecret);
    // The model holds the typed values with no save step in between.
    QCOMPARE(m_model->value(m_row, u"OAUTH_CLIENT_ID").toString(), ownId);
    QCOMPARE(m_model->value(m_row, u"OAUTH_CLIENT_SECRET").toString(), ownSecret);

    box.choose(true);
    QVERIFY(box.isSignInChosen());
    box.startSignIn();
    QTRY_COMPARE(box.statusText(), QStringLiteral("Signed in as alice@test"));
    // The saved token set records the client that obtained it.
    QCOMPARE(saved.clientId, ownId);
    QCOMPARE(saved.clientSecret, ownSecret);
    // The poll, the check and IDLE renew through the provider as the build
    // has it.
    const auth::TokenReply renewed
        = auth::refreshTokens(*auth::providerById(QStringLiteral("google")), saved);
    QVERIFY2(renewed.outcome == auth::TokenReply::Outcome::Ok, qPrintable(renewed.message));
    // The own provider must have seen exactly two grants in this order: the code exchange, then
    // the refresh.
    QCOMPARE(own.grantRequests(),
             QStringList({QStringLiteral("authorization_code"), QStringLiteral("refresh_token")}));
}

void TestSignInBox::signInStateBesideTheButton_data()
{
    QTest::addColumn<SignInBox::SignInState>("state");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("spanish");
    QTest::newRow("signed in") << SignInBox::SignInState::SignedIn << "Signed in"
                               << "Sesión iniciada";
    QTest::newRow("not signed in") << SignInBox::SignInState::NotSignedIn << "Not signed in"
                                   << "Sin iniciar sesión";
    QTest::newRow("silent keyring")
        << SignInBox::SignInState::KeyringSilent << "The keyring did not answer"
        << "El llavero no responde";
}

// What the reader says for the shown account, in the box's language; an
// answer for an account no longer shown is dropped.
void TestSignInBox::signInStateBesideTheButton()
{
    QFETCH(SignInBox::SignInState, state);
    QFETCH(QString, english);
    QFETCH(QString, spanish);
    m_model->setValue(m_row, u"AUTENTICACION", QStringLiteral("google"));
    const int other = m_model->addAccount();
    m_model->setValue(other, u"DENOMINACION", QStringLiteral("Other"));
    m_model->setValue(other, u"AUTENTICACION", QStringLiteral("google"));
    // The semaphore holds back the reader's answer for Other until Home is shown again. That late
    // answer must then be dropped.
    QSemaphore release;
    SignInBox box;
    // The blocked call for Other must not stall the QTRY_COMPARE below, so the test relies on the
    // reader running off the GUI thread.
    box.setStateReader([&release, state](const QString &account) {
        if (account == u"Other")
            release.acquire(); // answers only after Home is shown again
        return account == u"Home" ? state : SignInBox::SignInState::SignedIn;
    });
    auto *label = box.findChild<QLabel *>(QStringLiteral("signInState"));
    box.setAccount(m_model.get(), other);
    box.setAccount(m_model.get(), m_row);
    QTRY_COMPARE(box.signInState(), state);
    release.release();
    // 50 ms lets the released answer for Other arrive, so the comparison that follows proves it
    // was ignored.
    QTest::qWait(50);
    QCOMPARE(box.signInState(), state);
    QCOMPARE(label->text(), english);
    QVERIFY(label->isVisibleTo(&box));
    box.setLanguage(0);
    QCOMPARE(label->text(), spanish);
    // With the password chosen there is no sign-in to speak of.
    box.choose(false);
    QVERIFY(!label->isVisibleTo(&box));
}

void TestSignInBox::followsTheLanguage()
{
    SignInBox box;
    box.setAccount(m_model.get(), m_row);
    box.setLanguage(0);
    // Reads the caption of a QLabel, or otherwise of an abstract button, found by object name.
    const auto caption = [&box](const char *name) {
        const QWidget *widget = box.findChild<QWidget *>(QLatin1String(name));
        if (auto *label = qobject_cast<const QLabel *>(widget))
            return label->text();
        return qobject_cast<const QAbstractButton *>(widget)->text();
    };
    auto *choice = box.findChild<QComboBox *>(QStringLiteral("authenticationChoice"));
    QCOMPARE(caption("authenticationLabel"), QStringLiteral("Autenticación"));
    // Item 1 is the provider sign-in and item 0 is the password.
    QCOMPARE(choice->itemText(1), QStringLiteral("Iniciar sesión con el proveedor"));
    QCOMPARE(caption("signInButton"), QStringLiteral("Iniciar sesión con Google"));
    QCOMPARE(caption("cancelSignInButton"), QStringLiteral("Cancelar"));
    QCOMPARE(caption("ownClientButton"), QStringLiteral("Cliente OAuth2 propio (avanzado)"));
    box.choose(true);
    // This opener returns true without following the URL, so the box keeps waiting until
    // cancelSignIn.
    box.setUrlOpener([](const QUrl &) { return true; });
    box.startSignIn();
    QCOMPARE(box.statusText(),
             QStringLiteral("Esperando el inicio de sesión con Google en el navegador..."));
    box.cancelSignIn();
    // QTRY because the cancelled status arrives asynchronously.
    QTRY_COMPARE(box.statusText(), QStringLiteral("Se ha cancelado el inicio de sesión."));

    box.setLanguage(1);
    QCOMPARE(caption("authenticationLabel"), QStringLiteral("Authentication"));
    QCOMPARE(choice->itemText(0), QStringLiteral("Password"));
    QCOMPARE(caption("signInButton"), QStringLiteral("Sign in with Google"));
    // The own-client caption is translated even while that part is closed.
    QCOMPARE(caption("ownClientIdLabel"), QStringLiteral("Client id"));
}

QTEST_MAIN(TestSignInBox)
#include "tst_signinbox.moc"
