#include "ui/app/trayview.h"

#include "core/l10n/accessibletexts.h"
#include "core/l10n/texts.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/version.h"
#include "platform/linux/statusnotifierblink.h"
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
#include <QIconEngine>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

namespace zumbex::ui {

namespace {

constexpr int imageCount = 12;
constexpr int firstCheckingImage = 4;
constexpr int lastCheckingImage = 11;
constexpr int progressBalloonMs = 2000;
constexpr int errorBalloonMs = 10000;
constexpr int restoreBalloonMs = 3000;
constexpr int accountNeededBalloonMs = 30000;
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
    {"WaitingOne", "%1: 1 aviso sin ver", "%1: 1 unseen alert"},
    {"WaitingMany", "%1: %2 avisos sin ver", "%1: %2 unseen alerts"},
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

QIcon trayIcon(int index)
{
    const QString base = QStringLiteral(":/icons/tray/tray-%1").arg(index, 2, 10, QLatin1Char('0'));
    QIcon icon;
    icon.addFile(base + QStringLiteral(".png"), QSize(24, 24));
    icon.addFile(base + QStringLiteral("@2x.png"), QSize(48, 48));
    return icon;
}

// An icon showing one of two images, as a blink running on another thread
// says; the panel reads it after each phase.
class BlinkIconEngine final : public QIconEngine
{
public:
    BlinkIconEngine(QIcon dark, QIcon lit, std::shared_ptr<const std::atomic<bool>> phase)
        : m_dark(std::move(dark))
        , m_lit(std::move(lit))
        , m_phase(std::move(phase))
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        current().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return current().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return current().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_dark.availableSizes(mode, state);
    }
    QString key() const override { return QStringLiteral("zumbex-blink"); }
    QIconEngine *clone() const override { return new BlinkIconEngine(m_dark, m_lit, m_phase); }

private:
    const QIcon &current() const { return m_phase->load() ? m_lit : m_dark; }

    QIcon m_dark;
    QIcon m_lit;
    std::shared_ptr<const std::atomic<bool>> m_phase;
};

} // namespace

TrayView::TrayView(QWidget *parent)
    : QWidget(parent)
    , m_blinkTimer(new QTimer(this))
    , m_panelBlink(new platform::StatusNotifierBlink(500, this))
    , m_checkingAnimation(new QTimer(this))
    , m_trayIcon(new QSystemTrayIcon(this))
    , m_trayMenu(new QMenu(this))
    , m_alertMenu(new QMenu(this))
    , m_clickTimer(new QTimer(this))
{
    initResources();
    setObjectName(QStringLiteral("TPrincipal"));
    m_balloonMarkup = new BalloonMarkup(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/zumbex-64.png")));

    // The blink costs two wake-ups a second while announced mail waits, and
    // nothing once it stops; the checking animation runs only with a cycle.
    m_blinkTimer->setObjectName(QStringLiteral("Timer2"));
    m_blinkTimer->setInterval(500);
    connect(m_blinkTimer, &QTimer::timeout, this, &TrayView::blinkStep);
    m_checkingAnimation->setObjectName(QStringLiteral("Timer3"));
    m_checkingAnimation->setInterval(100);
    connect(m_checkingAnimation, &QTimer::timeout, this, &TrayView::checkingAnimationStep);

    m_clickTimer->setSingleShot(true);
    m_clickTimer->setInterval(QApplication::doubleClickInterval());
    connect(m_clickTimer, &QTimer::timeout, this, [this] {
        // A single click runs the default item, as long as commands are free.
        if (m_controller && !m_controller->commandsHeld() && m_configureAction->isEnabled()
            && m_configureAction->isVisible())
            m_configureAction->trigger();
    });

    for (int i = 0; i < imageCount; ++i)
        m_trayImages << trayIcon(i);
    m_panelBlinkIcon
        = QIcon(new BlinkIconEngine(m_trayImages.at(0), m_trayImages.at(2), m_panelBlink->phase()));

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
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TrayView::iconActivated,
            Qt::QueuedConnection);
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &TrayView::balloonClicked,
            Qt::QueuedConnection);

    applyStoredStyle();
}

TrayView::~TrayView() = default;

void TrayView::buildMenus()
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

    connect(m_importAgendaAction, &QAction::triggered, this, &TrayView::importRequested);
    connect(m_lastAlertsAction, &QAction::triggered, this, &TrayView::showLastAlerts);
    connect(m_recordedMessagesAction, &QAction::triggered, this,
            &TrayView::recordedMessagesRequested);
    connect(m_helpAction, &QAction::triggered, this, &TrayView::openHelp);
    // The counts are read when the menu opens rather than kept current by a
    // timer: nothing wakes the program while nothing changes.
    connect(m_trayMenu, &QMenu::aboutToShow, this, &TrayView::refreshWaiting);

    // The menu of a mail alert's caption button; its entries, captions and
    // commands come with the alerts (AlertCenter::setMenu).
    m_alertMenu->setObjectName(QStringLiteral("Menu"));
}

void TrayView::follow(PollController &controller)
{
    m_controller = &controller;
    PollController *c = &controller;
    connect(m_checkMailAction, &QAction::triggered, c, &PollController::pollTick);
    connect(m_configureAction, &QAction::triggered, c, &PollController::openConfiguration);
    // SALIRClick.
    connect(m_exitAction, &QAction::triggered, c, &PollController::requestQuit);

    connect(c, &PollController::stateChanged, this, &TrayView::showState);
    connect(c, &PollController::preferencesLoaded, this, &TrayView::preferencesLoaded);
    connect(c, &PollController::signInTrouble, this, [this](const QString &text, bool critical) {
        showBalloon(variables().texts.WarningTitle, text,
                    critical ? QSystemTrayIcon::Critical : QSystemTrayIcon::Warning,
                    errorBalloonMs);
    });
    connect(c, &PollController::cycleBegun, this, &TrayView::cycleBegun);
    connect(c, &PollController::accountChecking, this, &TrayView::accountChecking);
    connect(c, &PollController::accountUnreachable, this, &TrayView::accountUnreachable);
    connect(c, &PollController::cycleEnded, this, &TrayView::cycleEnded);
    connect(c, &PollController::configurationRaise, this, [] {
        if (QWidget *window = QApplication::activeModalWidget()) {
            window->raise();
            window->activateWindow();
        }
    });
    connect(c, &PollController::windowsCloseRequested, this, &TrayView::closeModalWindows);
    connect(c, &PollController::shuttingDown, this, &TrayView::shutDown);
    showState(c->state());
}

void TrayView::applyStoredStyle()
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

void TrayView::activate()
{
    useTrayOrWindow();
    setTrayImage(0);
}

void TrayView::useTrayOrWindow()
{
    if (m_controller && m_controller->state() == PollController::State::Ended)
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
    if (m_panelBlink->isBlinking()) {
        // The no-tray window's icon blinks by the timer.
        m_panelBlink->stop();
        m_blinkTimer->start();
    }
    if (!m_noTray) {
        m_noTray = new NoTrayWindow(m_trayMenu, this);
        connect(m_noTray, &NoTrayWindow::messageClicked, this, &TrayView::balloonClicked,
                Qt::QueuedConnection);
        m_noTray->setWindowTitle(windowTitle());
        m_noTray->setWindowIcon(m_trayImages.at(m_trayImage));
        m_noTray->setCommandsAvailable(!m_controller || m_controller->exitAvailable());
        m_noTray->setState(trayState());
        nameControls(m_noTray, l10n::sharedAccessibleTexts(), variables().preferences.language);
        m_noTray->adjustSize();
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            m_noTray->move(screen->availableGeometry().center() - m_noTray->rect().center());
    }
    m_noTray->show();
    watchForTray();
}

void TrayView::watchForTray()
{
    if (m_trayWatcher)
        return;
    m_trayWatcher
        = new QDBusServiceWatcher(statusNotifierWatcherService, QDBusConnection::sessionBus(),
                                  QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_trayWatcher, &QDBusServiceWatcher::serviceRegistered, this,
            &TrayView::trayMayHaveAppeared);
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

void TrayView::trayMayHaveAppeared()
{
    // Asked once per notice: Qt finds the tray the panel has just put up.
    if (!m_usingTray && QSystemTrayIcon::isSystemTrayAvailable())
        useTrayOrWindow();
}

// --- State ---------------------------------------------------------------------

void TrayView::preferencesLoaded()
{
    applyCaptions(variables().preferences.language);
    applyCommandState();
    // Accounts may have come or gone, and the lines speak the language.
    refreshWaiting();
}

void TrayView::applyCaptions(int idioma)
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

void TrayView::setImportVisible(bool visible)
{
    m_importAgendaAction->setVisible(visible);
    m_importSeparator->setVisible(visible);
}

bool TrayView::refreshHelpItem()
{
    const bool exists = !helpFilePath(variables().texts.HelpFileName).isEmpty();
    m_helpAction->setVisible(exists);
    return exists;
}

void TrayView::showState(PollController::State state)
{
    using State = PollController::State;
    // The configuration window takes the menu with it, so that nothing of
    // the tray's can start under it; SALIR stays reachable during a cycle on
    // every kind of tray, since a silent server can keep a cycle going for
    // its whole deadline.
    m_trayIcon->setContextMenu(state == State::Configuring ? nullptr : m_trayMenu);
    if (state != State::Checking && m_checkingAnimation->isActive()) {
        m_checkingAnimation->stop();
        setTrayImage(0);
    }
    if (state == State::Importing)
        setTrayImage(3);
    else if (m_trayImage == 3)
        setTrayImage(0);
    applyCommandState();
}

void TrayView::applyCommandState()
{
    const bool available = m_controller && !m_controller->commandsHeld();
    const bool exit = !m_controller || m_controller->exitAvailable();
    const LoadedPreferences &loaded = variables().preferences;
    const bool help = refreshHelpItem();
    m_importAgendaAction->setEnabled(available && (loaded.importBirthdays || loaded.importEvents));
    m_configureAction->setEnabled(available);
    m_recordedMessagesAction->setEnabled(available);
    m_checkMailAction->setEnabled(available);
    m_helpAction->setEnabled(available && help);
    m_lastAlertsAction->setEnabled(available);
    m_exitAction->setEnabled(exit);
    // Its buttons follow the menu's items one by one.
    if (m_noTray)
        m_noTray->setCommandsAvailable(exit);
}

// --- The cycle, as the tray tells it --------------------------------------------

void TrayView::cycleBegun()
{
    m_checkingAccount.clear();
    m_unreachable.clear();
    m_unreachableReasons.clear();
    m_unreachableShown = false;
    // The alerts of the last cycle were closed: no more blinking.
    stopBlinking();
    m_checkingAnimation->start();
}

void TrayView::accountChecking(const QString &account)
{
    m_checkingAccount = account;
    updateTrayHint();
    if (!variables().preferences.discreetMode) {
        showBalloon(m_balloonTitle, variables().texts.CheckingText + account + QLatin1Char('>'),
                    QSystemTrayIcon::Information, progressBalloonMs);
        m_unreachableShown = false;
    }
}

void TrayView::accountUnreachable(const QString &account, const QString &reason)
{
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

void TrayView::showUnreachableBalloon()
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

void TrayView::cycleEnded(bool ok, const QString &error, int announced)
{
    m_checkingAccount.clear();
    m_announced = announced;
    if (ok)
        m_lastChecked = QDateTime::currentDateTime();
    m_checkingAnimation->stop();
    setTrayImage(0);
    refreshWaiting();
    if (!m_controller || m_controller->quitRequested())
        return;
    if (!ok && !error.isEmpty()) {
        const auto &texts = variables().texts;
        showBalloon(texts.WarningTitle, texts.CommProblemText, QSystemTrayIcon::Critical,
                    m_balloonMs);
    }
    if (!m_unreachable.isEmpty() && !m_unreachableShown && error.isEmpty())
        showUnreachableBalloon(); // a progress balloon came after the list
    // With no account there is nothing to check: say so once, and a click
    // on the message opens the configuration window.
    if (!m_accountNeededShown && m_controller->accountCount() == 0) {
        m_accountNeededShown = true;
        showBalloon(QStringLiteral("ZUMBEX"), shellText("AccountNeeded"),
                    QSystemTrayIcon::Information, m_usingTray ? accountNeededBalloonMs : 0);
        m_accountNeededBalloon = true;
    }
}

// --- Tray icon ------------------------------------------------------------------

QRect TrayView::trayGeometry() const
{
    return m_trayIcon->geometry();
}

void TrayView::setTrayImage(int index)
{
    if (index < 0 || index >= m_trayImages.size())
        index = 0;
    if (m_panelBlink->isBlinking()) {
        // Another image takes the icon: the blink goes on from here by the
        // timer, as it would have without the panel.
        m_panelBlink->stop();
        m_blinkTimer->start();
    }
    m_trayImage = index;
    m_trayIcon->setIcon(m_trayImages.at(index));
    if (m_noTray)
        m_noTray->setWindowIcon(m_trayImages.at(index));
}

void TrayView::setBlinking(bool on)
{
    if (on) {
        if (m_blinkTimer->isActive() || m_panelBlink->isBlinking())
            return;
        // A panel reading a StatusNotifierItem is told each phase from the
        // D-Bus thread; elsewhere (an XEmbed tray, the no-tray window) the
        // icon is repainted here.
        if (m_usingTray && m_singleActivation && m_trayImage == 0 && m_panelBlink->start()) {
            m_trayIcon->setIcon(m_panelBlinkIcon);
            return;
        }
        m_blinkTimer->start();
        return;
    }
    stopBlinking();
    setTrayImage(0);
}

void TrayView::stopBlinking()
{
    m_blinkTimer->stop();
    m_panelBlink->stop();
}

void TrayView::blinkStep()
{
    setTrayImage(m_trayImage == 0 ? 2 : 0);
}

void TrayView::checkingAnimationStep()
{
    if (m_trayImage >= firstCheckingImage && m_trayImage < lastCheckingImage)
        setTrayImage(m_trayImage + 1);
    else
        setTrayImage(firstCheckingImage);
}

void TrayView::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (!m_controller || m_controller->commandsHeld()) {
        m_clickTimer->stop();
        return;
    }
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        m_clickTimer->stop();
        showLastAlerts();
        break;
    case QSystemTrayIcon::Trigger:
        // A tray that never sends a double-click: its primary activation
        // does what the double-click does elsewhere; the menu's default
        // item stays a click away in the menu.
        if (m_singleActivation)
            showLastAlerts();
        else
            m_clickTimer->start();
        break;
    default:
        break;
    }
}

void TrayView::showLastAlerts()
{
    if (m_controller && !m_controller->commandsHeld())
        emit lastAlertsRequested();
}

QString TrayView::trayState() const
{
    if (m_controller && m_controller->cycleRunning() && !m_checkingAccount.isEmpty())
        return shellText("Checking").arg(m_checkingAccount);
    if (m_controller && m_controller->accountCount() == 0)
        return shellText("NoAccounts");
    QStringList lines = waitingLines();
    // Accounts this cycle could not reach that the list above does not name.
    for (const QString &account : m_unreachable) {
        const bool listed = std::any_of(
            m_waiting.begin(), m_waiting.end(),
            [&account](const store::AccountWaiting &row) { return row.account == account; });
        if (!listed)
            lines << shellText("Unreachable").arg(account);
    }
    if (m_announced == 1)
        lines << shellText("OneNewMessage");
    else if (m_announced > 1)
        lines << shellText("NewMessages").arg(m_announced);
    if (m_lastChecked.isValid())
        lines << shellText("LastChecked").arg(m_lastChecked.toString(QStringLiteral("HH:mm")));
    return lines.join(QLatin1Char('\n'));
}

QStringList TrayView::waitingLines() const
{
    QStringList lines;
    for (const store::AccountWaiting &row : m_waiting) {
        if (m_unreachable.contains(row.account))
            lines << shellText("Unreachable").arg(row.account);
        else if (row.waiting == 1)
            lines << shellText("WaitingOne").arg(row.account);
        else
            lines << shellText("WaitingMany").arg(row.account).arg(row.waiting);
    }
    return lines;
}

void TrayView::refreshWaiting()
{
    if (!m_controller)
        return;
    m_waiting = m_controller->waitingPerAccount();
    updateWaitingItems();
    updateTrayHint();
}

void TrayView::updateWaitingItems()
{
    const QStringList lines = waitingLines();
    if (lines.isEmpty() && !m_waitingSeparator)
        return;
    QAction *first = m_trayMenu->actions().value(0);
    if (!m_waitingSeparator) {
        m_waitingSeparator = new QAction(m_trayMenu);
        m_waitingSeparator->setSeparator(true);
        m_trayMenu->insertAction(first, m_waitingSeparator);
    }
    while (m_waitingItems.size() < lines.size()) {
        // Facts, not commands: shown, never run.
        auto *item = new QAction(m_trayMenu);
        item->setObjectName(QStringLiteral("waitingAlerts"));
        item->setEnabled(false);
        m_trayMenu->insertAction(m_waitingSeparator, item);
        m_waitingItems << item;
    }
    for (qsizetype i = 0; i < m_waitingItems.size(); ++i) {
        m_waitingItems[i]->setVisible(i < lines.size());
        m_waitingItems[i]->setText(lines.value(i));
    }
    m_waitingSeparator->setVisible(!lines.isEmpty());
}

void TrayView::updateTrayHint()
{
    const QString state = trayState();
    const QString hint
        = state.isEmpty() ? windowTitle() : windowTitle() + QLatin1Char('\n') + state;
    if (m_trayIcon->toolTip() != hint)
        m_trayIcon->setToolTip(hint);
    if (m_noTray)
        m_noTray->setState(state);
}

void TrayView::balloonClicked()
{
    if (!m_accountNeededBalloon)
        return;
    m_accountNeededBalloon = false;
    if (m_noTray)
        m_noTray->clearMessage();
    if (m_controller)
        m_controller->openConfiguration();
}

void TrayView::showBalloon(const QString &title, const QString &text,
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

void TrayView::RestoreRequest()
{
    if (m_noTray && !m_usingTray)
        m_noTray->bringForward();
    else
        showBalloon(QStringLiteral("ZUMBEX"), shellText("AlreadyRunning"),
                    QSystemTrayIcon::Information, restoreBalloonMs);
}

void TrayView::openHelp()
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
        if (m_controller && m_controller->quitRequested())
            return;
        showBalloon(variables().texts.WarningTitle,
                    noBrowserText(path, variables().preferences.language), QSystemTrayIcon::Warning,
                    errorBalloonMs);
    });
}

// --- The end -------------------------------------------------------------------

void TrayView::closeModalWindows()
{
    // Modal windows hold a nested event loop: each closes through its own
    // close path (pending edits stored), and its command ends the hold.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && (window->isModal() || qobject_cast<QDialog *>(window)))
            window->close();
    }
}

void TrayView::shutDown()
{
    for (QTimer *timer : {m_blinkTimer, m_checkingAnimation, m_clickTimer})
        timer->stop();
    m_panelBlink->stop();
    applyCommandState();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != this && window != m_noTray && window->isVisible())
            window->close();
    }
    m_trayIcon->hide();
    if (m_noTray)
        m_noTray->hide();
}

} // namespace zumbex::ui
