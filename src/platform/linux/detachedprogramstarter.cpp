/*
 * Starts a program detached and without arguments through QProcess, and createProgramStarter()
 * hands out this starter.
 */
#include "platform/programstarter.h"

#include <QProcess>

namespace zumbex::platform {

namespace {

class DetachedProgramStarter : public ProgramStarter
{
public:
    // Returns false when the program could not be started.
    bool start(const QString &path) override { return QProcess::startDetached(path, {}); }
};

} // namespace

std::unique_ptr<ProgramStarter> createProgramStarter()
{
    return std::make_unique<DetachedProgramStarter>();
}

} // namespace zumbex::platform
