#include "ui/config/configurationcommand.h"

#include "core/store/datastore.h"
#include "ui/app/tprincipal.h"
#include "ui/config/configurador.h"

#include <QSystemTrayIcon>
#include <QTimer>

namespace zumbex::ui {

void C2Click(TPrincipal &principal)
{
    const ShellSeams &seams = principal.seams();
    principal.Timer1->stop();
    if (seams.destroyAlerts)
        seams.destroyAlerts();
    principal.Icono->setContextMenu(nullptr);
    // Every command, SALIR included, waits for the window; a quit asked for
    // meanwhile closes it through its close path and ends the program after.
    principal.beginBusy(TPrincipal::Busy::Configuration);
    if (store::DataStore *store = principal.dataStore()) {
        TConfigurador window(*store);
        window.exec();
    }
    principal.endBusy(TPrincipal::Busy::Configuration);
    principal.Icono->setContextMenu(principal.PopupMenu1);
    if (principal.quitRequested())
        return;
    if (seams.Crear_Alerta)
        seams.Crear_Alerta();
    principal.cargadatos();
    principal.Timer1Timer();
}

} // namespace zumbex::ui
