#pragma once

#include <QString>

namespace zumbex::paths {

// Where Zumbex keeps its files. In portable mode (a writable "DataCheck"
// folder beside the executable) everything lives beside the executable;
// otherwise under $XDG_DATA_HOME/zumbex.
bool portableMode();
QString dataFolder();
QString databaseFolder(); // <data>/DataCheck
QString databaseFile(); // <data>/DataCheck/Zumbex.DAT
QString tempFolder(); // <data>/TEMP
QString configHome(); // $XDG_CONFIG_HOME or ~/.config
QString dataHome(); // $XDG_DATA_HOME or ~/.local/share
QString executablePath();

} // namespace zumbex::paths
