#include "core/accounts/accountmodel.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"
#include "support/testenv.h"
#include "ui/alerts/alertmanager.h"
#include "ui/app/tprincipal.h"
#include "ui/config/accounteditor.h"
#include "ui/config/accountverification.h"
#include "ui/config/configurador.h"
#include "ui/config/configurationcommand.h"
#include "ui/config/gridspanel.h"
#include "ui/config/helpfiles.h"
#include "ui/config/preferencespage.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace zumbex;
using namespace zumbex::ui;
using zumbex::accounts::RowTableModel;

namespace {

int countRows(store::Connection &connection, const QString &table)
{
    store::Statement statement
        = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    statement.next();
    return int(statement.integer(0));
}

QString firstText(store::Connection &connection, const QString &sql)
{
    store::Statement statement = connection.prepare(sql);
    return statement.next() ? statement.text(0) : QString();
}

int closedPort()
{
    QTcpServer probe;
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
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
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
    QCOMPARE(box->checkState() == Qt::Checked, on);
}

} // namespace

class TestConfigurador : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addingAccountStoresNothingWithoutCheck();
    void showPasswordWhileHeld();
    void choosingAnotherAccountWritesPendingChanges();
    void checkWithEverythingEmptyMarksElevenControls();
    void checkAgainstServer_data();
    void checkAgainstServer();
    void checkOfExistingAccountShowsNoSuccessBox();
    void windowStaysResponsiveDuringCheck();

    void firstOpeningWritesEveryPreference();
    void storedLanguageOutsideRangeBecomesSpanish();
    void soundBoxGreysTheList();
    void styleChoiceRestylesAndStores();
    void languageSwitchKeepsRadioSelections();
    void testAlertUsesControlsAndAccountColours();

    void gridsAddDeleteSaveAndClosingRules();
    void helpPagesAreFound();
    void trayCommandRunsTheWindowModally();

private:
    std::unique_ptr<TConfigurador> openWindow();
    void addAccount(TConfigurador &window, const QString &name, bool imap, const QString &host,
                    int port, bool tls, int smtpPort, bool smtpTls, const QString &password);
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_store;
};

void TestConfigurador::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_store = std::make_unique<store::DataStore>(m_env->dataHome() + "/Zumbex.DAT", "test-key");
    QVERIFY(!m_store->start().has_value());
}

void TestConfigurador::cleanup()
{
    m_store.reset();
    m_env.reset();
}

std::unique_ptr<TConfigurador> TestConfigurador::openWindow()
{
    auto window = std::make_unique<TConfigurador>(*m_store);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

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
    QVERIFY(editor->isAdding());
    QVERIFY(!selector->isVisible());
    QVERIFY(nameEntry->isVisible());
    QVERIFY(!insert->isEnabled());
    QCOMPARE(window->findChild<QCheckBox *>("DBCheckBox1")->checkState(), Qt::Unchecked);
    QVERIFY(window->findChild<QLineEdit *>("DBEdit10")->text().isEmpty());

    QTest::keyClicks(nameEntry, "nueva cuenta");
    QCOMPARE(nameEntry->text(), QStringLiteral("NUEVA CUENTA"));
    type(window.get(), "DBEdit9", "Ana");
    QCOMPARE(window->findChild<QComboBox *>("DBComboBox1")->currentText(),
             QStringLiteral("METROPOLIS UI BLACK"));
    QCOMPARE(editor->model()->value(editor->currentRow(), u"FONDO").toInt(), 1710618);
    // Picking a style stores its colours.
    auto *style = window->findChild<QComboBox *>("DBComboBox1");
    style->setCurrentIndex(5);
    emit style->activated(5);
    QCOMPARE(editor->model()->value(editor->currentRow(), u"FONDO").toInt(), 3725823);
    QCOMPARE(editor->model()->value(editor->currentRow(), u"TINTA").toInt(), 0);
    // Input limits follow the column widths.
    QCOMPARE(window->findChild<QLineEdit *>("DBEdit1")->maxLength(), 40);
    QCOMPARE(window->findChild<QLineEdit *>("DBAdvMaskEdit1")->maxLength(), 30);
    QTest::keyClicks(window->findChild<QLineEdit *>("DBEdit2"), "9a9");
    QCOMPARE(window->findChild<QLineEdit *>("DBEdit2")->text(), QStringLiteral("99"));

    window->close();
    window.reset();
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
    QCOMPARE(tls->checkState(), Qt::PartiallyChecked);
    QTest::mouseClick(tls, Qt::LeftButton, {}, QPoint(8, tls->height() / 2));
    QCOMPARE(tls->checkState(), Qt::Checked);
    QCOMPARE(window->accountEditor()->model()->value(0, u"SEG").toString(), QStringLiteral("SI"));

    auto *password = window->findChild<QLineEdit *>("DBAdvMaskEdit1");
    auto *show = window->findChild<QToolButton *>("SpeedButton12");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->styleSheet(), QStringLiteral("lineedit-password-character: 9679;"));
    QTest::mousePress(show, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(show, Qt::LeftButton);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // Dragging off the button hides it before the button is released.
    QTest::mousePress(show, Qt::LeftButton);
    QMouseEvent move(QEvent::MouseMove, QPointF(show->width() + 30, show->height() + 30),
                     show->mapToGlobal(QPointF(show->width() + 30, show->height() + 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(show, &move);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
}

void TestConfigurador::choosingAnotherAccountWritesPendingChanges()
{
    store::Connection &db = m_store->connection();
    store::RowWriter writer(db);
    writer.insert(u"CUENTAS", {{"DENOMINACION", "UNO"}, {"PUERTO", 110}});
    writer.insert(u"CUENTAS", {{"DENOMINACION", "DOS"}, {"PUERTO", 143}});
    auto window = openWindow();
    QVERIFY(window);
    type(window.get(), "DBEdit2", "995");
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton14"), Qt::LeftButton);
    QCOMPARE(firstText(db, "SELECT PUERTO FROM CUENTAS WHERE DENOMINACION = 'UNO'"),
             QStringLiteral("110"));
    auto *selector = window->findChild<QComboBox *>("DBLookupComboBox1");
    selector->setCurrentIndex(1);
    emit selector->activated(1);
    QCOMPARE(window->findChild<QLineEdit *>("DBEdit2")->text(), QStringLiteral("143"));
    QCOMPARE(firstText(db, "SELECT PUERTO FROM CUENTAS WHERE DENOMINACION = 'UNO'"),
             QStringLiteral("995"));
    QCOMPARE(firstText(db, "SELECT SMTP FROM CUENTAS WHERE DENOMINACION = 'UNO'"),
             QStringLiteral("smtp-mail.outlook.com"));

    // "Borrar Cuenta" deletes the current account at once.
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton2"), Qt::LeftButton);
    QCOMPARE(countRows(db, "CUENTAS"), 1);
    QCOMPARE(selector->currentText(), QStringLiteral("UNO"));
}

void TestConfigurador::checkWithEverythingEmptyMarksElevenControls()
{
    auto window = openWindow();
    QVERIFY(window);
    QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton1"), Qt::LeftButton);
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    QCOMPARE(boxes(window.get()).size(), 1);
    const QString text = boxes(window.get()).constLast()->text();
    QVERIFY(text.startsWith("ANOMALIAS DETECTADAS\n\n"));
    QCOMPARE(text.count(QStringLiteral("- Es necesario")), 12);
    int marked = 0;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->property("marked").toBool())
            ++marked;
    }
    QCOMPARE(marked, 11);
    QVERIFY(!window->verification()->isChecking());

    // Correcting and pressing again first clears the marks.
    type(window.get(), "DBEdit9", "Ana");
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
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
    QTest::newRow("unreachable smtp") << "smtp";
}

void TestConfigurador::checkAgainstServer()
{
    QFETCH(QString, failure);
    test::DovecotServer server;
    ZUMBEX_START_DOVECOT(server);
    server.addUser("ana", "Clave-Buena1");
    qputenv("SSL_CERT_FILE", server.caFile().toLocal8Bit());
    auto window = openWindow();
    QVERIFY(window);
    QStringList lines;
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString &line) {
        if (!line.isEmpty())
            lines << line;
    });

    const bool pop = failure == "password";
    const QString host = failure == "certificate" ? server.untrustedHost() : server.host();
    const int port = pop ? server.pop3sPort() : server.imapsPort();
    const int smtpPort = failure == "smtp" ? closedPort() : server.submissionsPort();
    addAccount(*window, "prueba", !pop, host, port, true, smtpPort, true,
               pop ? "Clave-Mala" : "Clave-Buena1");

    QSignalSpy finished(window->verification(), &AccountVerification::checkFinished);
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    QVERIFY(window->verification()->isChecking());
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
    QCOMPARE(countRows(db, "CUENTAS"), 0);
    QVERIFY(window->accountEditor()->isAdding());
    const QString error = lines.constLast();
    if (failure == "password") {
        QVERIFY2(error.startsWith("Error en Servidor POP " + at), qPrintable(error));
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->text(), QStringLiteral("NO SE HA PODIDO CONECTAR A <PRUEBA>"));
        QVERIFY(!error.contains("Clave-Mala"));
    } else if (failure == "certificate") {
        QVERIFY2(error.startsWith("Error en Servidor IMAP " + at), qPrintable(error));
        QVERIFY2(error.contains("certificate"), qPrintable(error));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->text(), QStringLiteral("IMPOSIBLE CONECTAR CON <PRUEBA>"));
    } else {
        QVERIFY(lines.contains("Conectado correctamente a Servidor IMAP " + at));
        QVERIFY2(error.startsWith("Error en Servidor SMTP " + smtpAt), qPrintable(error));
        QCOMPARE(box->text(), QStringLiteral("IMPOSIBLE CONECTAR CON <PRUEBA>"));
    }
}

void TestConfigurador::checkOfExistingAccountShowsNoSuccessBox()
{
    test::DovecotServer server;
    ZUMBEX_START_DOVECOT(server);
    server.addUser("ana", "Clave-Buena1");
    // Stored by other means, name in small letters, plain connections.
    store::RowWriter(m_store->connection())
        .insert(u"CUENTAS",
                {{"DENOMINACION", "minúsculas"},
                 {"NOMBRE_EMAIL", "Ana"},
                 {"EMAIL", "a@b.c"},
                 {"POP", server.host()},
                 {"PUERTO", server.pop3Port()},
                 {"USUARIO", "ana"},
                 {"CLAVE", "Clave-Buena1"},
                 {"IMAP", "NO"},
                 {"SEG", "NO"},
                 {"SMTP", server.host()},
                 {"PUERTO_SMTP", server.submissionPort()},
                 {"USUARIO_SMTP", "ana"},
                 {"CLAVE_SMTP", "Clave-Buena1"},
                 {"SEG3", "NO"},
                 {"NOMBRE_AVISO", "METROPOLIS UI GREEN"}});
    auto window = openWindow();
    QVERIFY(window);
    QSignalSpy finished(window->verification(), &AccountVerification::checkFinished);
    QTest::mouseClick(window->findChild<QPushButton *>("uentas"), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(boxes(window.get()).isEmpty());
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Cuenta <MINÚSCULAS> Verificada y Validada correctamente"));
    QCOMPARE(firstText(m_store->connection(), "SELECT DENOMINACION FROM CUENTAS"),
             QStringLiteral("MINÚSCULAS"));
}

void TestConfigurador::windowStaysResponsiveDuringCheck()
{
    test::SilentServer silent;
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
    QVERIFY(elapsed.elapsed() < 1000);
    // A second press starts nothing.
    window->verification()->uentasClick();
    QVERIFY(window->verification()->isChecking());
    QCOMPARE(window->cursor().shape(), Qt::BusyCursor);
    // Closing while the check waits drops the account's changes and does not hang.
    window->close();
    window.reset();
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
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(window->windowTitle().startsWith("CONFIGURACION ALERTAS DE CORREO - "));
    }
    QSettings file(settings::Preferences::filePath(), QSettings::IniFormat);
    const std::pair<const char *, QVariant> expected[]
        = {{"MINUTOS_CHECKMAIL", 5},   {"SEGUNDOS_AVISO", 30}, {"BRILLO1", 170},
           {"BRILLO2", 250},           {"CERRAR AVISO", 1},    {"Sonido_Aviso", 1},
           {"Fichero_Sonido", "Tada"}, {"Numero_Sonido", 0},   {"Aparicion", 0},
           {"Desaparicion", 0},        {"ID_SkinGlobal", 0},   {"Check_Email", 1},
           {"Iniciar_Windows", 1},     {"Idioma", 0},          {"Dias_Cumple", 1},
           {"Dias_Calendario", 1},     {"Modo_discreto", 0},   {"Splash", 1},
           {"Localizacion", 0}};
    for (const auto &[name, value] : expected)
        QCOMPARE(file.value(QLatin1String(name)).toString(), value.toString());
}

void TestConfigurador::storedLanguageOutsideRangeBecomesSpanish()
{
    {
        settings::Preferences store;
        store.writeInteger("Idioma", 2);
        store.writeBoolean("Iniciar_Windows", false);
        store.writeInteger("Numero_Sonido", 5);
        store.writeText("Fichero_Sonido", "Ring");
        store.sync();
    }
    auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(window->findChild<QComboBox *>("Idioma")->currentText(), QStringLiteral("Español"));
    QCOMPARE(settings::Preferences().readInteger("Idioma"), std::optional<int>(0));
    QVERIFY(!window->findChild<QCheckBox *>("CheckBox3")->isChecked());
    // The index decides over the text.
    QCOMPARE(window->findChild<QComboBox *>("Sonido")->currentText(),
             QStringLiteral("Notificador2"));
    window->close();
    QCOMPARE(settings::Preferences().readBoolean("Iniciar_Windows"), std::optional<bool>(false));
}

void TestConfigurador::soundBoxGreysTheList()
{
    auto window = openWindow();
    QVERIFY(window);
    auto *sound = window->findChild<QCheckBox *>("CheckBox1");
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
    window->setProgramStyleFunction([&](int index, const QString &name) {
        applied.append({index, name});
    });
    auto *styles = window->findChild<QComboBox *>("Estilo_Global");
    styles->setCurrentIndex(6);
    emit styles->activated(6);
    QCOMPARE(applied.size(), 1);
    QCOMPARE(applied.at(0), std::make_pair(6, QStringLiteral("Metropolis UI Dark")));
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
    emit language->activated(1);

    QCOMPARE(settings::Preferences().readInteger("Idioma"), std::optional<int>(1));
    QCOMPARE(window->language(), 1);
    auto *slide = window->findChild<QRadioButton *>("Forma_Avisos.1");
    auto *bottom = window->findChild<QRadioButton *>("Localizacion.1");
    QCOMPARE(slide->text(), QStringLiteral("Slide"));
    QVERIFY(slide->isChecked());
    QCOMPARE(bottom->text(), QStringLiteral("Botton/Right"));
    QVERIFY(bottom->isChecked());
    QVERIFY(window->findChild<QRadioButton *>("Forma_Avisos2.0")->isChecked());
    QCOMPARE(language->currentIndex(), 1);
    QVERIFY(window->windowTitle().startsWith("SETUP MAIL ALERTS - "));
    QCOMPARE(window->findChild<QPushButton *>("SpeedButton5")->text(),
             QStringLiteral("SHOW ALERT"));
    QCOMPARE(window->findChild<QLabel *>("Label24")->text(), QStringLiteral("Full Name"));
    QCOMPARE(window->findChild<QGroupBox *>("Forma_Avisos2")->title(),
             QStringLiteral("Hiding Alerts"));
    QCOMPARE(window->grids()->birthdays()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("NAME"));
    // Texts shared by both languages stay.
    QCOMPARE(window->findChild<QPushButton *>("SpeedButton3")->text(), QStringLiteral("GMAIL POP"));
}

void TestConfigurador::testAlertUsesControlsAndAccountColours()
{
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
    QCOMPARE(manager->options().corner, AlertOptions::Corner::BottomRight);
    QCOMPARE(manager->options().showing, AlertOptions::Animation::Slide);
    QCOMPARE(manager->options().hiding, AlertOptions::Animation::Fade);
    QCOMPARE(manager->windows().size(), 1);
    const AlertWindow *alert = manager->windows().constFirst();
    QCOMPARE(alert->caption(), QStringLiteral("TRABAJO"));
    QCOMPARE(alert->width(), 450);
    QVERIFY(alert->text().startsWith(" ID: 234 23/11/2014 13:25\r Desde: Test Programa Zumbex <"));
    QCOMPARE(alert->look().background, QColor(255, 217, 56));
    QCOMPARE(alert->look().ink, QColor(0, 0, 0));
}

void TestConfigurador::gridsAddDeleteSaveAndClosingRules()
{
    store::Connection &db = m_store->connection();
    store::RowWriter writer(db);
    writer.insert(u"CUMPLEANOS", {{"NOMBRE", "Antes"}, {"FECHA", "1980-05-02"}});
    writer.insert(u"CUMPLEANOS", {{"NOMBRE", "Despues"}, {"FECHA", "2021-01-01"}});
    writer.insert(u"BLOQUEADOS", {{"PALABRA", "SPAM@EXAMPLE.ORG"}, {"CODIGO", "E"}});
    writer.insert(u"BLOQUEADOS", {{"PALABRA", "EXAMPLE.NET"}, {"CODIGO", "D"}});
    {
        auto window = openWindow();
        QVERIFY(window);
        GridsPanel *grids = window->grids();
        QCOMPARE(grids->birthdays()->rowCount(), 1); // only dates before 2021
        QCOMPARE(grids->blocked()->rowCount(), 2);
        QVERIFY(!(grids->blocked()->flags(grids->blocked()->index(0, 0)) & Qt::ItemIsEditable));

        // Delete a blocked entry: gone at once. Add one: dropped on closing.
        grids->view("NextDBGrid2")->setCurrentIndex(grids->blocked()->index(1, 0));
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton19"), Qt::LeftButton);
        QCOMPARE(countRows(db, "BLOQUEADOS"), 1);
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton17"), Qt::LeftButton);
        QCOMPARE(grids->blocked()->rowCount(), 2);

        // Two new birthdays: one complete, one with a name that exists.
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton8"), Qt::LeftButton);
        auto *birthdays = grids->birthdays();
        birthdays->setData(birthdays->index(1, 0), "Nueva");
        birthdays->setData(birthdays->index(1, 1), QDate(1990, 3, 14));
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton8"), Qt::LeftButton);
        birthdays->setData(birthdays->index(2, 0), "Antes");
        birthdays->setData(birthdays->index(2, 1), QDate(1991, 1, 1));
        QCOMPARE(birthdays->data(birthdays->index(1, 1), Qt::EditRole).toDate(),
                 QDate(1990, 3, 14));

        // An event saved with its button is written at once.
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton10"), Qt::LeftButton);
        auto *events = grids->events();
        events->setData(events->index(0, 0), "Congreso");
        events->setData(events->index(0, 1), QDate(2026, 5, 4));
        events->setData(events->index(0, 2), QDate(2026, 5, 6));
        grids->view("NextDBGrid4")->setCurrentIndex(events->index(0, 0));
        QTest::mouseClick(window->findChild<QPushButton *>("SpeedButton18"), Qt::LeftButton);
        QCOMPARE(countRows(db, "CALENDARIO"), 1);
        window->close();
    }
    QCOMPARE(countRows(db, "BLOQUEADOS"), 1);
    QCOMPARE(countRows(db, "CUMPLEANOS"), 3);
    QCOMPARE(firstText(db, "SELECT FECHA FROM CUMPLEANOS WHERE NOMBRE = 'Nueva'"),
             QStringLiteral("1990-03-14"));
    QCOMPARE(firstText(db, "SELECT FECHAFINAL FROM CALENDARIO"), QStringLiteral("2026-05-06"));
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
    QVERIFY(QFile::copy(built + "/ZUMBEX_EN.html", folder.path() + "/zumbex_en.html"));
    QCOMPARE(helpFilePath("\\ZUMBEX_EN.CHM", {folder.path()}),
             QFileInfo(folder.path() + "/zumbex_en.html").canonicalFilePath());
    QVERIFY(helpFilePath("\\ZUMBEX_ES.CHM", {folder.path()}).isEmpty());
    QVERIFY(QFile::copy(built + "/ZUMBEX_ES.html", folder.path() + "/ZUMBEX.html"));
    QCOMPARE(helpFilePath("\\ZUMBEX_ES.CHM", {folder.path()}),
             QFileInfo(folder.path() + "/ZUMBEX.html").canonicalFilePath());
}

void TestConfigurador::trayCommandRunsTheWindowModally()
{
    TPrincipal principal;
    int alertsClosed = 0;
    int managersMade = 0;
    ShellSeams seams;
    seams.destroyAlerts = [&] {
        ++alertsClosed;
    };
    seams.Crear_Alerta = [&] {
        ++managersMade;
    };
    principal.setSeams(std::move(seams));
    principal.setDataStore(std::move(m_store));
    principal.Timer1->start(300000);

    bool sawWindow = false;
    QTimer::singleShot(0, [&] {
        auto *window = qobject_cast<TConfigurador *>(QApplication::activeModalWidget());
        sawWindow = window && window->isModal();
        QVERIFY(!principal.Timer1->isActive());
        QCOMPARE(alertsClosed, 1);
        QCOMPARE(principal.Icono->contextMenu(), nullptr);
        if (window)
            window->close();
    });
    QSignalSpy ticked(&principal, &TPrincipal::tickFinished);
    C2Click(principal);
    QVERIFY(sawWindow);
    QVERIFY(managersMade >= 1);
    // A tick runs at once: it closes the alerts again and ends.
    QVERIFY(ticked.count() == 1 || ticked.wait(5000));
    QVERIFY(alertsClosed >= 2);
    QCOMPARE(principal.Icono->contextMenu(), principal.PopupMenu1);
    QVERIFY(principal.Timer1->isActive());
}

QTEST_MAIN(TestConfigurador)
#include "tst_configurador.moc"
