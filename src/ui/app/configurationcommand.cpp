#include "ui/app/configurationcommand.h"

#include "core/store/datastore.h"
#include "ui/app/pollcontroller.h"
#include "ui/config/configurador.h"

namespace zumbex::ui {

void runConfigurationWindow(PollController &controller)
{
    controller.pausePolling();
    controller.closeAlerts();
    // Every command, SALIR included, waits for the window; a quit asked for
    // meanwhile closes it through its close path and ends the program after.
    controller.holdCommands();
    if (store::DataStore *store = controller.dataStore()) {
        TConfigurador window(*store);
        window.exec();
    }
    controller.releaseCommands();
    if (controller.quitRequested())
        return;
    controller.createAlerts();
    controller.cargadatos();
    controller.tickNow();
}

} // namespace zumbex::ui
