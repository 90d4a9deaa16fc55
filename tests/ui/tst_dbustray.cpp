// The real program on a StatusNotifierItem tray: this test is the tray. It
// owns org.kde.StatusNotifierWatcher on a private session bus (the test runs
// under dbus-run-session), takes the program's item, reads its menu over
// com.canonical.dbusmenu and clicks it the way a panel does. The program runs
// on an Xvfb display of its own; the test reaches its windows through X.

#include "core/settings/paths.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "platform/linux/localsingleinstance.h"
#include "support/dovecot.h"
#include "support/statusnotifierwatcher.h"
#include "support/testenv.h"
#include "support/xvfb.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace zumbex;

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

QString windowTitle(xcb_connection_t *x, xcb_window_t window, xcb_atom_t netName, xcb_atom_t utf8)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> name(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, netName, utf8, 0, 1024), nullptr),
        &free);
    if (!name || xcb_get_property_value_length(name.get()) <= 0)
        return {};
    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name.get())),
                             xcb_get_property_value_length(name.get()));
}

xcb_atom_t internAtom(xcb_connection_t *x, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(strlen(name)), name), nullptr),
        &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The desktop's notification server, where a StatusNotifierItem's balloons
// go; it reads markup in bodies when told to.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    bool readsMarkup = false;
    QStringList bodies;

public slots:
    QStringList GetCapabilities()
    {
        return readsMarkup ? QStringList {QStringLiteral("body"), QStringLiteral("body-markup")}
                           : QStringList {QStringLiteral("body")};
    }
    uint Notify(const QString &, uint, const QString &, const QString &, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        bodies << body;
        return uint(bodies.size());
    }
    void CloseNotification(uint) { }
    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("test");
    }
};

// A panel's view of the item's icon: on each NewIcon the item sends, the
// images it reads back (IconPixmap), each kept as its pixel bytes.
class IconWatch : public QObject
{
    Q_OBJECT

public:
    explicit IconWatch(const QString &service)
        : m_service(service)
    {
        QDBusConnection::sessionBus().connect(service, QStringLiteral("/StatusNotifierItem"),
                                              itemInterface, QStringLiteral("NewIcon"), this,
                                              SLOT(changed()));
    }

    int changes() const { return m_changes; }
    qsizetype distinctImages() const { return m_images.size(); }

public slots:
    void changed()
    {
        ++m_changes;
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_service, QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << itemInterface << QStringLiteral("IconPixmap");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        // a(iiay): the same image in several sizes; the pixels tell them apart.
        const QDBusArgument pixmaps
            = reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QByteArray image;
        pixmaps.beginArray();
        while (!pixmaps.atEnd()) {
            int width = 0, height = 0;
            QByteArray pixels;
            pixmaps.beginStructure();
            pixmaps >> width >> height >> pixels;
            pixmaps.endStructure();
            image += pixels;
        }
        pixmaps.endArray();
        if (!image.isEmpty())
            m_images.insert(image);
    }

private:
    QString m_service;
    int m_changes = 0;
    QSet<QByteArray> m_images;
};

} // namespace

// One entry of the item's menu, as GetLayout gives it.
struct MenuEntry
{
    int id = 0;
    QString label;
    bool enabled = true;
    bool visible = true;
};

class TestDBusTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exitRightAfterTheConfigurationWindowCloses();
    void cycleHoldsTheMenuButExitAndTheEndStopsIt_data();
    void cycleHoldsTheMenuButExitAndTheEndStopsIt();
    void termWhenIdleLeavesNothingBehind();
    void primaryActivationShowsTheLastAlerts();
    void trayAppearingLaterIsTakenUp();

private:
    void launchProgram();
    void startProgram();
    QString itemService() const;
    QList<MenuEntry> menu();
    MenuEntry entry(const QString &label);
    // The item's ToolTip property: its title and its text, a line apart.
    QString itemToolTip();
    bool click(const QString &label);
    bool closeWindowTitled(const QString &prefix);
    int windowsOnScreen() { return int(mappedWindowTitles().size()); }
    QStringList mappedWindowTitles();
    void expectCleanEnd(int waitMs);
    void addAccount(const QString &name, const QString &host, quint16 port, bool tls,
                    const QString &user = QStringLiteral("ana"),
                    const QString &password = QStringLiteral("secreto"));

    test::XvfbDisplay m_xvfb;
    QByteArray m_display;
    test::StatusNotifierWatcher m_watcher;
    NotificationServer m_notifications;
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<QProcess> m_program;
};

void TestDBusTray::initTestCase()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no session bus: run under dbus-run-session");
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                   | QDBusConnection::ExportAllProperties));
    QVERIFY(bus.registerService(watcherService));
    QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_notifications,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    // A display of its own; Xvfb writes its number once it accepts clients.
    QVERIFY2(m_xvfb.start(), "Xvfb did not start");
    m_display = m_xvfb.name();
}

void TestDBusTray::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    qputenv("XDG_RUNTIME_DIR", m_env->root().toUtf8());
    m_watcher.forget();
    m_notifications.bodies.clear();
    m_notifications.readsMarkup = false;
    // The menu is read by its English captions.
    settings::Preferences preferences;
    preferences.writeInteger(QStringLiteral("Idioma"), 1);
    QVERIFY(preferences.sync());
}

void TestDBusTray::cleanup()
{
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(5000);
    }
    m_program.reset();
    m_env.reset();
}

void TestDBusTray::launchProgram()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(environment);
    m_program->setProcessChannelMode(QProcess::SeparateChannels);
    m_program->start(QStringLiteral(ZUMBEX_BINARY), {});
    QVERIFY(m_program->waitForStarted());
}

void TestDBusTray::startProgram()
{
    launchProgram();
    // The item appears after the splash; a program that ended meanwhile
    // fails the test at once, with what it said.
    QTRY_VERIFY_WITH_TIMEOUT(!itemService().isEmpty() || m_program->state() == QProcess::NotRunning,
                             test::programWaitMs(20000));
    QVERIFY2(m_program->state() == QProcess::Running,
             m_program->readAllStandardError().right(4000).constData());
    QVERIFY2(!itemService().isEmpty(), "the program registered no tray item");
}

QString TestDBusTray::itemService() const
{
    const QStringList items = m_watcher.items();
    return items.isEmpty() ? QString() : items.last();
}

QList<MenuEntry> TestDBusTray::menu()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface item(itemService(), QStringLiteral("/StatusNotifierItem"), itemInterface, bus);
    const QDBusObjectPath menuPath = item.property("Menu").value<QDBusObjectPath>();
    if (menuPath.path().isEmpty())
        return {};

    QDBusMessage call = QDBusMessage::createMethodCall(itemService(), menuPath.path(),
                                                       menuInterface, QStringLiteral("GetLayout"));
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};

    // (u revision, (i id, a{sv} properties, av children)); one level below the root.
    QList<MenuEntry> entries;
    const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
    int rootId = 0;
    QVariantMap rootProperties;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument node = child.variant().value<QDBusArgument>();
        MenuEntry entry;
        QVariantMap properties;
        node.beginStructure();
        node >> entry.id >> properties;
        node.endStructure();
        entry.label = properties.value(QStringLiteral("label")).toString();
        entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
        entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
        entries << entry;
    }
    root.endArray();
    root.endStructure();
    return entries;
}

MenuEntry TestDBusTray::entry(const QString &label)
{
    for (const MenuEntry &candidate : menu()) {
        if (candidate.label == label)
            return candidate;
    }
    return {};
}

bool TestDBusTray::click(const QString &label)
{
    const MenuEntry target = entry(label);
    if (target.id == 0)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusInterface item(itemService(), QStringLiteral("/StatusNotifierItem"), itemInterface, bus);
    const QString path = item.property("Menu").value<QDBusObjectPath>().path();
    QDBusMessage call = QDBusMessage::createMethodCall(itemService(), path, menuInterface,
                                                       QStringLiteral("Event"));
    call << target.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// Asks the top-level window whose title starts with `prefix` to close, as a
// window manager's close button does (WM_DELETE_WINDOW).
bool TestDBusTray::closeWindowTitled(const QString &prefix)
{
    xcb_connection_t *x = xcb_connect(m_display.constData(), nullptr);
    if (xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        return false;
    }
    const auto atom = [x](const char *name) {
        return internAtom(x, name);
    };
    const xcb_atom_t netName = atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");

    bool sent = false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr), &free);
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()) && !sent; ++i) {
            const QString title = windowTitle(x, children[i], netName, utf8);
            if (title.isEmpty() || !title.startsWith(prefix))
                continue;
            xcb_client_message_event_t event = {};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = children[i];
            event.type = protocols;
            event.data.data32[0] = deleteWindow;
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(x, 0, children[i], XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&event));
            xcb_flush(x);
            sent = true;
        }
    }
    xcb_disconnect(x);
    return sent;
}

// The titles of the program's windows mapped on the display (the hidden
// main window and Qt's helper windows are never mapped; windowsOnScreen() is
// used once the splash is gone).
QStringList TestDBusTray::mappedWindowTitles()
{
    xcb_connection_t *x = xcb_connect(m_display.constData(), nullptr);
    QStringList titles;
    if (!xcb_connection_has_error(x)) {
        const xcb_atom_t netName = internAtom(x, "_NET_WM_NAME");
        const xcb_atom_t utf8 = internAtom(x, "UTF8_STRING");
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr), &free);
        const int children = tree ? xcb_query_tree_children_length(tree.get()) : 0;
        for (int i = 0; i < children; ++i) {
            const xcb_window_t window = xcb_query_tree_children(tree.get())[i];
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
                xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr),
                &free);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                titles << windowTitle(x, window, netName, utf8);
        }
    }
    xcb_disconnect(x);
    return titles;
}

void TestDBusTray::expectCleanEnd(int waitMs)
{
    QVERIFY2(m_program->waitForFinished(waitMs), "the program did not end");
    const QByteArray errors = m_program->readAllStandardError();
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
    QVERIFY2(!errors.contains("QThreadStorage"), errors.constData());
    // The instance's lock and socket are released.
    platform::LocalSingleInstance instance(paths::dataFolder());
    QVERIFY(!QFile::exists(instance.lockFilePath()));
    QVERIFY(!QFile::exists(instance.serverName()));
    // Every connection to the data file was closed: SQLite folded its
    // write-ahead log back into the file and removed it.
    QVERIFY(QFile::exists(paths::databaseFile()));
    QVERIFY(!QFile::exists(paths::databaseFile() + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(paths::databaseFile() + QStringLiteral("-shm")));
}

void TestDBusTray::addAccount(const QString &name, const QString &host, quint16 port, bool tls,
                              const QString &user, const QString &password)
{
    store::DataStore data(paths::databaseFile(), store::DataStore::keyFromEnvironment());
    QVERIFY(!data.start().has_value());
    store::RowWriter(data.connection())
        .insert(u"CUENTAS",
                {{"DENOMINACION", name},
                 {"POP", host},
                 {"PUERTO", int(port)},
                 {"USUARIO", user},
                 {"CLAVE", password},
                 {"IMAP", QStringLiteral("SI")},
                 {"SEG", tls ? QStringLiteral("SI") : QStringLiteral("NO")},
                 {"FONDO", 65535},
                 {"TINTA", 0}});
}

void TestDBusTray::exitRightAfterTheConfigurationWindowCloses()
{
    startProgram();
    if (QTest::currentTestFailed())
        return;
    // The first tick (no account: nothing to check) gives the menu back.
    QTRY_VERIFY_WITH_TIMEOUT(entry(QStringLiteral("CONFIGURATION")).enabled, 20000);
    QVERIFY(entry(QStringLiteral("EXIT")).enabled);
    QVERIFY(entry(QStringLiteral("Show last alerts")).id != 0);

    QVERIFY(click(QStringLiteral("CONFIGURATION")));
    // While the window is open nothing can end the program under it.
    QTRY_VERIFY_WITH_TIMEOUT(!entry(QStringLiteral("EXIT")).enabled, 10000);
    QVERIFY(!entry(QStringLiteral("CONFIGURATION")).enabled);
    click(QStringLiteral("EXIT")); // a disabled item does nothing
    QTest::qWait(200);
    QCOMPARE(m_program->state(), QProcess::Running);

    QTRY_VERIFY_WITH_TIMEOUT(closeWindowTitled(QStringLiteral("SETUP MAIL ALERTS")), 30000);
    // Exit as soon as the menu offers it again (the keyring's request after
    // the start, unanswered here, may keep the window's close waiting for
    // its time-out).
    QTRY_VERIFY_WITH_TIMEOUT(entry(QStringLiteral("EXIT")).enabled, 30000);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(click(QStringLiteral("EXIT")));
    expectCleanEnd(10000);
    qInfo("ended %lld ms after Exit", clock.elapsed());
}

void TestDBusTray::cycleHoldsTheMenuButExitAndTheEndStopsIt_data()
{
    QTest::addColumn<bool>("exitItem"); // else SIGTERM, as at a log-out
    // The notification server showing the progress balloon reads markup.
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("balloon");
    QTest::newRow("Exit, markup") << true << true << "Checking &lt;CASA&gt;";
    QTest::newRow("SIGTERM, plain text") << false << false << "Checking <CASA>";
}

void TestDBusTray::cycleHoldsTheMenuButExitAndTheEndStopsIt()
{
    QFETCH(bool, exitItem);
    QFETCH(bool, markup);
    QFETCH(QString, balloon);
    m_notifications.readsMarkup = markup;
    test::SilentServer silent;
    addAccount(QStringLiteral("CASA"), QStringLiteral("127.0.0.1"), silent.port(), false);
    startProgram();
    if (QTest::currentTestFailed())
        return;

    // The first tick's cycle waits on the silent server: every command is
    // held but EXIT.
    QTRY_VERIFY_WITH_TIMEOUT(!menu().isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!entry(QStringLiteral("REVIEW MAILBOXES")).enabled, 10000);
    for (const MenuEntry &item : menu()) {
        if (item.visible && !item.label.isEmpty())
            QVERIFY2(item.enabled == (item.label == QLatin1String("EXIT")), qPrintable(item.label));
    }
    // The tray's activation is ignored meanwhile.
    QDBusInterface item(itemService(), QStringLiteral("/StatusNotifierItem"), itemInterface,
                        QDBusConnection::sessionBus());
    QVERIFY(item.call(QStringLiteral("Activate"), 0, 0).type() == QDBusMessage::ReplyMessage);
    QTest::qWait(200);
    QCOMPARE(m_program->state(), QProcess::Running);
    // The progress balloon names the account in the server's own terms.
    QTRY_VERIFY_WITH_TIMEOUT(m_notifications.bodies.contains(balloon), 10000);

    // The cycle is stopped (its session aborted, not waited out) and the
    // program ends cleanly, long before the session's deadline.
    QElapsedTimer clock;
    clock.start();
    if (exitItem)
        QVERIFY(click(QStringLiteral("EXIT")));
    else
        ::kill(pid_t(m_program->processId()), SIGTERM);
    expectCleanEnd(10000);
    qInfo("ended %lld ms after %s", clock.elapsed(), exitItem ? "Exit" : "SIGTERM");
}

void TestDBusTray::termWhenIdleLeavesNothingBehind()
{
    startProgram();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(entry(QStringLiteral("EXIT")).enabled, 20000);
    ::kill(pid_t(m_program->processId()), SIGTERM);
    expectCleanEnd(10000);
    // The data file opens on its own.
    store::DataStore data(paths::databaseFile(), store::DataStore::keyFromEnvironment());
    QVERIFY(!data.start().has_value());
}

void TestDBusTray::primaryActivationShowsTheLastAlerts()
{
    if (!test::DovecotServer::isInstalled())
        QSKIP("dovecot is not installed");
    test::DovecotServer server;
    server.addUser(QStringLiteral("ana"), QStringLiteral("pw-ana"));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    server.deliver(QStringLiteral("ana"),
                   "From: Carl <carl@example.org>\r\nTo: Ana <ana@example.org>\r\n"
                   "Subject: One\r\nMessage-ID: <new-1@x>\r\n"
                   "Date: Tue, 16 Dec 2025 10:00:00 +0100\r\n\r\nHello\r\n");
    addAccount(QStringLiteral("CASA"), server.host(), quint16(server.imapsPort()), true,
               QStringLiteral("ana"), QStringLiteral("pw-ana"));
    {
        // Alerts that hide on their own soon.
        settings::Preferences preferences;
        preferences.writeInteger(QStringLiteral("SEGUNDOS_AVISO"), 2);
        QVERIFY(preferences.sync());
    }
    qputenv("SSL_CERT_FILE", server.caFile().toUtf8());
    startProgram();
    qunsetenv("SSL_CERT_FILE");
    if (QTest::currentTestFailed())
        return;

    // The first cycle announces the message, and its alert hides by itself.
    QTRY_VERIFY_WITH_TIMEOUT(windowsOnScreen() > 0, 30000);
    // Meanwhile the icon blinks: the panel, listening to the item's own
    // name, is told of each phase and reads the two images in turn.
    IconWatch icon(itemService());
    QTRY_VERIFY2_WITH_TIMEOUT(
        icon.changes() >= 3 && icon.distinctImages() == 2,
        qPrintable(
            QStringLiteral("%1 changes, %2 images").arg(icon.changes()).arg(icon.distinctImages())),
        10000);
    QTRY_VERIFY_WITH_TIMEOUT(entry(QStringLiteral("EXIT")).enabled, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(windowsOnScreen(), 0, 20000);

    // An alert that hid by itself still waits: the item's tooltip and its
    // menu count it for its account.
    const QString waiting = QStringLiteral("CASA: 1 unseen alert");
    QTRY_VERIFY2_WITH_TIMEOUT(itemToolTip().contains(waiting), qPrintable(itemToolTip()), 10000);
    QCOMPARE(entry(waiting).label, waiting);
    QVERIFY(!entry(waiting).enabled);

    // The tray's one activation brings the last alerts back.
    QDBusInterface item(itemService(), QStringLiteral("/StatusNotifierItem"), itemInterface,
                        QDBusConnection::sessionBus());
    QVERIFY(item.call(QStringLiteral("Activate"), 0, 0).type() == QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(windowsOnScreen() > 0, 10000);
    // They are alerts: no configuration window came (it would hold EXIT),
    // not even after a double-click's wait.
    QTest::qWait(1000);
    QVERIFY(entry(QStringLiteral("EXIT")).enabled);
    QVERIFY(!closeWindowTitled(QStringLiteral("SETUP MAIL ALERTS")));

    QVERIFY(click(QStringLiteral("EXIT")));
    expectCleanEnd(10000);
}

QString TestDBusTray::itemToolTip()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        itemService(), QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << itemInterface << QStringLiteral("ToolTip");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // (s icon name, a(iiay) icon pixmaps, s title, s text)
    const QDBusArgument tip
        = reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName, title, text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return title + QLatin1Char('\n') + text;
}

void TestDBusTray::trayAppearingLaterIsTakenUp()
{
    // No tray at start: the no-tray window stands in.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.unregisterService(watcherService));
    const auto restore = qScopeGuard([&bus] { bus.registerService(watcherService); });
    launchProgram();
    xcb_connection_t *x = xcb_connect(m_display.constData(), nullptr);
    QVERIFY(!xcb_connection_has_error(x));
    const auto disconnect = qScopeGuard([x] { xcb_disconnect(x); });
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    // It carries the main window's caption (the main window is never shown).
    const auto noTrayWindowShown = [this] {
        const QStringList titles = mappedWindowTitles();
        return std::any_of(titles.begin(), titles.end(), [](const QString &title) {
            return title.startsWith(QLatin1String("ZUMBEX"));
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(noTrayWindowShown(), test::programWaitMs(20000));

    // A panel with an XEmbed tray comes up: it owns the tray selection and
    // says so on the root window, as the system tray protocol has it.
    const auto atom = [x](const char *name) {
        return internAtom(x, name);
    };
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
    const xcb_window_t tray = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, tray, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(x, tray, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager = {};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = root;
    manager.type = atom("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = tray;
    xcb_send_event(x, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&manager));
    xcb_flush(x);

    // The program asks to dock its icon there and its stand-in goes.
    bool dockRequested = false;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && message->type == opcode
                    && message->data.data32[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */)
                    dockRequested = true;
                free(event);
            }
            return dockRequested;
        }(),
        test::programWaitMs(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!noTrayWindowShown(), test::programWaitMs(5000));
}

QTEST_MAIN(TestDBusTray)
#include "tst_dbustray.moc"
