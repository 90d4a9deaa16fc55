#pragma once

#include "platform/desktopquiet.h"

namespace zumbex::test {

// The desktop's Do Not Disturb, switched by the test.
class SwitchedQuiet final : public platform::DesktopQuiet
{
public:
    bool isQuiet() override { return quiet; }
    void set(bool value)
    {
        quiet = value;
        emit quietChanged(value);
    }
    bool quiet = false;
};

} // namespace zumbex::test
