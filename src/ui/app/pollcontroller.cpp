#include "ui/app/pollcontroller.h"

#include "core/auth/signintexts.h"
#include "core/auth/tokenclient.h"
#include "core/l10n/qttranslations.h"
#include "core/l10n/texts.h"
#include "core/logcategories.h"
#include "core/mail/mailsettings.h"
#include "core/mail/sessionabort.h"
#include "core/polling/idlewatcher.h"
#include "core/polling/pollcycle.h"
#include "core/settings/preferenceload.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "core/store/storequeries.h"
#include "ui/app/errortexts.h"

#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <limits>

namespace zumbex::ui {

namespace {

constexpr int settleMs = 1000;
// While a quit waits, windows that are still open are asked again to close.
constexpr int quitRetryMs = 250;

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

PollController::PollController(ShellAdapters adapters, QObject *parent)
    : QObject(parent)
    , m_pollTimer(new QTimer(this))
    , m_settleTimer(new QTimer(this))
    , m_quitTimer(new QTimer(this))
    , m_logonStart(adapters.logonStart ? std::move(adapters.logonStart)
                                       : platform::createLogonStart())
    , m_mailProgramLocator(adapters.mailProgramLocator ? std::move(adapters.mailProgramLocator)
                                                       : platform::createMailProgramLocator())
    , m_idleWatcher(std::make_unique<polling::IdleWatcher>())
    , m_sleepMonitor(adapters.sleepMonitor ? std::move(adapters.sleepMonitor)
                                           : platform::createSleepMonitor())
{
    setObjectName(QStringLiteral("PollController"));
    m_pollTimer->setObjectName(QStringLiteral("Timer1"));
    m_pollTimer->setInterval(300000);
    m_pollTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_pollTimer, &QTimer::timeout, this, &PollController::pollTick);
    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(settleMs);
    connect(m_settleTimer, &QTimer::timeout, this, &PollController::afterSettle);
    m_quitTimer->setInterval(quitRetryMs);
    connect(m_quitTimer, &QTimer::timeout, this, &PollController::windowsCloseRequested);

    connect(m_idleWatcher.get(), &polling::IdleWatcher::mailboxChanged, this,
            &PollController::mailboxChanged);
    connect(m_sleepMonitor.get(), &platform::SleepMonitor::aboutToSleep, m_idleWatcher.get(),
            &polling::IdleWatcher::suspend);
    connect(m_sleepMonitor.get(), &platform::SleepMonitor::resumed, m_idleWatcher.get(),
            &polling::IdleWatcher::resume);
}

PollController::~PollController()
{
    shutDown();
}

void PollController::setDataStore(std::unique_ptr<store::DataStore> dataStore,
                                  auth::AccessTokenSource accessTokens,
                                  auth::AccessTokenSource idleTokens)
{
    m_cycle.reset();
    m_dataStore = std::move(dataStore);
    if (!m_dataStore)
        return;
    m_cycle = std::make_unique<polling::PollCycle>(*m_dataStore);
    if (accessTokens)
        m_cycle->setAccessTokenSource(std::move(accessTokens));
    if (idleTokens)
        m_idleWatcher->setAccessTokenSource(std::move(idleTokens));
    // A watched IMAP account is polled over its IDLE connection.
    m_cycle->setReaderFactory(m_idleWatcher->readers());
    // The cycle reports from its own queued signals: the tick goes on from
    // the event loop, never from inside startCycle().
    connect(m_cycle.get(), &polling::PollCycle::accountChecking, this,
            &PollController::reportAccountChecking);
    connect(m_cycle.get(), &polling::PollCycle::accountNeedsSignIn, this,
            [this](const QString &account) { m_needSignIn.insert(account); });
    connect(m_cycle.get(), &polling::PollCycle::accountUnreachable, this,
            &PollController::cycleUnreachable);
    connect(m_cycle.get(), &polling::PollCycle::finished, this, &PollController::cycleFinished);
}

void PollController::keepUntilStoreCloses(std::unique_ptr<QObject> parts)
{
    m_parts = std::move(parts);
}

void PollController::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

bool PollController::commandsHeld() const
{
    return m_state != State::Idle;
}

bool PollController::exitAvailable() const
{
    // A running cycle is stopped by the quit (its sessions aborted); an
    // import is short and cannot be cut; the configuration window closes
    // through its own path first, so it holds SALIR while it is open.
    // A quit under way keeps SALIR as the activity it interrupted had it.
    const State activity = m_state == State::Quitting ? m_quitWaitsFor : m_state;
    switch (activity) {
    case State::Idle:
    case State::Checking:
    case State::Settling:
        return true;
    case State::Importing:
    case State::Configuring:
    case State::Quitting:
    case State::Ended:
        return false;
    }
    return false;
}

void PollController::start()
{
    if (m_started)
        return;
    m_started = true;
    QTimer::singleShot(0, this, &PollController::pollTick);
}

// --- Preferences --------------------------------------------------------------

bool PollController::cargadatos()
{
    if (const auto error = loadPreferences()) {
        emit errorOccurred(*error);
        return false;
    }
    return true;
}

std::optional<QString> PollController::loadPreferences()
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
    m_logonStart->apply(loaded.startAtLogon);
    loaded.mailProgramPath = m_mailProgramLocator->defaultMailProgram();

    Cambia_Idioma();
    startPollTimer();
    updateWatchedAccounts();
    emit preferencesLoaded();
    return std::nullopt;
}

void PollController::Cambia_Idioma()
{
    const int idioma = variables().preferences.language;
    if (!l10n::useQtTranslations(idioma))
        qCWarning(zumbexUi, "Qt's Spanish texts are not installed (qt6-translations-l10n)");
    variables().texts = l10n::programTextsFor(idioma);
}

void PollController::updateWatchedAccounts()
{
    if (quitRequested())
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

int PollController::accountCount() const
{
    if (!m_dataStore)
        return -1;
    try {
        return store::StoreQueries(m_dataStore->connection()).accountCount();
    } catch (const store::StoreError &) {
        return -1; // unknown: no claim either way
    }
}

std::vector<store::AccountWaiting> PollController::waitingPerAccount() const
{
    if (!m_dataStore)
        return {};
    try {
        return store::StoreQueries(m_dataStore->connection()).waitingAlertsPerAccount();
    } catch (const store::StoreError &) {
        return {}; // the hint says less, and claims nothing wrong
    }
}

// --- Poll timer -----------------------------------------------------------------

void PollController::startPollTimer()
{
    if (m_pollTimer->interval() > 0 && !m_pollTimer->isActive() && !quitRequested())
        m_pollTimer->start();
}

void PollController::pausePolling()
{
    m_pollTimer->stop();
}

void PollController::resumePolling()
{
    startPollTimer();
}

bool PollController::tickNow()
{
    switch (m_state) {
    case State::Idle:
        pollTick();
        return true;
    case State::Checking:
        // The running cycle is the check asked for.
        return false;
    case State::Settling:
    case State::Importing:
    case State::Configuring:
        // Never beside them: the tick runs as soon as they are over.
        m_waiting.tick = true;
        return true;
    case State::Quitting:
    case State::Ended:
        return false;
    }
    return false;
}

void PollController::reloadAndTick()
{
    if (cargadatos())
        tickNow();
}

// Timer1Timer
void PollController::pollTick()
{
    runTick({});
}

void PollController::runTick(QSet<QString> accounts)
{
    if (m_state != State::Idle)
        return;
    // This tick reads every mailbox that changed so far (every mailbox when
    // it is a whole one).
    if (accounts.isEmpty()) {
        m_waiting.tick = false;
        m_waiting.changed.clear();
    } else {
        m_waiting.changed.subtract(accounts);
    }
    m_tickAccounts = std::move(accounts);

    // The alerts of the last cycle leave the screen before it runs again, and
    // the timer waits for its end: a slow cycle is never doubled by the next
    // tick.
    emit alertsClosing();
    m_pollTimer->stop();
    emit alertsCreating();
    // The preferences may have changed on disk since the last tick; a load
    // that fails ends the tick here, and Timer1 stays off until a later load
    // completes.
    if (const auto error = loadPreferences()) {
        emit errorOccurred(*error);
        emit tickFinished();
        if (m_waiting.tick || !m_waiting.changed.isEmpty())
            QTimer::singleShot(0, this, &PollController::runWaiting);
        return;
    }

    setState(State::Checking);
    emit cycleBegun();
    Cambia_Idioma();
    emit alertHandlersEnabled(false);
    if (!startCycle())
        reportCycleFinished(false, QStringLiteral("the poll cycle could not start"), 0);
}

bool PollController::startCycle()
{
    if (!m_cycle) {
        // Nothing to read without a data file: the cycle has nothing to say.
        QTimer::singleShot(0, this, [this] { reportCycleFinished(true, {}, 0); });
        return true;
    }
    return m_cycle->startFor(m_tickAccounts);
}

void PollController::stopCycle()
{
    if (!m_cycle || !m_cycle->isRunning())
        return;
    m_cycle->requestStop();
    // A session waiting on a silent server, or a token refresh waiting on a
    // silent provider, fails at once.
    mail::abortAllMailSessions();
    auth::abortAllTokenRequests();
}

// --- The cycle's reports --------------------------------------------------------

void PollController::reportAccountChecking(const QString &account)
{
    if (m_state == State::Checking)
        emit accountChecking(account);
}

void PollController::reportAccountUnreachable(const QString &account, const QString &reason)
{
    // A quit aborts the sessions: what fails then is no news for the user.
    if (m_state == State::Checking)
        emit accountUnreachable(account, reason);
}

// An account whose provider refused its sign-in gets the "sign in again"
// balloon in place of the connection failure one, and one whose sign-in the
// keyring did not hand over the keyring's; each balloon names every such
// account of the cycle, at its end (one would replace the other). Other
// failures are worded for the user from their kind; the cycle's own English
// goes to the log.
void PollController::cycleUnreachable(const QString &account, const QString &reason, int kind)
{
    if (m_needSignIn.remove(account)) {
        m_signInAgain << account;
        return;
    }
    if (kind == polling::keyringSilentError) {
        m_keyringSilent << account;
        return;
    }
    reportAccountUnreachable(
        account, unreachableReasonText(account, kind, reason, variables().preferences.language));
}

// The keyring's balloon comes once while it stays silent, not at every cycle:
// those accounts are simply tried again.
void PollController::showSignInBalloons()
{
    const int language = variables().preferences.language;
    if (!m_signInAgain.isEmpty()) {
        emit signInTrouble(auth::signInAgainBalloonText(language, m_signInAgain), true);
    } else if (!m_keyringSilent.isEmpty() && !m_keyringSilenceShown) {
        emit signInTrouble(auth::keyringSilentBalloonText(language, m_keyringSilent), false);
        m_keyringSilenceShown = true;
    }
    if (m_keyringSilent.isEmpty())
        m_keyringSilenceShown = false;
    m_signInAgain.clear();
    m_keyringSilent.clear();
    m_needSignIn.clear();
}

void PollController::cycleFinished(bool ok, const QString &error)
{
    int announced = 0;
    if (auto newMail = m_cycle->takeRegister()) {
        for (const QString &tag : newMail->AlertTags())
            announced += tag.isEmpty() ? 0 : 1;
        emit registerReady(*newMail);
    }
    showSignInBalloons();
    // Abandoned part-way: the cycle itself reports nothing.
    const bool abandoned = m_cycle->outcome() == polling::CycleOutcome::Abandoned;
    reportCycleFinished(ok, abandoned ? QString() : error, announced);
}

void PollController::reportCycleFinished(bool ok, const QString &error, int announced)
{
    if (m_state == State::Quitting && m_quitWaitsFor == State::Checking) {
        // Nothing more of this tick: the program is ending.
        emit cycleEnded(ok, QString(), announced);
        activityEnded(State::Checking);
        return;
    }
    if (m_state != State::Checking)
        return;
    // The pause of a second before the reminders, without holding the event
    // loop; the commands stay held through it, or a window opened now would
    // have the reminders shown over it and the poll timer started under it.
    setState(State::Settling);
    emit alertHandlersEnabled(true);
    emit cycleEnded(ok, error, announced);
    if (ok) {
        // The alerts of the cycle; they start or stop the blink.
        emit alertsDue();
    } else if (!error.isEmpty()) {
        // A cycle abandoned part-way reports no error: it shows neither
        // alerts nor a balloon.
        qCWarning(zumbexPoll, "the poll cycle failed: %s", qPrintable(error));
    }
    m_settleTimer->start();
}

void PollController::afterSettle()
{
    if (m_state != State::Settling)
        return;
    emit remindersDue();
    startPollTimer();
    // What the cycle's threads freed goes back to the system until the next tick.
    releaseFreedMemory();
    setState(State::Idle);
    emit tickFinished();
    becameIdle();
}

// A change reads the account it came from, and carries the others over as
// the last cycle left them: with many accounts, one arrival costs one
// mailbox's check, not a log-in to every server. The tick runs through the
// same path as the poll timer's, never beside another one, an import or the
// configuration window: the change waits for them to end. One that comes
// while a cycle runs may have missed that cycle's reading of its mailbox.
void PollController::mailboxChanged(const QString &account)
{
    switch (m_state) {
    case State::Idle:
        runTick({account});
        return;
    case State::Checking:
    case State::Settling:
    case State::Importing:
    case State::Configuring:
        m_waiting.changed.insert(account);
        return;
    case State::Quitting:
    case State::Ended:
        return;
    }
}

// --- Commands that hold the others ----------------------------------------------

void PollController::openConfiguration()
{
    switch (m_state) {
    case State::Idle:
        emit configurationDue();
        return;
    case State::Configuring:
        emit configurationRaise();
        return;
    case State::Checking:
    case State::Settling:
    case State::Importing:
        m_waiting.configuration = true;
        return;
    case State::Quitting:
    case State::Ended:
        return;
    }
}

void PollController::holdCommands()
{
    if (m_state == State::Idle)
        setState(State::Configuring);
}

void PollController::releaseCommands()
{
    if (m_state == State::Configuring) {
        setState(State::Idle);
        becameIdle();
    } else if (m_state == State::Quitting) {
        activityEnded(State::Configuring);
    }
}

bool PollController::beginImport()
{
    if (m_state != State::Idle)
        return false;
    setState(State::Importing);
    return true;
}

void PollController::endImport()
{
    if (m_state == State::Importing) {
        setState(State::Idle);
        becameIdle();
    } else if (m_state == State::Quitting) {
        activityEnded(State::Importing);
    }
}

void PollController::windowOpened()
{
    ++m_openWindows;
}

void PollController::windowClosed()
{
    if (m_openWindows > 0)
        --m_openWindows;
    if (m_state == State::Quitting)
        QTimer::singleShot(0, this, &PollController::finishQuit);
}

void PollController::becameIdle()
{
    if (m_waiting.configuration || m_waiting.tick || !m_waiting.changed.isEmpty())
        QTimer::singleShot(0, this, &PollController::runWaiting);
}

void PollController::runWaiting()
{
    // Still waiting when something runs again; its end comes back here.
    if (m_state != State::Idle)
        return;
    if (m_waiting.configuration) {
        m_waiting.configuration = false;
        emit configurationDue();
        return;
    }
    if (m_waiting.tick)
        pollTick();
    else if (!m_waiting.changed.isEmpty())
        runTick(m_waiting.changed);
}

// --- The way out ----------------------------------------------------------------

void PollController::requestQuit()
{
    if (m_state == State::Ended)
        return;
    m_waiting = {};
    m_pollTimer->stop();
    if (m_state != State::Quitting) {
        // In the pause after a cycle nothing more of the tick runs.
        m_settleTimer->stop();
        m_quitWaitsFor = m_state == State::Settling ? State::Idle : m_state;
        setState(State::Quitting);
    }
    if (m_quitWaitsFor == State::Checking)
        stopCycle();
    // A running import is cut short; its end carries on the quit.
    if (m_quitWaitsFor == State::Importing)
        emit importStopRequested();
    if (m_quitWaitsFor == State::Idle && m_openWindows == 0) {
        // Not from inside the menu's or the tray's own event.
        QTimer::singleShot(0, this, &PollController::finishQuit);
        return;
    }
    emit windowsCloseRequested();
    m_quitTimer->start();
}

void PollController::activityEnded(State activity)
{
    if (m_quitWaitsFor == activity)
        m_quitWaitsFor = State::Idle;
    QTimer::singleShot(0, this, &PollController::finishQuit);
}

void PollController::finishQuit()
{
    if (m_state != State::Quitting || m_quitWaitsFor != State::Idle || m_openWindows > 0)
        return;
    shutDown();
    emit ended();
}

void PollController::shutDown()
{
    if (m_state == State::Ended)
        return;
    m_state = State::Ended;
    for (QTimer *timer : {m_pollTimer, m_settleTimer, m_quitTimer})
        timer->stop();
    emit stateChanged(m_state);
    // Windows close through their own close path (the viewer deletes its
    // temporary file), the register is freed and the tray goes.
    emit shuttingDown();
    // Every mail connection (IDLE, a cycle's) and every exchange with a
    // sign-in provider fails at once, so the threads behind them end without
    // waiting out a server.
    mail::abortAllMailSessions();
    auth::abortAllTokenRequests();
    m_idleWatcher->stopAll();
    // Every thread that holds a connection to the store ends before the store
    // goes: the poll cycle's worker (waited for by its destructor), then the
    // parts with a worker of their own.
    if (m_cycle) {
        m_cycle->requestStop();
        m_cycle.reset();
    }
    m_parts.reset();
    if (m_dataStore) {
        m_dataStore->closeConnection();
        m_dataStore.reset();
    }
}

} // namespace zumbex::ui
