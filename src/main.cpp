#include "core/settings/paths.h"
#include "platform/singleinstance.h"
#include "ui/app/guardedapplication.h"
#include "ui/app/quitsignals.h"
#include "ui/app/startup.h"

#include <QSessionManager>

int main(int argc, char *argv[])
{
    zumbex::ui::chooseDisplayPlatform();
    zumbex::ui::GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zumbex"));
    // The program lives in the tray: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a later start hands the restore request to the
    // running one and ends here, before any window or the database.
    auto instance = zumbex::platform::createSingleInstance(zumbex::paths::dataFolder());
    if (instance->claim() == zumbex::platform::SingleInstance::Role::Secondary)
        return 0;

    zumbex::ui::Startup startup;
    QObject::connect(instance.get(), &zumbex::platform::SingleInstance::restoreRequested, &startup,
                     &zumbex::ui::Startup::restoreRequested);
    // Termination signals and the end of the session take the same clean way
    // out as SALIR: exit code 0, nothing left behind.
    zumbex::ui::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &zumbex::ui::QuitSignals::quitRequested, &startup,
                     &zumbex::ui::Startup::requestQuit);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &startup,
                     [&startup](QSessionManager &) { startup.requestQuit(); });
    startup.begin();
    return app.exec();
}
