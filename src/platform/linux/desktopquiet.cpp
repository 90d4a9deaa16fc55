/*
 * Tells whether the desktop wants quiet by joining several sources in a QuietSet that is quiet
 * while any source is. The D-Bus sources read their property asynchronously, never starting the
 * service, and then follow its change signals. Each read takes a serial, and each signal that sets
 * the value bumps it, so a late answer to an older read is dropped. createDesktopQuiet() adds the
 * GSettings sources only on the desktops they belong to, and the X11 source only where DISPLAY is
 * set and a connection opens.
 */
#include "platform/linux/desktopquietsources.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace zumbex::platform {

namespace {

// A local service that does not answer within this is taken as "not quiet".
constexpr int readCallMs = 2000;

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString xfconfService = QStringLiteral("org.xfce.Xfconf");
const QString xfconfPath = QStringLiteral("/org/xfce/Xfconf");
const QString xfconfInterface = QStringLiteral("org.xfce.Xfconf");
const QString notifydChannel = QStringLiteral("xfce4-notifyd");
const QString doNotDisturb = QStringLiteral("/do-not-disturb");

// XDG_CURRENT_DESKTOP is a colon-separated list compared without case: "ubuntu:GNOME" becomes
// "ubuntu" and "gnome", which matches "GNOME".
bool desktopIs(const char *name)
{
    const QList<QByteArray> desktops = qgetenv("XDG_CURRENT_DESKTOP").toLower().split(':');
    return desktops.contains(QByteArray(name).toLower());
}

// The boolean inside a D-Bus reply's variant, false for anything else.
bool truth(const QVariant &value)
{
    // Properties.Get wraps its value in a QDBusVariant, while signal maps may hold it unwrapped;
    // only a real Bool counts, so an int 1 or the string "true" gives false.
    const QVariant inner
        = value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
    return inner.typeId() == QMetaType::Bool && inner.toBool();
}

// Calls `message` without starting its service, and hands the reply's first
// argument to `done` unless a later read has begun meanwhile.
template<typename Done>
void readAsync(QObject *owner, const QDBusConnection &bus, QDBusMessage message, quint64 &serial,
               Done done)
{
    // Asking must never launch a daemon that is not running.
    message.setAutoStartService(false);
    // Capturing serial by reference relies on it living as long as owner, which is also the
    // context that ends the connection.
    const quint64 mine = ++serial;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, readCallMs), owner);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, owner, [watcher, mine, &serial, done] {
            watcher->deleteLater();
            if (mine != serial)
                return;
            const QDBusMessage reply = watcher->reply();
            // An error reply, such as no such property, service gone or time-out, gives false.
            done(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                 && truth(reply.arguments().constFirst()));
        });
}

} // namespace

QuietSet::QuietSet(QObject *parent)
    : DesktopQuiet(parent)
{ }

void QuietSet::add(std::unique_ptr<DesktopQuiet> source)
{
    connect(source.get(), &DesktopQuiet::quietChanged, this, &QuietSet::sourceChanged);
    m_sources.push_back(std::move(source));
}

bool QuietSet::isQuiet()
{
    // Every source is asked: each one keeps its own last answer current.
    bool quiet = false;
    // The source is called before '||' so that one quiet source does not keep later ones from
    // being asked.
    for (const auto &source : m_sources)
        quiet = source->isQuiet() || quiet;
    m_last = quiet;
    return quiet;
}

void QuietSet::sourceChanged()
{
    // Emits only when the combined answer flips: with two sources quiet, one turning off leaves it
    // quiet and emits nothing.
    const bool before = m_last;
    if (isQuiet() != before)
        emit quietChanged(m_last);
}

DbusPropertyQuiet::DbusPropertyQuiet(const QDBusConnection &bus, const QString &service,
                                     const QString &path, const QString &interface,
                                     const QString &property, QObject *parent)
    : DesktopQuiet(parent)
    , m_bus(bus)
    , m_service(service)
    , m_path(path)
    , m_interface(interface)
    , m_property(property)
{
    // Without a bus the source stays not quiet and follows nothing.
    if (!m_bus.isConnected())
        return;
    auto *watcher
        = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) {
                // An empty owner means the service has gone.
                if (owner.isEmpty()) {
                    ++m_readSerial; // a read under way answers for the one gone
                    setQuiet(false);
                } else {
                    // A new owner may hold a different value, so it is read again.
                    read();
                }
            });
    m_bus.connect(service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    // With no service running, this read fails and leaves the source not quiet.
    read();
}

void DbusPropertyQuiet::read()
{
    QDBusMessage get = QDBusMessage::createMethodCall(m_service, m_path, propertiesInterface,
                                                      QStringLiteral("Get"));
    get << m_interface << m_property;
    readAsync(this, m_bus, get, m_readSerial, [this](bool quiet) {
        setQuiet(quiet);
        emit readFinished();
    });
}

void DbusPropertyQuiet::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                          const QStringList &invalidated)
{
    if (interface != m_interface)
        return;
    // A changed value comes in the signal itself and is taken at once.
    if (const auto value = changed.constFind(m_property); value != changed.constEnd()) {
        ++m_readSerial; // newer than any read still under way
        setQuiet(truth(*value));
    } else if (invalidated.contains(m_property)) {
        read();
    }
}

void DbusPropertyQuiet::setQuiet(bool quiet)
{
    // Emits only on a change, so repeated reads with the same answer stay silent.
    if (quiet == m_quiet)
        return;
    m_quiet = quiet;
    emit quietChanged(quiet);
}

XfconfQuiet::XfconfQuiet(const QDBusConnection &bus, QObject *parent)
    : DesktopQuiet(parent)
    , m_bus(bus)
{
    // As in DbusPropertyQuiet, no bus leaves it not quiet.
    if (!m_bus.isConnected())
        return;
    auto *watcher = new QDBusServiceWatcher(xfconfService, m_bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) {
                if (!owner.isEmpty())
                    read(); // xfconfd keeps the value when it goes; so does this
            });
    m_bus.connect(xfconfService, xfconfPath, xfconfInterface, QStringLiteral("PropertyChanged"),
                  this, SLOT(propertyChanged(QString, QString, QDBusVariant)));
    m_bus.connect(xfconfService, xfconfPath, xfconfInterface, QStringLiteral("PropertyRemoved"),
                  this, SLOT(propertyRemoved(QString, QString)));
    read();
}

void XfconfQuiet::read()
{
    QDBusMessage get = QDBusMessage::createMethodCall(xfconfService, xfconfPath, xfconfInterface,
                                                      QStringLiteral("GetProperty"));
    // GetProperty takes the channel and the property name.
    get << notifydChannel << doNotDisturb;
    readAsync(this, m_bus, get, m_readSerial, [this](bool quiet) {
        setQuiet(quiet);
        emit readFinished();
    });
}

void XfconfQuiet::propertyChanged(const QString &channel, const QString &property,
                                  const QDBusVariant &value)
{
    // Signals for any other channel or property are ignored.
    if (channel != notifydChannel || property != doNotDisturb)
        return;
    ++m_readSerial;
    setQuiet(truth(value.variant()));
}

void XfconfQuiet::propertyRemoved(const QString &channel, const QString &property)
{
    if (channel != notifydChannel || property != doNotDisturb)
        return;
    // A removed setting counts as not quiet, and any read under way is dropped.
    ++m_readSerial;
    setQuiet(false);
}

void XfconfQuiet::setQuiet(bool quiet)
{
    if (quiet == m_quiet)
        return;
    m_quiet = quiet;
    emit quietChanged(quiet);
}

std::unique_ptr<DesktopQuiet> createDesktopQuiet()
{
    auto set = std::make_unique<QuietSet>();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QString notifications = QStringLiteral("org.freedesktop.Notifications");
    const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
    // Without a session bus no D-Bus source is added.
    if (bus.isConnected()) {
        // KDE's notification server, dunst and Xfce's each answer only for
        // themselves: whichever runs is the one asked.
        set->add(std::make_unique<DbusPropertyQuiet>(bus, notifications, notificationsPath,
                                                     notifications, QStringLiteral("Inhibited")));
        set->add(std::make_unique<DbusPropertyQuiet>(bus, notifications, notificationsPath,
                                                     QStringLiteral("org.dunstproject.cmd0"),
                                                     QStringLiteral("paused")));
        set->add(std::make_unique<XfconfQuiet>(bus));
    }
    // GNOME's schema is installed on most desktops; its switch counts only
    // where GNOME shows the notifications (likewise Cinnamon's).
    if (desktopIs("GNOME") || desktopIs("Unity") || desktopIs("Budgie"))
        set->add(
            std::make_unique<GSettingsQuiet>("org.gnome.desktop.notifications", "show-banners"));
    if (desktopIs("X-Cinnamon") || desktopIs("Cinnamon"))
        set->add(std::make_unique<GSettingsQuiet>("org.cinnamon.desktop.notifications",
                                                  "display-notifications"));
    // A source that cannot connect is dropped here; an empty set is never quiet.
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        auto fullScreen = std::make_unique<X11FullScreenQuiet>();
        if (fullScreen->isConnected())
            set->add(std::move(fullScreen));
    }
    return set;
}

} // namespace zumbex::platform
