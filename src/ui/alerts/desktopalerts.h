#pragma once

#include "core/alerts/alertrecord.h"
#include "platform/linux/desktopnotifications.h"

#include <QHash>
#include <QObject>

#include <memory>

namespace zumbex::ui {

// Alerts as the desktop's own notifications: one per message (summary the
// account, body the sender and the subject) or reminder, with the actions
// open, seen and block sender. Each notification keeps its alert's record,
// so an action always acts on its own message.
class DesktopAlerts : public QObject
{
    Q_OBJECT

public:
    explicit DesktopAlerts(std::unique_ptr<platform::DesktopNotifications> server,
                           QObject *parent = nullptr);

    // Shows one alert (a message with its record, or a reminder).
    void show(const QString &caption, const QString &text, const alerts::AlertRecord &record);
    // Closes the message notifications whose keys are not in `waiting`
    // (their messages were marked seen elsewhere).
    void keepOnly(const QStringList &waiting);
    void close(const QString &caption, const alerts::AlertRecord &record);
    void closeAll();
    static QString keyOf(const QString &caption, const alerts::AlertRecord &record);
    platform::DesktopNotifications &server() { return *m_server; }

signals:
    void opened(const zumbex::alerts::AlertRecord &record, const QString &caption);
    void markedSeen(const zumbex::alerts::AlertRecord &record, const QString &caption);
    void senderBlocked(const zumbex::alerts::AlertRecord &record);

private:
    void onAction(const QString &key, const QString &action);

    struct Shown
    {
        QString caption;
        alerts::AlertRecord record;
    };
    std::unique_ptr<platform::DesktopNotifications> m_server;
    QHash<QString, Shown> m_shown;
};

} // namespace zumbex::ui
