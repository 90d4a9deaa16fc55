#pragma once

#include "platform/singleinstance.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zumbex::ui {

class Startup;

// What the command line of this start asks for.
struct CommandLine
{
    // Set when the process ends at once without touching the running instance
    // or the data: --help and --version (0), a wrong command line (2).
    std::optional<int> exitCode;
    // What to print then: on standard output for 0, on standard error else.
    QString message;
    // Otherwise the request for the running instance, or for this one when
    // none runs yet.
    platform::SingleInstance::Request request = platform::SingleInstance::Request::Restore;
};

// Reads the arguments (the program's name first). At most one of
// --check-now, --configure and --quit; no positional arguments. The options
// of the Qt platform (-platform, -display, -style …) pass untouched: the
// application object reads them.
CommandLine parseCommandLine(const QStringList &arguments);

// The warning printed when the program starts as root on a desktop session;
// empty otherwise.
QString rootSessionWarning(uint effectiveUserId, const QByteArray &display,
                           const QByteArray &waylandDisplay);

// Carries the requests of later starts to this program through Startup:
// restore, a check (Startup::tickNow), the configuration window
// (Startup::openConfiguration) and the end (Startup::requestQuit).
void carryRequests(platform::SingleInstance &instance, Startup &startup);

// Hands one request to Startup from the event loop, never from inside the
// handler that brought it (the configuration window runs modally). Startup
// keeps what comes before the main window exists.
void postRequest(Startup &startup, platform::SingleInstance::Request request);

} // namespace zumbex::ui
