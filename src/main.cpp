#include "core/settings/paths.h"
#include "platform/singleinstance.h"
#include "ui/app/commandline.h"
#include "ui/app/guardedapplication.h"
#include "ui/app/programfiles.h"
#include "ui/app/quitsignals.h"
#include "ui/app/startup.h"

#include <QCoreApplication>
#include <QPluginLoader>
#include <QSessionManager>

#include <cstdio>

#include <unistd.h>

namespace {

using Request = zumbex::platform::SingleInstance::Request;

void print(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// --quit: hands the request to the running instance and waits for its end.
// Needs no display.
int quitRunningInstance(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    auto instance = zumbex::platform::createSingleInstance(zumbex::paths::dataFolder());
    switch (instance->send(Request::Quit)) {
    case zumbex::platform::SingleInstance::Delivery::NotRunning:
        print(stderr, QStringLiteral("Zumbex is not running.\n"));
        return 0;
    case zumbex::platform::SingleInstance::Delivery::Unreachable:
        print(stderr, QStringLiteral("Zumbex is running but does not answer.\n"));
        return 1;
    case zumbex::platform::SingleInstance::Delivery::Sent:
        break;
    }
    // A mail check under way is stopped first; its time-outs bound that.
    constexpr int endBudgetMs = 30000;
    if (instance->waitUntilEnded(endBudgetMs))
        return 0;
    print(stderr, QStringLiteral("Zumbex was asked to end but is still running.\n"));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const zumbex::ui::CommandLine commandLine = zumbex::ui::parseCommandLine(arguments);
    // --help, --version and a wrong command line end here, before anything
    // reaches the display, the running instance or the data.
    if (commandLine.exitCode) {
        print(*commandLine.exitCode == 0 ? stdout : stderr, commandLine.message);
        return *commandLine.exitCode;
    }
    if (commandLine.request == Request::Quit)
        return quitRunningInstance(argc, argv);
    print(stderr,
          zumbex::ui::rootSessionWarning(::geteuid(), qgetenv("DISPLAY"),
                                         qgetenv("WAYLAND_DISPLAY")));

    zumbex::ui::chooseDisplayPlatform();
    zumbex::ui::GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zumbex"));
    // The launcher's id: desktops match windows and launcher by it.
    QGuiApplication::setDesktopFileName(zumbex::ui::applicationId());
    // The program lives in the tray: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a later start hands its request to the running
    // one and ends here, before any window or the database.
    auto instance = zumbex::platform::createSingleInstance(zumbex::paths::dataFolder());
    if (instance->claim(commandLine.request) == zumbex::platform::SingleInstance::Role::Secondary)
        return 0;

    const QString executableFolder = QCoreApplication::applicationDirPath();
    zumbex::ui::logProgramFiles(executableFolder);
    QApplication::setWindowIcon(zumbex::ui::programIcon(executableFolder));
    zumbex::ui::keepLogonStartOffInBuildTree(executableFolder);

    zumbex::ui::Startup startup;
    zumbex::ui::carryRequests(*instance, startup);
    // This start's own request (--check-now, --configure).
    if (commandLine.request != Request::Restore)
        zumbex::ui::postRequest(startup, commandLine.request);
    // Termination signals and the end of the session take the same clean way
    // out as SALIR: exit code 0, nothing left behind.
    zumbex::ui::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &zumbex::ui::QuitSignals::quitRequested, &startup,
                     &zumbex::ui::Startup::requestQuit);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &startup,
                     [&startup](QSessionManager &) { startup.requestQuit(); });
    startup.begin();
    // The tests drive the whole program from inside through a module of
    // theirs (tests/walk); nothing of it is part of the program.
    if (const QString driver = qEnvironmentVariable("ZUMBEX_TEST_DRIVER"); !driver.isEmpty()) {
        QPluginLoader loader(driver);
        if (!loader.instance()) {
            print(stderr,
                  QStringLiteral("The test driver did not load: %1\n").arg(loader.errorString()));
            return 1;
        }
    }
    return app.exec();
}
