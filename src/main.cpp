#include "core/settings/preferenceload.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "ui/app/startup.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zumbex"));

    auto dataStore = zumbex::ui::openDataStore();

    zumbex::settings::Preferences preferences;
    if (const auto error
        = zumbex::settings::loadPreferences(preferences, zumbex::variables().preferences)) {
        QMessageBox::critical(nullptr, QStringLiteral("Zumbex"), *error);
    }
    return 0;
}
