#include "ui/app/commandline.h"

#include "core/version.h"
#include "ui/app/startup.h"
#include "ui/app/tprincipal.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QTimer>

#include <utility>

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
        QCommandLineOption option(QLatin1String(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option {QString::fromLatin1(name)};
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

CommandLine wrongUse(const QString &problem)
{
    CommandLine result;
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
    if (words.isEmpty())
        words << QLatin1String(programName);
    if (!parser.parse(words))
        return wrongUse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return wrongUse(
            QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));

    CommandLine result;
    if (parser.isSet(help)) {
        result.exitCode = 0;
        // The usage line names the program as a user types it, whatever the
        // path it was started by.
        const QString text = parser.helpText();
        result.message = QStringLiteral("Usage: %1 [options]\n").arg(QLatin1String(programName))
            + text.mid(text.indexOf(u'\n') + 1);
        return result;
    }
    if (parser.isSet(version)) {
        result.exitCode = 0;
        result.message = QStringLiteral("Zumbex %1\n").arg(programVersion());
        return result;
    }

    int commands = 0;
    for (const auto &[option, request] :
         {std::pair {&checkNow, Request::CheckNow}, std::pair {&configure, Request::Configure},
          std::pair {&quit, Request::Quit}}) {
        if (parser.isSet(*option)) {
            ++commands;
            result.request = request;
        }
    }
    if (commands > 1)
        return wrongUse(QStringLiteral("--check-now, --configure and --quit go one at a time."));
    return result;
}

QString rootSessionWarning(uint effectiveUserId, const QByteArray &display,
                           const QByteArray &waylandDisplay)
{
    if (effectiveUserId != 0 || (display.isEmpty() && waylandDisplay.isEmpty()))
        return {};
    return QStringLiteral(
        "Warning: Zumbex is running as root. Run it as your own user: its data, its "
        "preferences and its log-on start belong to the user who runs it.\n");
}

// --- Requests ---------------------------------------------------------------------

CommandDispatcher::CommandDispatcher(Startup &startup, QObject *parent)
    : QObject(parent)
    , m_startup(startup)
{
    connect(&m_startup, &Startup::started, this, &CommandDispatcher::started);
}

void CommandDispatcher::listenTo(platform::SingleInstance &instance)
{
    connect(&instance, &platform::SingleInstance::restoreRequested, this,
            [this] { handle(Request::Restore); });
    connect(&instance, &platform::SingleInstance::checkNowRequested, this,
            [this] { handle(Request::CheckNow); });
    connect(&instance, &platform::SingleInstance::configureRequested, this,
            [this] { handle(Request::Configure); });
    connect(&instance, &platform::SingleInstance::quitRequested, this,
            [this] { handle(Request::Quit); });
}

void CommandDispatcher::handle(Request request)
{
    // A request may open a modal window or end the program: never inside the
    // handler of the socket that carried it.
    QTimer::singleShot(0, this, [this, request] { perform(request); });
}

void CommandDispatcher::perform(Request request)
{
    if (request == Request::Restore) {
        // Startup keeps it until the main window exists.
        m_startup.restoreRequested();
        return;
    }
    if (!m_startup.principal()) {
        // During the splash second: an end needs nothing more, the rest waits.
        if (request == Request::Quit)
            QCoreApplication::quit();
        else if (!m_pending.contains(request))
            m_pending << request;
        return;
    }
    switch (request) {
    case Request::CheckNow:
        checkNow();
        break;
    case Request::Configure:
        configure();
        break;
    case Request::Quit:
        quit();
        break;
    case Request::Restore:
        break;
    }
}

void CommandDispatcher::started()
{
    const auto pending = std::exchange(m_pending, {});
    for (Request request : pending)
        perform(request);
}

void CommandDispatcher::checkNow()
{
    // Disabled while a check runs (that one is the check asked for) and while
    // the configuration window is open (a check follows its closing).
    QAction *command = m_startup.principal()->REVISARBUZONESDECORREO1;
    if (command->isEnabled())
        command->trigger();
}

void CommandDispatcher::configure()
{
    if (QWidget *modal = QApplication::activeModalWidget()) {
        // The configuration window (or another modal one) is open already.
        modal->raise();
        modal->activateWindow();
        return;
    }
    QAction *command = m_startup.principal()->C2;
    if (command->isEnabled()) {
        command->trigger();
        return;
    }
    // A check is running: the window opens once the command is free again.
    if (m_configureWhenFree)
        return;
    m_configureWhenFree = connect(command, &QAction::enabledChanged, this, [this](bool enabled) {
        if (!enabled)
            return;
        disconnect(m_configureWhenFree);
        m_configureWhenFree = {};
        handle(Request::Configure);
    });
}

void CommandDispatcher::quit()
{
    // Open modal windows close through their own close path first (the
    // configuration window saves as usual); the end comes once they are gone.
    if (QWidget *modal = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        // A window that refuses to close is hidden, which ends its loop too.
        if (modal->isVisible())
            modal->hide();
        handle(Request::Quit);
        return;
    }
    m_startup.principal()->SALIRClick();
}

} // namespace zumbex::ui
