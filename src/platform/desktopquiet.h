#pragma once

#include <QObject>

#include <memory>

namespace zumbex::platform {

// Whether the desktop asks programs to keep quiet now: the user switched on
// Do Not Disturb, or works in a full-screen window. Alerts and sounds wait
// while it does.
class DesktopQuiet : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Asked at the moment an alert would show. Cheap: a value kept up to
    // date by the desktop's change signals, or one round trip to the local
    // display server.
    virtual bool isQuiet() = 0;

signals:
    // Sent when a change is noticed; a source without change notices (or a
    // change it cannot see) is still caught by isQuiet().
    void quietChanged(bool quiet);
};

// Every source this desktop offers, taken together: quiet while any of them
// is. Without any, never quiet.
std::unique_ptr<DesktopQuiet> createDesktopQuiet();

} // namespace zumbex::platform
