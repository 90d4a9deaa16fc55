#pragma once

#include "platform/singleinstance.h"

#include <QObject>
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

// Carries the requests of this start's command line and of later starts to
// the program: a mail check through the tray command REVISARBUZONESDECORREO1,
// the configuration window through C2, the end through SALIRClick(); the
// restore request goes on to Startup. Requests that come before the main
// window exists wait for it. Every request runs from the event loop, never
// from inside the socket handler that brought it.
class CommandDispatcher : public QObject
{
    Q_OBJECT

public:
    explicit CommandDispatcher(Startup &startup, QObject *parent = nullptr);

    // Takes the requests the instance receives.
    void listenTo(platform::SingleInstance &instance);

public slots:
    void handle(zumbex::platform::SingleInstance::Request request);

private:
    void perform(platform::SingleInstance::Request request);
    void checkNow();
    void configure();
    void quit();
    void started();

    Startup &m_startup;
    QList<platform::SingleInstance::Request> m_pending;
    QMetaObject::Connection m_configureWhenFree;
};

} // namespace zumbex::ui
