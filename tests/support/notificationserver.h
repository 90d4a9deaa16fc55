#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <utility>

namespace zumbex::test {

// A stand-in for the desktop's notification server
// (org.freedesktop.Notifications): records the calls and sends the server's
// signals when the test says. Register it on its own connection `bus`.
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // A connection of its own, as a server in another process has.
    QDBusConnection bus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
    ~NotificationServer() override
    {
        bus.unregisterService(service());
        bus.unregisterObject(path());
        QDBusConnection::disconnectFromBus(bus.name());
    }
    static QString service() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    // Takes the server's name on the session bus.
    bool serve()
    {
        return bus.registerObject(path(), this, QDBusConnection::ExportAllSlots)
            && bus.registerService(service());
    }

    QStringList capabilities;
    bool holdReplies = false; // Notify answers only when released
    struct Call
    {
        uint id; // the one the server gave back
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    QList<uint> closedIds;

    void release()
    {
        for (const auto &[message, id] : std::as_const(m_held))
            bus.send(message.createReply(id));
        m_held.clear();
    }
    void emitSignal(const char *name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path(), service(), QLatin1String(name));
        signal.setArguments(arguments);
        bus.send(signal);
    }

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &, uint replaces, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int)
    {
        const uint id = replaces != 0 ? replaces : ++m_lastId;
        calls.append({id, replaces, summary, body, actions, hints});
        if (holdReplies) {
            setDelayedReply(true);
            m_held.append({message(), id});
        }
        return id;
    }
    void CloseNotification(uint id) { closedIds << id; }

private:
    uint m_lastId = 40;
    QList<QPair<QDBusMessage, uint>> m_held;
};

} // namespace zumbex::test
