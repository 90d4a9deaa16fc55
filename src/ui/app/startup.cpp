#include "ui/app/startup.h"

#include "core/alerts/viewerfile.h"
#include "core/l10n/texts.h"
#include "core/logcategories.h"
#include "core/settings/paths.h"
#include "core/store/datakey.h"
#include "core/store/datastore.h"
#include "core/store/storehealth.h"
#include "platform/secretstore.h"
#include "ui/app/shell.h"
#include "ui/app/tsplash.h"
#include "ui/styles/visualstyles.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <utility>

namespace zumbex::ui {

namespace {
constexpr int splashMs = 1000;

// A keyring is there, whatever it said (a locked one included).
bool keyringAnswers(secrets::SecretStore::Status status)
{
    return status != secrets::SecretStore::Status::Unavailable
        && status != secrets::SecretStore::Status::Missing;
}
} // namespace

std::unique_ptr<store::DataStore> openDataStore(QString *error, bool *keyringEmpty)
{
    // The key is chosen (and an older file re-keyed) before any connection
    // opens. The keyring is only read here: a key still to be made is stored
    // after the start (storeDataKeyAfterStart), so that a prompt of the
    // keyring never holds the start; one that was dismissed is not asked for
    // again.
    const auto keyring = platform::createSecretStore();
    const store::DataKeyChoice key = store::chooseDataKey(
        *keyring, paths::databaseFile(), paths::portableMode(),
        store::keyringDeclined() ? store::KeyringUse::Skip : store::KeyringUse::StoreLater);
    if (keyringEmpty)
        *keyringEmpty = key.keyringEmpty;
    auto dataStore = std::make_unique<store::DataStore>(paths::databaseFile(), key.key);
    if (const auto failure = dataStore->start()) {
        *error = *failure;
        // A keyring is there but gave no key (a locked one reads as empty
        // and refuses a new key), and the file does not take the built-in
        // one: its own key is in that keyring, which the user can unlock.
        QByteArray unused;
        if (key.source == store::DataKeySource::BuiltIn
            && store::DataStore::keyFits(paths::databaseFile(), key.key)
                == store::DataStore::KeyFit::Refused
            && keyringAnswers(keyring->read(QLatin1String(store::dataKeyName), &unused))) {
            *error = l10n::message(u"KeyringLockedText", store::StoreHealth::currentLanguage())
                         .arg(QDir::toNativeSeparators(paths::databaseFile()));
        }
    }
    return dataStore;
}

void storeDataKeyAfterStart(const std::function<bool()> &quitting)
{
    const auto keyring = platform::createSecretStore();
    if (store::storeNewDataKey(*keyring)) {
        qCInfo(zumbexUi,
               "the data key is in the keyring; the data file takes it at the next start");
        return;
    }
    // A quit meanwhile ends the wait for the keyring: that is no answer.
    if (quitting && quitting())
        return;
    // Asked once: the preferences page says so and offers to ask again.
    store::setKeyringDeclined(true);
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
    // The work under the splash starts once the splash is painted, so that
    // the splash is not held back by it.
    m_splash->installEventFilter(this);
    m_splash->show();
    QTimer::singleShot(splashMs, this, &Startup::splashEnded);
}

bool Startup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_splash && event->type() == QEvent::Paint) {
        m_splash->removeEventFilter(this);
        // After this paint has reached the screen.
        QTimer::singleShot(0, this, &Startup::prepare);
    }
    return QObject::eventFilter(watched, event);
}

void Startup::prepare()
{
    if (m_phase != Phase::Splash)
        return;
    m_phase = Phase::Preparing;
    // The style first: the main window applies the stored one over it.
    if (!applyVisualStyle(QStringLiteral("Auric")))
        m_styleError = QStringLiteral("The visual style \"Auric\" cannot be applied.");
    m_preparing = std::make_unique<Shell>();
    connect(&m_preparing->controller(), &PollController::ended, qApp,
            [] { QCoreApplication::exit(0); });
    m_dataStore = openDataStore(&m_storeError, &m_pending.storeDataKey);
    // A store that could not open is handed over after its error box, as
    // the parts behind the shell read it at once.
    if (m_storeError.isEmpty())
        wireData();
    if (m_phase == Phase::Preparing)
        m_phase = Phase::Prepared;
    finishWhenReady();
}

void Startup::wireData()
{
    // Later failures of the data or preferences file: once each, as a balloon.
    connect(&store::StoreHealth::instance(), &store::StoreHealth::failure, &m_preparing->view(),
            [view = &m_preparing->view()](const QString &reason) {
                view->showBalloon(QStringLiteral("Zumbex"), reason, QSystemTrayIcon::Warning,
                                  10000);
            });
    // The poll cycle, alerts, reminders and windows, before the first tick.
    m_preparing->setDataStore(std::move(m_dataStore));
}

void Startup::splashEnded()
{
    m_splashOver = true;
    // Its second is over: a keyring prompt still waiting for the user is
    // not to stay behind it.
    if (m_phase == Phase::Preparing && m_splash)
        m_splash->close();
    // A splash that was never painted (no expose from the display): the
    // work runs now.
    prepare();
    finishWhenReady();
}

void Startup::finishWhenReady()
{
    if (!m_splashOver || m_phase != Phase::Prepared)
        return;
    m_phase = Phase::Running;
    finish();
}

void Startup::finish()
{
    // The splash goes before any start-up error box, so that the box is not
    // hidden behind it.
    if (m_splash)
        m_splash->close();
    if (!m_styleError.isEmpty())
        QMessageBox::critical(nullptr, QStringLiteral("Zumbex"), m_styleError);
    if (!m_storeError.isEmpty()) {
        QMessageBox::critical(nullptr, QStringLiteral("Zumbex"), m_storeError);
        wireData();
    }
    // A quit may have come while a box was open.
    if (m_phase == Phase::Quitting)
        return;
    m_shell = std::move(m_preparing);
    m_shell->activate();
    if (std::exchange(m_pending.restore, false))
        m_shell->view().RestoreRequest();
    if (std::exchange(m_pending.configuration, false)) {
        // After the first tick has begun: the window opens when its cycle ends.
        QTimer::singleShot(0, &m_shell->controller(), &PollController::openConfiguration);
    }
    if (std::exchange(m_pending.storeDataKey, false)) {
        // The keyring may ask the user (a password for a new keyring): now
        // that the program is up, not under the splash.
        QTimer::singleShot(0, this, [this] {
            storeDataKeyAfterStart([this] {
                return m_phase == Phase::Quitting || !m_shell
                    || m_shell->controller().quitRequested();
            });
        });
    }
    emit started();
}

void Startup::requestQuit()
{
    if (m_shell) {
        m_shell->controller().requestQuit();
        return;
    }
    // During the splash: what was made ready under it shuts down when this
    // object goes (the controller's shutdown closes the data store last).
    m_phase = Phase::Quitting;
    if (m_splash)
        m_splash->close();
    QCoreApplication::exit(0);
}

void Startup::tickNow()
{
    if (m_shell)
        m_shell->controller().tickNow();
}

void Startup::openConfiguration()
{
    if (m_shell)
        m_shell->controller().openConfiguration();
    else
        m_pending.configuration = true;
}

void Startup::restoreRequested()
{
    if (m_shell)
        m_shell->view().RestoreRequest();
    else
        m_pending.restore = true;
}

} // namespace zumbex::ui
