#include "core/accounts/accountmodel.h"
#include "core/auth/providers.h"
#include "core/store/datastore.h"
#include "support/oauthprovider.h"
#include "support/testenv.h"
#include "ui/config/signinbox.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace zumbex;
using zumbex::ui::SignInBox;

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

private:
    test::TestEnvironment m_env;
    test::OAuthTestProvider m_provider;
    std::unique_ptr<store::DataStore> m_data;
    std::unique_ptr<accounts::AccountModel> m_model;
    int m_row = -1;
};

void TestSignInBox::initTestCase()
{
    test::quietOffscreenPlatform();
    QString error;
    QVERIFY2(m_provider.start(&error), qPrintable(error));
    m_provider.installAs(QStringLiteral("google"));
    m_data = std::make_unique<store::DataStore>(m_env.dataHome() + QStringLiteral("/box.DAT"),
                                                QByteArrayLiteral("box-key"));
    QVERIFY(!m_data->start());
}

void TestSignInBox::init()
{
    m_model = std::make_unique<accounts::AccountModel>(m_data->connection());
    m_model->reload();
    m_row = m_model->addAccount();
    m_model->setValue(m_row, u"DENOMINACION", QStringLiteral("Home"));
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
    m_model->setValue(m_row, u"POP", QStringLiteral("mail.example.org"));
    box.setAccount(m_model.get(), m_row);
    QVERIFY(box.isHidden());
    box.setAccount(nullptr, -1);
    QVERIFY(box.isHidden());
}

void TestSignInBox::choosingSignInDropsThePasswords()
{
    SignInBox box;
    QSignalSpy passwords(&box, &SignInBox::passwordsApply);
    box.setAccount(m_model.get(), m_row);
    box.choose(true);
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
    box.presetApplied();
    QVERIFY(box.isSignInChosen());

    // A preset of another provider undoes the earlier choice.
    m_model->setValue(m_row, u"POP", QStringLiteral("imap.mail.example.org"));
    box.presetApplied();
    QVERIFY(!box.isSignInChosen());

    const auto microsoft = auth::providerById(QStringLiteral("microsoft"));
    if (microsoft->isUsable())
        QSKIP("this build has a Microsoft client id");
    m_model->setValue(m_row, u"POP", QStringLiteral("outlook.office365.com"));
    box.presetApplied();
    QVERIFY(!box.isSignInChosen());
    QCOMPARE(box.statusText(),
             QStringLiteral("This build has no sign-in for Microsoft: use an app password."));
}

void TestSignInBox::signInThroughTheBrowser()
{
    SignInBox box;
    QString savedFor;
    auth::TokenSet saved;
    box.setTokenSaver([&](const QString &account, const auth::TokenSet &tokens) {
        savedFor = account;
        saved = tokens;
        return SignInBox::TokenSaveResult {};
    });
    box.setUrlOpener([](const QUrl &url) {
        QTimer::singleShot(0, [url] { test::followLikeBrowser(url); });
        return true;
    });
    m_model->setValue(m_row, u"USUARIO", QString());
    box.setAccount(m_model.get(), m_row);
    box.choose(true);
    box.startSignIn();
    QVERIFY(box.statusText().startsWith(QStringLiteral("Waiting for the sign-in")));
    QVERIFY(box.findChild<QPushButton *>(QStringLiteral("cancelSignInButton"))->isEnabled());
    QTRY_COMPARE(box.statusText(), QStringLiteral("Signed in as alice@test"));
    QCOMPARE(savedFor, QStringLiteral("Home"));
    QVERIFY(!saved.refreshToken.isEmpty());
    QVERIFY(!box.statusText().contains(saved.accessToken));
    // The address the provider named fills an empty user name.
    QCOMPARE(m_model->value(m_row, u"USUARIO").toString(), QStringLiteral("alice@test"));
    QVERIFY(!box.findChild<QPushButton *>(QStringLiteral("cancelSignInButton"))->isEnabled());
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
    QCOMPARE(test::followLikeBrowser(opened), 0);
}

QTEST_MAIN(TestSignInBox)
#include "tst_signinbox.moc"
