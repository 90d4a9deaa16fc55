#pragma once

#include "core/secrets/secretstore.h"

#include <memory>

namespace zumbex::platform {

// The keyring of the running desktop session (a Secret Service such as GNOME
// Keyring or KWallet; service name "zumbex"). All calls of the process are
// carried out on one keyring thread, so any thread may use it.
std::unique_ptr<secrets::SecretStore> createSecretStore();

} // namespace zumbex::platform
