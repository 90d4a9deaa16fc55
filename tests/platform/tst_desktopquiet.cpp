// The desktop's "keep quiet" sources against stand-ins: a notification
// server and xfconfd on a private session bus (the test runs under
// dbus-run-session), GSettings on its memory backend, and an X display of
// its own (Xvfb) where the test plays the window manager.

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "platform/linux/desktopquietsources.h"
#include "support/switchedquiet.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstring>

using namespace zumbex;
using platform::DbusPropertyQuiet;
using platform::DesktopQuiet;
using platform::XfconfQuiet;

namespace {

const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString xfconfService = QStringLiteral("org.xfce.Xfconf");
const QString xfconfPath = QStringLiteral("/org/xfce/Xfconf");

// Answers Properties.Get and Xfconf's GetProperty from a table of values,
// and sends the change signals each desktop sends.
class StandIn : public QDBusVirtualObject
{
public:
    explicit StandIn(const QString &connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    { }
    ~StandIn() override { QDBusConnection::disconnectFromBus(m_bus.name()); }

    bool serve(const QString &service, const QString &path)
    {
        m_path = path;
        return m_bus.registerVirtualObject(path, this) && m_bus.registerService(service);
    }
    void leave(const QString &service) { m_bus.unregisterService(service); }

    // A D-Bus property (interface, name) and its PropertiesChanged.
    void setProperty(const QString &interface, const QString &name, bool value,
                     bool announce = true)
    {
        m_values[interface + QLatin1Char('/') + name] = value;
        if (!announce)
            return;
        QDBusMessage signal = QDBusMessage::createSignal(m_path, propertiesInterface,
                                                         QStringLiteral("PropertiesChanged"));
        signal << interface << QVariantMap {{name, value}} << QStringList();
        QVERIFY(m_bus.send(signal));
    }
    // An xfconf property (channel, name) and its PropertyChanged.
    void setXfconf(const QString &channel, const QString &name, bool value, bool announce = true)
    {
        m_values[channel + QLatin1Char('/') + name] = value;
        if (!announce)
            return;
        QDBusMessage signal
            = QDBusMessage::createSignal(m_path, xfconfService, QStringLiteral("PropertyChanged"));
        signal << channel << name << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(m_bus.send(signal));
    }
    void removeXfconf(const QString &channel, const QString &name)
    {
        m_values.remove(channel + QLatin1Char('/') + name);
        QDBusMessage signal
            = QDBusMessage::createSignal(m_path, xfconfService, QStringLiteral("PropertyRemoved"));
        signal << channel << name;
        QVERIFY(m_bus.send(signal));
    }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const bool get = (message.interface() == propertiesInterface
                          && message.member() == QLatin1String("Get"))
            || (message.interface() == xfconfService
                && message.member() == QLatin1String("GetProperty"));
        if (!get || message.arguments().size() != 2)
            return false;
        const QString key = message.arguments().at(0).toString() + QLatin1Char('/')
            + message.arguments().at(1).toString();
        if (!m_values.contains(key)) {
            connection.send(message.createErrorReply(QDBusError::UnknownProperty, key));
            return true;
        }
        connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(m_values.value(key)))));
        return true;
    }

private:
    QDBusConnection m_bus;
    QString m_path;
    QVariantMap m_values;
};

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};

} // namespace

class TestDesktopQuiet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dbusProperty_data();
    void dbusProperty();
    void xfconf();
    void gsettings();
    void x11FullScreen();
    void anySourceMakesQuiet();

private:
    xcb_atom_t atom(const char *name);
    void setAtoms(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                  const QList<quint32> &values);

    QProcess m_xvfb;
    QByteArray m_display;
    xcb_connection_t *m_x = nullptr;
};

void TestDesktopQuiet::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus: run under dbus-run-session");
    // Nothing reaches the user's own settings.
    qputenv("GSETTINGS_BACKEND", "memory");
}

void TestDesktopQuiet::cleanupTestCase()
{
    if (m_x)
        xcb_disconnect(m_x);
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }
}

void TestDesktopQuiet::dbusProperty_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("otherInterface"); // same path, same server, not ours
    QTest::newRow("KDE Inhibited")
        << notifications << QStringLiteral("Inhibited") << QStringLiteral("org.dunstproject.cmd0");
    QTest::newRow("dunst paused") << QStringLiteral("org.dunstproject.cmd0")
                                  << QStringLiteral("paused") << notifications;
}

void TestDesktopQuiet::dbusProperty()
{
    QFETCH(QString, interface);
    QFETCH(QString, property);
    QFETCH(QString, otherInterface);
    const QDBusConnection bus = QDBusConnection::sessionBus();

    // Started before the server: not quiet, and no server is started by asking.
    DbusPropertyQuiet source(bus, notifications, notificationsPath, interface, property);
    QSignalSpy changes(&source, &DesktopQuiet::quietChanged);
    QVERIFY(!source.isQuiet());

    {
        // A server already in Do Not Disturb when it appears.
        StandIn server(QStringLiteral("server1"));
        server.setProperty(interface, property, true, false);
        QVERIFY(server.serve(notifications, notificationsPath));
        QTRY_VERIFY(source.isQuiet());
        QCOMPARE(changes.size(), 1);

        server.setProperty(interface, property, false);
        QTRY_COMPARE(changes.size(), 2);
        QVERIFY(!source.isQuiet());

        // The same name under the other desktop's interface is not ours.
        server.setProperty(otherInterface, property, true);
        server.setProperty(interface, property, true);
        QTRY_COMPARE(changes.size(), 3);
        server.setProperty(otherInterface, property, false);
        QTest::qWait(100);
        QVERIFY(source.isQuiet());

        // The server goes away in Do Not Disturb: nothing holds alerts back.
        server.leave(notifications);
        QTRY_VERIFY(!source.isQuiet());
    }

    // A server without the property (another desktop's): never quiet.
    StandIn other(QStringLiteral("server2"));
    other.setProperty(otherInterface, property, true, false);
    QSignalSpy reads(&source, &DbusPropertyQuiet::readFinished);
    QVERIFY(other.serve(notifications, notificationsPath));
    QVERIFY(reads.wait());
    QVERIFY(!source.isQuiet());
    other.leave(notifications);
}

void TestDesktopQuiet::xfconf()
{
    const QString channel = QStringLiteral("xfce4-notifyd");
    const QString property = QStringLiteral("/do-not-disturb");
    StandIn xfconfd(QStringLiteral("xfconfd"));
    xfconfd.setXfconf(channel, property, true, false);
    QVERIFY(xfconfd.serve(xfconfService, xfconfPath));

    XfconfQuiet source(QDBusConnection::sessionBus());
    QSignalSpy changes(&source, &DesktopQuiet::quietChanged);
    QTRY_VERIFY(source.isQuiet());

    xfconfd.setXfconf(channel, property, false);
    QTRY_VERIFY(!source.isQuiet());
    // Another channel's property of the same name is not the notifier's.
    xfconfd.setXfconf(QStringLiteral("xfce4-panel"), property, true);
    xfconfd.setXfconf(channel, property, true);
    QTRY_VERIFY(source.isQuiet());
    QCOMPARE(changes.size(), 3);
    // Reset in the settings dialog: the property is removed.
    xfconfd.removeXfconf(channel, property);
    QTRY_VERIFY(!source.isQuiet());
    xfconfd.leave(xfconfService);
}

void TestDesktopQuiet::gsettings()
{
    // An unknown schema would abort the program in g_settings_new().
    platform::GSettingsQuiet unknown("org.zumbex.no.such.schema", "show-banners");
    QVERIFY(!unknown.hasSchema());
    QVERIFY(!unknown.isQuiet());

    platform::GSettingsQuiet source("org.gnome.desktop.notifications", "show-banners");
    if (!source.hasSchema())
        QSKIP("GNOME's desktop schemas are not installed (gsettings-desktop-schemas)");
    QVERIFY(!source.isQuiet());
    QSignalSpy changes(&source, &DesktopQuiet::quietChanged);

    GSettings *settings = g_settings_new("org.gnome.desktop.notifications");
    g_settings_set_boolean(settings, "show-banners", FALSE);
    QTRY_COMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QVERIFY(source.isQuiet());
    // Another key of the schema changes nothing.
    g_settings_set_boolean(settings, "show-in-lock-screen", FALSE);
    g_settings_set_boolean(settings, "show-banners", TRUE);
    QTRY_COMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
    g_settings_reset(settings, "show-in-lock-screen");
    g_object_unref(settings);
}

xcb_atom_t TestDesktopQuiet::atom(const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(xcb_intern_atom_reply(
        m_x, xcb_intern_atom(m_x, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

void TestDesktopQuiet::setAtoms(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                const QList<quint32> &values)
{
    xcb_change_property(m_x, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                        uint32_t(values.size()), values.constData());
    // A round trip: the server has made the change before anyone asks.
    std::free(xcb_get_input_focus_reply(m_x, xcb_get_input_focus(m_x), nullptr));
}

void TestDesktopQuiet::x11FullScreen()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed");
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("800x600x24")});
    QVERIFY(m_xvfb.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_xvfb.canReadLine(), 20000);
    m_display = ':' + m_xvfb.readLine().trimmed();
    m_x = xcb_connect(m_display.constData(), nullptr);
    QVERIFY(!xcb_connection_has_error(m_x));

    // The test is the window manager: it sets the active window and states.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    const auto window = [this, root] {
        const xcb_window_t w = xcb_generate_id(m_x);
        xcb_create_window(m_x, XCB_COPY_FROM_PARENT, w, root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        return w;
    };
    const xcb_window_t player = window();
    const xcb_window_t editor = window();
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
    const xcb_atom_t state = atom("_NET_WM_STATE");
    const xcb_atom_t fullScreen = atom("_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t above = atom("_NET_WM_STATE_ABOVE");
    setAtoms(editor, state, XCB_ATOM_ATOM, {above});

    // No active window yet.
    platform::X11FullScreenQuiet source(m_display);
    QVERIFY(source.isConnected());
    QVERIFY(!source.isQuiet());
    QSignalSpy changes(&source, &DesktopQuiet::quietChanged);

    // A full-screen window that becomes active, then leaves full screen and
    // enters it again: each change is noticed without being asked.
    setAtoms(player, state, XCB_ATOM_ATOM, {above, fullScreen});
    setAtoms(root, active, XCB_ATOM_WINDOW, {player});
    QTRY_COMPARE(changes.size(), 1);
    QVERIFY(changes.at(0).at(0).toBool());
    setAtoms(player, state, XCB_ATOM_ATOM, {});
    QTRY_COMPARE(changes.size(), 2);
    QVERIFY(!changes.at(1).at(0).toBool());
    setAtoms(player, state, XCB_ATOM_ATOM, {fullScreen});
    QTRY_COMPARE(changes.size(), 3);

    // Another window, not full-screen, takes the focus; the player's state
    // no longer counts.
    setAtoms(root, active, XCB_ATOM_WINDOW, {editor});
    QTRY_COMPARE(changes.size(), 4);
    QVERIFY(!source.isQuiet());
    setAtoms(player, state, XCB_ATOM_ATOM, {above, fullScreen});
    QTest::qWait(100);
    QCOMPARE(changes.size(), 4);
    // Asked at show time, the answer is fresh even before any event came.
    setAtoms(editor, state, XCB_ATOM_ATOM, {fullScreen});
    QVERIFY(source.isQuiet());
    // The display goes away: quiet ends.
    m_xvfb.terminate();
    QTRY_VERIFY(!source.isQuiet());
}

void TestDesktopQuiet::anySourceMakesQuiet()
{
    platform::QuietSet set;
    auto first = std::make_unique<test::SwitchedQuiet>();
    auto second = std::make_unique<test::SwitchedQuiet>();
    test::SwitchedQuiet *a = first.get();
    test::SwitchedQuiet *b = second.get();
    set.add(std::move(first));
    set.add(std::move(second));
    QSignalSpy changes(&set, &DesktopQuiet::quietChanged);

    a->set(true);
    b->set(true);
    a->set(false); // b still asks for quiet
    QCOMPARE(changes.size(), 1);
    QVERIFY(set.isQuiet());
    b->set(false);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
    QVERIFY(!set.isQuiet());
}

QTEST_GUILESS_MAIN(TestDesktopQuiet)
#include "tst_desktopquiet.moc"
