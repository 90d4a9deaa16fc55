#pragma once

#include <QObject>

#include <memory>

namespace zumbex::platform {

// Tells when the computer is about to sleep and when it has woken, so that
// long-lived connections can close before and open again after.
class SleepMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void aboutToSleep();
    void resumed();
};

// The desktop's monitor (Linux: logind on the system bus). Without one the
// monitor never signals.
std::unique_ptr<SleepMonitor> createSleepMonitor();

} // namespace zumbex::platform
