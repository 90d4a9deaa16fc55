#include "core/l10n/texts.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/version.h"
#include "support/testenv.h"
#include "ui/app/notraywindow.h"
#include "ui/app/tprincipal.h"
#include "ui/styles/visualstyles.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <limits>

using namespace zumbex;
using namespace zumbex::ui;

namespace {

// A poll cycle that ends when the test says so.
class FakeMailCheck : public MailCheck
{
public:
    int starts = 0;
    bool start() override
    {
        ++starts;
        return true;
    }
    void finish(bool ok, const QString &error = {}) { emit finished(ok, error); }
};

void setPreference(const QString &name, const QVariant &value)
{
    settings::Preferences preferences;
    if (value.typeId() == QMetaType::QString)
        preferences.writeText(name, value.toString());
    else
        preferences.writeInteger(name, value.toInt());
    QVERIFY(preferences.sync());
}

} // namespace

class TestTPrincipal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menusAsDesigned();
    void captionsFollowTheLanguage_data();
    void captionsFollowTheLanguage();
    void tickHoldsTheCommandsUntilItEnds();
    void tickDuringATickIsIgnored();
    void pollIntervalFollowsMinutes_data();
    void pollIntervalFollowsMinutes();
    void wrongPreferenceTypeEndsTheTick_data();
    void wrongPreferenceTypeEndsTheTick();
    void failedCycleIsReportedAndTheTickGoesOn();
    void noTrayWindowCarriesTheCommands();
    void storedStyleIsAppliedAtCreation_data();
    void storedStyleIsAppliedAtCreation();

private:
    // Runs the tick to its end after the fake cycle finished.
    bool finishTick(bool ok, const QString &error = {});
    QList<QAction *> tickItems() const;

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<TPrincipal> m_principal;
    FakeMailCheck *m_check = nullptr;
    QStringList m_errors;
    int m_notifications = 0;
    int m_reminders = 0;
    int m_alertsClosed = 0;
    bool m_importOffered = false;
};

void TestTPrincipal::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    variables() = Variables {};
    m_errors.clear();
    m_notifications = m_reminders = m_alertsClosed = 0;
    m_importOffered = false;

    m_principal = std::make_unique<TPrincipal>();
    ShellSeams seams;
    auto check = std::make_unique<FakeMailCheck>();
    m_check = check.get();
    seams.mailCheck = std::move(check);
    seams.showError = [this](const QString &message) {
        m_errors << message;
    };
    seams.VER_NOTIFICACIONES = [this] {
        ++m_notifications;
    };
    seams.Procesar_Eventos = [this] {
        ++m_reminders;
    };
    seams.destroyAlerts = [this] {
        ++m_alertsClosed;
    };
    seams.importAvailable = [this] {
        return m_importOffered;
    };
    m_principal->setSeams(std::move(seams));
}

void TestTPrincipal::cleanup()
{
    m_principal.reset();
    m_env.reset();
}

bool TestTPrincipal::finishTick(bool ok, const QString &error)
{
    QSignalSpy finished(m_principal.get(), &TPrincipal::tickFinished);
    m_check->finish(ok, error);
    return finished.wait(5000);
}

QList<QAction *> TestTPrincipal::tickItems() const
{
    TPrincipal &p = *m_principal;
    return {p.ADQUIRIRDATOSOUTLOOK1, p.C2, p.VERMENSAJESREGISTRADOS1, p.REVISARBUZONESDECORREO1,
            p.AYUDA1};
}

void TestTPrincipal::menusAsDesigned()
{
    TPrincipal &p = *m_principal;
    QCOMPARE(p.objectName(), QStringLiteral("TPrincipal"));
    QVERIFY(!p.isVisible());

    QStringList order;
    for (const QAction *action : p.PopupMenu1->actions())
        order << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    QCOMPARE(order,
             QStringList({"ADQUIRIRDATOSOUTLOOK1", "-", "REVISARBUZONESDECORREO1", "-", "C2",
                          "VERMENSAJESREGISTRADOS1", "AYUDA1", "-", "SALIR"}));
    QCOMPARE(p.PopupMenu1->defaultAction(), p.C2);
    QVERIFY(p.C2->font().bold());
    QVERIFY(!p.ADQUIRIRDATOSOUTLOOK1->isVisible());
    QVERIFY(!p.AYUDA1->isVisible()); // no help pages beside the test
    QCOMPARE(p.Icono->toolTip(), QStringLiteral("ZUMBEX - ") + Versionletra());

    QStringList alertMenu;
    for (const QAction *action : p.Menu->actions())
        alertMenu << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(
        alertMenu,
        QStringList({"Marcar como Leidos <Gmail>", "Marcar como leidos <Todos>", "-",
                     "Bloquear Alertas de este remitente", "Bloquear Alertas de este dominio"}));

    // The tray images, and the blink and checking cycles over them.
    QCOMPARE(p.ImageList1.size(), 12);
    for (const QIcon &icon : std::as_const(p.ImageList1))
        QCOMPARE(icon.actualSize(QSize(24, 24)), QSize(24, 24));
    p.Timer2Timer();
    QCOMPARE(p.trayImage(), 2);
    p.Timer2Timer();
    QCOMPARE(p.trayImage(), 0);
    QList<int> phases;
    for (int i = 0; i < 9; ++i) {
        p.Timer3Timer();
        phases << p.trayImage();
    }
    QCOMPARE(phases, QList<int>({4, 5, 6, 7, 8, 9, 10, 11, 4}));
}

void TestTPrincipal::captionsFollowTheLanguage_data()
{
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QStringList>("captions"); // C2, REVISAR…, VER…, AYUDA1, SALIR
    QTest::addColumn<QString>("markAll");
    QTest::addColumn<QString>("warningTitle");

    QTest::newRow("Spanish") << 0
                             << QStringList {"CONFIGURACION", "REVISAR BUZONES DE CORREO",
                                             "VER MENSAJES REGISTRADOS", "AYUDA", "SALIR"}
                             << "Marcar como Leidos <Todos>"
                             << "ATENCION";
    const QStringList english {"CONFIGURATION", "REVIEW MAILBOXES", "SHOW RECORDED MESSAGES",
                               "HELP", "EXIT"};
    QTest::newRow("English") << 1 << english << "Mark all read Alerts"
                             << "WARNING";
    QTest::newRow("French system: English") << 2 << english << "Mark all read Alerts"
                                            << "WARNING";
}

void TestTPrincipal::captionsFollowTheLanguage()
{
    QFETCH(int, idioma);
    QFETCH(QStringList, captions);
    QFETCH(QString, markAll);
    QFETCH(QString, warningTitle);

    TPrincipal &p = *m_principal;
    // From the other language, so that every caption has to change.
    setPreference(QStringLiteral("Idioma"), idioma == 0 ? 1 : 0);
    QVERIFY(p.cargadatos());
    setPreference(QStringLiteral("Idioma"), idioma);
    QVERIFY(p.cargadatos());

    const QStringList shown {p.C2->text(), p.REVISARBUZONESDECORREO1->text(),
                             p.VERMENSAJESREGISTRADOS1->text(), p.AYUDA1->text(), p.SALIR->text()};
    QCOMPARE(shown, captions);
    // The import entry's wording belongs to the import; it follows the language too.
    QCOMPARE(p.ADQUIRIRDATOSOUTLOOK1->text(),
             l10n::text(l10n::mainWindowTexts(), u"ADQUIRIRDATOSOUTLOOK1", idioma));
    QCOMPARE(p.MarcarcomoleidosTodos1->text(), markAll);
    QCOMPARE(p.MarcarcomoLeidosGmail1->text(), QStringLiteral("Marcar como Leidos <Gmail>"));
    QCOMPARE(variables().texts.WarningTitle, warningTitle);
    QCOMPARE(p.windowTitle(), QStringLiteral("ZUMBEX - ") + Versionletra());
    QCOMPARE(p.Icono->toolTip(), p.windowTitle());
}

void TestTPrincipal::tickHoldsTheCommandsUntilItEnds()
{
    TPrincipal &p = *m_principal;
    setPreference(QStringLiteral("Cumple_Contactos"), 1);
    m_importOffered = true;
    // The first activation runs one tick as soon as the event loop turns.
    p.activate();
    QCOMPARE(m_check->starts, 0);
    QTRY_COMPARE(m_check->starts, 1);
    QVERIFY(p.tickRunning());
    QCOMPARE(m_alertsClosed, 1);

    for (const QAction *item : tickItems())
        QVERIFY2(!item->isEnabled(), qPrintable(item->objectName()));
    QCOMPARE(p.Icono->contextMenu(), nullptr);
    QVERIFY(p.noTrayWindow() && !p.noTrayWindow()->commandsAvailable());
    QVERIFY(p.Timer3->isActive());
    emit p.Icono->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(m_notifications, 0);

    // The cycle ends: everything comes back before the pause of a second,
    // and the pause does not hold the event loop.
    m_check->finish(true);
    QTRY_VERIFY(!p.cycleRunning());
    QVERIFY(p.tickRunning());
    QCOMPARE(m_notifications, 1); // the alerts of the cycle
    for (const QAction *item :
         {p.C2, p.VERMENSAJESREGISTRADOS1, p.REVISARBUZONESDECORREO1, p.ADQUIRIRDATOSOUTLOOK1})
        QVERIFY2(item->isEnabled(), qPrintable(item->objectName()));
    QVERIFY(!p.AYUDA1->isVisible());
    QCOMPARE(p.Icono->contextMenu(), p.PopupMenu1);
    QVERIFY(p.noTrayWindow()->commandsAvailable());
    QVERIFY(!p.Timer3->isActive());
    QCOMPARE(p.trayImage(), 0);
    QCOMPARE(m_reminders, 0);

    QSignalSpy finished(&p, &TPrincipal::tickFinished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_reminders, 1);
    QVERIFY(p.Timer1->isActive());
    emit p.Icono->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(m_notifications, 2);

    // Later activations run no tick of their own.
    p.activate();
    QTest::qWait(50);
    QCOMPARE(m_check->starts, 1);
}

void TestTPrincipal::tickDuringATickIsIgnored()
{
    TPrincipal &p = *m_principal;
    p.Timer1Timer();
    QCOMPARE(m_check->starts, 1);
    p.Timer1Timer();
    p.REVISARBUZONESDECORREO1->trigger();
    QCOMPARE(m_check->starts, 1);
    QCOMPARE(m_alertsClosed, 1);

    // Still ignored during the pause after the cycle.
    m_check->finish(true);
    QTRY_VERIFY(!p.cycleRunning());
    p.REVISARBUZONESDECORREO1->trigger();
    QCOMPARE(m_check->starts, 1);
    QSignalSpy finished(&p, &TPrincipal::tickFinished);
    QVERIFY(finished.wait(5000));

    // Once it has ended, the command runs a tick.
    p.REVISARBUZONESDECORREO1->trigger();
    QCOMPARE(m_check->starts, 2);
    QVERIFY(finishTick(true));
}

void TestTPrincipal::pollIntervalFollowsMinutes_data()
{
    QTest::addColumn<QVariant>("minutes"); // invalid: not stored
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("running");

    QTest::newRow("missing: 5 minutes") << QVariant() << 300000 << true;
    QTest::newRow("15") << QVariant(15) << 900000 << true;
    QTest::newRow("1") << QVariant(1) << 60000 << true;
    QTest::newRow("0: never fires") << QVariant(0) << 0 << false;
    QTest::newRow("negative: never fires") << QVariant(-3) << 0 << false;
    QTest::newRow("beyond a timer's range")
        << QVariant(40000) << std::numeric_limits<int>::max() << true;
}

void TestTPrincipal::pollIntervalFollowsMinutes()
{
    QFETCH(QVariant, minutes);
    QFETCH(int, interval);
    QFETCH(bool, running);

    if (minutes.isValid())
        setPreference(QStringLiteral("MINUTOS_CHECKMAIL"), minutes);
    QVERIFY(m_principal->cargadatos());
    QCOMPARE(m_principal->Timer1->interval(), interval);
    QCOMPARE(m_principal->Timer1->isActive(), running);
    QCOMPARE(settings::Preferences().readInteger(QStringLiteral("MINUTOS_CHECKMAIL")),
             minutes.isValid() ? minutes.toInt() : 5);
}

void TestTPrincipal::wrongPreferenceTypeEndsTheTick_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("first value") << QStringLiteral("MINUTOS_CHECKMAIL");
    QTest::newRow("last value") << QStringLiteral("Modo_discreto");
}

void TestTPrincipal::wrongPreferenceTypeEndsTheTick()
{
    QFETCH(QString, name);
    TPrincipal &p = *m_principal;
    QVERIFY(p.cargadatos());
    QVERIFY(p.Timer1->isActive());

    setPreference(name, QStringLiteral("abc"));
    QSignalSpy finished(&p, &TPrincipal::tickFinished);
    p.Timer1Timer();
    QCOMPARE(m_errors, QStringList {QStringLiteral("Invalid data type for '%1'").arg(name)});
    QCOMPARE(finished.count(), 1);
    QVERIFY(!p.tickRunning());
    QCOMPARE(m_check->starts, 0);
    QVERIFY(!p.Timer1->isActive());
    // Nothing was taken away.
    for (const QAction *item : {p.C2, p.VERMENSAJESREGISTRADOS1, p.REVISARBUZONESDECORREO1})
        QVERIFY(item->isEnabled());
    QCOMPARE(p.Icono->contextMenu(), p.PopupMenu1);
    emit p.Icono->activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(m_notifications, 1);

    // A later tick whose load completes puts Timer1 back.
    setPreference(name, 1);
    p.Timer1Timer();
    QVERIFY(finishTick(true));
    QVERIFY(p.Timer1->isActive());
    QCOMPARE(m_errors.size(), 1);
}

void TestTPrincipal::failedCycleIsReportedAndTheTickGoesOn()
{
    TPrincipal &p = *m_principal;
    setPreference(QStringLiteral("Idioma"), 1);
    p.activate(); // offscreen: no tray, so messages go to the no-tray window
    QTRY_COMPARE(m_check->starts, 1);
    NoTrayWindow *window = p.noTrayWindow();
    QVERIFY(window);

    emit m_check->accountUnreachable(QStringLiteral("CASA"));
    QTRY_COMPARE(window->message(), QStringLiteral("WARNING: UNABLE TO CONNECT <CASA>"));

    QVERIFY(finishTick(false, QStringLiteral("lost the connection")));
    QCOMPARE(window->message(), QStringLiteral("WARNING: Communication Problems"));
    QCOMPARE(m_notifications, 0); // no alerts from a failed cycle
    QCOMPARE(m_reminders, 1);
    QVERIFY(p.Timer1->isActive());
    QVERIFY(p.C2->isEnabled());
}

void TestTPrincipal::noTrayWindowCarriesTheCommands()
{
    TPrincipal &p = *m_principal;
    setPreference(QStringLiteral("Idioma"), 1);
    QVERIFY(p.cargadatos());
    p.activate();
    NoTrayWindow *window = p.noTrayWindow();
    QVERIFY(window && window->isVisible());
    QVERIFY(!p.usingTray());
    QCOMPARE(window->windowTitle(), QStringLiteral("ZUMBEX - ") + Versionletra());

    QPushButton *configure = window->buttonFor(p.C2);
    QVERIFY(configure);
    QCOMPARE(configure->text(), QStringLiteral("CONFIGURATION"));
    QVERIFY(configure->isDefault());
    QVERIFY(!window->buttonFor(p.AYUDA1)->isVisibleTo(window));
    QVERIFY(!window->buttonFor(p.ADQUIRIRDATOSOUTLOOK1)->isVisibleTo(window));
    p.C2->setEnabled(false);
    QVERIFY(!configure->isEnabled());
    p.C2->setEnabled(true);

    // Closing it keeps the program reachable; a later start brings it back.
    window->close();
    QVERIFY(window->windowState() & Qt::WindowMinimized);
    p.RestoreRequest();
    QVERIFY(!(window->windowState() & Qt::WindowMinimized));
    QVERIFY(window->isVisible());

    // Its buttons run the commands.
    QTRY_COMPARE(m_check->starts, 1); // the first activation's tick
    QVERIFY(finishTick(true));
    window->buttonFor(p.REVISARBUZONESDECORREO1)->click();
    QCOMPARE(m_check->starts, 2);
    QVERIFY(finishTick(true));
}

void TestTPrincipal::storedStyleIsAppliedAtCreation_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: not stored
    QTest::addColumn<QString>("style");

    QTest::newRow("missing") << QVariant() << "Auric";
    QTest::newRow("5") << QVariant(5) << "Metropolis UI Blue";
    QTest::newRow("7") << QVariant(7) << "Metropolis UI Green";
    QTest::newRow("8 is out of range") << QVariant(8) << "Auric";
    QTest::newRow("-1 is out of range") << QVariant(-1) << "Auric";
    QTest::newRow("not a number") << QVariant(QStringLiteral("x")) << "Auric";
}

void TestTPrincipal::storedStyleIsAppliedAtCreation()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, style);

    applyVisualStyle(QStringLiteral("Carbon"));
    if (stored.isValid())
        setPreference(QStringLiteral("ID_SkinGlobal"), stored);
    TPrincipal another;
    QCOMPARE(currentVisualStyle(), style);
    if (!stored.isValid())
        QCOMPARE(settings::Preferences().readInteger(QStringLiteral("ID_SkinGlobal")), 0);
}

QTEST_MAIN(TestTPrincipal)
#include "tst_tprincipal.moc"
