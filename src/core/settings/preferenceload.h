#pragma once

#include "core/settings/variables.h"

#include <optional>

namespace zumbex::settings {

class Preferences;

// The reading part of the preference load: every value in its order, the
// default written back when missing. A value of the wrong kind stops the load
// there (the values after it keep their earlier contents) and its message is
// returned.
std::optional<QString> loadPreferences(Preferences &store, LoadedPreferences &into);

} // namespace zumbex::settings
