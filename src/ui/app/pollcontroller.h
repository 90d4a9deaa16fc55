#pragma once

#include "core/auth/tokenstore.h"
#include "core/store/storequeries.h"
#include "platform/logonstart.h"
#include "platform/mailprogramlocator.h"
#include "platform/sleepmonitor.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace zumbex::store {
class DataStore;
}

namespace zumbex::polling {
class IdleWatcher;
class PollCycle;
struct NewMailRegister;
} // namespace zumbex::polling

namespace zumbex::ui {

// The desktop services the controller talks to. A member left empty gets the
// one of the running desktop.
struct ShellAdapters
{
    // The log-on start entry, brought in line with Iniciar_Windows at every
    // preference load.
    std::unique_ptr<platform::LogonStart> logonStart;
    // The default mail program, looked up at every preference load.
    std::unique_ptr<platform::MailProgramLocator> mailProgramLocator;
    // Sleep and wake of the computer: the IDLE connections close before the
    // sleep and open again after it.
    std::unique_ptr<platform::SleepMonitor> sleepMonitor;
};

// When the mailboxes are read and which command may run meanwhile. It owns
// the poll timer `Timer1`, the poll cycle (Revisar_Buzones on its worker), the
// IDLE watcher, the pause after a cycle, the hold of the commands and the way
// out of the program. It has no widgets: the tray view shows its state and
// hands it the user's commands.
//
// Every rule of "may this run now" reads the one state below. A command that
// cannot run now is either refused (a check while a cycle runs is the check
// asked for) or kept for when the state is Idle again (a check, the
// configuration window).
class PollController : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle,
        // A tick's cycle reads the mailboxes; only SALIR is offered.
        Checking,
        // The second's pause after a cycle before the reminders; every
        // command waits, so that no window opens under the reminders.
        Settling,
        // The contacts-and-calendar import runs; SALIR waits for it too,
        // since its reading is short and cannot be cut mid-file.
        Importing,
        // The configuration window owns the program until it closes.
        Configuring,
        // A quit is under way: what ran is told to stop, and nothing starts.
        Quitting,
        // Shut down; the event loop may end.
        Ended,
    };
    Q_ENUM(State)

    explicit PollController(ShellAdapters adapters = {}, QObject *parent = nullptr);
    ~PollController() override;

    State state() const { return m_state; }
    // Whether the commands that start work or open a window wait now.
    bool commandsHeld() const;
    // Whether SALIR is offered now.
    bool exitAvailable() const;
    bool tickRunning() const { return m_state == State::Checking || m_state == State::Settling; }
    bool cycleRunning() const { return m_state == State::Checking; }
    bool quitRequested() const { return m_state == State::Quitting || m_state == State::Ended; }

    // The data file, closed when the program ends; it gives the poll cycle
    // its accounts. Accounts signed in with a provider get their tokens from
    // `accessTokens` on the cycle's thread, `idleTokens` on the IDLE ones'.
    void setDataStore(std::unique_ptr<store::DataStore> dataStore,
                      auth::AccessTokenSource accessTokens = {},
                      auth::AccessTokenSource idleTokens = {});
    store::DataStore *dataStore() const { return m_dataStore.get(); }
    // Objects with workers of their own that read the store: they end after
    // the cycle and before the store closes.
    void keepUntilStoreCloses(std::unique_ptr<QObject> parts);

    polling::IdleWatcher *idleWatcher() const { return m_idleWatcher.get(); }

    // The first call runs one tick as soon as the event loop turns.
    void start();

    // Preference load: Timer1 off, the preferences read, the log-on entry and
    // the mail program brought up to date, the language applied, Timer1 on.
    // A preference of the wrong kind stops the load (errorOccurred) and leaves
    // Timer1 off; the result is then false.
    bool cargadatos();
    // The program-wide texts for the loaded language (0 Spanish, any other
    // English), and Qt's own.
    void Cambia_Idioma();

    // Stops the poll timer; resumePolling() or the next preference load
    // switches it on again.
    void pausePolling();
    // Switches a stopped poll timer on (an alert closed); a running one keeps
    // its time, or every dismissal would put the next check off.
    void resumePolling();
    // A tick at once (REVISARBUZONESDECORREO1, the command line, an alert).
    // Asked for in the pause after a cycle, during an import or while the
    // configuration window is open, it runs as soon as they are over. False
    // when ignored: a cycle is running (it is the check asked for), or the
    // program is ending.
    bool tickNow();
    // Timer1Timer: one poll tick over every account, unless something holds
    // the commands.
    void pollTick();
    // cargadatos, then a tick (an alert's command changed what is read).
    void reloadAndTick();

    // The configuration window (C2): configurationDue when the commands are
    // free, after what runs otherwise; an open one is brought forward.
    void openConfiguration();
    // The configuration window owns the program from holdCommands() until
    // releaseCommands(): every command, SALIR included, waits; a quit asked
    // for meanwhile closes it through its close path and ends the program
    // after it.
    void holdCommands();
    void releaseCommands();
    // The import runs from beginImport() until endImport().
    bool beginImport();
    void endImport();
    // A modal window that holds no command but must close before the program
    // ends (the history window).
    void windowOpened();
    void windowClosed();

    // The shell's alerts as a tick closes and remakes them.
    void closeAlerts() { emit alertsClosing(); }
    void createAlerts() { emit alertsCreating(); }

    // Ends the program as soon as it is safe: a running cycle is told to stop
    // (its sessions shut down), an import is cut short, open windows close
    // through their own close path, and once nothing runs the program shuts
    // down and `ended` follows.
    void requestQuit();

    // How many accounts there are; -1 when the store cannot say.
    virtual int accountCount() const;
    // Every account with its alerts waiting to be seen; none when the store
    // cannot say.
    std::vector<store::AccountWaiting> waitingPerAccount() const;

    // The cycle's reports. The real cycle delivers them; tests stand in.
    void reportAccountChecking(const QString &account);
    void reportAccountUnreachable(const QString &account, const QString &reason);
    // `ok` false with an `error`: it failed as a whole; without an error it
    // was abandoned part-way (no alerts, no balloon). `announced`: messages
    // announced by this cycle.
    void reportCycleFinished(bool ok, const QString &error, int announced);

signals:
    void stateChanged(zumbex::ui::PollController::State state);
    // The preferences have been read (the language, the import's offer).
    void preferencesLoaded();
    // The standard error box.
    void errorOccurred(const QString &message);
    // Accounts whose sign-in failed this cycle, worded for the user: the
    // provider refused it (`critical`), or the keyring did not answer.
    void signInTrouble(const QString &text, bool critical);

    // A tick's steps for the alerts: close those on screen, make a fresh
    // manager, show the cycle's; the reminders after the pause.
    void alertsClosing();
    void alertsCreating();
    void alertsDue();
    void remindersDue();
    void alertHandlersEnabled(bool enabled);
    void registerReady(const zumbex::polling::NewMailRegister &newMail);

    // The cycle's progress, for the tray's hint and balloons.
    void cycleBegun();
    void accountChecking(const QString &account);
    void accountUnreachable(const QString &account, const QString &reason);
    void cycleEnded(bool ok, const QString &error, int announced);

    void configurationDue();
    // The configuration window is open already: it comes forward.
    void configurationRaise();
    // A quit asks the import to stop reading.
    void importStopRequested();
    // A quit asks open modal windows to close through their own path.
    void windowsCloseRequested();
    // The last step before the parts and the store go: windows close through
    // their own close path, the register is freed, the tray goes.
    void shuttingDown();

    // A tick has come to its end, whatever happened in it.
    void tickFinished();
    // The program has shut down: the event loop may end (exit code 0).
    void ended();

protected:
    // Revisar_Buzones on the worker, over tickAccounts(); false when it
    // cannot start.
    virtual bool startCycle();
    // The accounts the running tick reads from their servers; empty: every
    // one. The others are carried over as the last cycle left them.
    const QSet<QString> &tickAccounts() const { return m_tickAccounts; }
    // Asks a running cycle to stop at once; it then finishes abandoned.
    virtual void stopCycle();

private:
    void setState(State state);
    std::optional<QString> loadPreferences();
    void startPollTimer();
    void updateWatchedAccounts();
    void cycleFinished(bool ok, const QString &error);
    void afterSettle();
    void mailboxChanged(const QString &account);
    // A tick that reads `accounts` only (every one when empty).
    void runTick(QSet<QString> accounts);
    // The state has come back to Idle: what waited for it runs now.
    void becameIdle();
    void runWaiting();
    void finishQuit();
    void shutDown();
    // Ends the activity a quit waits for.
    void activityEnded(State activity);
    void cycleUnreachable(const QString &account, const QString &reason, int kind);
    void showSignInBalloons();

    State m_state = State::Idle;
    // The activity a quit interrupted, until it has ended.
    State m_quitWaitsFor = State::Idle;
    // What was asked for while the state did not allow it, run once it does.
    struct Waiting
    {
        bool tick = false; // a check of every account was asked for
        QSet<QString> changed; // accounts whose mailbox changed
        bool configuration = false; // C2 during a cycle or an import
    } m_waiting;
    QSet<QString> m_tickAccounts;
    // Modal windows that defer a quit until they close.
    int m_openWindows = 0;
    bool m_started = false;

    QTimer *m_pollTimer; // Timer1
    QTimer *m_settleTimer;
    QTimer *m_quitTimer; // asks open windows again to close while a quit waits

    std::unique_ptr<store::DataStore> m_dataStore;
    std::unique_ptr<polling::PollCycle> m_cycle;
    std::unique_ptr<QObject> m_parts;
    std::unique_ptr<platform::LogonStart> m_logonStart;
    std::unique_ptr<platform::MailProgramLocator> m_mailProgramLocator;
    std::unique_ptr<polling::IdleWatcher> m_idleWatcher;
    std::unique_ptr<platform::SleepMonitor> m_sleepMonitor;

    // Accounts whose sign-in failed this cycle, told in one balloon at its end.
    QSet<QString> m_needSignIn;
    QStringList m_signInAgain;
    QStringList m_keyringSilent;
    bool m_keyringSilenceShown = false;
};

} // namespace zumbex::ui
