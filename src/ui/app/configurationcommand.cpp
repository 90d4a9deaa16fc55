#include "ui/app/configurationcommand.h"

#include "core/store/datastore.h"
#include "ui/app/tprincipal.h"
#include "ui/config/configurador.h"

namespace zumbex::ui {

void runConfigurationWindow(TPrincipal &principal)
{
    const ShellSeams &seams = principal.seams();
    principal.pausePolling();
    if (seams.destroyAlerts)
        seams.destroyAlerts();
    // Every command, SALIR included, waits for the window; a quit asked for
    // meanwhile closes it through its close path and ends the program after.
    principal.holdCommands();
    if (store::DataStore *store = principal.dataStore()) {
        TConfigurador window(*store);
        window.exec();
    }
    principal.releaseCommands();
    if (principal.quitRequested())
        return;
    if (seams.Crear_Alerta)
        seams.Crear_Alerta();
    principal.cargadatos();
    principal.tickNow();
}

} // namespace zumbex::ui
