#pragma once

namespace zumbex::ui {

class PollController;

// The tray command CONFIGURACION (C2Click): polling stops and the alerts on
// screen close, the tray's commands are held, the configuration window runs
// modally and is freed; then the commands come back, a new alert manager is
// made, the preferences are reloaded and one tick runs at once (unless the
// program is quitting).
void runConfigurationWindow(PollController &controller);

} // namespace zumbex::ui
