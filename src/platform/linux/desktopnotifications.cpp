/*
 * Shows notifications through the desktop's notification server over D-Bus and maps the server's
 * ids back to the caller's keys for its ActionInvoked and NotificationClosed signals. The
 * constructor asks once for the server's capabilities, and show() queues notifications until that
 * answer or its failure comes back. send() then builds each Notify call from those capabilities.
 * Each Notify takes a serial recorded under its key, so an answer that arrives after close() or a
 * later show() of the same key is seen as stale and its notification is closed.
 */
#include "platform/linux/desktopnotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <algorithm>

namespace zumbex::platform {

namespace {

// Bound on every asynchronous call; past it the reply is invalid and is treated like no answer: no
// capabilities, or id 0.
constexpr int callMs = 5000;

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage call(const char *method)
{
    return QDBusMessage::createMethodCall(service, path, interface, QLatin1String(method));
}

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // The slot signatures are matched as strings, so they must follow the D-Bus signal arguments
    // exactly.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
    auto *watcher
        = new QDBusPendingCallWatcher(m_bus.asyncCall(call("GetCapabilities"), callMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isValid())
            m_capabilities = reply.value();
        // A server that does not answer gets plain notifications.
        m_capabilitiesKnown = true;
        // The queue is moved out and emptied, so it is sent in show() order and m_waiting stays
        // empty from now on.
        std::vector<Waiting> waiting;
        waiting.swap(m_waiting);
        for (const Waiting &w : waiting)
            send(w.key, w.notification);
    });
}

void DesktopNotifications::show(const QString &key, const Notification &notification)
{
    if (!m_capabilitiesKnown) {
        m_waiting.push_back({key, notification});
        return;
    }
    send(key, notification);
}

void DesktopNotifications::send(const QString &key, const Notification &notification)
{
    QStringList actions;
    if (m_capabilities.contains(QLatin1String("actions"))) {
        for (const Action &action : notification.actions)
            actions << action.key << action.label;
    }
    // With markup the plain body is HTML-escaped so that characters such as '<' or '&' show as
    // typed.
    const bool markup = m_capabilities.contains(QLatin1String("body-markup"));
    QVariantMap hints {{QStringLiteral("desktop-entry"), QStringLiteral(ZUMBEX_APP_ID)}};
    if (!notification.category.isEmpty())
        hints.insert(QStringLiteral("category"), notification.category);

    QDBusMessage notify = call("Notify");
    // The replaces id is 0 for a key with nothing on screen, which asks for a new notification, or
    // the id shown under the key, which replaces it; the final -1 leaves the expiry to the server.
    notify << QStringLiteral("Zumbex") << m_ids.value(key, 0u) << QStringLiteral(ZUMBEX_APP_ID)
           << notification.summary
           << (markup ? notification.body.toHtmlEscaped() : notification.body) << actions << hints
           << -1;
    // The newest serial per key wins: showing the same key twice quickly leaves only the second
    // serial in m_sending.
    const quint64 serial = ++m_serial;
    m_sending.insert(key, serial);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify, callMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key, serial] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        const uint id = reply.isValid() ? reply.value() : 0;
        if (m_sending.value(key) != serial) {
            // Closed, or shown again, while the server was answering.
            if (id != 0)
                closeId(id);
            return;
        }
        m_sending.remove(key);
        // No id, from a failed or timed-out call: nothing is recorded and shown() is not emitted.
        if (id == 0)
            return;
        m_ids.insert(key, id);
        emit shown(key);
    });
}

void DesktopNotifications::close(const QString &key)
{
    // A notification still waiting for the capabilities is dropped before it is ever sent.
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [&key](const Waiting &w) { return w.key == key; }),
                    m_waiting.end());
    m_sending.remove(key); // a Notify under way: its id is closed on arrival
    if (const auto id = m_ids.constFind(key); id != m_ids.constEnd()) {
        closeId(*id);
        m_ids.erase(id);
    }
}

void DesktopNotifications::closeId(uint id)
{
    QDBusMessage closing = call("CloseNotification");
    closing << id;
    // Sent without waiting for any reply.
    m_bus.call(closing, QDBus::NoBlock);
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    // m_ids.key() gives a null string for an id not held, and such ids are ignored.
    if (const QString key = m_ids.key(id); !key.isNull())
        emit actionInvoked(key, action);
}

void DesktopNotifications::onClosed(uint id, uint)
{
    const QString key = m_ids.key(id);
    if (key.isNull())
        return;
    // Forgetting the id makes the next show() of this key create a new notification instead of
    // replacing one that is gone.
    m_ids.remove(key);
    emit closed(key);
}

} // namespace zumbex::platform
