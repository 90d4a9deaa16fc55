#pragma once

#include <QString>

#include <memory>

namespace zumbex::platform {

// Finds the user's default mail program.
class MailProgramLocator
{
public:
    virtual ~MailProgramLocator() = default;

    // Full path of the default mail program's executable, or an empty text when
    // there is none or it cannot be found. Cheap enough for every poll tick and
    // never starts a process.
    virtual QString defaultMailProgram() const = 0;
};

// The implementation for the running desktop.
std::unique_ptr<MailProgramLocator> createMailProgramLocator();

} // namespace zumbex::platform
