#pragma once

#include "platform/logonstart.h"
#include "platform/mailprogramlocator.h"
#include "platform/sleepmonitor.h"
#include "ui/app/seams.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QDBusServiceWatcher;
class QMenu;
class QTimer;

namespace zumbex::store {
class DataStore;
}

namespace zumbex::polling {
class IdleWatcher;
}

namespace zumbex::ui {

class BalloonMarkup;
class NoTrayWindow;

// The platform parts the shell talks to. A member left empty gets the one of
// the running desktop.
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

// The program's main window and tray controller. It is never shown: the user
// reaches the program through its tray icon `Icono` and the tray menu
// `PopupMenu1`, or, on a desktop without a system tray, through a small window
// carrying the same commands. It owns the alert menu `Menu` and the three
// timers, and runs the poll tick (Timer1Timer) with the parts plugged in
// through ShellSeams. Its timers, menus and icon are its own: other parts
// drive it through the verbs below, and tests find its widgets and actions by
// their objectNames.
class TPrincipal : public QWidget
{
    Q_OBJECT

public:
    // FormCreate: builds the tray icon, menus and timers, sets the tray hint
    // and applies the stored visual style (ID_SkinGlobal, 0 written when
    // missing).
    explicit TPrincipal(ShellAdapters adapters = {}, QWidget *parent = nullptr);
    ~TPrincipal() override;

    // Plugs in the later parts; call before activate(), never during a tick.
    void setSeams(ShellSeams seams);
    const ShellSeams &seams() const { return m_seams; }

    // The data module's store; closed when the program ends.
    void setDataStore(std::unique_ptr<store::DataStore> dataStore);
    store::DataStore *dataStore() const { return m_dataStore.get(); }

    // FormActivate: shows the tray icon with image 0 (or the no-tray window);
    // the first call also runs one tick as soon as the event loop turns.
    void activate();

    // Preference load: Timer1 off, the preferences read, the log-on entry and
    // the mail program brought up to date, the language applied, Timer1 on.
    // A preference of the wrong kind stops the load with the standard error
    // box and leaves Timer1 off; the result is then false.
    bool cargadatos();
    // Captions of both menus, window caption, tray hint and the program-wide
    // texts for the loaded language (0 Spanish, any other English).
    void Cambia_Idioma();

    // The alert menu `Menu` (its commands come with the alerts) and where the
    // tray icon stands on screen (empty when unknown).
    QMenu *alertMenu() const { return m_alertMenu; }
    QRect trayGeometry() const;

    // Tray images of ImageList1: 0 idle, 2 the blink phase, 3 import running,
    // 4 to 11 the checking animation.
    int trayImage() const { return m_trayImage; }
    void setTrayImage(int index);
    // The blink of announced messages (Timer2); off puts image 0 back.
    void setBlinking(bool on);

    // A tray balloon; on a desktop without a tray, the no-tray window's message line.
    void showBalloon(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon,
                     int msecs);

    // What keeps the program busy. While a cycle, an import or the
    // configuration window runs, the items of PopupMenu1 are disabled and the
    // tray's activation is ignored, so that no command can start under it on
    // any kind of tray. SALIR stays available during a cycle (the quit stops
    // it); an import or the configuration window holds it too. A modal window
    // only defers a quit.
    enum class Busy : unsigned {
        Cycle = 1,
        Import = 2,
        Configuration = 4,
        Window = 8,
    };
    void beginBusy(Busy what);
    void endBusy(Busy what);
    bool isBusy() const { return m_busy != 0; }
    bool commandsHeld() const;
    // Whether SALIR is offered now.
    bool exitAvailable() const;

    // Verbs for the other parts, the command line and the session.
    // Stops the poll timer; resumePolling() or the next preference load
    // switches it on again.
    void pausePolling();
    // Switches a stopped poll timer on (an alert closed); a running one keeps
    // its time.
    void resumePolling();
    // A tick at once (REVISARBUZONESDECORREO1). Asked for in the pause after
    // a cycle, during an import or while the configuration window is open,
    // it runs as soon as they are over. False when ignored: a cycle is
    // running (it is the check asked for), or the program is ending.
    bool tickNow();
    // For a window that takes the program over (the configuration window):
    // the tray loses its menu and every command, SALIR included, waits until
    // releaseCommands(); a quit asked for meanwhile closes the window through
    // its close path and ends the program after it.
    void holdCommands();
    void releaseCommands();
    // The configuration window (C2); while a cycle or an import runs it opens
    // once that has ended; an open one is brought forward.
    void openConfiguration();
    // Shows the alerts of the last cycle again (VER_NOTIFICACIONES).
    void showLastAlerts();
    // Ends the program as soon as it is safe: a running cycle is told to stop
    // (its sessions shut down), open windows close through their own close
    // path, and once nothing runs the program shuts down and quits with 0.
    void requestQuit();
    bool quitRequested() const { return m_quitRequested; }
    // RestoreRequest: a later start of the program asked this instance to
    // come forward.
    void RestoreRequest();

    // Whether the tray sends a single activation and no double-click (a
    // StatusNotifierItem tray on D-Bus); then the primary activation shows
    // the last alerts. Found when the tray icon is shown.
    bool singleActivationTray() const { return m_singleActivation; }
    void setSingleActivationTray(bool single) { m_singleActivation = single; }

    // The state line of the tray's hint.
    QString trayState() const;

    // The IMAP accounts waiting in IDLE (instant alerts): brought up to date
    // at every preference load, stopped when the program ends. A change it
    // reports runs a tick as the poll timer would.
    polling::IdleWatcher *idleWatcher() const { return m_idleWatcher.get(); }

    bool tickRunning() const { return m_tickRunning; }
    bool cycleRunning() const { return m_cycleRunning; }
    bool usingTray() const { return m_usingTray; }
    NoTrayWindow *noTrayWindow() const { return m_noTray; }

signals:
    // A tick has come to its end, whatever happened in it.
    void tickFinished();
    // A quit has shut the program down: the event loop may end (exit code 0).
    void ended();

private slots:
    // A tray may have come up after start-up: taken up if Qt now finds one.
    void trayMayHaveAppeared();

private:
    // Timer1Timer: one poll tick. Ignored while another tick runs.
    void pollTick();
    // Timer2Timer: one phase of the blink of announced messages.
    void blinkStep();
    // Timer3Timer: the next image of the checking animation.
    void checkingAnimationStep();
    // IconoDblClick: the alerts of the last cycle again.
    void trayDoubleClicked();

    void buildMenus();
    // The window caption and the tray menu's captions in a language.
    void applyCaptions(int idioma);
    void applyStoredStyle();
    std::optional<QString> loadPreferences();
    void reportError(const QString &message);
    void startPollTimer();
    bool refreshHelpItem();
    void setTickItemsEnabled(bool enabled);
    void setImportVisible(bool visible);
    void beginCycle();
    void cycleFinished(bool ok, const QString &error);
    void afterSettle();
    void accountChecking(const QString &account);
    void accountUnreachable(const QString &account, const QString &reason);
    void showUnreachableBalloon();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void useTrayOrWindow();
    void watchForTray();
    void openHelp();
    void applyCommandState();
    void finishQuit();
    void closeOpenWindows();
    void updateTrayHint();
    void balloonClicked();
    void shutDown();
    void updateWatchedAccounts();
    void mailboxChanged();
    void checkAgain();

    // Components; their objectNames are the design's names.
    QTimer *m_pollTimer; // Timer1
    QTimer *m_blinkTimer; // Timer2
    QTimer *m_checkingAnimation; // Timer3
    QSystemTrayIcon *m_trayIcon; // Icono
    QList<QIcon> m_trayImages; // ImageList1
    QMenu *m_trayMenu; // PopupMenu1
    QAction *m_importAgendaAction; // ADQUIRIRDATOSOUTLOOK1
    QAction *m_checkMailAction; // REVISARBUZONESDECORREO1
    QAction *m_configureAction; // C2
    QAction *m_lastAlertsAction; // ULTIMOSAVISOS1
    QAction *m_recordedMessagesAction; // VERMENSAJESREGISTRADOS1
    QAction *m_helpAction; // AYUDA1
    QAction *m_exitAction; // SALIR
    QMenu *m_alertMenu; // Menu

    ShellSeams m_seams;
    std::unique_ptr<MailCheck> m_mailCheck;
    std::unique_ptr<store::DataStore> m_dataStore;
    std::unique_ptr<platform::LogonStart> m_logonStart;
    std::unique_ptr<platform::MailProgramLocator> m_mailProgramLocator;
    std::unique_ptr<polling::IdleWatcher> m_idleWatcher;
    std::unique_ptr<platform::SleepMonitor> m_sleepMonitor; // closes IDLE while asleep

    QAction *m_importSeparator = nullptr;
    NoTrayWindow *m_noTray = nullptr;
    BalloonMarkup *m_balloonMarkup = nullptr; // how a D-Bus tray's balloons are written
    QTimer *m_settleTimer; // the one-second pause after the cycle
    QTimer *m_clickTimer; // a single click waits to see whether a double-click follows
    // A tray appearing after start-up (a panel started late) while the
    // no-tray window stands in: a StatusNotifierItem host registering on the
    // session bus, or an XEmbed tray taking its selection on X11. Both are
    // told, never polled.
    QDBusServiceWatcher *m_trayWatcher = nullptr;

    int m_trayImage = 0;
    QString m_balloonTitle;
    int m_balloonMs = 3000;
    bool m_tickRunning = false;
    bool m_cycleRunning = false;
    // A mailbox changed while a tick ran or the commands were held: one more
    // tick once they are free.
    bool m_checkAgain = false;
    bool m_doubleClickAttached = true;
    bool m_activated = false;
    bool m_usingTray = false;
    bool m_shutDown = false;
    bool m_quitRequested = false;
    bool m_singleActivation = false;
    bool m_configurationPending = false;
    bool m_accountNeededShown = false;
    bool m_accountNeededBalloon = false; // the last balloon asks for an account
    unsigned m_busy = 0;
    QTimer *m_quitTimer; // closes what is still open while a quit waits

    // The tray's hint.
    QString m_checkingAccount;
    QStringList m_unreachable; // this cycle's, in the order met
    QStringList m_unreachableReasons; // why each could not be reached
    bool m_unreachableShown = false; // the last balloon lists them
    int m_announced = 0;
    QDateTime m_lastChecked;
};

} // namespace zumbex::ui
