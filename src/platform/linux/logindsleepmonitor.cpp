/*
 * Subscribes to logind's sleep signal on the given bus and keeps a sleep-delay inhibitor open
 * while the computer is awake. The constructor subscribes first and asks for the inhibitor only
 * when that works. The reply arrives asynchronously and is stored as the descriptor. On sleep the
 * monitor emits aboutToSleep and then closes the descriptor; on wake it emits resumed and asks for
 * a new one.
 */
#include "platform/linux/logindsleepmonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace zumbex::platform {

namespace {
constexpr int inhibitCallMs = 5000;
}

QString LogindSleepMonitor::service()
{
    return QStringLiteral("org.freedesktop.login1");
}

QString LogindSleepMonitor::path()
{
    return QStringLiteral("/org/freedesktop/login1");
}

QString LogindSleepMonitor::interface()
{
    return QStringLiteral("org.freedesktop.login1.Manager");
}

LogindSleepMonitor::LogindSleepMonitor(const QDBusConnection &bus, QObject *parent)
    : SleepMonitor(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    m_listening = m_bus.connect(service(), path(), interface(), QStringLiteral("PrepareForSleep"),
                                this, SLOT(prepareForSleep(bool)));
    if (m_listening)
        takeSleepDelay();
}

void LogindSleepMonitor::takeSleepDelay()
{
    // Only one inhibitor is held at a time, so a resume that comes while one is still held asks
    // for none.
    if (m_lock.isValid())
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(service(), path(), interface(), QStringLiteral("Inhibit"));
    // Inhibit takes what, who, why and mode, in that order.
    call << QStringLiteral("sleep") << QStringLiteral("Zumbex")
         << QStringLiteral("Closing mail connections") << QStringLiteral("delay");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, inhibitCallMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // The watcher is the sender of this slot, so it is freed later rather than deleted here.
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // Refused or unknown (no logind, no descriptor passing): the
        // computer just does not wait for us.
        if (reply.isError() || !reply.value().isValid())
            return;
        m_lock = reply.value();
        emit sleepDelayTaken();
    });
}

void LogindSleepMonitor::prepareForSleep(bool sleeping)
{
    if (sleeping) {
        emit aboutToSleep();
        // Handled: the computer may sleep now.
        m_lock = QDBusUnixFileDescriptor();
    } else {
        emit resumed();
        takeSleepDelay();
    }
}

std::unique_ptr<SleepMonitor> createSleepMonitor()
{
    return std::make_unique<LogindSleepMonitor>(QDBusConnection::systemBus());
}

} // namespace zumbex::platform
