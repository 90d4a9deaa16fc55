#pragma once

#include <QString>

#include <memory>

namespace zumbex::platform {

// Tells whether a program is running.
class ProcessLookup
{
public:
    virtual ~ProcessLookup() = default;

    // True when a running process's executable file name (without folder)
    // equals executableName, ASCII letters compared without regard to case.
    virtual bool isRunning(const QString &executableName) const = 0;
};

// The implementation for the running system.
std::unique_ptr<ProcessLookup> createProcessLookup();

} // namespace zumbex::platform
