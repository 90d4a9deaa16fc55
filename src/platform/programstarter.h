#pragma once

#include <QString>

#include <memory>

namespace zumbex::platform {

// Starts a program of its own, detached from this one.
class ProgramStarter
{
public:
    virtual ~ProgramStarter() = default;

    // Starts the program at `path` with no arguments; false when it could
    // not be started.
    virtual bool start(const QString &path) = 0;
};

// The implementation for the running system.
std::unique_ptr<ProgramStarter> createProgramStarter();

} // namespace zumbex::platform
