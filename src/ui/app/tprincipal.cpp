#include "ui/app/tprincipal.h"

#include "core/l10n/texts.h"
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
#include "platform/processlookup.h"
#include "ui/app/notraywindow.h"
#include "ui/config/helpfiles.h"
#include "ui/styles/visualstyles.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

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
// A tray appearing after start-up (a panel started late) is noticed this
// often, only while the no-tray window stands in for it.
constexpr int trayProbeMs = 5000;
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
                      variables().preferences.Idioma);
}

QString designCaption(const char *name)
{
    // Design-time captions are the Spanish ones.
    return l10n::text(l10n::mainWindowTexts(), QString::fromLatin1(name), 0);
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
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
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

} // namespace

TPrincipal::TPrincipal(QWidget *parent)
    : QWidget(parent)
    , Timer1(new QTimer(this))
    , Timer2(new QTimer(this))
    , Timer3(new QTimer(this))
    , Icono(new QSystemTrayIcon(this))
    , PopupMenu1(new QMenu(this))
    , Menu(new QMenu(this))
    , m_logonStart(platform::createLogonStart())
    , m_mailProgramLocator(platform::createMailProgramLocator())
    , m_processLookup(platform::createProcessLookup())
    , m_idleWatcher(std::make_unique<polling::IdleWatcher>())
    , m_settleTimer(new QTimer(this))
    , m_clickTimer(new QTimer(this))
    , m_trayProbe(new QTimer(this))
    , m_quitTimer(new QTimer(this))
{
    initResources();
    setObjectName(QStringLiteral("TPrincipal"));
    setWindowTitle(designCaption("Caption") + Versionletra());
    setWindowIcon(QIcon(QStringLiteral(":/icons/zumbex-64.png")));

    // All timers are off until something switches them on.
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300000);
    Timer1->setTimerType(Qt::VeryCoarseTimer);
    connect(Timer1, &QTimer::timeout, this, &TPrincipal::Timer1Timer);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(500);
    connect(Timer2, &QTimer::timeout, this, &TPrincipal::Timer2Timer);
    Timer3->setObjectName(QStringLiteral("Timer3"));
    Timer3->setInterval(100);
    connect(Timer3, &QTimer::timeout, this, &TPrincipal::Timer3Timer);

    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(settleMs);
    connect(m_settleTimer, &QTimer::timeout, this, &TPrincipal::afterSettle);
    m_clickTimer->setSingleShot(true);
    m_clickTimer->setInterval(QApplication::doubleClickInterval());
    connect(m_clickTimer, &QTimer::timeout, this, [this] {
        // A single click runs the default item, as long as commands are free.
        if (!commandsHeld() && C2->isEnabled() && C2->isVisible())
            C2->trigger();
    });
    m_quitTimer->setInterval(quitRetryMs);
    connect(m_quitTimer, &QTimer::timeout, this, &TPrincipal::closeOpenWindows);
    m_trayProbe->setInterval(trayProbeMs);
    m_trayProbe->setTimerType(Qt::VeryCoarseTimer);
    connect(m_trayProbe, &QTimer::timeout, this, [this] {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            useTrayOrWindow();
    });

    for (int i = 0; i < imageCount; ++i)
        ImageList1 << trayIcon(i);

    buildMenus();

    Icono->setObjectName(QStringLiteral("Icono"));
    Icono->setIcon(ImageList1.at(0));
    Icono->setToolTip(windowTitle());
    Icono->setContextMenu(PopupMenu1);
    connect(Icono, &QSystemTrayIcon::activated, this, &TPrincipal::iconActivated);
    connect(Icono, &QSystemTrayIcon::messageClicked, this, &TPrincipal::balloonClicked);

    connect(m_idleWatcher.get(), &polling::IdleWatcher::mailboxChanged, this,
            &TPrincipal::mailboxChanged);

    applyStoredStyle();
    setSeams({});
}

TPrincipal::~TPrincipal()
{
    shutDown();
}

void TPrincipal::buildMenus()
{
    const auto item = [](QMenu *menu, const char *name, const QString &caption) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        return action;
    };

    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ADQUIRIRDATOSOUTLOOK1
        = item(PopupMenu1, "ADQUIRIRDATOSOUTLOOK1", designCaption("ADQUIRIRDATOSOUTLOOK1"));
    ADQUIRIRDATOSOUTLOOK1->setVisible(false);
    m_importSeparator = PopupMenu1->addSeparator();
    m_importSeparator->setVisible(false);
    REVISARBUZONESDECORREO1
        = item(PopupMenu1, "REVISARBUZONESDECORREO1", designCaption("REVISARBUZONESDECORREO1"));
    PopupMenu1->addSeparator();
    C2 = item(PopupMenu1, "C2", designCaption("C2"));
    // What the double-click does, reachable on every tray and without one.
    ULTIMOSAVISOS1 = item(PopupMenu1, "ULTIMOSAVISOS1", shellText("ULTIMOSAVISOS1"));
    VERMENSAJESREGISTRADOS1
        = item(PopupMenu1, "VERMENSAJESREGISTRADOS1", designCaption("VERMENSAJESREGISTRADOS1"));
    AYUDA1 = item(PopupMenu1, "AYUDA1", designCaption("AYUDA1"));
    AYUDA1->setVisible(false);
    PopupMenu1->addSeparator();
    SALIR = item(PopupMenu1, "SALIR", designCaption("SALIR"));

    // The default item, drawn in bold; a single click on the tray icon runs it.
    PopupMenu1->setDefaultAction(C2);
    QFont bold = C2->font();
    bold.setBold(true);
    C2->setFont(bold);

    connect(ADQUIRIRDATOSOUTLOOK1, &QAction::triggered, this, [this] { call(m_seams.importData); });
    connect(REVISARBUZONESDECORREO1, &QAction::triggered, this, &TPrincipal::Timer1Timer);
    connect(C2, &QAction::triggered, this, [this] { call(m_seams.openConfiguration); });
    connect(ULTIMOSAVISOS1, &QAction::triggered, this, &TPrincipal::showLastAlerts);
    connect(VERMENSAJESREGISTRADOS1, &QAction::triggered, this,
            [this] { call(m_seams.showRecordedMessages); });
    connect(AYUDA1, &QAction::triggered, this, &TPrincipal::openHelp);
    connect(SALIR, &QAction::triggered, this, &TPrincipal::SALIRClick);

    // The menu of a mail alert's caption button; its commands come with the alerts.
    Menu->setObjectName(QStringLiteral("Menu"));
    MarcarcomoLeidosGmail1
        = item(Menu, "MarcarcomoLeidosGmail1", QStringLiteral("Marcar como Leidos <Gmail>"));
    MarcarcomoleidosTodos1
        = item(Menu, "MarcarcomoleidosTodos1", QStringLiteral("Marcar como leidos <Todos>"));
    Menu->addSeparator();
    Norecibirmasmensajesdeesteremitente1
        = item(Menu, "Norecibirmasmensajesdeesteremitente1",
               QStringLiteral("Bloquear Alertas de este remitente"));
    Norecibirmasmensajesdeestedominio1 = item(Menu, "Norecibirmasmensajesdeestedominio1",
                                              QStringLiteral("Bloquear Alertas de este dominio"));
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
        qWarning("Zumbex: the shell's parts cannot change during a tick");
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
        QTimer::singleShot(0, this, &TPrincipal::Timer1Timer);
    }
}

void TPrincipal::useTrayOrWindow()
{
    if (m_shutDown)
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_usingTray)
            m_singleActivation = statusNotifierTray();
        m_usingTray = true;
        m_trayProbe->stop();
        Icono->show();
        if (m_noTray)
            m_noTray->hide();
        return;
    }
    m_usingTray = false;
    if (!m_noTray) {
        m_noTray = new NoTrayWindow(PopupMenu1, this);
        connect(m_noTray, &NoTrayWindow::messageClicked, this, &TPrincipal::balloonClicked);
        m_noTray->setWindowTitle(windowTitle());
        m_noTray->setWindowIcon(ImageList1.at(m_trayImage));
        m_noTray->setCommandsAvailable(!commandsHeld());
        m_noTray->adjustSize();
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            m_noTray->move(screen->availableGeometry().center() - m_noTray->rect().center());
    }
    m_noTray->show();
    m_trayProbe->start();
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
    Timer1->stop();

    LoadedPreferences &loaded = variables().preferences;
    {
        settings::Preferences preferences;
        if (auto error = settings::loadPreferences(preferences, loaded))
            return error;
    }
    // An interval beyond what a timer can hold waits as long as it can; 0 (or
    // less) means the poll timer never fires.
    Timer1->setInterval(
        int(std::clamp<qint64>(loaded.intervaloMs, 0, std::numeric_limits<int>::max())));
    ADQUIRIRDATOSOUTLOOK1->setEnabled((loaded.Cumple_Contactos || loaded.Eventos_Calendario)
                                      && !commandsHeld());

    m_logonStart->apply(loaded.Iniciar_Windows);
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
    if (!m_dataStore || !variables().preferences.AVISO_INMEDIATO) {
        m_idleWatcher->stopAll();
        return;
    }
    try {
        m_idleWatcher->setAccounts(polling::imapAccountsToWatch(
            m_dataStore->connection(), mail::ServerSettings {}.timeoutSeconds));
    } catch (const store::StoreError &error) {
        // The poll timer still serves every account.
        qWarning("Zumbex: the accounts to watch cannot be read: %s", qPrintable(error.message()));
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
    if (Timer1->interval() > 0 && !Timer1->isActive() && !m_quitRequested && !m_shutDown)
        Timer1->start();
}

void TPrincipal::resumePolling()
{
    startPollTimer();
}

void TPrincipal::Cambia_Idioma()
{
    const int idioma = variables().preferences.Idioma;
    const auto table = l10n::mainWindowTexts();

    const QString caption = l10n::text(table, u"Caption", idioma) + Versionletra();
    setWindowTitle(caption);
    if (m_noTray)
        m_noTray->setWindowTitle(caption);

    for (QAction *action : {C2, ADQUIRIRDATOSOUTLOOK1, AYUDA1, SALIR, VERMENSAJESREGISTRADOS1,
                            REVISARBUZONESDECORREO1})
        action->setText(l10n::text(table, action->objectName(), idioma));
    ULTIMOSAVISOS1->setText(shellText("ULTIMOSAVISOS1"));
    updateTrayHint();

    variables().texts = l10n::programTextsFor(idioma);
    MarcarcomoleidosTodos1->setText(variables().texts.MarkAllReadText);
}

bool TPrincipal::IsRunnig(const QString &FicheroExe) const
{
    return m_processLookup->isRunning(FicheroExe);
}

// --- The poll tick -----------------------------------------------------------

void TPrincipal::Timer1Timer()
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
    Timer1->stop();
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
    Icono->setContextMenu(PopupMenu1);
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
    Timer2->stop();
    // While the cycle runs the tray has no menu (trays that keep it show its
    // items disabled) and shows the checking animation.
    Icono->setContextMenu(nullptr);
    Timer3->start();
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
    if (!variables().preferences.Modo_discreto) {
        showBalloon(m_balloonTitle, variables().texts.CheckingText + account + QLatin1Char('>'),
                    QSystemTrayIcon::Information, progressBalloonMs);
        m_unreachableShown = false;
    }
}

void TPrincipal::accountUnreachable(const QString &account, const QString &reason)
{
    if (!m_cycleRunning)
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
    Timer3->stop();
    Icono->setContextMenu(PopupMenu1);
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
        qWarning("Zumbex: the poll cycle failed: %s", qPrintable(error));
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

    // 10.
    endBusy(Busy::Cycle);
    // 11.
    m_doubleClickAttached = true;
    // 12. A pause of a second before the reminders, without holding the event loop.
    m_settleTimer->start();
}

void TPrincipal::afterSettle()
{
    // 13.
    call(m_seams.Procesar_Eventos);
    // 14.
    startPollTimer();
    // 15. (The window never shows, so there is no taskbar entry to remove.)
    m_tickRunning = false;
    emit tickFinished();
    // A mailbox changed during the tick: one more, right after.
    if (m_checkAgain)
        QTimer::singleShot(0, this, &TPrincipal::checkAgain);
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
    Timer1Timer();
}

void TPrincipal::checkAgain()
{
    // Still waiting when something runs again; its end comes back here. A
    // tick begun meanwhile has cleared the flag.
    if (!m_checkAgain || m_tickRunning || commandsHeld() || m_shutDown || m_quitRequested)
        return;
    Timer1Timer();
}

bool TPrincipal::refreshHelpItem()
{
    const bool exists = !helpFilePath(variables().texts.HelpFileName).isEmpty();
    AYUDA1->setVisible(exists);
    return exists;
}

void TPrincipal::setTickItemsEnabled(bool enabled)
{
    const LoadedPreferences &loaded = variables().preferences;
    const bool help = refreshHelpItem();
    ADQUIRIRDATOSOUTLOOK1->setEnabled(enabled
                                      && (loaded.Cumple_Contactos || loaded.Eventos_Calendario));
    C2->setEnabled(enabled);
    VERMENSAJESREGISTRADOS1->setEnabled(enabled);
    REVISARBUZONESDECORREO1->setEnabled(enabled);
    AYUDA1->setEnabled(enabled && help);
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

void TPrincipal::applyCommandState()
{
    const bool available = !commandsHeld() && !m_shutDown;
    setTickItemsEnabled(available);
    ULTIMOSAVISOS1->setEnabled(available);
    SALIR->setEnabled(available);
    if (m_noTray)
        m_noTray->setCommandsAvailable(available);
}

void TPrincipal::setImportVisible(bool visible)
{
    ADQUIRIRDATOSOUTLOOK1->setVisible(visible);
    m_importSeparator->setVisible(visible);
}

// --- Tray icon ------------------------------------------------------------------

void TPrincipal::setTrayImage(int index)
{
    if (index < 0 || index >= ImageList1.size())
        index = 0;
    m_trayImage = index;
    Icono->setIcon(ImageList1.at(index));
    if (m_noTray)
        m_noTray->setWindowIcon(ImageList1.at(index));
}

void TPrincipal::setBlinking(bool on)
{
    if (on) {
        if (!Timer2->isActive())
            Timer2->start();
        return;
    }
    Timer2->stop();
    setTrayImage(0);
}

void TPrincipal::Timer2Timer()
{
    setTrayImage(m_trayImage == 0 ? 2 : 0);
}

void TPrincipal::Timer3Timer()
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
            IconoDblClick();
        break;
    case QSystemTrayIcon::Trigger:
        // A tray that never sends a double-click: its primary activation
        // does what the double-click does elsewhere; the menu's default
        // item stays a click away in the menu.
        if (m_singleActivation) {
            if (m_doubleClickAttached)
                IconoDblClick();
        } else {
            m_clickTimer->start();
        }
        break;
    default:
        break;
    }
}

void TPrincipal::IconoDblClick()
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
    if (Icono->toolTip() != hint)
        Icono->setToolTip(hint);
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
    if (m_usingTray)
        Icono->showMessage(title, text, icon, msecs);
    else if (m_noTray)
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
    if (!openHelpFile(variables().texts.HelpFileName))
        showBalloon(variables().texts.WarningTitle,
                    missingHelpText(variables().texts.HelpFileName, variables().preferences.Idioma),
                    QSystemTrayIcon::Warning, restoreBalloonMs);
}

// --- The end -------------------------------------------------------------------

// --- Commands of the command line -------------------------------------------

bool TPrincipal::tickNow()
{
    if (m_tickRunning || commandsHeld() || m_quitRequested || m_shutDown)
        return false;
    Timer1Timer();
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

void TPrincipal::SALIRClick()
{
    requestQuit();
}

void TPrincipal::requestQuit()
{
    if (m_shutDown)
        return;
    m_quitRequested = true;
    m_configurationPending = false;
    m_checkAgain = false;
    Timer1->stop();
    m_settleTimer->stop();
    if (m_busy == 0) {
        // Not from inside the menu's or the tray's own event.
        QTimer::singleShot(0, this, &TPrincipal::finishQuit);
        return;
    }
    if (m_busy & unsigned(Busy::Cycle))
        m_mailCheck->stop();
    // An import is short and cannot be cut: its end carries on the quit.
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
         {Timer1, Timer2, Timer3, m_settleTimer, m_clickTimer, m_trayProbe, m_quitTimer})
        timer->stop();
    applyCommandState();
    // Windows close through their own close path (the viewer deletes its
    // temporary file), then whatever else is still on screen.
    call(m_seams.closeWindows);
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != this && window != m_noTray && window->isVisible())
            window->close();
    }
    Icono->hide();
    if (m_noTray)
        m_noTray->hide();
    call(m_seams.freeRegister);
    // Every mail connection (IDLE, a cycle's) fails at once, so the threads
    // behind them end without waiting out a server.
    mail::abortAllMailSessions();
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
