/*
 * Turns the command line into a CommandLine result and routes requests to a Startup object.
 * parseCommandLine knows the program's options and Qt's own platform options, so only unknown
 * words or positional arguments fail. It returns a message and an exit code for help, version and
 * wrong use; otherwise it returns the single request given. carryRequests connects each
 * SingleInstance signal to postRequest, which runs the matching Startup method later from the
 * event loop rather than inside the emitting call.
 */
#include "ui/app/commandline.h"

#include "core/version.h"
#include "ui/app/startup.h"

#include <QCommandLineParser>
#include <QTimer>

namespace zumbex::ui {

using Request = platform::SingleInstance::Request;

namespace {

constexpr auto programName = "zumbex";

// The options Qt's application object reads itself; they must not count as
// unknown here. A session manager restarts the program with -session.
void acceptPlatformOptions(QCommandLineParser &parser)
{
    for (const char *name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                             "name", "title", "style", "stylesheet"}) {
        // These take a value, so the next word is consumed as that value and is not seen as a
        // positional argument.
        QCommandLineOption option(QLatin1String(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        // These are plain switches with no value.
        QCommandLineOption option {QString::fromLatin1(name)};
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

CommandLine wrongUse(const QString &problem)
{
    CommandLine result;
    // Exit code 2 marks wrong use; help and version use 0.
    result.exitCode = 2;
    result.message = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                         .arg(QLatin1String(programName), problem);
    return result;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // "-platform xcb" is one option, as Qt reads it.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Zumbex watches your POP3 and IMAP mailboxes from the system tray and\n"
                       "announces each new message. Without an option it starts, or brings the\n"
                       "running Zumbex forward."));
    const QCommandLineOption checkNow(
        QStringLiteral("check-now"),
        QStringLiteral("Check the mailboxes now (starts Zumbex when it is not running)."));
    const QCommandLineOption configure(
        QStringLiteral("configure"),
        QStringLiteral("Open the configuration window (starts Zumbex when it is not running)."));
    const QCommandLineOption quit(QStringLiteral("quit"),
                                  QStringLiteral("End the running Zumbex cleanly."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Print the version and exit."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit."));
    parser.addOptions({checkNow, configure, quit, version, help});
    acceptPlatformOptions(parser);

    QStringList words = arguments;
    // parse takes the first word as the program's name and skips it, so an empty list gets one
    // first.
    if (words.isEmpty())
        words << QLatin1String(programName);
    if (!parser.parse(words))
        return wrongUse(parser.errorText());
    // Any bare word is refused, and only the first is named: "zumbex a b" reports 'a'.
    if (!parser.positionalArguments().isEmpty())
        return wrongUse(
            QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));

    CommandLine result;
    if (parser.isSet(help)) {
        result.exitCode = 0;
        // The usage line names the program as a user types it, whatever the
        // path it was started by.
        const QString text = parser.helpText();
        // helpText starts with a usage line that names the path the program was started by;
        // everything up to its first newline is replaced.
        result.message = QStringLiteral("Usage: %1 [options]\n").arg(QLatin1String(programName))
            + text.mid(text.indexOf(u'\n') + 1);
        return result;
    }
    // Help is checked first, so with both -h and -v only the help is printed.
    if (parser.isSet(version)) {
        result.exitCode = 0;
        result.message = QStringLiteral("Zumbex %1\n").arg(programVersion());
        return result;
    }

    int commands = 0;
    // Each command that is set is counted and kept as the request; only a single command gets
    // through.
    for (const auto &[option, request] :
         {std::pair {&checkNow, Request::CheckNow}, std::pair {&configure, Request::Configure},
          std::pair {&quit, Request::Quit}}) {
        if (parser.isSet(*option)) {
            ++commands;
            result.request = request;
        }
    }
    // For example, --check-now --quit counts two and fails; with none set, result.request keeps
    // its default.
    if (commands > 1)
        return wrongUse(QStringLiteral("--check-now, --configure and --quit go one at a time."));
    return result;
}

QString rootSessionWarning(uint effectiveUserId, const QByteArray &display,
                           const QByteArray &waylandDisplay)
{
    // No warning for any other user, or for root without an X or Wayland display: only root in a
    // graphical session is warned.
    if (effectiveUserId != 0 || (display.isEmpty() && waylandDisplay.isEmpty()))
        return {};
    return QStringLiteral(
        "Warning: Zumbex is running as root. Run it as your own user: its data, its "
        "preferences and its log-on start belong to the user who runs it.\n");
}

// --- Requests ---------------------------------------------------------------------

void postRequest(Startup &startup, Request request)
{
    // The zero-delay timer runs the call after control returns to the event loop; with startup as
    // the context, the call is dropped if startup is destroyed first.
    QTimer::singleShot(0, &startup, [&startup, request] {
        switch (request) {
        case Request::Restore:
            startup.restoreRequested();
            break;
        case Request::CheckNow:
            startup.tickNow();
            break;
        case Request::Configure:
            startup.openConfiguration();
            break;
        case Request::Quit:
            startup.requestQuit();
            break;
        }
    });
}

void carryRequests(platform::SingleInstance &instance, Startup &startup)
{
    using platform::SingleInstance;
    for (const auto &[signal, request] :
         {std::pair {&SingleInstance::restoreRequested, Request::Restore},
          std::pair {&SingleInstance::checkNowRequested, Request::CheckNow},
          std::pair {&SingleInstance::configureRequested, Request::Configure},
          std::pair {&SingleInstance::quitRequested, Request::Quit}}) {
        // A copy, not the binding itself: clang 14 cannot capture a
        // structured binding in a lambda.
        const Request wanted = request;
        // Startup is the connection's context, so the connections end when it is destroyed.
        QObject::connect(&instance, signal, &startup,
                         [&startup, wanted] { postRequest(startup, wanted); });
    }
}

} // namespace zumbex::ui
