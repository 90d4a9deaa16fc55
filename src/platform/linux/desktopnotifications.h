#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <vector>

namespace zumbex::platform {

// The desktop's notification server (org.freedesktop.Notifications): one
// notification per key, its actions and its closing. Calls are asynchronous
// and bounded; what the server offers (actions, body markup) is asked once,
// and notifications wait until it has answered. The bus is a parameter so
// that a test can stand in for the server on a private bus.
class DesktopNotifications final : public QObject
{
    Q_OBJECT

public:
    struct Action
    {
        QString key; // "default" is the click on the notification itself
        QString label;
    };
    struct Notification
    {
        QString summary;
        QString body; // plain text: escaped where the server reads markup
        std::vector<Action> actions; // left out where the server has none
        QString category; // e.g. "email.arrived"; empty: none
    };

    explicit DesktopNotifications(const QDBusConnection &bus, QObject *parent = nullptr);

    // Shows `notification` under `key`, in place of the one shown under it.
    void show(const QString &key, const Notification &notification);
    // Closes the notification of `key` (nothing when there is none).
    void close(const QString &key);
    // Keys of the notifications on screen.
    QStringList keys() const { return m_ids.keys(); }
    // What the server said it offers (empty until it has answered).
    QStringList capabilities() const { return m_capabilities; }

signals:
    // An action of the notification of `key` was chosen.
    void actionInvoked(const QString &key, const QString &action);
    // The notification of `key` went (expired, dismissed, or closed here).
    void closed(const QString &key);
    // The server has answered Notify (for tests: calls are asynchronous).
    void shown(const QString &key);

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    struct Waiting
    {
        QString key;
        Notification notification;
    };
    void send(const QString &key, const Notification &notification);
    void closeId(uint id);

    QDBusConnection m_bus;
    QStringList m_capabilities;
    bool m_capabilitiesKnown = false;
    std::vector<Waiting> m_waiting; // until the capabilities are known
    QHash<QString, uint> m_ids; // key -> server's id
    QHash<QString, quint64> m_sending; // key -> serial of the Notify under way
    quint64 m_serial = 0;
};

} // namespace zumbex::platform
