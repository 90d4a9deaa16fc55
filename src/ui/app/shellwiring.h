#pragma once

namespace zumbex::ui {

class TPrincipal;

// Plugs the poll cycle, the alerts, the reminder pass, the windows and the
// contacts-and-calendar import into the tray controller. Call once, after
// the data store is set and before the controller's first activation.
void wireShell(TPrincipal &principal);

} // namespace zumbex::ui
