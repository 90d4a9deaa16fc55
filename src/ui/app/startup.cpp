#include "ui/app/startup.h"

#include "core/settings/paths.h"
#include "core/store/datastore.h"

#include <QMessageBox>

namespace zumbex::ui {

std::unique_ptr<store::DataStore> openDataStore(QString *error)
{
    auto dataStore = std::make_unique<store::DataStore>(paths::databaseFile(),
                                                        store::DataStore::keyFromEnvironment());
    if (const auto failure = dataStore->start()) {
        if (error)
            *error = *failure;
        QMessageBox::critical(nullptr, QStringLiteral("Zumbex"), *failure);
    }
    return dataStore;
}

} // namespace zumbex::ui
