/*
 * Tests the configuration window (TConfigurador) and its parts against a data store and
 * preferences that init creates afresh for each test and cleanup removes. Widgets are driven by
 * object name through QtTest mouse and key events, and results are read back from the widgets,
 * from the store's tables via countRows and firstText, and from the preferences file. Account
 * checks run either against a local mail server helper over real connections, or through an
 * AccountCheckRunner replaced with a lambda so no network is used. Questions and message boxes are
 * answered by lambdas set on the editor or verification, or found as child QMessageBox objects.
 * Further tests cover preferences, grids, help pages, the tray command, and one language per
 * window.
 */
#include "core/accounts/accountcheck.h"
#include "core/accounts/accountmodel.h"
#include "core/alerts/viewerfile.h"
#include "core/auth/tokenstore.h"
#include "core/l10n/texts.h"
#include "core/mail/mailerror.h"
#include "core/settings/preferences.h"
#include "core/store/datakey.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "platform/secretstore.h"
#include "support/dovecot.h"
#include "support/oauthprovider.h"
#include "support/testenv.h"
#include "ui/alerts/alertmanager.h"
#include "ui/alerts/alertwindow.h"
#include "ui/app/configurationcommand.h"
#include "ui/app/pollcontroller.h"
#include "ui/app/trayview.h"
#include "ui/config/accounteditor.h"
#include "ui/config/accountverification.h"
#include "ui/config/configurador.h"
#include "ui/config/gridspanel.h"
#include "ui/config/helpfiles.h"
#include "ui/config/preferencespage.h"
#include "ui/config/signinbox.h"
#include "ui/viewing/visormail.h"
#include "ui/viewing/visormensajes.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolBox>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace zumbex;
using namespace zumbex::ui;
using zumbex::accounts::RowTableModel;

namespace {

int countRows(store::Connection &connection, const QString &table)
{
    // COUNT(*) always yields exactly one row, so the single next() lands on it.
    store::Statement statement
        = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    statement.next();
    return int(statement.integer(0));
}

QString firstText(store::Connection &connection, const QString &sql)
{
    store::Statement statement = connection.prepare(sql);
    // An empty QString when the query yields no row.
    return statement.next() ? statement.text(0) : QString();
}

// Ana's account on the server (POP3 or IMAP, and submission), plain
// connections, stored by other means than the editor.
void storePlainAccount(store::Connection &connection, const QString &name,
                       const test::DovecotServer &server, bool imap)
{
    // The row is written straight to CUENTAS, bypassing the editor's checks and upper-casing; the
    // incoming port follows imap, while outgoing always uses the plain submission port.
    store::RowWriter(connection)
        .insert(u"CUENTAS",
                {{"DENOMINACION", name},
                 {"NOMBRE_EMAIL", "Ana"},
                 {"EMAIL", "a@b.c"},
                 {"POP", server.host()},
                 {"PUERTO", imap ? server.imapPort() : server.pop3Port()},
                 {"USUARIO", "ana"},
                 {"CLAVE", "Clave-Buena1"},
                 {"IMAP", imap ? "SI" : "NO"},
                 {"SEG", "NO"},
                 {"SMTP", server.host()},
                 {"PUERTO_SMTP", server.submissionPort()},
                 {"USUARIO_SMTP", "ana"},
                 {"CLAVE_SMTP", "Clave-Buena1"},
                 {"SEG3", "NO"},
                 {"NOMBRE_AVISO", "METROPOLIS UI GREEN"}});
}

int closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port; the listener closes on return, so connections to
    // the returned number are expected to be refused.
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

// The message boxes the window opened, newest last.
QList<QMessageBox *> boxes(QWidget *window)
{
    return window->findChildren<QMessageBox *>();
}

// Types into an edit as a person would.
void type(QWidget *window, const char *name, const QString &text)
{
    auto *edit = window->findChild<QLineEdit *>(QLatin1String(name));
    QVERIFY2(edit, name);
    // Selecting all and pressing Delete first, so the typed text replaces the old value rather
    // than being added to it.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // keyClicks goes through the edit's validator and max length, unlike setText, so the tests see
    // what a user typing would get.
    QTest::keyClicks(edit, text);
}

// Clicks a yes/no box until it shows the wanted state.
void setFlag(QWidget *window, const char *name, bool on)
{
    auto *box = window->findChild<QCheckBox *>(QLatin1String(name));
    QVERIFY2(box, name);
    // Undetermined and unticked boxes both tick on the first click.
    for (int click = 0; click < 2 && (box->checkState() == Qt::Checked) != on; ++click)
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    // Fails the test when two clicks did not reach the wanted state.
    QCOMPARE(box->checkState() == Qt::Checked, on);
}

// The local provider standing in for Google while it lives.
struct LocalGoogle : test::OAuthTestProvider
{
    LocalGoogle()
    {
        // installAs runs only when the provider started; otherwise error keeps the reason, which
        // each test checks before going on.
        if (start(&error))
            installAs(QStringLiteral("google"));
    }
    ~LocalGoogle()
    {
        // Unsets the ZUMBEX_OAUTH_GOOGLE_* variables so no provider settings carry into later
        // tests.
        for (const char *name : {"AUTHORIZE_URL", "TOKEN_URL", "CLIENT_ID", "HOSTS"})
            qunsetenv(QByteArray("ZUMBEX_OAUTH_GOOGLE_") + name);
    }
    QString error;
};

} // namespace

class TestConfigurador : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addingAccountStoresNothingWithoutCheck();
    void showPasswordWhileHeld();
    void switchingWithUnsavedChangesAsks_data();
    void switchingWithUnsavedChangesAsks();
    void deletingAndEscapeAsk();
    void discardingNewAccountAfterKeyringStart();
    void checkWithEverythingEmptyMarksElevenControls();
    void checkAgainstServer_data();
    void checkAgainstServer();
    void checkOfExistingAccountShowsNoSuccessBox();
    void windowStaysResponsiveDuringCheck();
    void serverFoldersAreTickedAndSavedWithTheAccount();
    void statusLineShownWholeOrElidedWithTooltip();
    void signInFollowsTheAccountName();
    void gmailPresetSignsInAndChecks();

    void firstOpeningWritesEveryPreference();
    void storedLanguageOutsideRangeBecomesSpanish();
    void soundBoxGreysTheList();
    void styleChoiceRestylesAndStores();
    void languageSwitchKeepsRadioSelections();
    void testAlertUsesControlsAndAccountColours();

    void gridsAddDeleteSaveAndClosingRules();
    void helpPagesAreFound();
    void dismissedKeyringCanBeAskedAgain();
    void helpWithoutABrowserSaysWhereThePageIs_data();
    void helpWithoutABrowserSaysWhereThePageIs();
    void trayCommandRunsTheWindowModally();
    void oneLanguageAtATime_data();
    void oneLanguageAtATime();

private:
    std::unique_ptr<TConfigurador> openWindow();
    void addAccount(TConfigurador &window, const QString &name, bool imap, const QString &host,
                    int port, bool tls, int smtpPort, bool smtpTls, const QString &password);
    // Both fields are rebuilt for every test by init and dropped by cleanup.
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_store;
};

void TestConfigurador::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    // The store lives under the environment's data folder, so the environment must exist first;
    // start() returns an empty optional on success.
    m_store = std::make_unique<store::DataStore>(m_env->dataHome() + "/Zumbex.DAT", "test-key");
    QVERIFY(!m_store->start().has_value());
}

void TestConfigurador::cleanup()
{
    // The store goes before the environment, because its file lies inside the environment's
    // folders.
    m_store.reset();
    m_env.reset();
}

std::unique_ptr<TConfigurador> TestConfigurador::openWindow()
{
    auto window = std::make_unique<TConfigurador>(*m_store);
    window->show();
    // nullptr when the window never gets exposed; every caller QVERIFYs the result.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

// Fills a new account through the widgets in the order a user would, using setFlag for the three
// tick boxes, then ends with a click on AdvGlassButton1.
void TestConfigurador::addAccount(TConfigurador &window, const QString &name, bool imap,
                                  const QString &host, int port, bool tls, int smtpPort,
                                  bool smtpTls, const QString &password)
{
    QTest::mouseClick(window.findChild<QPushButton *>("SpeedButton1"), Qt::LeftButton);
    type(&window, "DBEdit11", name);
    type(&window, "DBEdit9", "Ana Prueba");
    type(&window, "DBEdit10", "ana@example.org");
    type(&window, "DBEdit1", host);
    type(&window, "DBEdit2", QString::number(port));
    setFlag(&window, "DBCheckBox1", imap);
    setFlag(&window, "DBCheckBox2", tls);
    type(&window, "DBEdit3", "ana");
    type(&window, "DBAdvMaskEdit1", password);
    type(&window, "DBEdit5", host);
    type(&window, "DBEdit6", QString::number(smtpPort));
    setFlag(&window, "DBCheckBox3", smtpTls);
    QTest::mouseClick(window.findChild<QPushButton *>("AdvGlassButton1"), Qt::LeftButton);
}

void TestConfigurador::addingAccountStoresNothingWithoutCheck()
{
    store::Connection &db = m_store->connection();
    // A minimal row with no NOMBRE_AVISO, to see what showing it fills in.
    store::RowWriter(db).insert(u"CUENTAS", {{"DENOMINACION", "UNO"}, {"NOMBRE_EMAIL", "Uno"}});
    auto window = openWindow();
    QVERIFY(window);
    AccountEditor *editor = window->accountEditor();
    auto *selector = window->findChild<QComboBox *>("DBLookupComboBox1");
    auto *nameEntry = window->findChild<QLineEdit *>("DBEdit11");
    auto *insert = window->findChild<QPushButton *>("SpeedButton1");
    QCOMPARE(selector->currentText(), QStringLiteral("UNO"));
    // The stored account had no style: showing its display name gave it one.
    QCOMPARE(window->findChild<QComboBox *>("DBComboBox1")->currentText(),
             QStringLiteral("METROPOLIS UI BLACK"));

    QTest::mouseClick(insert, Qt::LeftButton);
    // Adding hides the account selector, shows the name entry and disables the insert button until
    // the new account ends.
    QVERIFY(editor->isAdding());
    QVERIFY(!selector->isVisible());
    QVERIFY(nameEntry->isVisible());
    QVERIFY(!insert->isEnabled());
    QCOMPARE(window->findChild<QCheckBox *>("DBCheckBox1")->checkState(), Qt::Unchecked);
    QVERIFY(window->findChild<QLineEdit *>("DBEdit10")->text().isEmpty());

    QTest::keyClicks(nameEntry, "nueva cuenta");
    // Names typed in small letters are turned into capitals as they are typed.
    QCOMPARE(nameEntry->text(), QStringLiteral("NUEVA CUENTA"));
    type(window.get(), "DBEdit9", "Ana");
    QCOMPARE(window->findChild<QComboBox *>("DBComboBox1")->currentText(),
             QStringLiteral("METROPOLIS UI BLACK"));
    // A new account starts with the colours of METROPOLIS UI BLACK; the number is compared as
    // stored in FONDO.
    QCOMPARE(editor->model()->value(editor->currentRow(), u"FONDO").toInt(), 1710618);
    // Picking a style stores its colours.
    auto *style = window->findChild<QComboBox *>("DBComboBox1");
    style->setCurrentIndex(5);
    // setCurrentIndex alone does not emit activated, which only user interaction does, so the test
    // emits it to act as a user's pick.
    emit style->activated(5);
    QCOMPARE(editor->model()->value(editor->currentRow(), u"FONDO").toInt(), 3725823);
    QCOMPARE(editor->model()->value(editor->currentRow(), u"TINTA").toInt(), 0);
    // Input limits follow the column widths.
    QCOMPARE(window->findChild<QLineEdit *>("DBEdit1")->maxLength(), 40);
    QCOMPARE(window->findChild<QLineEdit *>("DBAdvMaskEdit1")->maxLength(), 30);
    QTest::keyClicks(window->findChild<QLineEdit *>("DBEdit2"), "9a9");
    // Letters are refused in the port entry: typing "9a9" leaves "99".
    QCOMPARE(window->findChild<QLineEdit *>("DBEdit2")->text(), QStringLiteral("99"));

    // Closing a half-typed new account asks; discarding drops it.
    QStringList asked;
    // The question is answered by a lambda, so no dialog blocks the test; it records which account
    // was asked about.
    editor->setUnsavedQuestion([&](QWidget *, const QString &account) {
        asked << account;
        return AccountEditor::UnsavedChoice::Discard;
    });
    window->close();
    QCOMPARE(asked, QStringList {"NUEVA CUENTA"});
    QVERIFY(!window->isVisible());
    window.reset();
    // The discarded new account left only UNO in the table.
    QCOMPARE(countRows(db, "CUENTAS"), 1);
    // The style UNO got on showing was written when the new account began.
    QCOMPARE(firstText(db, "SELECT NOMBRE_AVISO FROM CUENTAS"),
             QStringLiteral("METROPOLIS UI BLACK"));
}

void TestConfigurador::showPasswordWhileHeld()
{
    store::RowWriter(m_store->connection())
        .insert(u"CUENTAS", {{"DENOMINACION", "UNO"}, {"CLAVE", "s3cret"}});
    auto window = openWindow();
    QVERIFY(window);
    // A flag that is neither "SI" nor "NO" shows undetermined until clicked.
    auto *tls = window->findChild<QCheckBox *>("DBCheckBox2");
    // The inserted row has no SEG value, so the TLS box starts undetermined.
    QCOMPARE(tls->checkState(), Qt::PartiallyChecked);
    QTest::mouseClick(tls, Qt::LeftButton, {}, QPoint(8, tls->height() / 2));
    QCOMPARE(tls->checkState(), Qt::Checked);
    // The first click ticks the box and writes "SI" into the model row at once.
    QCOMPARE(window->accountEditor()->model()->value(0, u"SEG").toString(), QStringLiteral("SI"));

    auto *password = window->findChild<QLineEdit *>("DBAdvMaskEdit1");
    auto *show = window->findChild<QToolButton *>("SpeedButton12");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // The stylesheet sets the character that password echo shows.
    QCOMPARE(password->styleSheet(), QStringLiteral("lineedit-password-character: 9679;"));
    QTest::mousePress(show, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(show, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // Dragging off the button hides it before the button is released.
    QTest::mousePress(show, Qt::LeftButton);
    // A move with the left button still held, to a point outside the button, counts as dragging
    // off it.
    QMouseEvent move(QEvent::MouseMove, QPointF(show->width() + 30, show->height() + 30),
                     show->mapToGlobal(QPointF(show->width() + 30, show->height() + 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(show, &move);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

void TestConfigurador::switchingWithUnsavedChangesAsks_data()
{
    // Stored as an int, since UnsavedChoice is not registered as a metatype.
    QTest::addColumn<int>("choice"); // AccountEditor::UnsavedChoice
    QTest::addColumn<bool>("checkPasses");
    QTest::addColumn<QString>("shownAfter"); // the selector's account
    QTest::addColumn<QString>("storedPort"); // UNO's port in the table
    QTest::addColumn<QString>("shownPort");
    using Choice = AccountEditor::UnsavedChoice;
    const auto row = [](const char *tag, Choice choice, bool passes, const char *after,
                        const char *stored, const char *shown) {
        QTest::newRow(tag) << int(choice) << passes << QString::fromLatin1(after)
                           << QString::fromLatin1(stored) << QString::fromLatin1(shown);
    };
    // UNO is stored with port 110, and the test types 995 before switching to DOS (port 143). Stay
    // keeps UNO showing 995; Discard shows DOS and keeps 110; a passing verify saves 995 and shows
    // DOS; a failing one stays on UNO unsaved.
    row("stay", Choice::Stay, true, "UNO", "110", "995");
    row("discard", Choice::Discard, true, "DOS", "110", "143");
    row("verify and save", Choice::VerifyAndSave, true, "DOS", "995", "143");
    row("verify fails: stays", Choice::VerifyAndSave, false, "UNO", "110", "995");
}

void TestConfigurador::switchingWithUnsavedChangesAsks()
{
    QFETCH(int, choice);
    QFETCH(bool, checkPasses);
    QFETCH(QString, shownAfter);
    QFETCH(QString, storedPort);
    QFETCH(QString, shownPort);
    store::Connection &db = m_store->connection();
    store::RowWriter writer(db);
    store::ColumnValues uno = {
        {"DENOMINACION", "UNO"}, {"NOMBRE_EMAIL", "Uno"}, {"EMAIL", "u@x.y"},
        {"POP", "in.x.y"},       {"PUERTO", 110},         {"USUARIO", "u"},
        {"CLAVE", "c"},          {"SMTP", "out.x.y"},     {"PUERTO_SMTP", 25},
        {"USUARIO_SMTP", "u"},   {"CLAVE_SMTP", "c"},     {"NOMBRE_AVISO", "METROPOLIS UI BLUE"}};
    writer.insert(u"CUENTAS", uno);
    writer.insert(u"CUENTAS", {{"DENOMINACION", "DOS"}, {"PUERTO", 143}});
    auto window = openWindow();
    QVERIFY(window);
    // The servers' log-in answers without a network.
    window->verification()->setRunner(new accounts::AccountCheckRunner(
        [checkPasses](const mail::ServerSettings &) {
            if (!checkPasses)
                throw mail::MailError(mail::MailError::Kind::AuthenticationFailed, "no");
        },
        window.get()));
    // Message boxes are swallowed, so a check outcome does not open a modal box.
    window->verification()->setMessageFunction([](QMessageBox::Icon, const QString &) {});
    AccountEditor *editor = window->accountEditor();
    int asked = 0;
    editor->setUnsavedQuestion([&](QWidget *, const QString &account) {
        ++asked;
        // QCOMPARE returns from the function it is in on failure, so it sits in an immediately
        // called lambda; the question lambda must still return a choice.
        [&] {
            QCOMPARE(account, QStringLiteral("UNO"));
        }();
        return AccountEditor::UnsavedChoice(choice);
    });
    auto *selector = window->findChild<QComboBox *>("DBLookupComboBox1");
    // Showing an account is no change: switching back and forth asks nothing.
    selector->setCurrentIndex(1);
    emit selector->activated(1);
    selector->setCurrentIndex(0);
    emit selector->activated(0);
    // Showing an account and switching back must not count as a change.
    QCOMPARE(asked, 0);

    type(window.get(), "DBEdit2", "995");
    QSignalSpy finished(window->verification(), &AccountVerification::checkFinished);
    selector->setCurrentIndex(1);
    emit selector->activated(1);
    QCOMPARE(asked, 1);
    if (choice == int(AccountEditor::UnsavedChoice::VerifyAndSave))
        QVERIFY(finished.wait(5000));
    QCOMPARE(selector->currentText(), shownAfter);
    QCOMPARE(window->findChild<QLineEdit *>("DBEdit2")->text(), shownPort);
    QCOMPARE(firstText(db, "SELECT PUERTO FROM CUENTAS WHERE DENOMINACION = 'UNO'"), storedPort);
}

void TestConfigurador::deletingAndEscapeAsk()
{
    store::Connection &db = m_store->connection();
    store::RowWriter(db).insert(u"CUENTAS", {{"DENOMINACION", "UNO"}});
    store::RowWriter(db).insert(u"CUENTAS", {{"DENOMINACION", "DOS"}});
    auto window = openWindow();
    QVERIFY(window);
    AccountEditor *editor = window->accountEditor();
    QStringList deleteAsked;
    bool deleteAnswer = false;
    editor->setDeleteQuestion([&](QWidget *, const QString &account) {
        deleteAsked << account;
        return deleteAnswer;
    });
    int unsavedAsked = 0;
    auto unsavedAnswer = AccountEditor::UnsavedChoice::Stay;
    editor->setUnsavedQuestion([&](QWidget *, const QString &) {
        ++unsavedAsked;
        return unsavedAnswer;
    });
    auto *remove = window->findChild<QPushButton *>("SpeedButton2");
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(deleteAsked, QStringList {"UNO"});
    // The first deletion is refused, so both rows stay.
    QCOMPARE(countRows(db, "CUENTAS"), 2);
    deleteAnswer = true;
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(countRows(db, "CUENTAS"), 1);
    QCOMPARE(window->findChild<QComboBox *>("DBLookupComboBox1")->currentText(),
             QStringLiteral("DOS"));

    // A new account with nothing typed goes without a word, by Escape too.
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton1"), Qt::LeftButton);
    QTest::mouseClick(remove, Qt::LeftButton);
    // Deleting an untouched new account asks nothing: deleteAsked is still 2, from the two earlier
    // clicks.
    QCOMPARE(deleteAsked.size(), 2);
    QVERIFY(!editor->isAdding());

    // Escape on a half-typed new account asks; "keep editing" keeps the window.
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton1"), Qt::LeftButton);
    QTest::keyClicks(window->findChild<QLineEdit *>("DBEdit11"), "nue");
    // Escape is sent to the name entry, with "NUE" typed as upper case.
    QTest::keyClick(window->findChild<QLineEdit *>("DBEdit11"), Qt::Key_Escape);
    QCOMPARE(unsavedAsked, 1);
    QVERIFY(window->isVisible());
    QVERIFY(editor->isAdding());
    QCOMPARE(window->findChild<QLineEdit *>("DBEdit11")->text(), QStringLiteral("NUE"));
    unsavedAnswer = AccountEditor::UnsavedChoice::Discard;
    QTest::keyClick(window->findChild<QLineEdit *>("DBEdit11"), Qt::Key_Escape);
    QCOMPARE(unsavedAsked, 2);
    // With Discard, the same Escape closes the window and no new row was written.
    QVERIFY(!window->isVisible());
    QCOMPARE(countRows(db, "CUENTAS"), 1);
}

// The start took its data key from the keyring (a keyring call on the UI
// thread, with or without a Secret Service); a new account dropped then has
// its sign-in removed off the UI thread, and the window goes at once, as
// after Escape and "Discard changes". Nothing of that removal may reach the
// UI thread after its worker has gone. Run once more with a keyring.
void TestConfigurador::discardingNewAccountAfterKeyringStart()
{
    QByteArray key;
    // The key is read from the keyring on the UI thread before the window opens.
    platform::createSecretStore()->read(QLatin1String(store::dataKeyName), &key);
    auto window = openWindow();
    QVERIFY(window);
    window->accountEditor()->setUnsavedQuestion(
        [](QWidget *, const QString &) { return AccountEditor::UnsavedChoice::Discard; });
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton1"), Qt::LeftButton);
    QTest::keyClicks(window->findChild<QLineEdit *>("DBEdit11"), QStringLiteral("NUEVA"));
    QTest::keyClick(window->findChild<QLineEdit *>("DBEdit11"), Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    window.reset();
    // Waiting lets any queued events from the removal arrive after the window is destroyed; the
    // test then only checks that nothing was stored.
    QTest::qWait(200);
    QCOMPARE(countRows(m_store->connection(), "CUENTAS"), 0);
}

void TestConfigurador::checkWithEverythingEmptyMarksElevenControls()
{
    auto window = openWindow();
    QVERIFY(window);
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton1"), Qt::LeftButton);
    // A check on a new account with every field empty is refused with one message box and no check
    // started.
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    QCOMPARE(boxes(window.get()).size(), 1);
    const QString text = boxes(window.get()).constLast()->text();
    QVERIFY(text.startsWith("ANOMALIAS DETECTADAS\n\n"));
    // The message lists twelve "- Es necesario" items, one more than the eleven controls marked
    // below.
    QCOMPARE(text.count(QStringLiteral("- Es necesario")), 12);
    int marked = 0;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // Marked controls carry a dynamic "marked" property, so every descendant widget is
        // inspected.
        if (widget->property("marked").toBool())
            ++marked;
    }
    QCOMPARE(marked, 11);
    QVERIFY(!window->verification()->isChecking());

    // Correcting and pressing again first clears the marks.
    type(window.get(), "DBEdit9", "Ana");
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    // The marks are recomputed from the current values: DBEdit9 and DBComboBox1 are now clear,
    // while DBEdit10, still empty, stays marked.
    QVERIFY(!window->findChild<QLineEdit *>("DBEdit9")->property("marked").toBool());
    QVERIFY(!window->findChild<QComboBox *>("DBComboBox1")->property("marked").toBool());
    QVERIFY(window->findChild<QLineEdit *>("DBEdit10")->property("marked").toBool());
}

void TestConfigurador::checkAgainstServer_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("success") << QString();
    QTest::newRow("wrong password") << "password";
    QTest::newRow("refused certificate") << "certificate";
    QTest::newRow("certificate for another name") << "mismatch";
    QTest::newRow("unreachable smtp") << "smtp";
}

void TestConfigurador::checkAgainstServer()
{
    QFETCH(QString, failure);
    test::DovecotServer server;
    ZUMBEX_START_DOVECOT(server);
    server.addUser("ana", "Clave-Buena1");
    // SSL_CERT_FILE names the helper's CA file, so certificates issued for the server's main host
    // validate.
    qputenv("SSL_CERT_FILE", server.caFile().toLocal8Bit());
    auto window = openWindow();
    QVERIFY(window);
    QStringList lines;
    // Clearing the status bar emits an empty message, which is skipped, so lines holds just the
    // texts shown.
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &line) {
        if (!line.isEmpty())
            lines << line;
    });

    // Only the wrong-password row uses POP over TLS; every other row checks IMAP over TLS.
    const bool pop = failure == "password";
    // The certificate row uses a host whose certificate is not trusted, the mismatch row a host
    // that is not named in its certificate.
    const QString host = failure == "certificate" ? server.untrustedHost()
        : failure == "mismatch"                   ? server.mismatchHost()
                                                  : server.host();
    const int port = pop ? server.pop3sPort() : server.imapsPort();
    // The smtp row points submission at a closed port, so the incoming part succeeds first.
    const int smtpPort = failure == "smtp" ? closedPort() : server.submissionsPort();
    addAccount(*window, "prueba", !pop, host, port, true, smtpPort, true,
               pop ? "Clave-Mala" : "Clave-Buena1");

    QSignalSpy finished(window->verification(), &AccountVerification::checkFinished);
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    QVERIFY(window->verification()->isChecking());
    // While the check runs, the account editor is disabled; it is enabled again once checkFinished
    // is emitted.
    QVERIFY(!window->accountEditor()->isEnabled());
    QVERIFY(finished.wait(60000));
    QVERIFY(window->accountEditor()->isEnabled());

    store::Connection &db = m_store->connection();
    const QString in = pop ? "POP" : "IMAP";
    const QString at = QStringLiteral("<%1> en puerto %2").arg(host).arg(port);
    const QString smtpAt = QStringLiteral("<%1> en puerto %2").arg(host).arg(smtpPort);
    QVERIFY(!boxes(window.get()).isEmpty());
    const QMessageBox *box = boxes(window.get()).constLast();
    if (failure.isEmpty()) {
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(lines,
                 QStringList({"Comprobando Servidor IMAP " + at,
                              "Conectado correctamente a Servidor IMAP " + at,
                              "Conectando a Servidor SMTP " + smtpAt,
                              "Conectado correctamente a Servidor SMTP " + smtpAt,
                              "Cuenta <PRUEBA> Verificada y Validada correctamente"}));
        QCOMPARE(box->text(),
                 QStringLiteral("Cuenta <PRUEBA> Verificada y Validada correctamente"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        // Success saves the new account, with its name in capitals and the default style, and
        // leaves adding mode.
        QCOMPARE(countRows(db, "CUENTAS"), 1);
        QCOMPARE(firstText(db, "SELECT DENOMINACION FROM CUENTAS"), QStringLiteral("PRUEBA"));
        QCOMPARE(firstText(db, "SELECT CLAVE_SMTP FROM CUENTAS"), QStringLiteral("Clave-Buena1"));
        QCOMPARE(firstText(db, "SELECT NOMBRE_AVISO FROM CUENTAS"),
                 QStringLiteral("METROPOLIS UI BLACK"));
        QVERIFY(!window->accountEditor()->isAdding());
        QCOMPARE(window->findChild<QComboBox *>("DBLookupComboBox1")->currentText(),
                 QStringLiteral("PRUEBA"));
        // The preferences were written at each connection.
        QVERIFY(settings::Preferences().contains("MINUTOS_CHECKMAIL"));
        return;
    }

    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // A failed check stores nothing and leaves the new account open for correction.
    QCOMPARE(countRows(db, "CUENTAS"), 0);
    QVERIFY(window->accountEditor()->isAdding());
    // The last status line is the error line for the failing server.
    const QString error = lines.constLast();
    // Every failure: the error icon, the reason in the user's language.
    QCOMPARE(box->icon(), QMessageBox::Critical);
    // The wrong password never appears, neither in the status line nor in the box.
    QVERIFY(!error.contains("Clave-Mala") && !box->text().contains("Clave-Mala"));
    if (failure == "password") {
        QCOMPARE(error,
                 "Error en Servidor POP " + at
                     + " — El servidor no acepta el usuario o la contraseña.");
        QCOMPARE(box->text(),
                 QStringLiteral("NO SE HA PODIDO CONECTAR A <PRUEBA>\n\n"
                                "El servidor no acepta el usuario o la contraseña."));
    } else if (failure == "certificate") {
        QVERIFY2(error.startsWith("Error en Servidor IMAP " + at
                                  + " — El certificado del servidor no es de confianza."),
                 qPrintable(error));
        QVERIFY2(box->text().startsWith("IMPOSIBLE CONECTAR CON <PRUEBA>\n\n"
                                        "El certificado del servidor no es de confianza."),
                 qPrintable(box->text()));
    } else if (failure == "mismatch") {
        QVERIFY2(error.startsWith("Error en Servidor IMAP " + at
                                  + " — El certificado del servidor está hecho para otro nombre"),
                 qPrintable(error));
        QVERIFY2(box->text().startsWith("IMPOSIBLE CONECTAR CON <PRUEBA>\n\n"
                                        "El certificado del servidor está hecho para otro nombre"),
                 qPrintable(box->text()));
    } else {
        // For the SMTP failure the incoming server had already been reached.
        QVERIFY(lines.contains("Conectado correctamente a Servidor IMAP " + at));
        QCOMPARE(error,
                 "Error en Servidor SMTP " + smtpAt
                     + " — El servidor rechaza la conexión o no se puede alcanzar.");
        QCOMPARE(box->text(),
                 QStringLiteral("IMPOSIBLE CONECTAR CON <PRUEBA>\n\n"
                                "El servidor rechaza la conexión o no se puede "
                                "alcanzar."));
    }
}

void TestConfigurador::checkOfExistingAccountShowsNoSuccessBox()
{
    test::DovecotServer server;
    ZUMBEX_START_DOVECOT(server);
    server.addUser("ana", "Clave-Buena1");
    // Stored by other means, name in small letters, plain connections.
    storePlainAccount(m_store->connection(), "minúsculas", server, false);
    auto window = openWindow();
    QVERIFY(window);
    QSignalSpy finished(window->verification(), &AccountVerification::checkFinished);
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    // Checking an account that already exists ends with the status line only, no message box.
    QVERIFY(boxes(window.get()).isEmpty());
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Cuenta <MINÚSCULAS> Verificada y Validada correctamente"));
    // The passing check saved the account, and its name in the table is now in capitals.
    QCOMPARE(firstText(m_store->connection(), "SELECT DENOMINACION FROM CUENTAS"),
             QStringLiteral("MINÚSCULAS"));
}

void TestConfigurador::serverFoldersAreTickedAndSavedWithTheAccount()
{
    test::DovecotServer server;
    // Special-use folders are turned on before the server starts; delivering to "Lists" makes that
    // folder exist.
    server.enableSpecialUseFolders();
    ZUMBEX_START_DOVECOT(server);
    server.addUser("ana", "Clave-Buena1");
    server.deliver("ana", "Subject: x\r\n\r\nx\r\n", false, QStringLiteral("Lists"));
    storePlainAccount(m_store->connection(), "LISTAS", server, true);
    auto window = openWindow();
    QVERIFY(window);
    auto *list = window->findChild<QListWidget *>("watchedFolders");
    QVERIFY(list);
    // Each entry's text, with " +" appended when it is ticked.
    auto labels = [list] {
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->item(i)->text()
                    + (list->item(i)->checkState() == Qt::Checked ? QStringLiteral(" +")
                                                                  : QString());
        return shown;
    };
    // Nothing chosen yet: INBOX alone.
    QCOMPARE(labels(), QStringList {"INBOX +"});

    // The server's folders, listed off the UI thread, special uses beside
    // their names, INBOX still ticked.
    auto *button = window->findChild<QPushButton *>("watchedFoldersButton");
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    // Listing runs off the UI thread, so the test waits up to 20 s for more than the INBOX entry.
    QTRY_VERIFY_WITH_TIMEOUT(list->count() > 1, 20000);
    const QStringList listed = labels();
    QVERIFY2(listed.contains("INBOX +") && listed.contains("Junk (\\Junk)")
                 && listed.contains("Trash (\\Trash)") && listed.contains("Lists"),
             qPrintable(listed.join(u',')));

    // Ticked, pending until the account is verified and saved.
    const auto lists = list->findItems(QStringLiteral("Lists"), Qt::MatchExactly);
    QCOMPARE(lists.size(), 1);
    lists.front()->setCheckState(Qt::Checked);
    QVERIFY(window->accountEditor()->hasUnsavedChanges());
    // Ticking marks the account as changed but writes nothing to CARPETAS yet.
    QCOMPARE(firstText(m_store->connection(), "SELECT COUNT(*) FROM CARPETAS"), "0");
    QSignalSpy finished(window->verification(), &AccountVerification::checkFinished);
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    // After a passing check both ticked folders are saved under the account name, INBOX first.
    QCOMPARE(firstText(m_store->connection(),
                       "SELECT group_concat(CARPETA, ',') FROM CARPETAS WHERE CUENTAID = 'LISTAS'"),
             "INBOX,Lists");
    QVERIFY(!window->accountEditor()->hasUnsavedChanges());

    // The account's folders go with it.
    window->accountEditor()->setDeleteQuestion([](QWidget *, const QString &) { return true; });
    window->accountEditor()->deleteAccount();
    // Deleting the account also removes its rows from CARPETAS.
    QCOMPARE(firstText(m_store->connection(), "SELECT COUNT(*) FROM CARPETAS"), "0");
}

void TestConfigurador::windowStaysResponsiveDuringCheck()
{
    test::SilentServer silent;
    // Incoming and outgoing both point at the same test::SilentServer port, with plain
    // connections.
    store::RowWriter(m_store->connection())
        .insert(u"CUENTAS",
                {{"DENOMINACION", "MUDO"},
                 {"NOMBRE_EMAIL", "Ana"},
                 {"EMAIL", "a@b.c"},
                 {"POP", "127.0.0.1"},
                 {"PUERTO", silent.port()},
                 {"USUARIO", "ana"},
                 {"CLAVE", "x"},
                 {"IMAP", "SI"},
                 {"SEG", "NO"},
                 {"SMTP", "127.0.0.1"},
                 {"PUERTO_SMTP", silent.port()},
                 {"USUARIO_SMTP", "ana"},
                 {"CLAVE_SMTP", "x"},
                 {"SEG3", "NO"},
                 {"NOMBRE_AVISO", "METROPOLIS UI GREEN"}});
    auto window = openWindow();
    QVERIFY(window);
    auto *check = window->findChild<QPushButton *>("uentas");
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(window->verification()->isChecking());
    // The status bar is still empty right after the click, so the first line comes through the
    // event loop.
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    // The event loop runs: the first status line arrives and a timer fires.
    QTRY_COMPARE(
        window->statusBar()->currentMessage(),
        QStringLiteral("Comprobando Servidor IMAP <127.0.0.1> en puerto %1").arg(silent.port()));
    QElapsedTimer elapsed;
    elapsed.start();
    bool fired = false;
    QTimer::singleShot(50, [&]() { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 1000);
    // A 50 ms timer firing well within a second shows that the check does not block the event
    // loop.
    QVERIFY(elapsed.elapsed() < 1000);
    // A second press starts nothing.
    window->verification()->checkAccount();
    QVERIFY(window->verification()->isChecking());
    // The window shows the busy cursor while the check runs.
    QCOMPARE(window->cursor().shape(), Qt::BusyCursor);
    // Closing while the check waits drops the account's changes and does not hang.
    window->close();
    window.reset();
}

// The sign-in is kept under the account's name: it moves when the name of a
// new account changes after signing in, and goes with the account.
void TestConfigurador::signInFollowsTheAccountName()
{
    LocalGoogle provider;
    QVERIFY2(provider.error.isEmpty(), qPrintable(provider.error));
    auto window = openWindow();
    QVERIFY(window);
    // No keyring in the tests: the sign-ins go into the data file.
    auto *note = window->findChild<QLabel *>(QStringLiteral("TokenPlaceNote"));
    QVERIFY(note);
    const QString inDataFile = QStringLiteral(
        "Las sesiones iniciadas con el proveedor se guardan en el fichero de datos cifrado");
    QCOMPARE(note->text(), inDataFile);
    // setTokensInKeyring changes where new sign-ins go, and the note follows at once.
    window->preferencesPage()->setTokensInKeyring(true);
    QCOMPARE(note->text(),
             QStringLiteral("Las sesiones iniciadas con el proveedor se guardan en "
                            "el llavero del sistema"));

    QString sentToken;
    // The runner only records the access token it is given, so the check needs no mail server.
    window->verification()->setRunner(new accounts::AccountCheckRunner(
        [&sentToken](const mail::ServerSettings &settings) { sentToken = settings.accessToken; },
        window.get()));
    window->verification()->setMessageFunction([](QMessageBox::Icon, const QString &) {});
    AccountEditor *editor = window->accountEditor();
    editor->setDeleteQuestion([](QWidget *, const QString &) { return true; });
    SignInBox *box = editor->signInBox();
    box->setUrlOpener([](const QUrl &url) {
        // The opener returns true at once and follows the URL later from the event loop, as a
        // browser would once the page has opened.
        QTimer::singleShot(0, [url] { test::followLikeBrowser(url); });
        return true;
    });
    // A TokenStore with no keyring reads and writes sign-ins in the data store, so the test can
    // look them up by account name.
    auth::TokenStore dataFile(nullptr, *m_store);
    auto signIn = [&](const QString &name) {
        // Empty password: the sign-in stands in for it, and the runner never uses the servers
        // given here.
        addAccount(*window, name, true, QStringLiteral("127.0.0.1"), 993, true, 465, true,
                   QString());
        // choose(true) switches the account to sign-in before it is started.
        box->choose(true);
        box->startSignIn();
        // Without a Secret Service each keyring call waits for its time-out.
        // The window speaks Spanish, and so does the sign-in's outcome.
        QTRY_COMPARE_WITH_TIMEOUT(box->statusText(),
                                  QStringLiteral("Sesión iniciada como alice@test"), 60000);
        QVERIFY(dataFile.load(name).has_value());
    };

    // The place of the sign-in just kept shows.
    signIn(QStringLiteral("NUEVA"));
    QCOMPARE(note->text(), inDataFile);
    // Renamed after signing in: the check finds the sign-in under the new name.
    type(window.get(), "DBEdit11", QStringLiteral("OTRA"));
    QSignalSpy finished(window->verification(), &AccountVerification::checkFinished);
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!sentToken.isEmpty());
    QVERIFY(dataFile.load(QStringLiteral("OTRA")).has_value());
    // After a rename the passing check moved the sign-in: it is found under OTRA and no longer
    // under NUEVA.
    QVERIFY(!dataFile.load(QStringLiteral("NUEVA")).has_value());

    // A new account dropped after a rename leaves neither name behind.
    signIn(QStringLiteral("TERCERA"));
    type(window.get(), "DBEdit11", QStringLiteral("CUARTA"));
    // The new account is dropped by the delete button; waitForTokenWork waits for the sign-in
    // removal, which runs off the UI thread.
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton2"), Qt::LeftButton);
    window->waitForTokenWork();
    QVERIFY(!dataFile.load(QStringLiteral("TERCERA")).has_value());
    QVERIFY(!dataFile.load(QStringLiteral("CUARTA")).has_value());

    // Deleting the stored account deletes its sign-in, and only its own.
    dataFile.save(QStringLiteral("OTHER"), *dataFile.load(QStringLiteral("OTRA")));
    QCOMPARE(window->findChild<QComboBox *>("DBLookupComboBox1")->currentText(),
             QStringLiteral("OTRA"));
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton2"), Qt::LeftButton);
    window->waitForTokenWork();
    QVERIFY(!dataFile.load(QStringLiteral("OTRA")).has_value());
    QVERIFY(dataFile.load(QStringLiteral("OTHER")).has_value());
}

// A Gmail account as a user adds it, the provider and the servers local:
// the browser's part is played by the test, the check logs in with the token.
void TestConfigurador::gmailPresetSignsInAndChecks()
{
    LocalGoogle provider;
    QVERIFY2(provider.error.isEmpty(), qPrintable(provider.error));
    test::DovecotServer server;
    // The server asks the local provider's /introspect endpoint to validate tokens.
    server.enableOAuth2(provider.url(QStringLiteral("/introspect")).toString());
    ZUMBEX_START_DOVECOT(server);
    // The password is not a token, so a successful login means the token from the sign-in was
    // used.
    server.addUser(QStringLiteral("alice@test"), QStringLiteral("not-the-token"));
    qputenv("SSL_CERT_FILE", server.caFile().toLocal8Bit());
    auto window = openWindow();
    QVERIFY(window);
    window->verification()->setMessageFunction([](QMessageBox::Icon, const QString &) {});
    QStringList lines;
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &line) {
        if (!line.isEmpty())
            lines << line;
    });
    SignInBox *box = window->accountEditor()->signInBox();
    box->setUrlOpener([](const QUrl &url) {
        QTimer::singleShot(0, [url] { test::followLikeBrowser(url); });
        return true;
    });

    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton1"), Qt::LeftButton);
    type(window.get(), "DBEdit11", "GMAIL");
    type(window.get(), "DBEdit9", "Alice");
    type(window.get(), "DBEdit10", "alice@test");
    // SpeedButton11 fills the account from its preset: sign-in is chosen and the password entry is
    // disabled.
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton11"), Qt::LeftButton);
    QVERIFY(box->isSignInChosen());
    QVERIFY(!window->findChild<QLineEdit *>("DBAdvMaskEdit1")->isEnabled());
    // The preset's servers, pointed at the local ones.
    type(window.get(), "DBEdit1", server.host());
    type(window.get(), "DBEdit2", QString::number(server.imapsPort()));
    type(window.get(), "DBEdit5", server.host());
    type(window.get(), "DBEdit6", QString::number(server.submissionsPort()));
    type(window.get(), "DBEdit3", "alice@test");
    type(window.get(), "DBEdit7", "alice@test");

    QTest::mouseClick(window->findChild<QPushButton *>("signInButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(box->statusText(), QStringLiteral("Sesión iniciada como alice@test"),
                              60000);
    QSignalSpy finished(window->verification(), &AccountVerification::checkFinished);
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    QVERIFY(finished.wait(120000));
    QVERIFY2(finished.first().first().toBool(), qPrintable(lines.join(u'\n')));
    QVERIFY(lines.contains(accounts::signedInLine(QStringLiteral("alice@test"))));
    store::Connection &db = m_store->connection();
    QCOMPARE(firstText(db, "SELECT AUTENTICACION FROM CUENTAS WHERE DENOMINACION = 'GMAIL'"),
             QStringLiteral("google"));
    // Such an account is stored with AUTENTICACION set to "google" and no password in CLAVE.
    QVERIFY(firstText(db, "SELECT CLAVE FROM CUENTAS WHERE DENOMINACION = 'GMAIL'").isEmpty());
}

void TestConfigurador::firstOpeningWritesEveryPreference()
{
    {
        auto window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->findChild<QSpinBox *>("Minutos")->value(), 5);
        QCOMPARE(window->findChild<QComboBox *>("Estilo_Global")->currentText(),
                 QStringLiteral("Auric"));
        QCOMPARE(window->findChild<QComboBox *>("Sonido")->currentText(), QStringLiteral("Tada"));
        QVERIFY(!window->findChild<QCheckBox *>("modo_discreto")->isChecked());
        QVERIFY(window->findChild<QRadioButton *>("Localizacion.0")->isChecked());
        QCOMPARE(window->size(), QSize(1008, 650));
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(window->windowTitle().startsWith("CONFIGURACION ALERTAS DE CORREO - "));
    }
    QSettings file(settings::Preferences::filePath(), QSettings::IniFormat);
    // Values are compared as strings: 5 becomes "5", and true/false flags are expected to be
    // stored as 1 and 0.
    const std::pair<const char *, QVariant> expected[]
        = {{"MINUTOS_CHECKMAIL", 5},   {"SEGUNDOS_AVISO", 30}, {"BRILLO1", 170},
           {"BRILLO2", 250},           {"CERRAR AVISO", 1},    {"Sonido_Aviso", 1},
           {"Fichero_Sonido", "Tada"}, {"Numero_Sonido", 0},   {"Aparicion", 0},
           {"Desaparicion", 0},        {"ID_SkinGlobal", 0},   {"Check_Email", 1},
           {"Iniciar_Windows", 1},     {"Idioma", 0},          {"Dias_Cumple", 1},
           {"Dias_Calendario", 1},     {"Modo_discreto", 0},   {"Splash", 1},
           {"Localizacion", 0},        {"AVISO_INMEDIATO", 1}, {"NO_MOLESTAR", 1},
           {"Estilo_Avisos", 1}};
    for (const auto &[name, value] : expected)
        QCOMPARE(file.value(QLatin1String(name)).toString(), value.toString());
}

void TestConfigurador::storedLanguageOutsideRangeBecomesSpanish()
{
    {
        settings::Preferences store;
        // Idioma 2 is outside the two languages the window offers.
        store.writeInteger("Idioma", 2);
        store.writeBoolean("Iniciar_Windows", false);
        store.writeBoolean("AVISO_INMEDIATO", false);
        store.writeInteger("Numero_Sonido", 5);
        store.writeText("Fichero_Sonido", "Ring");
        // sync() writes the values to the file before the window reads it.
        store.sync();
    }
    auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(window->findChild<QComboBox *>("Idioma")->currentText(), QStringLiteral("Español"));
    // Opening the window also rewrites the out-of-range value as 0.
    QCOMPARE(settings::Preferences().readInteger("Idioma"), std::optional<int>(0));
    QVERIFY(!window->findChild<QCheckBox *>("CheckBox3")->isChecked());
    QVERIFY(!window->findChild<QCheckBox *>("AVISO_INMEDIATO")->isChecked());
    // The index decides over the text.
    QCOMPARE(window->findChild<QComboBox *>("Sonido")->currentText(),
             QStringLiteral("Notificador2"));
    window->close();
    // Closing keeps the false values read at opening rather than writing defaults over them.
    QCOMPARE(settings::Preferences().readBoolean("Iniciar_Windows"), std::optional<bool>(false));
    QCOMPARE(settings::Preferences().readBoolean("AVISO_INMEDIATO"), std::optional<bool>(false));
}

void TestConfigurador::soundBoxGreysTheList()
{
    auto window = openWindow();
    QVERIFY(window);
    auto *sound = window->findChild<QCheckBox *>("CheckBox1");
    // Unticking CheckBox1 disables both the sound list and the SpeedButton4 button, and ticking it
    // again enables them.
    QTest::mouseClick(sound, Qt::LeftButton);
    QVERIFY(!window->findChild<QComboBox *>("Sonido")->isEnabled());
    QVERIFY(!window->findChild<QToolButton *>("SpeedButton4")->isEnabled());
    QTest::mouseClick(sound, Qt::LeftButton);
    QVERIFY(window->findChild<QComboBox *>("Sonido")->isEnabled());
    QVERIFY(window->findChild<QToolButton *>("SpeedButton4")->isEnabled());
}

void TestConfigurador::styleChoiceRestylesAndStores()
{
    auto window = openWindow();
    QVERIFY(window);
    QList<std::pair<int, QString>> applied;
    // The restyling function is replaced, so the test records the call instead of restyling the
    // application.
    window->setProgramStyleFunction([&](int index, const QString &name) {
        applied.append({index, name});
    });
    auto *styles = window->findChild<QComboBox *>("Estilo_Global");
    styles->setCurrentIndex(6);
    emit styles->activated(6);
    QCOMPARE(applied.size(), 1);
    QCOMPARE(applied.at(0), std::make_pair(6, QStringLiteral("Metropolis UI Dark")));
    // The chosen index is stored at once as ID_SkinGlobal.
    QCOMPARE(settings::Preferences().readInteger("ID_SkinGlobal"), std::optional<int>(6));
}

void TestConfigurador::languageSwitchKeepsRadioSelections()
{
    auto window = openWindow();
    QVERIFY(window);
    QTest::mouseClick(window->findChild<QRadioButton *>("Forma_Avisos.1"), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QRadioButton *>("Localizacion.1"), Qt::LeftButton);
    auto *language = window->findChild<QComboBox *>("Idioma");
    language->setCurrentIndex(1);
    // Activated is emitted by hand, as for a user's pick; the window switches to English at once.
    emit language->activated(1);

    QCOMPARE(settings::Preferences().readInteger("Idioma"), std::optional<int>(1));
    QCOMPARE(window->language(), 1);
    auto *slide = window->findChild<QRadioButton *>("Forma_Avisos.1");
    auto *bottom = window->findChild<QRadioButton *>("Localizacion.1");
    QCOMPARE(slide->text(), QStringLiteral("Slide"));
    // The radio buttons ticked before the switch stay ticked, with their English texts.
    QVERIFY(slide->isChecked());
    QCOMPARE(bottom->text(), QStringLiteral("Botton/Right"));
    QVERIFY(bottom->isChecked());
    // A selection the test never touched keeps its default.
    QVERIFY(window->findChild<QRadioButton *>("Forma_Avisos2.0")->isChecked());
    QCOMPARE(language->currentIndex(), 1);
    QVERIFY(window->windowTitle().startsWith("SETUP MAIL ALERTS - "));
    QCOMPARE(window->findChild<QPushButton *>("SpeedButton5")->text(),
             QStringLiteral("SHOW ALERT"));
    QCOMPARE(window->findChild<QLabel *>("Label24")->text(), QStringLiteral("Full Name"));
    QCOMPARE(window->findChild<QCheckBox *>("AVISO_INMEDIATO")->text(),
             QStringLiteral("Instant alerts (IMAP IDLE)"));
    QCOMPARE(window->findChild<QGroupBox *>("Forma_Avisos2")->title(),
             QStringLiteral("Hiding Alerts"));
    // Grid headers are retranslated too.
    QCOMPARE(window->grids()->birthdays()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("NAME"));
    // Texts shared by both languages stay.
    QCOMPARE(window->findChild<QPushButton *>("SpeedButton3")->text(), QStringLiteral("GMAIL POP"));
}

void TestConfigurador::testAlertUsesControlsAndAccountColours()
{
    // The account's colours come from FONDO and TINTA, with NOMBRE_AVISO naming the style.
    store::RowWriter(m_store->connection())
        .insert(u"CUENTAS",
                {{"DENOMINACION", "Trabajo"},
                 {"FONDO", 3725823},
                 {"TINTA", 0},
                 {"NOMBRE_AVISO", "METROPOLIS UI YELLOW"},
                 {"NOMBRE_EMAIL", "Ana"}});
    auto window = openWindow();
    QVERIFY(window);
    QTest::mouseClick(window->findChild<QRadioButton *>("Localizacion.1"), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QRadioButton *>("Forma_Avisos.1"), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton5"), Qt::LeftButton);
    AlertManager *manager = window->testAlertManager();
    QVERIFY(manager);
    // The alert's corner and showing animation follow the two radio buttons clicked above; hiding
    // keeps its default.
    QCOMPARE(manager->options().corner, AlertOptions::Corner::BottomRight);
    QCOMPARE(manager->options().showing, AlertOptions::Animation::Slide);
    QCOMPARE(manager->options().hiding, AlertOptions::Animation::Fade);
    QCOMPARE(manager->windows().size(), 1);
    const AlertWindow *alert = manager->windows().constFirst();
    // The caption is the account name in capitals.
    QCOMPARE(alert->caption(), QStringLiteral("TRABAJO"));
    // The alert window is expected to be 450 pixels wide.
    QCOMPARE(alert->width(), 450);
    // Dated today, in the window's language.
    QVERIFY2(
        alert->text().startsWith(" ID: 234 " + l10n::shortDateText(QDate::currentDate(), 0) + ' '),
        qPrintable(alert->text()));
    QVERIFY(alert->text().contains("\r Desde: Test Programa Zumbex <"));
    // The stored FONDO 3725823 is expected to show as this background colour.
    QCOMPARE(alert->look().background, QColor(255, 217, 56));
    QCOMPARE(alert->look().ink, QColor(0, 0, 0));
}

void TestConfigurador::gridsAddDeleteSaveAndClosingRules()
{
    store::Connection &db = m_store->connection();
    store::RowWriter writer(db);
    writer.insert(u"CUMPLEANOS", {{"NOMBRE", "Antes"}, {"FECHA", "1980-05-02"}});
    writer.insert(u"CUMPLEANOS", {{"NOMBRE", "Despues"}, {"FECHA", "2022-06-01"}});
    writer.insert(u"BLOQUEADOS", {{"PALABRA", "SPAM@EXAMPLE.ORG"}, {"CODIGO", "E"}});
    writer.insert(u"BLOQUEADOS", {{"PALABRA", "EXAMPLE.NET"}, {"CODIGO", "D"}});
    {
        auto window = openWindow();
        QVERIFY(window);
        GridsPanel *grids = window->grids();
        // Every stored birthday, a child's born last year included (its
        // reminder comes every year: it must be seen, edited and deleted).
        QCOMPARE(grids->birthdays()->rowCount(), 2);
        QCOMPARE(grids->blocked()->rowCount(), 2);
        // Blocked entries are shown read-only.
        QVERIFY(!(grids->blocked()->flags(grids->blocked()->index(0, 0)) & Qt::ItemIsEditable));

        // Delete a blocked entry: gone at once. Add one: dropped on closing.
        grids->view("NextDBGrid2")->setCurrentIndex(grids->blocked()->index(1, 0));
        // Deleting the selected second entry removes it from the table at once.
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton19"), Qt::LeftButton);
        QCOMPARE(countRows(db, "BLOQUEADOS"), 1);
        // SpeedButton17 adds a row that exists only in the model, so the table keeps one row.
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton17"), Qt::LeftButton);
        QCOMPARE(grids->blocked()->rowCount(), 2);

        // Two new birthdays: one complete, one with a name that exists.
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton8"), Qt::LeftButton);
        auto *birthdays = grids->birthdays();
        birthdays->setData(birthdays->index(2, 0), "Nueva");
        birthdays->setData(birthdays->index(2, 1), QDate(2023, 3, 14));
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton8"), Qt::LeftButton);
        // The second new birthday reuses the name "Antes", which already exists.
        birthdays->setData(birthdays->index(3, 0), "Antes");
        birthdays->setData(birthdays->index(3, 1), QDate(1991, 1, 1));
        QCOMPARE(birthdays->data(birthdays->index(2, 1), Qt::EditRole).toDate(),
                 QDate(2023, 3, 14));

        // An event saved with its button is written at once.
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton10"), Qt::LeftButton);
        auto *events = grids->events();
        events->setData(events->index(0, 0), "Congreso");
        events->setData(events->index(0, 1), QDate(2026, 5, 4));
        events->setData(events->index(0, 2), QDate(2026, 5, 6));
        grids->view("NextDBGrid4")->setCurrentIndex(events->index(0, 0));
        // SpeedButton18 writes the current event to CALENDARIO at once, before the window closes.
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton18"), Qt::LeftButton);
        QCOMPARE(countRows(db, "CALENDARIO"), 1);
        window->close();
    }
    QCOMPARE(countRows(db, "BLOQUEADOS"), 1);
    // On closing, the complete new birthday is written and the one with an existing name is not: 2
    // + 1 rows.
    QCOMPARE(countRows(db, "CUMPLEANOS"), 3);
    QCOMPARE(firstText(db, "SELECT FECHA FROM CUMPLEANOS WHERE NOMBRE = 'Nueva'"),
             QStringLiteral("2023-03-14"));
    QCOMPARE(firstText(db, "SELECT FECHAFINAL FROM CALENDARIO"), QStringLiteral("2026-05-06"));
}

void TestConfigurador::helpWithoutABrowserSaysWhereThePageIs_data()
{
    // "exit 4" plays an xdg-open that finds no browser; "exit 0" one that opened the page.
    QTest::addColumn<QString>("xdgOpen"); // the script on PATH; empty: none there
    QTest::addColumn<bool>("told");
    QTest::newRow("no xdg-open") << QString() << true;
    QTest::newRow("xdg-open finds no browser") << "exit 4" << true;
    QTest::newRow("a browser shows it") << "exit 0" << false;
}

void TestConfigurador::helpWithoutABrowserSaysWhereThePageIs()
{
    QFETCH(QString, xdgOpen);
    QFETCH(bool, told);
    QTemporaryDir bin;
    if (!xdgOpen.isEmpty()) {
        QFile script(bin.filePath("xdg-open"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + xdgOpen.toUtf8() + "\n");
        script.close();
        // The script must be executable by its owner to be run from PATH.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // The scope guard puts PATH back even when a QVERIFY returns early.
    const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });
    // PATH holds only the temporary folder, so any other xdg-open is out of reach.
    qputenv("PATH", bin.path().toUtf8());

    const QString page = QStringLiteral(ZUMBEX_HELP_DIR) + QStringLiteral("/ZUMBEX_EN.html");
    int calls = 0;
    QObject context;
    // The callback is how openInBrowser reports that no browser showed the page.
    openInBrowser(page, &context, [&calls] { ++calls; });
    if (told) {
        QTRY_COMPARE(calls, 1);
    } else {
        // With a working browser there is nothing to wait for, so the test waits 300 ms and checks
        // that no call came.
        QTest::qWait(300);
        QCOMPARE(calls, 0);
    }
    // The message names the page, so that it can be opened by other means.
    QVERIFY(noBrowserText(page, 1).endsWith(page));
    QVERIFY(noBrowserText(page, 0).startsWith(QStringLiteral("No hay ningún navegador")));
}

void TestConfigurador::dismissedKeyringCanBeAskedAgain()
{
    // This start left the keyring alone: its request was dismissed before.
    qunsetenv("ZUMBEX_DATA_KEY");
    store::setKeyringDeclined(true);
    const auto keyring = platform::createSecretStore();
    store::chooseDataKey(*keyring, m_env->dataHome() + QStringLiteral("/other.DAT"), false,
                         store::KeyringUse::Skip);
    auto window = openWindow();
    QVERIFY(window);
    auto *note = window->findChild<QLabel *>("DataKeyNote");
    auto *retry = window->findChild<QPushButton *>("DataKeyRetry");
    QVERIFY(note && retry);
    QVERIFY(note->isVisible());
    QVERIFY(retry->isVisible());
    const QString why = note->text();
    QVERIFY(!why.isEmpty());

    QTest::mouseClick(retry, Qt::LeftButton);
    // The retry button clears the declined mark, hides itself and replaces the note's text.
    QVERIFY(!store::keyringDeclined());
    QVERIFY(!retry->isVisible());
    QVERIFY(note->text() != why);
    QVERIFY(!note->text().isEmpty());
}

void TestConfigurador::helpPagesAreFound()
{
    // The build copies both pages into "help" beside the program.
    const QString built = QStringLiteral(ZUMBEX_HELP_DIR);
    for (const char *page : {"/ZUMBEX_ES.html", "/ZUMBEX_EN.html"}) {
        QFile file(built + QLatin1String(page));
        QVERIFY2(file.open(QIODevice::ReadOnly), page);
        const QByteArray html = file.readAll();
        QVERIFY(html.contains("<html") && html.contains("GMAIL IMAP"));
    }

    // HelpFileName texts map to .html pages, compared without regard to case,
    // with ZUMBEX.html as the common fallback.
    QTemporaryDir folder;
    // The copy uses a lower-case file name to check that matching ignores case.
    QVERIFY(QFile::copy(built + "/ZUMBEX_EN.html", folder.path() + "/zumbex_en.html"));
    QCOMPARE(helpFilePath("\\ZUMBEX_EN.CHM", {folder.path()}),
             QFileInfo(folder.path() + "/zumbex_en.html").canonicalFilePath());
    // Before a ZUMBEX.html exists, a missing page gives an empty path.
    QVERIFY(helpFilePath("\\ZUMBEX_ES.CHM", {folder.path()}).isEmpty());
    // Once ZUMBEX.html is present, the Spanish request falls back to it.
    QVERIFY(QFile::copy(built + "/ZUMBEX_ES.html", folder.path() + "/ZUMBEX.html"));
    QCOMPARE(helpFilePath("\\ZUMBEX_ES.CHM", {folder.path()}),
             QFileInfo(folder.path() + "/ZUMBEX.html").canonicalFilePath());
    // When none opens, the user is told which page is missing.
    QCOMPARE(missingHelpText("\\ZUMBEX_ES.CHM", 0),
             QStringLiteral("No se ha encontrado la página de ayuda ZUMBEX_ES.html."));
    QCOMPARE(missingHelpText("\\ZUMBEX_EN.CHM", 1),
             QStringLiteral("The help page ZUMBEX_EN.html was not found."));
}

void TestConfigurador::statusLineShownWholeOrElidedWithTooltip()
{
    auto window = openWindow();
    QVERIFY(window);
    // The status bar is a StatusLine, which keeps what it shows apart from the full text.
    auto *status = qobject_cast<StatusLine *>(window->statusBar());
    QVERIFY(status);
    const QString shortLine = QStringLiteral("Error en Servidor SMTP <h> en puerto 25");
    status->showMessage(shortLine);
    QCOMPARE(status->displayedText(), shortLine);
    QCOMPARE(status->toolTip(), shortLine);
    // A line wider than the bar ends in "…"; the tooltip holds all of it.
    const QString longLine = shortLine + QStringLiteral(" — ") + QString(400, u'x');
    status->showMessage(longLine);
    QVERIFY(status->displayedText().endsWith(QChar(0x2026)));
    // The shown text, ellipsis included, fits the bar's width.
    QVERIFY(status->fontMetrics().horizontalAdvance(status->displayedText()) <= status->width());
    QCOMPARE(status->toolTip(), longLine);
}

void TestConfigurador::trayCommandRunsTheWindowModally()
{
    TrayView view;
    PollController principal;
    // The tray view follows the controller, so its context menu can be taken away and given back.
    view.follow(principal);
    int alertsClosed = 0;
    int managersMade = 0;
    connect(&principal, &PollController::alertsClosing, this, [&] { ++alertsClosed; });
    connect(&principal, &PollController::alertsCreating, this, [&] { ++managersMade; });
    // The store is handed to the controller; m_store is left empty, and cleanup's reset of it does
    // nothing.
    principal.setDataStore(std::move(m_store));
    auto *pollTimer = principal.findChild<QTimer *>(QStringLiteral("Timer1"));
    auto *tray = view.findChild<QSystemTrayIcon *>(QStringLiteral("Icono"));
    QVERIFY(pollTimer && tray);
    // The poll timer is started, so the test can see it stopped while the window is open and
    // running again after.
    pollTimer->start(300000);

    bool sawWindow = false;
    // runConfigurationWindow blocks in the window's own event loop, so this zero-delay timer runs
    // while the window is open; a failing QVERIFY here only leaves the lambda.
    QTimer::singleShot(0, [&] {
        auto *window = qobject_cast<TConfigurador *>(QApplication::activeModalWidget());
        sawWindow = window && window->isModal();
        QVERIFY(!pollTimer->isActive());
        QCOMPARE(alertsClosed, 1);
        // While the window is open the tray icon has no context menu.
        QCOMPARE(tray->contextMenu(), nullptr);
        if (window)
            window->close();
    });
    QSignalSpy ticked(&principal, &PollController::tickFinished);
    runConfigurationWindow(principal);
    QVERIFY(sawWindow);
    QVERIFY(managersMade >= 1);
    // A tick runs at once: it closes the alerts again and ends.
    QVERIFY(ticked.count() == 1 || ticked.wait(5000));
    QVERIFY(alertsClosed >= 2);
    QCOMPARE(tray->contextMenu(), view.findChild<QMenu *>(QStringLiteral("PopupMenu1")));
    QVERIFY(pollTimer->isActive());
}

namespace {

QSet<QString> wordsOf(const QString &text)
{
    // Any run of characters that are not letters separates words, so digits and punctuation never
    // form part of one.
    static const QRegularExpression separator(QStringLiteral("[^\\p{L}]+"));
    QSet<QString> words;
    for (const QString &word : text.split(separator, Qt::SkipEmptyParts)) {
        // Words shorter than three letters are dropped and the rest case-folded: "ID: 234 Full
        // Name" gives {"full", "name"}.
        if (word.size() >= 3)
            words.insert(word.toCaseFolded());
    }
    return words;
}

// The words only one language's texts use.
QSet<QString> wordsOnlyIn(int idioma)
{
    QSet<QString> mine, others;
    for (auto table : {l10n::programTexts(), l10n::mainWindowTexts(), l10n::configurationTexts(),
                       l10n::viewerTexts(), l10n::historyTexts(), l10n::messageTexts()}) {
        for (const l10n::TextRow &row : table) {
            // idioma 0 collects the Spanish column as its own words and the English column as the
            // other language's, and 1 the reverse.
            mine.unite(wordsOf(QString::fromUtf8(idioma == 0 ? row.spanish : row.english)));
            others.unite(wordsOf(QString::fromUtf8(idioma == 0 ? row.english : row.spanish)));
        }
    }
    // Words found in both languages' texts are removed, leaving those only the chosen language
    // uses.
    return mine.subtract(others);
}

// Every text a window shows of its own: titles, captions, placeholders, list
// entries, grid headers, menu entries, the status line.
QStringList shownTexts(QWidget *window)
{
    QStringList texts {window->windowTitle()};
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : std::as_const(widgets)) {
        // Hidden widgets are skipped, except menus, which stay hidden until they pop up.
        if (!widget->isVisibleTo(window) && !qobject_cast<QMenu *>(widget))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            texts << edit->placeholderText();
        else if (auto *list = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < list->count(); ++i)
                texts << list->itemText(i);
        } else if (auto *menu = qobject_cast<QMenu *>(widget)) {
            for (QAction *action : menu->actions())
                texts << action->text();
        } else if (auto *status = qobject_cast<QStatusBar *>(widget)) {
            texts << status->currentMessage();
        } else if (auto *toolBox = qobject_cast<QToolBox *>(widget)) {
            for (int i = 0; i < toolBox->count(); ++i)
                texts << toolBox->itemText(i);
        } else if (auto *view = qobject_cast<QTableView *>(widget)) {
            if (QAbstractItemModel *model = view->model()) {
                for (int c = 0; c < model->columnCount(); ++c)
                    texts << model->headerData(c, Qt::Horizontal).toString();
            }
        }
        // Group box titles are collected apart from the chain above, which no QGroupBox matches.
        if (auto *group = qobject_cast<QGroupBox *>(widget))
            texts << group->title();
    }
    return texts;
}

} // namespace

// One language at a time: a window shown in one language holds no word that
// only the other language's texts use (names and data aside).
void TestConfigurador::oneLanguageAtATime_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("idioma");
    // An Idioma of 2 is expected to show the history window in English.
    QTest::addColumn<int>("shownIn"); // 0 Spanish, 1 English
    for (const char *window : {"configuration", "viewer", "history"}) {
        QTest::addRow("%s, Spanish", window) << QString::fromLatin1(window) << 0 << 0;
        QTest::addRow("%s, English", window) << QString::fromLatin1(window) << 1 << 1;
    }
    QTest::newRow("history, another index") << "history" << 2 << 1;
}

void TestConfigurador::oneLanguageAtATime()
{
    QFETCH(QString, window);
    QFETCH(int, idioma);
    QFETCH(int, shownIn);
    {
        settings::Preferences preferences;
        preferences.writeInteger(QStringLiteral("Idioma"), idioma);
        // The language is written before any window opens, so each window reads it at
        // construction.
        preferences.sync();
    }
    // Data in neither language.
    store::RowWriter(m_store->connection())
        .insert(u"CUENTAS", {{"DENOMINACION", "XYZ"}, {"NOMBRE_EMAIL", "Xyz"}});
    // One message in CORREOTOTAL gives the history window a row to show.
    store::RowWriter(m_store->connection())
        .insert(u"CORREOTOTAL",
                {{"UID", "u@x"},
                 {"CUENTAID", "XYZ"},
                 {"REMITENTE", "Xyz <x@y.z>"},
                 {"ASUNTO", "Xyz"},
                 {"FECHA", "01/12/2026 10:00:00"}});

    QStringList texts;
    // keep holds the window until the end of the test, after the texts have been checked.
    std::unique_ptr<QWidget> keep;
    if (window == "configuration") {
        auto configuration = openWindow();
        QVERIFY(configuration);
        // The check's lines, the new-account entry and the test alert too.
        configuration->accountEditor()->addAccount();
        configuration->verification()->setMessageFunction(
            [&](QMessageBox::Icon, const QString &text) { texts << text; });
        configuration->verification()->checkAccount();
        configuration->showTestAlert();
        const AlertWindow *alert = configuration->testAlertManager()->windows().constFirst();
        texts << alert->caption() << alert->text();
        // The test alert's date is expected in the language the window shows.
        QVERIFY(alert->text().contains(l10n::shortDateText(QDate::currentDate(), shownIn)));
        texts << shownTexts(configuration.get());
        // Discard lets the window, when it is destroyed at the end, drop the new account without
        // asking.
        configuration->accountEditor()->setUnsavedQuestion(
            [](QWidget *, const QString &) { return AccountEditor::UnsavedChoice::Discard; });
        keep = std::move(configuration);
    } else if (window == "viewer") {
        auto viewer = std::make_unique<TVisor_Mail>();
        alerts::ViewedMessage message;
        message.uid = "u@x";
        message.fromName = "Xyz";
        message.subject = "Xyz";
        viewer->showMessage(message, "XYZ",
                            l10n::text(l10n::programTexts(), u"ViewerDateLabel", shownIn));
        viewer->show();
        texts << shownTexts(viewer.get());
        keep = std::move(viewer);
    } else {
        auto history = std::make_unique<TVisor_Mensajes>(*m_store);
        history->show();
        texts << shownTexts(history.get());
        keep = std::move(history);
    }
    // foreign holds the words used only by the language the window should not show.
    const QSet<QString> foreign = wordsOnlyIn(shownIn == 0 ? 1 : 0);
    QStringList found;
    for (const QString &text : std::as_const(texts)) {
        const QSet<QString> words = wordsOf(text);
        if (words.intersects(foreign))
            found << text;
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral(" | "))));
    // More than five texts are required, so a window that shows almost nothing cannot pass.
    QVERIFY(texts.size() > 5);
}

QTEST_MAIN(TestConfigurador)
#include "tst_configurador.moc"
