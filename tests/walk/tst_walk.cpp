// The whole program driven as a person drives it: the real zumbex binary on
// an Xvfb display with an XEmbed tray (trayer) or a StatusNotifierItem tray
// (the test is its watcher), a real keyring (the test runs
// under tests/support/with-keyring.sh), a real Dovecot with a password and an
// OAuth2 account (the local provider), and the walker module
// (tests/walk/walker.cpp) loaded into the program to walk every window,
// control, menu and question. Each run fails on an unexpected exit, a
// sanitizer report or a walk that did not finish; the walk's seed is in the
// output (ZUMBEX_WALK_SEED repeats it).

#include "core/auth/signin.h"
#include "core/auth/tokenstore.h"
#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "core/store/datakey.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "platform/secretstore.h"
#include "support/dovecot.h"
#include "support/oauthprovider.h"
#include "support/statusnotifierwatcher.h"
#include "support/testenv.h"
#include "support/xvfb.h"

#include <QDBusConnection>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace zumbex;

namespace {

const QString aliceAddress = QStringLiteral("alice@test");

QByteArray message(const char *id, const char *from, const char *subject)
{
    return QByteArray("From: ") + from + "\r\nTo: ana@test\r\nSubject: " + subject
        + "\r\nMessage-ID: <" + id + ">\r\nDate: Thu, 17 Dec 2026 09:00:00 +0000\r\n\r\nHello.\r\n";
}

} // namespace

class TestWalk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void firstStartWithoutAccounts();
    void accountsMailAndAReminder();
    void terminationWithAWindowOpen();
    void statusNotifierTray();

private:
    bool startTray();
    void stopTray();
    // Runs the program with the walker's plan; `onLine` sees each walk line.
    void walk(const QString &plan, int budgetMs,
              const std::function<void(const QString &)> &onLine = {});
    void addAccounts();

    test::XvfbDisplay m_xvfb;
    QByteArray m_display;
    std::unique_ptr<QProcess> m_tray;
    QTemporaryDir m_stubs;
    test::OAuthTestProvider m_provider {aliceAddress};
    test::DovecotServer m_dovecot;
    test::StatusNotifierWatcher m_watcher;
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<QProcess> m_program;
    QString m_output;
};

void TestWalk::initTestCase()
{
    // With a keyring (tests/support/with-keyring.sh), or on a bus without
    // any Secret Service (ZUMBEX_WALK_WITHOUT_KEYRING).
    if (!qEnvironmentVariableIsSet("ZUMBEX_TEST_KEYRING")
        && !qEnvironmentVariableIsSet("ZUMBEX_WALK_WITHOUT_KEYRING"))
        QSKIP("runs under tests/support/with-keyring.sh");
    for (const char *tool : {"Xvfb", "trayer"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    if (!test::DovecotServer::isInstalled())
        QSKIP("Dovecot is not installed");

    QVERIFY2(m_xvfb.start(), "Xvfb did not start");
    m_display = m_xvfb.name();

    QString error;
    QVERIFY2(m_provider.start(&error), qPrintable(error));
    m_provider.installAs(QStringLiteral("google"));
    m_dovecot.enableOAuth2(m_provider.url(QStringLiteral("/introspect")).toString());
    m_dovecot.addUser(QStringLiteral("ana"), QStringLiteral("secreto"));
    m_dovecot.addUser(aliceAddress, QStringLiteral("not-the-token"));
    QVERIFY2(m_dovecot.start(&error), qPrintable(error));

    // A browser that opens nothing: help pages and sign-in pages go nowhere.
    QVERIFY(m_stubs.isValid());
    QFile opener(m_stubs.filePath(QStringLiteral("xdg-open")));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 0\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestWalk::cleanupTestCase()
{
    m_dovecot.stop();
    stopTray();
}

void TestWalk::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    qputenv("XDG_RUNTIME_DIR", m_env->root().toUtf8());
    qunsetenv("ZUMBEX_DATA_KEY"); // the key comes from the keyring
    settings::Preferences preferences;
    preferences.writeInteger(QStringLiteral("Idioma"), 1);
    QVERIFY(preferences.sync());
    m_output.clear();
    QVERIFY(startTray());
}

void TestWalk::cleanup()
{
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(5000);
    }
    if (QTest::currentTestFailed())
        qWarning().noquote() << "The program's last words:" << m_output.right(6000);
    m_program.reset();
    stopTray();
    m_env.reset();
}

bool TestWalk::startTray()
{
    stopTray();
    m_tray = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
    m_tray->setProcessEnvironment(environment);
    m_tray->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_tray->start(QStringLiteral("trayer"),
                  {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                   QStringLiteral("right"), QStringLiteral("--widthtype"),
                   QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
    return m_tray->waitForStarted();
}

void TestWalk::stopTray()
{
    if (!m_tray)
        return;
    if (m_tray->state() != QProcess::NotRunning) {
        m_tray->kill();
        m_tray->waitForFinished(5000);
    }
    m_tray.reset();
}

void TestWalk::walk(const QString &plan, int budgetMs,
                    const std::function<void(const QString &)> &onLine)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    environment.insert(QStringLiteral("SSL_CERT_FILE"), m_dovecot.caFile());
    environment.insert(QStringLiteral("PATH"),
                       m_stubs.path() + QLatin1Char(':')
                           + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("ZUMBEX_TEST_DRIVER"), QStringLiteral(ZUMBEX_WALKER));
    environment.insert(QStringLiteral("ZUMBEX_WALK_PLAN"), plan);
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(environment);
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    QString pending;
    connect(m_program.get(), &QProcess::readyRead, this, [&] {
        const QString text = QString::fromLocal8Bit(m_program->readAll());
        m_output += text;
        pending += text;
        qsizetype end = 0;
        while ((end = pending.indexOf(QLatin1Char('\n'))) >= 0) {
            const QString line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith(QLatin1String("walk: restart-tray "))) {
                // The panel restarts: the old one goes, a new one comes.
                stopTray();
                startTray();
            }
            if (line.startsWith(QLatin1String("walk: "))) {
                qInfo().noquote() << line;
                if (onLine)
                    onLine(line);
            }
        }
    });
    const auto disconnect = qScopeGuard([this] { m_program->disconnect(this); });
    m_program->start(QStringLiteral(ZUMBEX_BINARY), {});
    QVERIFY(m_program->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_program->state() == QProcess::NotRunning,
                             test::programWaitMs(budgetMs));
    m_output += QString::fromLocal8Bit(m_program->readAll());

    for (const char *report :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "walk: FAILED"})
        QVERIFY2(!m_output.contains(QLatin1String(report)), report);
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
    QVERIFY(m_output.contains(QLatin1String("walk: done")));
}

// What a person meets first: no account, the "add an account" balloon, a
// click on the icon with it up, the panel restarting while the configuration
// window is open, then every entry, window and question, a random walk, and
// Exit from the tray.
void TestWalk::firstStartWithoutAccounts()
{
    walk(QStringLiteral("balloon-restart,discard-new-account,tray,icon,random,exit"), 300000);
}

void TestWalk::addAccounts()
{
    secrets::SecretStore::Status status = secrets::SecretStore::Status::Unavailable;
    const auto keyring = platform::createSecretStore();
    const store::DataKeyChoice key = store::chooseDataKey(*keyring, paths::databaseFile(), false);
    QCOMPARE(key.source, store::DataKeySource::Keyring);
    store::DataStore data(paths::databaseFile(), key.key);
    QVERIFY(!data.start().has_value());
    store::RowWriter writer(data.connection());
    const auto account = [&](const QString &name, const QString &user, const QString &password,
                             const QString &signIn) {
        writer.insert(u"CUENTAS",
                      {{"DENOMINACION", name},
                       {"POP", m_dovecot.host()},
                       {"PUERTO", m_dovecot.imapsPort()},
                       {"USUARIO", user},
                       {"CLAVE", password},
                       {"IMAP", QStringLiteral("SI")},
                       {"SEG", QStringLiteral("SI")},
                       {"AVISOS", 1},
                       {"AUTENTICACION", signIn},
                       {"FONDO", 65535},
                       {"TINTA", 0}});
    };
    account(QStringLiteral("HOME"), QStringLiteral("ana"), QStringLiteral("secreto"), QString());
    account(QStringLiteral("GMAIL"), aliceAddress, QString(), QStringLiteral("google"));
    writer.insert(u"CUMPLEANOS",
                  {{"NOMBRE", "Abuela"},
                   {"FECHA", QDate::currentDate().addYears(-80).toString(Qt::ISODate)}});

    // Signed in once, the tokens in the keyring, as the sign-in box keeps them.
    auth::SignIn signIn(*auth::providerById(QStringLiteral("google")), aliceAddress);
    QUrl opened;
    connect(&signIn, &auth::SignIn::openUrl, this, [&opened](const QUrl &url) { opened = url; });
    QSignalSpy finished(&signIn, &auth::SignIn::finished);
    QVERIFY(signIn.start());
    test::followLikeBrowser(opened);
    QVERIFY(!finished.isEmpty() || finished.wait(10000));
    auth::TokenStore tokens(keyring.get(), data);
    QCOMPARE(tokens.save(QStringLiteral("GMAIL"), signIn.tokens()),
             auth::TokenStore::Place::Keyring);
    status = keyring->read(auth::TokenStore::keyringName(QStringLiteral("GMAIL")), nullptr);
    QCOMPARE(status, secrets::SecretStore::Status::Ok);

    m_dovecot.deliver(QStringLiteral("ana"), message("one@test", "Bob <bob@test>", "First"));
    m_dovecot.deliver(QStringLiteral("ana"), message("two@test", "Eve <eve@other>", "Second"));
    m_dovecot.deliver(aliceAddress, message("three@test", "Carl <carl@test>", "Third"));
}

// Accounts of both kinds with new mail and a birthday today: the alerts and
// the reminder on screen, one hundred checks in a row (the OAuth2 account's
// tokens read, and renewed once, through the keyring), a check under way,
// every entry and window with accounts, a panel restart, the icon's clicks,
// a new account dropped, a random walk, and Exit.
void TestWalk::accountsMailAndAReminder()
{
    addAccounts();
    if (QTest::currentTestFailed())
        return;
    const int polls = qEnvironmentVariableIsSet("ZUMBEX_WALK_POLLS")
        ? qEnvironmentVariableIntValue("ZUMBEX_WALK_POLLS")
        : 100;
    qputenv("ZUMBEX_WALK_POLLS", QByteArray::number(polls));
    // Every token given so far stops working: the first check renews it.
    m_provider.expireAccessTokens();
    walk(QStringLiteral("alerts,polls,during-check,tray,restart-tray,icon,discard-new-account,"
                        "random,exit"),
         600000);
    QVERIFY(m_output.contains(QStringLiteral("walk: %1 polls done").arg(polls)));
    // The sign-in holds until the walk itself presses "Sign out".
    const qsizetype signedOut = m_output.indexOf(QLatin1String("#signOutButton"));
    const qsizetype dropped = m_output.indexOf(QLatin1String("not signed in"));
    QVERIFY2(dropped < 0 || (signedOut >= 0 && dropped > signedOut),
             qPrintable(m_output.mid(std::max<qsizetype>(dropped - 1000, 0), 2000)));
}

// The same program on a StatusNotifierItem tray: this test is the panel's
// watcher on the private bus, and there is no XEmbed tray. Whether a D-Bus
// tray exists is decided once, at the program's start, so the watcher is
// there before it. Accounts with mail: the icon's activations (the primary
// one brings the last alerts back), the alerts, every entry and window once,
// a random walk, and Exit.
void TestWalk::statusNotifierTray()
{
    stopTray();
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
    const QString path = QStringLiteral("/StatusNotifierWatcher");
    m_watcher.forget();
    QVERIFY(bus.registerObject(path, &m_watcher,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                   | QDBusConnection::ExportAllProperties));
    const auto unregister = qScopeGuard([&] {
        bus.unregisterService(service);
        bus.unregisterObject(path);
    });
    QVERIFY(bus.registerService(service));
    addAccounts();
    if (QTest::currentTestFailed())
        return;
    {
        // An alert closed leaves its message waiting: the primary activation
        // then has alerts to bring back.
        settings::Preferences preferences;
        preferences.writeBoolean(QStringLiteral("CERRAR AVISO"), false);
        QVERIFY(preferences.sync());
    }
    walk(QStringLiteral("activate,alerts,tray,random,exit"), 600000);
    // The icon went to the watcher, not to a window of its own.
    QVERIFY(!m_watcher.items().isEmpty());
    QVERIFY(m_output.contains(QLatin1String("walk: last alerts shown")));
}

// SIGTERM while the configuration window is open ends the program cleanly.
void TestWalk::terminationWithAWindowOpen()
{
    walk(QStringLiteral("window-open,idle"), 120000, [this](const QString &line) {
        if (line.startsWith(QLatin1String("walk: idle ")))
            ::kill(pid_t(m_program->processId()), SIGTERM);
    });
}

QTEST_GUILESS_MAIN(TestWalk)

#include "tst_walk.moc"
