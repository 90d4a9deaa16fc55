#pragma once

#include "core/settings/variables.h"

#include <optional>

namespace zumbex::settings {

class Preferences;

// The reading part of the preference load: every value in its order, the
// default written back when missing. A value of the wrong kind stops the load
// there (the values after it keep their earlier contents) and its message is
// returned.
//
// A file that cannot be opened is told to the user once (StoreHealth) and the
// values keep their earlier contents; before any earlier load they get the
// defaults, held in memory only. Nothing is written to such a file.
std::optional<QString> loadPreferences(Preferences &store, LoadedPreferences &into);

} // namespace zumbex::settings
