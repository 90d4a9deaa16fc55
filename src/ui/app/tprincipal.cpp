#include "ui/app/tprincipal.h"

#include "core/auth/tokenclient.h"
#include "core/l10n/accessibletexts.h"
#include "core/l10n/qttranslations.h"
#include "core/l10n/texts.h"
#include "core/logcategories.h"
#include "core/mail/mailsettings.h"
#include "core/mail/sessionabort.h"
#include "core/polling/idlewatcher.h"
#include "core/settings/preferenceload.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "core/version.h"
#include "platform/logonstart.h"
#include "platform/mailprogramlocator.h"
#include "platform/sleepmonitor.h"
#include "ui/app/accessiblenames.h"
#include "ui/app/balloonmarkup.h"
#include "ui/app/notraywindow.h"
#include "ui/config/helpfiles.h"
#include "ui/styles/visualstyles.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <limits>

namespace zumbex::ui {

namespace {

constexpr int imageCount = 12;
constexpr int firstCheckingImage = 4;
constexpr int lastCheckingImage = 11;
constexpr int settleMs = 1000;
constexpr int progressBalloonMs = 2000;
constexpr int errorBalloonMs = 10000;
constexpr int restoreBalloonMs = 3000;
constexpr int accountNeededBalloonMs = 30000;
// While a quit waits, windows that are still open are asked again to close.
constexpr int quitRetryMs = 250;
// The StatusNotifierItem host of a desktop's panel.
const QString statusNotifierWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// The reason of an unreachable account, as the balloon shows it.
constexpr int reasonChars = 60;

// clang-format off
constexpr l10n::TextRow kShellTexts[] = {
    {"AlreadyRunning", "Zumbex ya se está ejecutando", "Zumbex is already running"},
    {"ULTIMOSAVISOS1", "Mostrar últimos avisos", "Show last alerts"},
    {"NoAccounts", "Sin cuentas", "No accounts"},
    {"Checking", "Revisando %1…", "Checking %1…"},
    {"OneNewMessage", "1 mensaje nuevo", "1 new message"},
    {"NewMessages", "%1 mensajes nuevos", "%1 new messages"},
    {"LastChecked", "Última revisión %1", "Last checked %1"},
    {"Unreachable", "%1 no responde", "%1 unreachable"},
    {"AccountNeeded",
     "Zumbex necesita una cuenta de correo para avisar del correo nuevo. Haga clic aquí para añadirla.",
     "Zumbex needs a mail account to announce new mail. Click here to add one."},
};
// clang-format on

QString shellText(const char *name)
{
    return l10n::text(std::span<const l10n::TextRow>(kShellTexts), QString::fromLatin1(name),
                      variables().preferences.language);
}

void call(const std::function<void()> &seam)
{
    if (seam)
        seam();
}

// Whether the tray is a StatusNotifierItem host on the session bus (as Qt
// decides for its own tray icon): such trays send one activation and never
// a double-click.
bool statusNotifierTray()
{
    const QString &watcher = statusNotifierWatcherService;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcher))
        return false;
    QDBusInterface host(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, bus);
    return host.isValid() && host.property("IsStatusNotifierHostRegistered").toBool();
}

// One line of at most reasonChars characters.
QString compactReason(const QString &reason)
{
    QString line = reason.simplified();
    if (line.size() > reasonChars)
        line = line.left(reasonChars - 1).trimmed() + QChar(0x2026);
    return line;
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

QIcon trayIcon(int index)
{
    const QString base = QStringLiteral(":/icons/tray/tray-%1").arg(index, 2, 10, QLatin1Char('0'));
    QIcon icon;
    icon.addFile(base + QStringLiteral(".png"), QSize(24, 24));
    icon.addFile(base + QStringLiteral("@2x.png"), QSize(48, 48));
    return icon;
}

} // namespace

TPrincipal::TPrincipal(ShellAdapters adapters, QWidget *parent)
    : QWidget(parent)
    , m_pollTimer(new QTimer(this))
    , m_blinkTimer(new QTimer(this))
    , m_checkingAnimation(new QTimer(this))
    , m_trayIcon(new QSystemTrayIcon(this))
    , m_trayMenu(new QMenu(this))
    , m_alertMenu(new QMenu(this))
    , m_logonStart(adapters.logonStart ? std::move(adapters.logonStart)
                                       : platform::createLogonStart())
    , m_mailProgramLocator(adapters.mailProgramLocator ? std::move(adapters.mailProgramLocator)
                                                       : platform::createMailProgramLocator())
    , m_idleWatcher(std::make_unique<polling::IdleWatcher>())
    , m_sleepMonitor(adapters.sleepMonitor ? std::move(adapters.sleepMonitor)
                                           : platform::createSleepMonitor())
    , m_settleTimer(new QTimer(this))
    , m_clickTimer(new QTimer(this))
    , m_quitTimer(new QTimer(this))
{
    initResources();
    setObjectName(QStringLiteral("TPrincipal"));
    m_balloonMarkup = new BalloonMarkup(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/zumbex-64.png")));

    // All timers are off until something switches them on.
    m_pollTimer->setObjectName(QStringLiteral("Timer1"));
    m_pollTimer->setInterval(300000);
    m_pollTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_pollTimer, &QTimer::timeout, this, &TPrincipal::pollTick);
    m_blinkTimer->setObjectName(QStringLiteral("Timer2"));
    m_blinkTimer->setInterval(500);
    connect(m_blinkTimer, &QTimer::timeout, this, &TPrincipal::blinkStep);
    m_checkingAnimation->setObjectName(QStringLiteral("Timer3"));
    m_checkingAnimation->setInterval(100);
    connect(m_checkingAnimation, &QTimer::timeout, this, &TPrincipal::checkingAnimationStep);

    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(settleMs);
    connect(m_settleTimer, &QTimer::timeout, this, &TPrincipal::afterSettle);
    m_clickTimer->setSingleShot(true);
    m_clickTimer->setInterval(QApplication::doubleClickInterval());
    connect(m_clickTimer, &QTimer::timeout, this, [this] {
        // A single click runs the default item, as long as commands are free.
        if (!commandsHeld() && m_configureAction->isEnabled() && m_configureAction->isVisible())
            m_configureAction->trigger();
    });
    m_quitTimer->setInterval(quitRetryMs);
    connect(m_quitTimer, &QTimer::timeout, this, &TPrincipal::closeOpenWindows);

    for (int i = 0; i < imageCount; ++i)
        m_trayImages << trayIcon(i);

    buildMenus();
    // Before any preference load this is the design's language, Spanish.
    applyCaptions(variables().preferences.language);

    m_trayIcon->setObjectName(QStringLiteral("Icono"));
    m_trayIcon->setIcon(m_trayImages.at(0));
    m_trayIcon->setToolTip(windowTitle());
    m_trayIcon->setContextMenu(m_trayMenu);
    // Queued: what a click opens (a modal window above all) runs after the
    // icon's own event handler has returned. A panel restarting meanwhile
    // re-makes the icon's window under that handler, which then returns
    // into freed memory.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TPrincipal::iconActivated,
            Qt::QueuedConnection);
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &TPrincipal::balloonClicked,
            Qt::QueuedConnection);

    connect(m_idleWatcher.get(), &polling::IdleWatcher::mailboxChanged, this,
            &TPrincipal::mailboxChanged);
    connect(m_sleepMonitor.get(), &platform::SleepMonitor::aboutToSleep, m_idleWatcher.get(),
            &polling::IdleWatcher::suspend);
    connect(m_sleepMonitor.get(), &platform::SleepMonitor::resumed, m_idleWatcher.get(),
            &polling::IdleWatcher::resume);

    applyStoredStyle();
    setSeams({});
}

TPrincipal::~TPrincipal()
{
    shutDown();
}

void TPrincipal::buildMenus()
{
    const auto item = [](QMenu *menu, const char *name, const QString &caption = {}) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        return action;
    };

    m_trayMenu->setObjectName(QStringLiteral("PopupMenu1"));
    m_importAgendaAction = item(m_trayMenu, "ADQUIRIRDATOSOUTLOOK1");
    m_importAgendaAction->setVisible(false);
    m_importSeparator = m_trayMenu->addSeparator();
    m_importSeparator->setVisible(false);
    m_checkMailAction = item(m_trayMenu, "REVISARBUZONESDECORREO1");
    m_trayMenu->addSeparator();
    m_configureAction = item(m_trayMenu, "C2");
    // What the double-click does, reachable on every tray and without one.
    m_lastAlertsAction = item(m_trayMenu, "ULTIMOSAVISOS1");
    m_recordedMessagesAction = item(m_trayMenu, "VERMENSAJESREGISTRADOS1");
    m_helpAction = item(m_trayMenu, "AYUDA1");
    m_helpAction->setVisible(false);
    m_trayMenu->addSeparator();
    m_exitAction = item(m_trayMenu, "SALIR");

    // The default item, drawn in bold; a single click on the tray icon runs it.
    m_trayMenu->setDefaultAction(m_configureAction);
    QFont bold = m_configureAction->font();
    bold.setBold(true);
    m_configureAction->setFont(bold);

    connect(m_importAgendaAction, &QAction::triggered, this, [this] { call(m_seams.importData); });
    connect(m_checkMailAction, &QAction::triggered, this, &TPrincipal::pollTick);
    connect(m_configureAction, &QAction::triggered, this,
            [this] { call(m_seams.openConfiguration); });
    connect(m_lastAlertsAction, &QAction::triggered, this, &TPrincipal::showLastAlerts);
    connect(m_recordedMessagesAction, &QAction::triggered, this,
            [this] { call(m_seams.showRecordedMessages); });
    connect(m_helpAction, &QAction::triggered, this, &TPrincipal::openHelp);
    // SALIRClick.
    connect(m_exitAction, &QAction::triggered, this, &TPrincipal::requestQuit);

    // The menu of a mail alert's caption button; its entries, captions and
    // commands come with the alerts (AlertCenter::setMenu).
    m_alertMenu->setObjectName(QStringLiteral("Menu"));
}

void TPrincipal::applyStoredStyle()
{
    int skin = 0;
    try {
        settings::Preferences preferences;
        skin = preferences.get(settings::Pref::ID_SkinGlobal);
        preferences.sync();
    } catch (const settings::PreferenceTypeError &) {
        skin = 0;
    }
    applyVisualStyle(visualStyleName(skin));
}

void TPrincipal::setSeams(ShellSeams seams)
{
    if (m_tickRunning) {
        qCWarning(zumbexUi, "the shell's parts cannot change during a tick");
        return;
    }
    m_seams = std::move(seams);
    m_mailCheck = std::move(m_seams.mailCheck);
    if (!m_mailCheck)
        m_mailCheck = std::make_unique<IdleMailCheck>();
    // Queued: whatever thread the cycle reports from, and even if it reports
    // from inside start(), the tick goes on from the event loop.
    connect(m_mailCheck.get(), &MailCheck::finished, this, &TPrincipal::cycleFinished,
            Qt::QueuedConnection);
    connect(m_mailCheck.get(), &MailCheck::accountChecking, this, &TPrincipal::accountChecking,
            Qt::QueuedConnection);
    connect(m_mailCheck.get(), &MailCheck::accountUnreachable, this,
            &TPrincipal::accountUnreachable, Qt::QueuedConnection);
}

void TPrincipal::setDataStore(std::unique_ptr<store::DataStore> dataStore)
{
    m_dataStore = std::move(dataStore);
}

void TPrincipal::activate()
{
    useTrayOrWindow();
    setTrayImage(0);
    if (!m_activated) {
        m_activated = true;
        QTimer::singleShot(0, this, &TPrincipal::pollTick);
    }
}

void TPrincipal::useTrayOrWindow()
{
    if (m_shutDown)
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_usingTray) {
            m_singleActivation = statusNotifierTray();
            // Its balloons go to the desktop's notification server.
            if (m_singleActivation)
                m_balloonMarkup->ask();
        }
        m_usingTray = true;
        m_trayIcon->show();
        if (m_noTray)
            m_noTray->hide();
        return;
    }
    m_usingTray = false;
    if (!m_noTray) {
        m_noTray = new NoTrayWindow(m_trayMenu, this);
        connect(m_noTray, &NoTrayWindow::messageClicked, this, &TPrincipal::balloonClicked,
                Qt::QueuedConnection);
        m_noTray->setWindowTitle(windowTitle());
        m_noTray->setWindowIcon(m_trayImages.at(m_trayImage));
        m_noTray->setCommandsAvailable(exitAvailable());
        nameControls(m_noTray, l10n::sharedAccessibleTexts(), variables().preferences.language);
        m_noTray->adjustSize();
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            m_noTray->move(screen->availableGeometry().center() - m_noTray->rect().center());
    }
    m_noTray->show();
    watchForTray();
}

void TPrincipal::watchForTray()
{
    if (m_trayWatcher)
        return;
    m_trayWatcher
        = new QDBusServiceWatcher(statusNotifierWatcherService, QDBusConnection::sessionBus(),
                                  QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_trayWatcher, &QDBusServiceWatcher::serviceRegistered, this,
            &TPrincipal::trayMayHaveAppeared);
    // On X11, Qt's xcb platform reports an XEmbed tray taking its selection
    // (it watches the root window once asked for a tray, as above). The
    // interface is a QObject whose class is not public API, hence the
    // string-based connection.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto *native = reinterpret_cast<QObject *>(QGuiApplication::platformNativeInterface()))
            connect(native, SIGNAL(systemTrayWindowChanged(QScreen *)), this,
                    SLOT(trayMayHaveAppeared()));
    }
}

void TPrincipal::trayMayHaveAppeared()
{
    // Asked once per notice: Qt finds the tray the panel has just put up.
    if (!m_usingTray && !m_shutDown && QSystemTrayIcon::isSystemTrayAvailable())
        useTrayOrWindow();
}

// --- Preference load and language ------------------------------------------

bool TPrincipal::cargadatos()
{
    if (const auto error = loadPreferences()) {
        reportError(*error);
        return false;
    }
    return true;
}

std::optional<QString> TPrincipal::loadPreferences()
{
    m_pollTimer->stop();

    LoadedPreferences &loaded = variables().preferences;
    {
        settings::Preferences preferences;
        if (auto error = settings::loadPreferences(preferences, loaded))
            return error;
    }
    // An interval beyond what a timer can hold waits as long as it can; 0 (or
    // less) means the poll timer never fires.
    m_pollTimer->setInterval(
        int(std::clamp<qint64>(loaded.pollIntervalMs, 0, std::numeric_limits<int>::max())));
    m_importAgendaAction->setEnabled((loaded.importBirthdays || loaded.importEvents)
                                     && !commandsHeld());

    m_logonStart->apply(loaded.startAtLogon);
    loaded.mailProgramPath = m_mailProgramLocator->defaultMailProgram();

    // The import command is offered where the import part says it can run
    // (ShellSeams::importAvailable); until that part exists it stays hidden.
    setImportVisible(m_seams.importAvailable && m_seams.importAvailable());

    Cambia_Idioma();
    startPollTimer();
    updateTrayHint();
    updateWatchedAccounts();
    return std::nullopt;
}

void TPrincipal::updateWatchedAccounts()
{
    if (m_shutDown || m_quitRequested)
        return;
    if (!m_dataStore || !variables().preferences.instantAlerts) {
        m_idleWatcher->stopAll();
        return;
    }
    try {
        m_idleWatcher->setAccounts(polling::imapAccountsToWatch(
            m_dataStore->connection(), mail::ServerSettings {}.timeoutSeconds));
    } catch (const store::StoreError &error) {
        // The poll timer still serves every account.
        qCWarning(zumbexPoll, "the accounts to watch cannot be read: %s",
                  qPrintable(error.message()));
        m_idleWatcher->stopAll();
    }
}

void TPrincipal::reportError(const QString &message)
{
    if (m_seams.showError)
        m_seams.showError(message);
    else
        QMessageBox::critical(nullptr, QApplication::applicationName(), message);
}

void TPrincipal::startPollTimer()
{
    if (m_pollTimer->interval() > 0 && !m_pollTimer->isActive() && !m_quitRequested && !m_shutDown)
        m_pollTimer->start();
}

void TPrincipal::pausePolling()
{
    m_pollTimer->stop();
}

void TPrincipal::resumePolling()
{
    startPollTimer();
}

void TPrincipal::Cambia_Idioma()
{
    const int idioma = variables().preferences.language;
    if (!l10n::useQtTranslations(idioma))
        qCWarning(zumbexUi, "Qt's Spanish texts are not installed (qt6-translations-l10n)");
    applyCaptions(idioma);
    updateTrayHint();

    variables().texts = l10n::programTextsFor(idioma);
}

void TPrincipal::applyCaptions(int idioma)
{
    const auto table = l10n::mainWindowTexts();
    const QString caption = l10n::text(table, u"Caption", idioma) + Versionletra();
    setWindowTitle(caption);
    if (m_noTray)
        m_noTray->setWindowTitle(caption);
    for (QAction *action : {m_configureAction, m_importAgendaAction, m_helpAction, m_exitAction,
                            m_recordedMessagesAction, m_checkMailAction})
        action->setText(l10n::text(table, action->objectName(), idioma));
    m_lastAlertsAction->setText(
        l10n::text(std::span<const l10n::TextRow>(kShellTexts), u"ULTIMOSAVISOS1", idioma));
    // The way to the last alerts without a shortcut says what it does.
    nameControls(m_trayMenu, l10n::sharedAccessibleTexts(), idioma);
    if (m_noTray)
        nameControls(m_noTray, l10n::sharedAccessibleTexts(), idioma);
}

// --- The poll tick -----------------------------------------------------------

void TPrincipal::pollTick()
{
    // A tick neither runs beside another nor beside an import or the open
    // configuration window (their end runs a tick of their own).
    if (m_tickRunning || m_shutDown || m_quitRequested || commandsHeld())
        return;
    m_tickRunning = true;
    // This tick reads every mailbox after any change reported so far.
    m_checkAgain = false;

    // 1. The help item appears once its file is there.
    refreshHelpItem();
    // 2. (Qt keeps no balloon text between messages: nothing to clear.)
    // 3. Close every alert on screen.
    call(m_seams.destroyAlerts);
    // 4.
    m_pollTimer->stop();
    // 5.
    call(m_seams.Crear_Alerta);
    // 6. Reload the preferences; this switches Timer1 on again.
    if (const auto error = loadPreferences()) {
        // The tick ends here and Timer1 stays off until a later load completes.
        m_tickRunning = false;
        reportError(*error);
        emit tickFinished();
        if (m_checkAgain)
            QTimer::singleShot(0, this, &TPrincipal::checkAgain);
        return;
    }
    // 7.
    m_doubleClickAttached = false;
    m_trayIcon->setContextMenu(m_trayMenu);
    // 8. and 9. The commands are held while the poll cycle runs; the tick goes
    // on in cycleFinished().
    beginCycle();
}

void TPrincipal::beginCycle()
{
    m_cycleRunning = true;
    m_checkingAccount.clear();
    m_unreachable.clear();
    m_unreachableReasons.clear();
    m_unreachableShown = false;
    beginBusy(Busy::Cycle);
    // The alerts of the last cycle were closed in step 3: no more blinking.
    m_blinkTimer->stop();
    // The menu stays with the tray while the cycle runs: its commands are
    // held, but SALIR must stay reachable on every kind of tray, since a
    // silent server can keep a cycle going for its whole deadline.
    m_checkingAnimation->start();
    Cambia_Idioma();
    if (!m_mailCheck->start())
        cycleFinished(false, QStringLiteral("the poll cycle could not start"));
}

void TPrincipal::accountChecking(const QString &account)
{
    if (!m_cycleRunning)
        return;
    m_checkingAccount = account;
    updateTrayHint();
    if (!variables().preferences.discreetMode) {
        showBalloon(m_balloonTitle, variables().texts.CheckingText + account + QLatin1Char('>'),
                    QSystemTrayIcon::Information, progressBalloonMs);
        m_unreachableShown = false;
    }
}

void TPrincipal::accountUnreachable(const QString &account, const QString &reason)
{
    // A quit aborts the sessions: what fails then is no news for the user.
    if (!m_cycleRunning || m_quitRequested)
        return;
    const qsizetype known = m_unreachable.indexOf(account);
    if (known < 0) {
        m_unreachable << account;
        m_unreachableReasons << reason;
    } else {
        m_unreachableReasons[known] = reason;
    }
    updateTrayHint();
    showUnreachableBalloon();
}

void TPrincipal::showUnreachableBalloon()
{
    // One balloon names every account of this cycle that could not be
    // reached, so that a later one does not hide an earlier one.
    // Each account is followed by why it failed: "<CASA> (refused), <OTRA>".
    QStringList entries;
    for (qsizetype i = 0; i < m_unreachable.size(); ++i) {
        const QString reason = compactReason(m_unreachableReasons.value(i));
        entries << (reason.isEmpty()
                        ? m_unreachable.at(i) + QLatin1Char('>')
                        : m_unreachable.at(i) + QStringLiteral("> (") + reason + QLatin1Char(')'));
    }
    const auto &texts = variables().texts;
    showBalloon(texts.WarningTitle, texts.ConnectFailedText + entries.join(QStringLiteral(", <")),
                QSystemTrayIcon::Critical, errorBalloonMs);
    m_unreachableShown = true;
}

void TPrincipal::cycleFinished(bool ok, const QString &error)
{
    if (!m_cycleRunning)
        return;
    m_cycleRunning = false;
    m_checkingAccount.clear();
    m_announced = m_mailCheck->announcedCount();
    if (ok)
        m_lastChecked = QDateTime::currentDateTime();
    m_checkingAnimation->stop();
    m_trayIcon->setContextMenu(m_trayMenu);
    setTrayImage(0);
    updateTrayHint();
    if (m_quitRequested) {
        // Nothing more of this tick: the program is ending.
        m_tickRunning = false;
        endBusy(Busy::Cycle);
        return;
    }

    if (ok) {
        // The alerts of the cycle; they start or stop the blink.
        call(m_seams.VER_NOTIFICACIONES);
    } else if (!error.isEmpty()) {
        // An error that escaped the cycle. A cycle abandoned part-way reports
        // no error: it shows neither alerts nor a balloon.
        qCWarning(zumbexPoll, "the poll cycle failed: %s", qPrintable(error));
        const auto &texts = variables().texts;
        showBalloon(texts.WarningTitle, texts.CommProblemText, QSystemTrayIcon::Critical,
                    m_balloonMs);
    }
    if (!m_unreachable.isEmpty() && !m_unreachableShown && error.isEmpty())
        showUnreachableBalloon(); // a progress balloon came after the list
    // With no account there is nothing to check: say so once, and a click
    // on the message opens the configuration window.
    if (!m_accountNeededShown && m_seams.accountCount && m_seams.accountCount() == 0) {
        m_accountNeededShown = true;
        showBalloon(QStringLiteral("ZUMBEX"), shellText("AccountNeeded"),
                    QSystemTrayIcon::Information, m_usingTray ? accountNeededBalloonMs : 0);
        m_accountNeededBalloon = true;
    }

    // 11.
    m_doubleClickAttached = true;
    // 12. A pause of a second before the reminders, without holding the event
    // loop. The commands stay held through it (10. comes at its end): a
    // window opened now would have the reminders shown over it and the poll
    // timer started under it.
    m_settleTimer->start();
}

void TPrincipal::afterSettle()
{
    // 13.
    call(m_seams.Procesar_Eventos);
    // 14.
    startPollTimer();
    // What the cycle's threads freed goes back to the system until the next tick.
    releaseFreedMemory();
    // 15. (The window never shows, so there is no taskbar entry to remove.)
    m_tickRunning = false;
    emit tickFinished();
    // 10. The commands come back; what waited for them (the configuration
    // window, a tick asked for meanwhile) runs now.
    endBusy(Busy::Cycle);
}

void TPrincipal::mailboxChanged()
{
    if (m_shutDown || m_quitRequested)
        return;
    // A tick runs through the same path as the poll timer's, never beside
    // another one, an import or the configuration window: the change waits
    // for them to end.
    if (m_tickRunning || commandsHeld()) {
        m_checkAgain = true;
        return;
    }
    pollTick();
}

void TPrincipal::checkAgain()
{
    // Still waiting when something runs again; its end comes back here. A
    // tick begun meanwhile has cleared the flag.
    if (!m_checkAgain || m_tickRunning || commandsHeld() || m_shutDown || m_quitRequested)
        return;
    pollTick();
}

bool TPrincipal::refreshHelpItem()
{
    const bool exists = !helpFilePath(variables().texts.HelpFileName).isEmpty();
    m_helpAction->setVisible(exists);
    return exists;
}

void TPrincipal::setTickItemsEnabled(bool enabled)
{
    const LoadedPreferences &loaded = variables().preferences;
    const bool help = refreshHelpItem();
    m_importAgendaAction->setEnabled(enabled && (loaded.importBirthdays || loaded.importEvents));
    m_configureAction->setEnabled(enabled);
    m_recordedMessagesAction->setEnabled(enabled);
    m_checkMailAction->setEnabled(enabled);
    m_helpAction->setEnabled(enabled && help);
}

void TPrincipal::holdCommands()
{
    m_trayIcon->setContextMenu(nullptr);
    beginBusy(Busy::Configuration);
}

void TPrincipal::releaseCommands()
{
    endBusy(Busy::Configuration);
    m_trayIcon->setContextMenu(m_trayMenu);
}

bool TPrincipal::commandsHeld() const
{
    constexpr unsigned holding
        = unsigned(Busy::Cycle) | unsigned(Busy::Import) | unsigned(Busy::Configuration);
    return (m_busy & holding) != 0;
}

void TPrincipal::beginBusy(Busy what)
{
    m_busy |= unsigned(what);
    applyCommandState();
}

void TPrincipal::endBusy(Busy what)
{
    if (!(m_busy & unsigned(what)))
        return;
    m_busy &= ~unsigned(what);
    applyCommandState();
    if (m_busy == 0 && m_quitRequested) {
        QTimer::singleShot(0, this, &TPrincipal::finishQuit);
        return;
    }
    if (!commandsHeld() && m_configurationPending) {
        m_configurationPending = false;
        QTimer::singleShot(0, this, &TPrincipal::openConfiguration);
        return;
    }
    if (!commandsHeld() && !m_tickRunning && m_checkAgain)
        QTimer::singleShot(0, this, &TPrincipal::checkAgain);
}

bool TPrincipal::exitAvailable() const
{
    // A running cycle is stopped by the quit (its sessions aborted); an
    // import is short and cannot be cut; the configuration window closes
    // through its own path first, so it holds SALIR while it is open.
    constexpr unsigned holding = unsigned(Busy::Import) | unsigned(Busy::Configuration);
    return (m_busy & holding) == 0 && !m_shutDown;
}

void TPrincipal::applyCommandState()
{
    const bool available = !commandsHeld() && !m_shutDown;
    setTickItemsEnabled(available);
    m_lastAlertsAction->setEnabled(available);
    m_exitAction->setEnabled(exitAvailable());
    // Its buttons follow the menu's items one by one.
    if (m_noTray)
        m_noTray->setCommandsAvailable(exitAvailable());
}

void TPrincipal::setImportVisible(bool visible)
{
    m_importAgendaAction->setVisible(visible);
    m_importSeparator->setVisible(visible);
}

// --- Tray icon ------------------------------------------------------------------

QRect TPrincipal::trayGeometry() const
{
    return m_trayIcon->geometry();
}

void TPrincipal::setTrayImage(int index)
{
    if (index < 0 || index >= m_trayImages.size())
        index = 0;
    m_trayImage = index;
    m_trayIcon->setIcon(m_trayImages.at(index));
    if (m_noTray)
        m_noTray->setWindowIcon(m_trayImages.at(index));
}

void TPrincipal::setBlinking(bool on)
{
    if (on) {
        if (!m_blinkTimer->isActive())
            m_blinkTimer->start();
        return;
    }
    m_blinkTimer->stop();
    setTrayImage(0);
}

void TPrincipal::blinkStep()
{
    setTrayImage(m_trayImage == 0 ? 2 : 0);
}

void TPrincipal::checkingAnimationStep()
{
    if (m_trayImage >= firstCheckingImage && m_trayImage < lastCheckingImage)
        setTrayImage(m_trayImage + 1);
    else
        setTrayImage(firstCheckingImage);
}

void TPrincipal::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (commandsHeld() || m_quitRequested) {
        m_clickTimer->stop();
        return;
    }
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        m_clickTimer->stop();
        if (m_doubleClickAttached)
            trayDoubleClicked();
        break;
    case QSystemTrayIcon::Trigger:
        // A tray that never sends a double-click: its primary activation
        // does what the double-click does elsewhere; the menu's default
        // item stays a click away in the menu.
        if (m_singleActivation) {
            if (m_doubleClickAttached)
                trayDoubleClicked();
        } else {
            m_clickTimer->start();
        }
        break;
    default:
        break;
    }
}

void TPrincipal::trayDoubleClicked()
{
    showLastAlerts();
}

void TPrincipal::showLastAlerts()
{
    if (commandsHeld() || m_shutDown)
        return;
    call(m_seams.VER_NOTIFICACIONES);
}

QString TPrincipal::trayState() const
{
    if (m_cycleRunning && !m_checkingAccount.isEmpty())
        return shellText("Checking").arg(m_checkingAccount);
    if (m_seams.accountCount && m_seams.accountCount() == 0)
        return shellText("NoAccounts");
    QStringList lines;
    for (const QString &account : m_unreachable)
        lines << shellText("Unreachable").arg(account);
    if (m_announced == 1)
        lines << shellText("OneNewMessage");
    else if (m_announced > 1)
        lines << shellText("NewMessages").arg(m_announced);
    if (m_lastChecked.isValid())
        lines << shellText("LastChecked").arg(m_lastChecked.toString(QStringLiteral("HH:mm")));
    return lines.join(QLatin1Char('\n'));
}

void TPrincipal::updateTrayHint()
{
    if (m_shutDown)
        return;
    const QString state = trayState();
    const QString hint
        = state.isEmpty() ? windowTitle() : windowTitle() + QLatin1Char('\n') + state;
    if (m_trayIcon->toolTip() != hint)
        m_trayIcon->setToolTip(hint);
}

void TPrincipal::balloonClicked()
{
    if (!m_accountNeededBalloon)
        return;
    m_accountNeededBalloon = false;
    if (m_noTray)
        m_noTray->clearMessage();
    openConfiguration();
}

void TPrincipal::showBalloon(const QString &title, const QString &text,
                             QSystemTrayIcon::MessageIcon icon, int msecs)
{
    m_balloonTitle = title;
    m_balloonMs = msecs;
    m_accountNeededBalloon = false;
    if (m_usingTray) {
        m_trayIcon->showMessage(title, m_singleActivation ? m_balloonMarkup->body(text) : text,
                                icon, msecs);
        nameTrayBalloon(title, text, variables().preferences.language);
    } else if (m_noTray)
        m_noTray->showMessage(title, text, icon, msecs);
}

void TPrincipal::RestoreRequest()
{
    if (m_noTray && !m_usingTray)
        m_noTray->bringForward();
    else
        showBalloon(QStringLiteral("ZUMBEX"), shellText("AlreadyRunning"),
                    QSystemTrayIcon::Information, restoreBalloonMs);
}

void TPrincipal::openHelp()
{
    const QString path = helpFilePath(variables().texts.HelpFileName);
    if (path.isEmpty()) {
        showBalloon(
            variables().texts.WarningTitle,
            missingHelpText(variables().texts.HelpFileName, variables().preferences.language),
            QSystemTrayIcon::Warning, restoreBalloonMs);
        return;
    }
    // Without a browser the user learns where the page is, to open it
    // another way.
    openInBrowser(path, this, [this, path] {
        if (m_shutDown)
            return;
        showBalloon(variables().texts.WarningTitle,
                    noBrowserText(path, variables().preferences.language), QSystemTrayIcon::Warning,
                    errorBalloonMs);
    });
}

// --- The end -------------------------------------------------------------------

// --- Commands of the command line -------------------------------------------

bool TPrincipal::tickNow()
{
    if (m_quitRequested || m_shutDown)
        return false;
    // A running cycle is the check asked for.
    if (m_cycleRunning)
        return false;
    if (m_tickRunning || commandsHeld()) {
        // The pause after a cycle, an import or the configuration window:
        // the tick runs as soon as they are over, never beside them.
        m_checkAgain = true;
        return true;
    }
    pollTick();
    return true;
}

void TPrincipal::openConfiguration()
{
    if (m_quitRequested || m_shutDown)
        return;
    if (m_busy & unsigned(Busy::Configuration)) {
        if (QWidget *window = QApplication::activeModalWidget()) {
            window->raise();
            window->activateWindow();
        }
        return;
    }
    if (commandsHeld()) {
        m_configurationPending = true;
        return;
    }
    call(m_seams.openConfiguration);
}

// --- The end -------------------------------------------------------------------

void TPrincipal::requestQuit()
{
    if (m_shutDown)
        return;
    m_quitRequested = true;
    m_configurationPending = false;
    m_checkAgain = false;
    m_pollTimer->stop();
    if (m_settleTimer->isActive()) {
        // In the pause after a cycle: nothing more of this tick.
        m_settleTimer->stop();
        m_tickRunning = false;
        m_busy &= ~unsigned(Busy::Cycle);
    }
    if (m_busy == 0) {
        // Not from inside the menu's or the tray's own event.
        QTimer::singleShot(0, this, &TPrincipal::finishQuit);
        return;
    }
    if (m_busy & unsigned(Busy::Cycle))
        m_mailCheck->stop();
    // A running import is cut short; its end carries on the quit.
    if (m_busy & unsigned(Busy::Import))
        call(m_seams.stopImport);
    closeOpenWindows();
    m_quitTimer->start();
}

void TPrincipal::closeOpenWindows()
{
    if (m_busy == 0) {
        m_quitTimer->stop();
        return;
    }
    // Modal windows hold a nested event loop: each closes through its own
    // close path (pending edits stored), and its command ends the busy state.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && (window->isModal() || qobject_cast<QDialog *>(window)))
            window->close();
    }
}

void TPrincipal::finishQuit()
{
    if (m_shutDown)
        return;
    if (m_busy != 0) {
        // Something began meanwhile; its end comes back here.
        requestQuit();
        return;
    }
    shutDown();
    emit ended();
}

void TPrincipal::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_quitRequested = true;
    for (QTimer *timer :
         {m_pollTimer, m_blinkTimer, m_checkingAnimation, m_settleTimer, m_clickTimer, m_quitTimer})
        timer->stop();
    applyCommandState();
    // Windows close through their own close path (the viewer deletes its
    // temporary file), then whatever else is still on screen.
    call(m_seams.closeWindows);
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != this && window != m_noTray && window->isVisible())
            window->close();
    }
    m_trayIcon->hide();
    if (m_noTray)
        m_noTray->hide();
    call(m_seams.freeRegister);
    // Every mail connection (IDLE, a cycle's) and every exchange with a
    // sign-in provider fails at once, so the threads behind them end without
    // waiting out a server.
    mail::abortAllMailSessions();
    auth::abortAllTokenRequests();
    m_idleWatcher->stopAll();
    // Every thread that holds a connection to the store ends before the store
    // goes: the poll cycle's worker (told to stop; it was waited for when a
    // cycle ran), then the parts with a worker of their own.
    if (m_mailCheck) {
        m_mailCheck->stop();
        m_mailCheck.reset();
    }
    m_seams.parts.reset();
    if (m_dataStore) {
        m_dataStore->closeConnection();
        m_dataStore.reset();
    }
}

} // namespace zumbex::ui
