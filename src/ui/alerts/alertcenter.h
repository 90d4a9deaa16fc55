#pragma once

#include "core/alerts/alertfeed.h"
#include "core/auth/tokenstore.h"
#include "core/mail/serveraction.h"
#include "platform/desktopquiet.h"
#include "platform/processlookup.h"
#include "platform/programstarter.h"
#include "ui/alerts/alertmanager.h"
#include "ui/alerts/desktopalerts.h"
#include "ui/alerts/soundplayer.h"
#include "ui/viewing/visormail.h"

#include <QDate>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QMessageBox;
class QScreen;

namespace zumbex::store {
class DataStore;
}
namespace zumbex::polling {
struct NewMailRegister;
}

namespace zumbex::ui {

// The alert side of the tray controller: the current alert manager `Aviso`,
// the notification summary, the handlers of the alert windows and the four
// commands of the alert menu. What the alerts show and act on comes from the
// alert feed; each window and each prepared menu entry carries its alert's
// record. The controller connects the signals to its timers and its poll
// tick.
class AlertCenter : public QObject
{
    Q_OBJECT

public:
    explicit AlertCenter(store::DataStore &data, QObject *parent = nullptr);
    ~AlertCenter() override;

    // The alert menu `Menu` of the controller, empty: this adds its entries
    // MarcarcomoLeidosGmail1, MarcarcomoleidosTodos1, a separator,
    // Norecibirmasmensajesdeesteremitente1 and Norecibirmasmensajesdeestedominio1
    // with their captions, and connects them to the commands here.
    void setMenu(QMenu *menu);
    // The screen that holds the tray icon (primary screen when not set).
    void setScreen(QScreen *screen);
    // The register of the last poll cycle: alert records and account colours
    // go to the alert feed.
    void setRegister(const polling::NewMailRegister &newMail);
    // Animation time of the next managers (1000 ms by default).
    void setAnimationMs(int milliseconds) { m_animationMs = milliseconds; }
    // The screen geometry used by the next managers instead of the real one.
    void setScreenGeometry(const QRect &screen, const QRect &workArea);
    void setProcessLookup(std::unique_ptr<platform::ProcessLookup> lookup);
    // How the mail program is started (platform::createProgramStarter() by default).
    void setProgramStarter(std::unique_ptr<platform::ProgramStarter> starter);
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }
    // Where the desktop says when to keep quiet (none: never quiet).
    void setDesktopQuiet(std::unique_ptr<platform::DesktopQuiet> quiet);
    // Whether alerts and sounds wait now: the desktop asks for quiet and the
    // user lets it (NO_MOLESTAR).
    bool keepingQuiet() const;
    // What waited while the desktop was quiet: the summary once, newest
    // first, then the reminders held back. Store errors propagate.
    void showHeldAlerts();
    // The desktop's notification server, for the alert style that uses it.
    void setDesktopNotifications(std::unique_ptr<platform::DesktopNotifications> server);
    // Whether alerts go to the desktop's notifications now: the user chose
    // them, or chose nothing and Qt runs natively on Wayland, where own
    // windows cannot place themselves.
    bool usesDesktopNotifications() const;
    DesktopAlerts *desktopAlerts() const { return m_desktop; }

    AlertManager *Aviso() const { return m_manager; }
    SoundPlayer &sounds() { return m_sounds; }
    TVisor_Mail *viewer() const { return m_viewer; }

    // A fresh manager with the loaded preferences; the previous one stays
    // until its windows have gone.
    void Crear_Alerta();
    // Closes every alert window on screen and drops the managers.
    void destroyManager();
    // Shows one alert on the current manager (a reminder, a test alert, or
    // a message of the summary with its record).
    void ShowAlert(const QString &caption, const QString &text,
                   const alerts::AlertRecord &record = {});
    // The notification summary: one alert per waiting message (MENSAJES row,
    // newest cycle's new messages first), one sound, the blink decision.
    // Returns the number of alerts shown. Store errors propagate.
    int VER_NOTIFICACIONES();
    // Whether Check_Email has no mail program to start: none was found at
    // start-up, or the one found is no longer an executable program.
    static bool mailProgramMissing();
    // Plays one of the program's sounds; an unknown name plays nothing.
    bool PlayWavResource(const QString &name);

    // Where server actions get access tokens, on their worker threads, for
    // accounts signed in with their provider (none: such an action fails).
    void setAccessTokens(auth::AccessTokenSource source) { m_accessTokens = std::move(source); }
    mail::ServerActionRunner &serverActions() { return m_serverActions; }

    // Handlers stay attached except while a poll cycle runs.
    void setHandlersEnabled(bool enabled);

    void AvisoClick(zumbex::ui::AlertWindow *window);
    void AvisoCaptionButtonClick(zumbex::ui::AlertWindow *window,
                                 zumbex::ui::AlertWindow::Button button);
    void MarcarcomoLeidosGmail1Click();
    void MarcarcomoleidosTodos1Click();
    void Norecibirmasmensajesdeesteremitente1Click();
    void Norecibirmasmensajesdeestedominio1Click();
    // The drop-down's "Mark as read on the server", "Delete" and "Move to
    // Junk", shown for accounts that act on their server (a POP3 account:
    // "Delete on the server" alone): the action starts on a worker and the
    // alert closes as seen here at once.
    void serverActionClick(const char *entryName, mail::ServerAction action);

signals:
    // true: start the tray blink (Timer2); false: stop it and show the idle icon.
    void blinkRequested(bool on);
    void pollTimerStopRequested(); // Timer1->stop()
    void pollTimerStartRequested(); // Timer1->start()
    // cargadatos, then one poll tick (Timer1Timer); the new manager is made already.
    void pollTickRequested();
    // A tray balloon: a server action failed (text says why).
    void balloonRequested(const QString &title, const QString &text);
    // A message for the user's message box (the caller decides how to show it).
    void messageRequested(const QString &text);
    // The desktop's quiet has ended with alerts held back: the owner calls
    // showHeldAlerts() when no poll cycle is running (a cycle's own summary
    // shows them otherwise).
    void heldAlertsDue();

private:
    QAction *menuEntry(const char *name) const; // nullptr when not in the menu
    static void setCaption(QAction *action, const QString &caption);
    static QString markAllCaption();
    void startServerAction(const alerts::AlertRecord &record, mail::ServerAction action);
    // A Delete found no Trash folder: asks whether to delete for good,
    // unless the account has a lasting answer.
    void askPermanentDelete(int question, const QString &account, const QString &why);
    void reportServerFailure(const QString &account, const QString &error);
    // The record the drop-down button gave the entry; nothing when it gave none.
    std::optional<alerts::AlertRecord> recordOf(const char *entryName);
    AlertOptions optionsFromPreferences() const;
    void onMenuClosed();
    void runCommand(const std::function<void()> &change, bool stopTimerFirst);
    void openAlert(const alerts::AlertRecord &record, const QString &caption);
    void openViewer(const alerts::AlertRecord &record, const QString &caption);
    void markSeen(const alerts::AlertRecord &record);

    store::DataStore &m_data;
    QPointer<AlertManager> m_manager;
    QPointer<QMenu> m_menu;
    QPointer<QScreen> m_screen;
    QRect m_screenGeometry;
    QRect m_workArea;
    int m_animationMs = 1000;
    bool m_handlersEnabled = true;
    bool m_commandRan = false;
    alerts::AlertFeed m_feed;
    SoundPlayer m_sounds;
    std::unique_ptr<platform::ProcessLookup> m_lookup;
    std::unique_ptr<platform::ProgramStarter> m_starter;
    std::function<QDate()> m_today;
    QPointer<TVisor_Mail> m_viewer;
    std::unique_ptr<platform::DesktopQuiet> m_quiet;
    QPointer<DesktopAlerts> m_desktop;
    bool m_summaryHeld = false;
    struct HeldReminder
    {
        QString caption;
        QString text;
        friend bool operator==(const HeldReminder &, const HeldReminder &) = default;
    };
    std::vector<HeldReminder> m_heldReminders;
    auth::AccessTokenSource m_accessTokens;
    std::vector<QPointer<QMessageBox>> m_questions;
    mail::ServerActionRunner m_serverActions;
};

} // namespace zumbex::ui
