#pragma once

#include "platform/sleepmonitor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

namespace zumbex::platform {

// logind's PrepareForSleep(bool) signal of org.freedesktop.login1.Manager:
// true before the computer sleeps, false once it has woken. While awake the
// monitor holds a "delay" sleep inhibitor, so that the computer waits (up to
// logind's InhibitDelayMaxSec) until aboutToSleep has been handled; it is
// released right after and taken again on resume. The bus is a parameter so
// that a test can stand in for logind on a private bus.
class LogindSleepMonitor final : public SleepMonitor
{
    Q_OBJECT

public:
    explicit LogindSleepMonitor(const QDBusConnection &bus, QObject *parent = nullptr);

    // Whether the signal is subscribed to (false without the bus).
    bool isListening() const { return m_listening; }
    // Whether a sleep inhibitor is held now.
    bool holdsSleepDelay() const { return m_lock.isValid(); }

    static QString service();
    static QString path();
    static QString interface();

signals:
    // A sleep inhibitor was granted (for tests: the call is asynchronous).
    void sleepDelayTaken();

private slots:
    void prepareForSleep(bool sleeping);

private:
    void takeSleepDelay();

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_lock;
    bool m_listening = false;
};

} // namespace zumbex::platform
