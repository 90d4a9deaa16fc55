#include "ui/app/shell.h"

#include "core/auth/tokenstore.h"
#include "core/polling/newmailregister.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "platform/desktopquiet.h"
#include "platform/linux/desktopnotifications.h"
#include "platform/secretstore.h"
#include "ui/alerts/alertcenter.h"
#include "ui/app/configurationcommand.h"
#include "ui/app/errortexts.h"
#include "ui/config/agendacommand.h"
#include "ui/viewing/visormail.h"
#include "ui/viewing/visormensajes.h"

#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace zumbex::ui {

namespace {

constexpr int storeBalloonMs = 5000;
constexpr int importBalloonMs = 5000;
// A failed action on the server stays long enough to be read.
constexpr int serverActionBalloonMs = 5000;

// A failure of the data file itself has been told already, once (the
// store's own balloon): a damaged page met at every cycle is not told again.
bool toldByTheStore(const store::StoreError &error)
{
    return error.problem() != store::StoreProblem::None;
}

} // namespace

Shell::Shell(ShellAdapters adapters, QObject *parent)
    : QObject(parent)
    , m_view(std::make_unique<TrayView>())
    , m_controller(std::make_unique<PollController>(std::move(adapters)))
{
    PollController *c = m_controller.get();
    // Before the view hears of it: the parts' windows close through their
    // own close path before the view closes whatever else is open.
    connect(c, &PollController::shuttingDown, this, &Shell::closeParts);
    m_view->follow(*c);
    connect(c, &PollController::errorOccurred, this, [](const QString &message) {
        QMessageBox::critical(nullptr, QApplication::applicationName(), message);
    });
    connect(c, &PollController::configurationDue, this, [c] { runConfigurationWindow(*c); });
}

Shell::~Shell()
{
    m_controller.reset();
    m_view.reset();
}

void Shell::activate()
{
    m_view->activate();
    m_controller->start();
}

template<typename Show>
void Shell::showOrTell(Show show)
{
    if (!m_alerts)
        return;
    try {
        show(*m_alerts);
    } catch (const store::StoreError &error) {
        if (toldByTheStore(error))
            return;
        m_view->showBalloon(variables().texts.WarningTitle,
                            storeFailureText(error, variables().preferences.language),
                            QSystemTrayIcon::Critical, storeBalloonMs);
    }
}

void Shell::setDataStore(std::unique_ptr<store::DataStore> dataStore)
{
    store::DataStore *data = dataStore.get();
    PollController *c = m_controller.get();
    TrayView *view = m_view.get();
    if (!data) {
        c->setDataStore(nullptr);
        return;
    }

    // Accounts signed in with their provider get their tokens from the
    // keyring (or the data file), on the thread that wants them: the poll
    // cycle's, and each IDLE connection's.
    const auto tokenStore = auth::TokenStore::create(platform::createSecretStore(), *data);
    c->setDataStore(std::move(dataStore), auth::accessTokenSource(tokenStore),
                    auth::accessTokenSourceForPassingThreads(tokenStore));

    // The parts read the store from workers of their own: they go before it
    // closes.
    auto parts = std::make_unique<QObject>();
    m_alerts = new AlertCenter(*data, parts.get());
    m_agenda = new AgendaImportCommand(*data, parts.get());
    c->keepUntilStoreCloses(std::move(parts));

    AlertCenter *alerts = m_alerts;
    alerts->setMenu(view->alertMenu());
    // Server actions from an alert log in on worker threads of their own.
    alerts->setAccessTokens(auth::accessTokenSourceForPassingThreads(tokenStore));
    QScreen *screen = QGuiApplication::screenAt(view->trayGeometry().center());
    alerts->setScreen(screen ? screen : QGuiApplication::primaryScreen());
    alerts->setDesktopQuiet(platform::createDesktopQuiet());
    if (QDBusConnection::sessionBus().isConnected()) {
        alerts->setDesktopNotifications(
            std::make_unique<platform::DesktopNotifications>(QDBusConnection::sessionBus()));
    }

    // A tick's steps for the alerts.
    connect(c, &PollController::alertsClosing, alerts, &AlertCenter::destroyManager);
    connect(c, &PollController::alertsCreating, alerts, &AlertCenter::Crear_Alerta);
    connect(c, &PollController::alertHandlersEnabled, alerts, &AlertCenter::setHandlersEnabled);
    connect(c, &PollController::registerReady, alerts, &AlertCenter::setRegister);
    // VER_NOTIFICACIONES after a cycle and from the tray; Procesar_Eventos
    // after the pause.
    connect(c, &PollController::alertsDue, this,
            [this] { showOrTell([](AlertCenter &a) { a.VER_NOTIFICACIONES(); }); });
    connect(view, &TrayView::lastAlertsRequested, this,
            [this] { showOrTell([](AlertCenter &a) { a.VER_NOTIFICACIONES(); }); });
    connect(c, &PollController::remindersDue, this,
            [this, data] { showOrTell([data](AlertCenter &a) { showReminders(a, *data); }); });

    // What the alerts ask of the tray and the timer.
    connect(alerts, &AlertCenter::blinkRequested, view, &TrayView::setBlinking);
    // Sent as the alerts are shown or seen: the counts per account change.
    connect(alerts, &AlertCenter::blinkRequested, view, &TrayView::refreshWaiting);
    connect(alerts, &AlertCenter::pollTimerStopRequested, c, &PollController::pausePolling);
    connect(alerts, &AlertCenter::pollTimerStartRequested, c, &PollController::resumePolling);
    connect(alerts, &AlertCenter::pollTickRequested, c, &PollController::reloadAndTick);
    connect(alerts, &AlertCenter::balloonRequested, view,
            [view](const QString &title, const QString &text) {
                view->showBalloon(title, text, QSystemTrayIcon::Warning, serverActionBalloonMs);
            });
    connect(alerts, &AlertCenter::messageRequested, this, [](const QString &text) {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("ZUMBEX"), text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    });
    // Alerts held back while the desktop asked for quiet show once it ends;
    // a cycle under way shows them in its own summary.
    connect(alerts, &AlertCenter::heldAlertsDue, this, [this] {
        if (!m_controller->commandsHeld())
            showOrTell([](AlertCenter &a) { a.showHeldAlerts(); });
    });

    // The history window and the import.
    connect(view, &TrayView::recordedMessagesRequested, this, &Shell::showRecordedMessages);
    connect(view, &TrayView::importRequested, this, &Shell::importData);
    connect(c, &PollController::importStopRequested, m_agenda, &AgendaImportCommand::cancel);
    connect(c, &PollController::preferencesLoaded, view,
            [view] { view->setImportVisible(agendaImportAvailable()); });
    connect(m_agenda, &AgendaImportCommand::finished, this,
            [this, data](const reminders::ImportReport &report) {
                m_controller->endImport();
                m_view->showBalloon(report.title, report.message,
                                    report.failed ? QSystemTrayIcon::Critical
                                                  : QSystemTrayIcon::Information,
                                    importBalloonMs);
                // What the import brought is reminded now, not at the next poll.
                showOrTell([data](AlertCenter &a) { showReminders(a, *data); });
            });
}

void Shell::showRecordedMessages()
{
    store::DataStore *data = m_controller->dataStore();
    if (!data)
        return;
    // A quit asked for meanwhile closes the window first.
    m_controller->windowOpened();
    {
        TVisor_Mensajes window(*data, m_view.get());
        window.exec();
    }
    m_controller->windowClosed();
}

void Shell::importData()
{
    // The import holds the same commands as a poll cycle, and a tick does
    // nothing while it runs.
    if (m_controller->commandsHeld())
        return;
    if (m_agenda->run())
        m_controller->beginImport();
}

void Shell::closeParts()
{
    if (!m_alerts)
        return;
    m_alerts->destroyManager();
    if (TVisor_Mail *viewer = m_alerts->viewer())
        viewer->close(); // deletes its temporary file
    m_alerts->setRegister({});
    // Both go with the store right after this.
    m_alerts = nullptr;
    m_agenda = nullptr;
}

} // namespace zumbex::ui
