#pragma once

#include <QString>

#include <memory>

namespace zumbex::store {
class DataStore;
}

namespace zumbex::ui {

// Opens (creating or upgrading) the data store at its place for this user.
// A start-up error is shown in the standard error box and start-up goes on:
// the returned store then reopens on first use and reports again there.
std::unique_ptr<store::DataStore> openDataStore(QString *error = nullptr);

} // namespace zumbex::ui
