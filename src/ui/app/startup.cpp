#include "ui/app/startup.h"

#include "core/alerts/viewerfile.h"
#include "core/logcategories.h"
#include "core/settings/paths.h"
#include "core/store/datastore.h"
#include "core/store/storehealth.h"
#include "platform/datakey.h"
#include "platform/secretstore.h"
#include "ui/app/shellwiring.h"
#include "ui/app/tprincipal.h"
#include "ui/app/tsplash.h"
#include "ui/styles/visualstyles.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace zumbex::ui {

namespace {
constexpr int splashMs = 1000;
}

std::unique_ptr<store::DataStore> openDataStore(QString *error)
{
    // The key is chosen (and an older file re-keyed) before any connection opens.
    const auto keyring = platform::createSecretStore();
    const platform::DataKeyChoice key
        = platform::chooseDataKey(*keyring, paths::databaseFile(), paths::portableMode());
    auto dataStore = std::make_unique<store::DataStore>(paths::databaseFile(), key.key);
    if (const auto failure = dataStore->start()) {
        if (error)
            *error = *failure;
        QMessageBox::critical(nullptr, QStringLiteral("Zumbex"), *failure);
    }
    return dataStore;
}

std::optional<QByteArray> displayPlatformFor(const QByteArray &userChoice,
                                             const QByteArray &sessionType,
                                             const QByteArray &waylandDisplay)
{
    if (!userChoice.isEmpty())
        return std::nullopt;
    if (sessionType.compare("wayland", Qt::CaseInsensitive) == 0 || !waylandDisplay.isEmpty())
        return QByteArray("xcb;wayland");
    return std::nullopt;
}

void chooseDisplayPlatform()
{
    if (const auto platform = displayPlatformFor(
            qgetenv("QT_QPA_PLATFORM"), qgetenv("XDG_SESSION_TYPE"), qgetenv("WAYLAND_DISPLAY")))
        qputenv("QT_QPA_PLATFORM", *platform);
}

Startup::Startup(QObject *parent)
    : QObject(parent)
{ }

Startup::~Startup() = default;

void Startup::begin()
{
    // Message bodies a run left behind when it ended without closing its
    // viewer go now, before any viewer can show one (this instance owns the
    // folder: a second one has already handed over and ended).
    if (const int left = alerts::emptyViewerFolder(paths::tempFolder()))
        qCWarning(zumbexUi, "%d old message files could not be removed", left);
    initResources();
    m_splash = new TSplash;
    m_splash->show();
    QTimer::singleShot(splashMs, this, &Startup::finish);
}

void Startup::finish()
{
    if (!applyVisualStyle(QStringLiteral("Auric")))
        QMessageBox::critical(nullptr, QStringLiteral("Zumbex"),
                              QStringLiteral("The visual style \"Auric\" cannot be applied."));

    m_principal = std::make_unique<TPrincipal>();
    connect(m_principal.get(), &TPrincipal::ended, qApp, [] { QCoreApplication::exit(0); });
    // The splash goes before the data store opens, so that a start-up error
    // box is not hidden behind it.
    if (m_splash)
        m_splash->close();
    m_principal->setDataStore(openDataStore());
    // Later failures of the data or preferences file: once each, as a balloon.
    connect(&store::StoreHealth::instance(), &store::StoreHealth::failure, m_principal.get(),
            [principal = m_principal.get()](const QString &reason) {
                principal->showBalloon(QStringLiteral("Zumbex"), reason, QSystemTrayIcon::Warning,
                                       10000);
            });
    // The poll cycle, alerts, reminders and windows, before the first tick.
    wireShell(*m_principal);
    m_principal->activate();
    if (m_restorePending) {
        m_restorePending = false;
        m_principal->RestoreRequest();
    }
    if (m_configurationPending) {
        m_configurationPending = false;
        // After the first tick has begun: the window opens when its cycle ends.
        QTimer::singleShot(0, m_principal.get(), &TPrincipal::openConfiguration);
    }
    emit started();
}

void Startup::requestQuit()
{
    if (m_principal) {
        m_principal->requestQuit();
        return;
    }
    if (m_splash)
        m_splash->close();
    QCoreApplication::exit(0);
}

void Startup::tickNow()
{
    if (m_principal)
        m_principal->tickNow();
}

void Startup::openConfiguration()
{
    if (m_principal)
        m_principal->openConfiguration();
    else
        m_configurationPending = true;
}

void Startup::restoreRequested()
{
    if (m_principal)
        m_principal->RestoreRequest();
    else
        m_restorePending = true;
}

} // namespace zumbex::ui
