#pragma once

#include "ui/app/pollcontroller.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

class QAction;
class QDBusServiceWatcher;
class QMenu;
class QTimer;

namespace zumbex::platform {
class StatusNotifierBlink;
}

namespace zumbex::ui {

class BalloonMarkup;
class NoTrayWindow;

// The program's main window `TPrincipal`, never shown: the user reaches the
// program through its tray icon `Icono` and the tray menu `PopupMenu1`, or, on
// a desktop without a system tray, through a small window carrying the same
// commands. It shows the controller's state (the icon's images, the hint, the
// balloons, which commands are offered) and hands the user's commands to it;
// it decides nothing about when the mailboxes are read.
class TrayView : public QWidget
{
    Q_OBJECT

public:
    // FormCreate: builds the tray icon, the menus and the two animation
    // timers, sets the tray hint and applies the stored visual style
    // (ID_SkinGlobal, 0 written when missing).
    explicit TrayView(QWidget *parent = nullptr);
    ~TrayView() override;

    // Shows this controller's state and hands it the commands. Once, before
    // activate().
    void follow(PollController &controller);

    // FormActivate: shows the tray icon with image 0 (or the no-tray window).
    void activate();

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
    // RestoreRequest: a later start of the program asked this instance to
    // come forward.
    void RestoreRequest();

    // Whether the tray sends a single activation and no double-click (a
    // StatusNotifierItem tray on D-Bus); then the primary activation shows
    // the last alerts. Found when the tray icon is shown.
    bool singleActivationTray() const { return m_singleActivation; }
    void setSingleActivationTray(bool single) { m_singleActivation = single; }

    // The state lines of the tray's hint.
    QString trayState() const;
    // Reads again how many alerts wait per account, for the hint and the
    // menu: after a cycle, when alerts are seen, when the menu opens.
    void refreshWaiting();
    // Whether the import command is offered at all (asked at every
    // preference load by whoever owns the import).
    void setImportVisible(bool visible);

    bool usingTray() const { return m_usingTray; }
    NoTrayWindow *noTrayWindow() const { return m_noTray; }

signals:
    // The user's commands that are not the controller's own.
    void lastAlertsRequested(); // ULTIMOSAVISOS1, the double-click
    void recordedMessagesRequested(); // VERMENSAJESREGISTRADOS1
    void importRequested(); // ADQUIRIRDATOSOUTLOOK1

private slots:
    // A tray may have come up after start-up: taken up if Qt now finds one.
    void trayMayHaveAppeared();

private:
    void buildMenus();
    void applyCaptions(int idioma);
    void applyStoredStyle();
    void preferencesLoaded();
    void showState(PollController::State state);
    bool refreshHelpItem();
    void applyCommandState();
    void cycleBegun();
    void accountChecking(const QString &account);
    void accountUnreachable(const QString &account, const QString &reason);
    void cycleEnded(bool ok, const QString &error, int announced);
    void showUnreachableBalloon();
    // Timer2Timer: one phase of the blink of announced messages.
    void blinkStep();
    // Stops the blink, wherever it runs, leaving the image as it is.
    void stopBlinking();
    // Timer3Timer: the next image of the checking animation.
    void checkingAnimationStep();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showLastAlerts();
    void useTrayOrWindow();
    void watchForTray();
    void openHelp();
    void updateTrayHint();
    // The per-account lines of the hint and the menu.
    QStringList waitingLines() const;
    void updateWaitingItems();
    void balloonClicked();
    void closeModalWindows();
    void shutDown();

    PollController *m_controller = nullptr;

    QTimer *m_blinkTimer; // Timer2
    // The blink on a StatusNotifierItem panel, which costs the UI thread
    // nothing; the icon it is shown with draws its phase.
    platform::StatusNotifierBlink *m_panelBlink;
    QIcon m_panelBlinkIcon;
    QTimer *m_checkingAnimation; // Timer3
    QSystemTrayIcon *m_trayIcon; // Icono
    QList<QIcon> m_trayImages; // ImageList1
    QMenu *m_trayMenu; // PopupMenu1
    QAction *m_importAgendaAction; // ADQUIRIRDATOSOUTLOOK1
    QAction *m_importSeparator;
    QAction *m_checkMailAction; // REVISARBUZONESDECORREO1
    QAction *m_configureAction; // C2
    QAction *m_lastAlertsAction; // ULTIMOSAVISOS1
    QAction *m_recordedMessagesAction; // VERMENSAJESREGISTRADOS1
    QAction *m_helpAction; // AYUDA1
    QAction *m_exitAction; // SALIR
    // The per-account counts at the head of PopupMenu1, made when first needed.
    QList<QAction *> m_waitingItems;
    QAction *m_waitingSeparator = nullptr;
    QMenu *m_alertMenu; // Menu
    QTimer *m_clickTimer; // a single click waits to see whether a double-click follows

    NoTrayWindow *m_noTray = nullptr;
    BalloonMarkup *m_balloonMarkup = nullptr; // how a D-Bus tray's balloons are written
    // A tray appearing after start-up (a panel started late) while the
    // no-tray window stands in: a StatusNotifierItem host registering on the
    // session bus, or an XEmbed tray taking its selection on X11. Both are
    // told, never polled.
    QDBusServiceWatcher *m_trayWatcher = nullptr;

    int m_trayImage = 0;
    QString m_balloonTitle;
    int m_balloonMs = 3000; // the last balloon's, which a failed cycle's keeps
    bool m_usingTray = false;
    bool m_singleActivation = false;
    // The "add an account" balloon comes once; a click on it while it is the
    // last one opens the configuration window.
    bool m_accountNeededShown = false;
    bool m_accountNeededBalloon = false;

    // The tray's hint.
    QString m_checkingAccount;
    QStringList m_unreachable; // this cycle's, in the order met
    QStringList m_unreachableReasons; // why each could not be reached
    bool m_unreachableShown = false; // the last balloon lists them
    int m_announced = 0;
    QDateTime m_lastChecked;
    std::vector<store::AccountWaiting> m_waiting;
};

} // namespace zumbex::ui
