#pragma once

#include <memory>

namespace zumbex::platform {

// Starts the program when the user logs on to the desktop, or stops doing so.
class LogonStart
{
public:
    virtual ~LogonStart() = default;

    // Brings the log-on start entry in line with the preference: writes it with
    // the current executable path when enabled, removes it otherwise. Failures
    // are silent; the entry then stays as it was.
    virtual void apply(bool enabled) = 0;
};

// The implementation for the running desktop.
std::unique_ptr<LogonStart> createLogonStart();

} // namespace zumbex::platform
