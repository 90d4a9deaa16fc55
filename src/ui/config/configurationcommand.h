#pragma once

namespace zumbex::ui {

class TPrincipal;

// The tray command CONFIGURACION (C2Click): polling stops and the alerts on
// screen close, the tray menu is detached, the configuration window runs
// modally and is freed; then the menu comes back, a new alert manager is
// made, the preferences are reloaded and one tick runs at once.
void C2Click(TPrincipal &principal);

} // namespace zumbex::ui
