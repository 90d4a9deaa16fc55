/*
 * Drives the program's alerts: it shows mail summaries and reminders in its own stacked alert
 * windows or as desktop notifications, holds them while the desktop asks for quiet, and carries
 * out the commands of an alert's drop-down menu and notification actions against the data store or
 * the mail server. AlertManager objects own the windows; Crear_Alerta replaces the current one
 * while an older one stays until its windows go, and destroyManager removes them all before a
 * command changes the data. Menu entries are found by object name and carry the alert's record in
 * their data, written when the drop-down opens. m_handlersEnabled gates the handlers, and the
 * poll-timer signals pause polling while a menu is open or a command runs.
 */
#include "ui/alerts/alertcenter.h"

#include "core/alerts/alertactions.h"
#include "core/alerts/alertlayout.h"
#include "core/mail/mailerror.h"
#include "core/polling/newmailregister.h"
#include "core/polling/serveractiontarget.h"
#include "core/reminders/reminders.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "platform/processlookup.h"
#include "ui/viewing/visormail.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace zumbex::ui {

namespace {

// Object names of the drop-down's entries; setMenu gives them and menuEntry and recordOf find the
// actions by them, so both must use these same constants.
const char *const markAccountName = "MarcarcomoLeidosGmail1";
const char *const markAllName = "MarcarcomoleidosTodos1";
const char *const blockSenderName = "Norecibirmasmensajesdeesteremitente1";
const char *const blockDomainName = "Norecibirmasmensajesdeestedominio1";
const char *const markReadOnServerName = "markReadOnServer";
const char *const deleteOnServerName = "deleteOnServer";
const char *const moveToJunkName = "moveToJunk";

// The drop-down's entries that act on the message's server.
struct ServerEntry
{
    const char *name;
    mail::ServerAction action;
    QString l10n::ProgramTexts::*caption;
    const char *fallback; // before any language load
};
// Captions are reached through member pointers into ProgramTexts, so a language loaded later shows
// the next time the entry is captioned.
const ServerEntry serverEntries[] = {
    {markReadOnServerName, mail::ServerAction::MarkRead, &l10n::ProgramTexts::MarkReadOnServerText,
     "Mark as read on the server"},
    {deleteOnServerName, mail::ServerAction::Delete, &l10n::ProgramTexts::DeleteOnServerText,
     "Delete"},
    {moveToJunkName, mail::ServerAction::MoveToJunk, &l10n::ProgramTexts::MoveToJunkText,
     "Move to Junk"},
};

QString textOr(const QString &text, const char *fallback)
{
    return text.isEmpty() ? QLatin1String(fallback) : text;
}

QString serverEntryCaption(const ServerEntry &entry)
{
    // .* selects the entry's member of the texts loaded now; an empty text, before any language
    // load, gives the fallback.
    return textOr(variables().texts.*entry.caption, entry.fallback);
}
// The longest a server action may take, log-in included.
constexpr int serverActionSeconds = 60;

QString entryOf(const QStringList &list, int index)
{
    // A colour list shorter than the account list gives an empty colour for the accounts past its
    // end.
    return index < list.size() ? list.at(index) : QString();
}

} // namespace

AlertCenter::AlertCenter(store::DataStore &data, QObject *parent)
    : QObject(parent)
    , m_data(data)
    , m_sounds(this)
    , m_today([] { return QDate::currentDate(); })
{
    // Only failures are shown, as a balloon; a successful action stays silent.
    connect(&m_serverActions, &mail::ServerActionRunner::finished, this,
            [this](const QString &account, mail::ServerAction, const QString &error) {
                if (!error.isEmpty())
                    reportServerFailure(account, error);
            });
    connect(&m_serverActions, &mail::ServerActionRunner::permanentDeleteAsked, this,
            &AlertCenter::askPermanentDelete);
}

AlertCenter::~AlertCenter()
{
    // The viewer is made without a parent, so it is deleted here; a question already closed has
    // deleted itself and its QPointer reads null.
    delete m_viewer;
    for (const QPointer<QMessageBox> &question : m_questions)
        delete question.data();
}

void AlertCenter::reportServerFailure(const QString &account, const QString &error)
{
    // With a title the balloon heading reads, for title "Failed" and account "work", "Failed
    // <work>"; without one it is the account alone.
    const QString &title = variables().texts.ServerActionFailedText;
    emit balloonRequested(
        title.isEmpty() ? account : title + QStringLiteral(" <") + account + QLatin1Char('>'),
        error);
}

void AlertCenter::askPermanentDelete(int question, const QString &account, const QString &why)
{
    // Stays empty when no answer is stored or the lookup throws; either way the user is asked.
    std::optional<bool> remembered;
    try {
        remembered = polling::permanentDeleteAnswer(m_data.connection(), account);
    } catch (const std::exception &) {
        // Asked when the file cannot tell.
    }
    if (remembered) {
        m_serverActions.answerPermanentDelete(question, *remembered);
        // A stored "no" is reported like the failure the runner gives as the reason.
        if (!*remembered)
            reportServerFailure(account, why);
        return;
    }
    // Not modal: the alerts and the tray stay usable while it waits.
    const l10n::ProgramTexts &texts = variables().texts;
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("ZUMBEX - ") + account,
                                textOr(texts.PermanentDeleteText,
                                       "Delete permanently on the server? The server has no "
                                       "Trash folder."),
                                QMessageBox::Yes | QMessageBox::No);
    box->setObjectName(QStringLiteral("permanentDeleteQuestion"));
    // The box deletes itself when closed; m_questions keeps QPointers, which then read null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    auto *again = new QCheckBox(textOr(texts.DoNotAskAgainText, "Do not ask again"), box);
    again->setObjectName(QStringLiteral("doNotAskAgain"));
    box->setCheckBox(again);
    // Closed questions are pruned before each new one, so the list does not grow with every
    // question asked.
    std::erase_if(m_questions, [](const QPointer<QMessageBox> &open) { return open.isNull(); });
    m_questions.emplace_back(box);
    box->setProperty("account", account);
    connect(box, &QMessageBox::finished, this, [this, box, question, account] {
        const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        m_serverActions.answerPermanentDelete(question, yes);
        // The answer is stored only when the checkbox is ticked, and only then are the other open
        // questions of this account answered.
        if (!box->checkBox() || !box->checkBox()->isChecked())
            return;
        try {
            polling::rememberPermanentDeleteAnswer(m_data.connection(), account, yes);
        } catch (const std::exception &error) {
            emit messageRequested(QString::fromUtf8(error.what()));
        }
        // The same question for the account's other messages has its answer.
        for (const QPointer<QMessageBox> &other : m_questions) {
            if (other && other != box && other->isVisible()
                && other->property("account").toString() == account)
                other->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        }
    });
    box->show();
}

void AlertCenter::setMenu(QMenu *menu)
{
    m_menu = menu;
    if (!menu)
        return;
    // The entries and their first captions are written here alone; a drop-down
    // rewrites them for its alert.
    const auto add = [menu](const char *name, const QString &caption) {
        QAction *action = menu->addAction(QString());
        action->setObjectName(QLatin1String(name));
        setCaption(action, caption);
        return action;
    };
    connect(add(markAccountName, QStringLiteral("Marcar como Leidos <Gmail>")), &QAction::triggered,
            this, &AlertCenter::MarcarcomoLeidosGmail1Click);
    connect(add(markAllName, markAllCaption()), &QAction::triggered, this,
            &AlertCenter::MarcarcomoleidosTodos1Click);
    menu->addSeparator()->setObjectName(QStringLiteral("N1"));
    connect(add(blockSenderName, QStringLiteral("Bloquear Alertas de este remitente")),
            &QAction::triggered, this, &AlertCenter::Norecibirmasmensajesdeesteremitente1Click);
    connect(add(blockDomainName, QStringLiteral("Bloquear Alertas de este dominio")),
            &QAction::triggered, this, &AlertCenter::Norecibirmasmensajesdeestedominio1Click);
    // The server entries start hidden; the drop-down shows those that apply to its alert. The
    // lambda keeps a reference into serverEntries, a namespace-scope table that lives as long as
    // the program.
    for (const ServerEntry &entry : serverEntries) {
        QAction *onServer = add(entry.name, serverEntryCaption(entry));
        onServer->setVisible(false);
        connect(onServer, &QAction::triggered, this,
                [this, &entry] { serverActionClick(entry.name, entry.action); });
    }
    // A manager made before the menu was set gets it now.
    if (m_manager)
        m_manager->setDropDownMenu(menu);
}

QString AlertCenter::markAllCaption()
{
    // Before the first language load the design's own caption.
    const QString &text = variables().texts.MarkAllReadText;
    return text.isEmpty() ? QStringLiteral("Marcar como leidos <Todos>") : text;
}

QAction *AlertCenter::menuEntry(const char *name) const
{
    // Needs m_menu set; recordOf checks it, and the other callers run only with a menu.
    for (QAction *action : m_menu->actions()) {
        if (action->objectName() == QLatin1String(name))
            return action;
    }
    return nullptr;
}

std::optional<alerts::AlertRecord> AlertCenter::recordOf(const char *entryName)
{
    const QAction *entry = m_menu ? menuEntry(entryName) : nullptr;
    const QVariant data = entry ? entry->data() : QVariant();
    // Empty when there is no menu, no such entry, or the entry's data holds no record, as the
    // block entries do for an alert without a message.
    if (!data.canConvert<alerts::AlertRecord>())
        return std::nullopt;
    return data.value<alerts::AlertRecord>();
}

void AlertCenter::setCaption(QAction *action, const QString &caption)
{
    if (action)
        action->setText(QString(caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

void AlertCenter::setScreen(QScreen *screen)
{
    m_screen = screen;
}

void AlertCenter::setScreenGeometry(const QRect &screen, const QRect &workArea)
{
    m_screenGeometry = screen;
    m_workArea = workArea;
}

void AlertCenter::setProcessLookup(std::unique_ptr<platform::ProcessLookup> lookup)
{
    m_lookup = std::move(lookup);
}

void AlertCenter::setProgramStarter(std::unique_ptr<platform::ProgramStarter> starter)
{
    m_starter = std::move(starter);
}

void AlertCenter::setDesktopQuiet(std::unique_ptr<platform::DesktopQuiet> source)
{
    m_quiet = std::move(source);
    if (!m_quiet)
        return;
    connect(m_quiet.get(), &platform::DesktopQuiet::quietChanged, this, [this](bool quiet) {
        // Only the end of quiet, with a summary or reminders waiting, asks for the held alerts.
        if (!quiet && (m_summaryHeld || !m_heldReminders.empty()))
            emit heldAlertsDue();
    });
}

void AlertCenter::setDesktopNotifications(std::unique_ptr<platform::DesktopNotifications> server)
{
    // The previous DesktopAlerts goes, and its connections with it.
    delete m_desktop;
    m_desktop = new DesktopAlerts(std::move(server), this);
    connect(m_desktop, &DesktopAlerts::opened, this,
            [this](const alerts::AlertRecord &record, const QString &caption) {
                if (m_handlersEnabled)
                    openAlert(record, caption);
            });
    // While a poll cycle runs an action does nothing and its notification
    // stays, to be chosen again.
    connect(m_desktop, &DesktopAlerts::markedSeen, this,
            [this](const alerts::AlertRecord &record, const QString &caption) {
                if (!m_handlersEnabled)
                    return;
                try {
                    markSeen(record);
                    m_desktop->close(caption, record);
                } catch (const std::exception &error) {
                    emit messageRequested(QString::fromUtf8(error.what()));
                }
            });
    connect(m_desktop, &DesktopAlerts::senderBlocked, this,
            [this](const alerts::AlertRecord &record) {
                if (!m_handlersEnabled)
                    return;
                m_desktop->close(record.account, record);
                runCommand(
                    [&] {
                        alerts::addBlockEntry(m_data.connection(), record.sender,
                                              alerts::BlockKind::Sender);
                    },
                    false);
            });
}

bool AlertCenter::usesDesktopNotifications() const
{
    if (!m_desktop)
        return false;
    // alertStyle 1 always uses the program's own windows, 2 always desktop notifications, and any
    // other value desktop notifications only on a Wayland session.
    switch (variables().preferences.alertStyle) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    }
}

bool AlertCenter::keepingQuiet() const
{
    // With respectQuiet off isQuiet is never called and nothing is held.
    return variables().preferences.respectQuiet && m_quiet && m_quiet->isQuiet();
}

void AlertCenter::showHeldAlerts()
{
    if (keepingQuiet())
        return;
    std::vector<HeldReminder> reminders;
    // ShowAlert clears m_heldReminders, so the reminders are moved out before the loop shows them.
    reminders.swap(m_heldReminders);
    if (m_summaryHeld)
        VER_NOTIFICACIONES();
    for (const HeldReminder &reminder : reminders)
        ShowAlert(reminder.caption, reminder.text);
    // One reminder sound for all the reminders shown.
    if (!reminders.empty())
        PlayWavResource(QString::fromLatin1(reminders::ReminderSound));
}

void AlertCenter::setRegister(const polling::NewMailRegister &newMail)
{
    std::vector<alerts::AccountStyle> styles;
    styles.reserve(size_t(newMail.AccountNames.size()));
    for (int i = 0; i < newMail.AccountNames.size(); ++i) {
        styles.push_back({newMail.AccountNames.at(i), entryOf(newMail.AccountBackColors, i),
                          entryOf(newMail.AccountInkColors, i)});
    }
    // The feed receives the cycle's alerts with one style per account, colours matched by index.
    m_feed.setCycle(newMail.Alerts, std::move(styles), newMail.alertsStored);
    if (m_manager)
        m_manager->setAccountStyles(m_feed.styles());
}

AlertOptions AlertCenter::optionsFromPreferences() const
{
    // A screen set earlier and since gone reads null, and the primary screen is used instead.
    QScreen *screen = m_screen ? m_screen.data() : QGuiApplication::primaryScreen();
    AlertOptions options = AlertOptions::defaults(screen);
    // Geometry set through setScreenGeometry overrides the screen's; a null work area takes the
    // whole screen.
    if (!m_screenGeometry.isNull()) {
        options.screen = m_screenGeometry;
        options.workArea = m_workArea.isNull() ? m_screenGeometry : m_workArea;
    }
    const LoadedPreferences &p = variables().preferences;
    // Any non-zero stackCorner stacks the alerts at the bottom right.
    options.corner
        = p.stackCorner != 0 ? AlertOptions::Corner::BottomRight : AlertOptions::Corner::TopRight;
    options.displayTimeMs = alerts::displayTimeMs(p.alertDisplayMs); // loaded in milliseconds
    options.opacity = alerts::opacityByte(p.restingOpacity);
    options.hotOpacity = alerts::opacityByte(p.hoverOpacity);
    // 0 fades; any other value slides, for showing and hiding alike.
    options.showing
        = p.showEffect == 0 ? AlertOptions::Animation::Fade : AlertOptions::Animation::Slide;
    options.hiding
        = p.hideEffect == 0 ? AlertOptions::Animation::Fade : AlertOptions::Animation::Slide;
    options.animationMs = m_animationMs;
    return options;
}

void AlertCenter::Crear_Alerta()
{
    if (m_manager) {
        // The previous manager's windows stay until they go by themselves.
        AlertManager *previous = m_manager;
        // A manager with nothing showing or waiting goes at once; otherwise it checks again after
        // each window closes, and the connection ends with it.
        if (previous->windows().isEmpty() && previous->waitingCount() == 0) {
            previous->deleteLater();
        } else {
            connect(previous, &AlertManager::windowClosed, previous, [previous] {
                if (previous->windows().isEmpty() && previous->waitingCount() == 0)
                    previous->deleteLater();
            });
        }
    }
    // Parented to this object, so destroyManager and VER_NOTIFICACIONES find it among the direct
    // children.
    m_manager = new AlertManager(optionsFromPreferences(), this);
    m_manager->setObjectName(QStringLiteral("Aviso"));
    m_manager->setAccountStyles(m_feed.styles());
    m_manager->setReminderPictures(QPixmap(QStringLiteral(":/pictures/cumple.png")),
                                   QPixmap(QStringLiteral(":/pictures/recordatorio.png")));
    m_manager->setDropDownMenu(m_menu);
    connect(m_manager, &AlertManager::clicked, this, &AlertCenter::AvisoClick);
    connect(m_manager, &AlertManager::captionButtonClicked, this,
            &AlertCenter::AvisoCaptionButtonClick);
    connect(m_manager, &AlertManager::dropDownMenuClosed, this, &AlertCenter::onMenuClosed);
}

void AlertCenter::destroyManager()
{
    // Earlier managers still showing windows (a summary called again from the
    // tray) go too: no alert outlives the tick that closes them.
    const QList<AlertManager *> managers = findChildren<AlertManager *>(Qt::FindDirectChildrenOnly);
    // Every manager goes, the current one included.
    for (AlertManager *manager : managers)
        delete manager;
}

void AlertCenter::ShowAlert(const QString &caption, const QString &text,
                            const alerts::AlertRecord &record)
{
    if (keepingQuiet()) {
        // Each pass raises the reminders still due again: one of each waits.
        const HeldReminder held {caption, text};
        // Held pairs are compared whole, so a reminder raised again on each pass waits only once.
        if (std::find(m_heldReminders.begin(), m_heldReminders.end(), held)
            == m_heldReminders.end())
            m_heldReminders.push_back(held);
        return;
    }
    m_heldReminders.clear(); // this pass shows whatever is still due
    if (usesDesktopNotifications()) {
        m_desktop->show(caption, text, record);
        return;
    }
    if (!m_manager)
        Crear_Alerta();
    // Only the corner, display time and opacities are refreshed; the screen, animations and font
    // sizes stay as the manager has them.
    AlertOptions options = m_manager->options();
    const AlertOptions fresh = optionsFromPreferences();
    options.corner = fresh.corner;
    options.displayTimeMs = fresh.displayTimeMs;
    options.opacity = fresh.opacity;
    options.hotOpacity = fresh.hotOpacity;
    m_manager->setOptions(options);
    m_manager->show(caption, text, record);
}

int AlertCenter::VER_NOTIFICACIONES()
{
    // Alerts still on screen from an earlier call stay where they are and
    // come forward; only the missing ones are added, below them in the same
    // stack. A fresh manager (with the current preferences) when none shows.
    const QList<AlertManager *> earlier = findChildren<AlertManager *>(Qt::FindDirectChildrenOnly);
    // A new manager is made when there is none or the current one has nothing showing or waiting.
    if (!m_manager || (m_manager->windows().isEmpty() && m_manager->waitingCount() == 0))
        Crear_Alerta();
    const std::vector<alerts::PendingAlert> &pending = m_feed.pending(m_data.connection());
    // The tray still tells of the mail; the windows and the sound wait.
    m_summaryHeld = !pending.empty() && keepingQuiet();
    if (m_summaryHeld) {
        emit blinkRequested(true);
        return 0;
    }

    // The fresh manager has the user's alert preferences already: what
    // ShowAlert would apply for each alert is applied once.
    AlertOptions options = m_manager->options();
    // Set on the manager itself, so the alerts ShowAlert later adds to this manager keep these
    // sizes.
    options.setFontPointSizes(11, 10);
    m_manager->setOptions(options);

    int shown = 0;
    if (usesDesktopNotifications()) {
        QStringList waiting;
        for (const alerts::PendingAlert &alert : pending) {
            m_desktop->show(alert.caption, alert.text, alert.record);
            waiting << DesktopAlerts::keyOf(alert.caption, alert.record);
            ++shown;
        }
        // Notifications whose alert is no longer pending, such as mail already seen, are closed.
        m_desktop->keepOnly(waiting);
    } else {
        for (const alerts::PendingAlert &alert : pending) {
            // earlier was listed before Crear_Alerta, so a manager just made is never asked;
            // any_of stops at the first manager that brings the alert forward.
            const bool onScreen
                = std::any_of(earlier.begin(), earlier.end(), [&alert](AlertManager *manager) {
                      return manager->bringForward(alert.caption, alert.text, alert.record);
                  });
            if (!onScreen)
                m_manager->show(alert.caption, alert.text, alert.record);
            // Alerts brought forward count too, so the sound plays and the tray blinks for them as
            // well.
            ++shown;
        }
    }
    const LoadedPreferences &p = variables().preferences;
    if (shown > 0 && p.playSound)
        PlayWavResource(p.soundName); // an unknown name plays nothing and ends nothing
    emit blinkRequested(shown > 0);
    return shown;
}

bool AlertCenter::PlayWavResource(const QString &name)
{
    // Nothing plays while quiet, and false is returned.
    return !keepingQuiet() && m_sounds.play(name);
}

void AlertCenter::setHandlersEnabled(bool enabled)
{
    m_handlersEnabled = enabled;
    if (!m_menu)
        return;
    for (QAction *action : m_menu->actions()) {
        // Separators are skipped and keep their state.
        if (!action->isSeparator())
            action->setEnabled(enabled);
    }
}

void AlertCenter::AvisoCaptionButtonClick(AlertWindow *window, AlertWindow::Button button)
{
    if (!m_handlersEnabled)
        return;
    const alerts::AlertKind kind = window->kind();
    const alerts::AlertRecord record = window->record(); // the window may go meanwhile

    if (button == AlertWindow::Button::Close) {
        if (!variables().preferences.seenOnClose)
            return;
        // Cleared around the store call so that a click arriving meanwhile runs no second handler.
        m_handlersEnabled = false; // a click arriving meanwhile gets the window's own action only
        try {
            if (kind != alerts::AlertKind::Mail) {
                // Reminder and birthday alerts are closed for the day m_today gives.
                alerts::closeReminderForToday(m_data.connection(), window->caption(),
                                              variables().texts, m_today());
            } else if (!record.isMessage()) {
                emit messageRequested(QStringLiteral("Mensaje no ha sido borrado"));
            } else {
                markSeen(record);
            }
        } catch (const std::exception &error) {
            emit messageRequested(QString::fromUtf8(error.what()));
        }
        m_handlersEnabled = true;
        return;
    }

    // The drop-down button: the menu's entries carry this alert's record.
    emit pollTimerStopRequested();
    // Reset so onMenuClosed can tell whether one of the entries ran.
    m_commandRan = false;
    if (!m_menu)
        return;
    const l10n::ProgramTexts &texts = variables().texts;
    QAction *sender = menuEntry(blockSenderName);
    QAction *domain = menuEntry(blockDomainName);
    QAction *markRead = menuEntry(markAccountName);
    if (!sender || !domain || !markRead)
        return; // not the menu setMenu() filled
    setCaption(menuEntry(markAllName), markAllCaption()); // in the language loaded last
    // An alert without a message of its own offers no block (never another alert's sender).
    const QVariant message = record.isMessage() ? QVariant::fromValue(record) : QVariant();
    if (record.isMessage()) {
        setCaption(sender, alerts::blockSenderCaption(texts, record.sender));
        setCaption(domain, alerts::blockDomainCaption(texts, record.sender));
    }
    sender->setData(message);
    domain->setData(message);
    sender->setVisible(record.isMessage());
    domain->setVisible(record.isMessage());
    // The account is the message's, else the alert's caption (which names
    // a watched folder beside the account).
    alerts::AlertRecord account = record;
    if (account.account.isEmpty())
        account.account = window->caption();
    setCaption(markRead, alerts::markReadCaption(texts, account.account));
    markRead->setData(QVariant::fromValue(account));
    markRead->setVisible(true);

    // Stays empty for an alert without a message or when the lookup throws; then no server entry
    // is shown.
    std::optional<mail::Protocol> server;
    try {
        if (record.isMessage())
            server = polling::serverActionProtocol(m_data.connection(), record.account);
    } catch (const std::exception &) {
        // Not offered when the file cannot tell.
    }
    // A POP3 server can only delete.
    const bool pop3 = server == mail::Protocol::Pop3;
    for (const ServerEntry &entry : serverEntries) {
        if (QAction *onServer = menuEntry(entry.name)) {
            // With a POP3 account only Delete shows, captioned with the POP text; any other known
            // protocol shows all three entries with their own captions.
            const bool offered = server && (!pop3 || entry.action == mail::ServerAction::Delete);
            setCaption(onServer,
                       pop3 ? textOr(texts.DeleteOnPopServerText, "Delete on the server")
                            : serverEntryCaption(entry));
            onServer->setData(offered ? message : QVariant());
            onServer->setVisible(offered);
        }
    }
}

void AlertCenter::markSeen(const alerts::AlertRecord &record)
{
    // The count still unseen decides whether the tray keeps blinking.
    const int remaining = m_feed.closeAsSeen(m_data.connection(), record);
    PlayWavResource(QStringLiteral("aviso"));
    emit blinkRequested(remaining > 0);
    emit pollTimerStartRequested();
}

void AlertCenter::onMenuClosed()
{
    // A command is triggered after the menu hides; look once it had its chance.
    QTimer::singleShot(0, this, [this] {
        if (!m_commandRan)
            emit pollTimerStartRequested();
    });
}

void AlertCenter::AvisoClick(AlertWindow *window)
{
    if (!m_handlersEnabled || window->kind() != alerts::AlertKind::Mail)
        return;
    const QRect screen = m_manager ? m_manager->options().screen : optionsFromPreferences().screen;
    // The window moves 30 pixels in from the right edge: for a screen at left 0 and 1920 wide, x
    // becomes 1890 minus alertWidth.
    window->move(screen.left() + screen.width() - alerts::alertWidth - 30, window->y());
    openAlert(window->record(), window->caption());
}

void AlertCenter::openAlert(const alerts::AlertRecord &record, const QString &caption)
{
    // Without a mail program to start, the click opens the message here.
    if (variables().preferences.clickOpensMailProgram && !mailProgramMissing()) {
        const QString path = variables().preferences.mailProgramPath;
        if (!m_lookup)
            m_lookup = platform::createProcessLookup();
        if (!m_starter)
            m_starter = platform::createProgramStarter();
        // The program starts only when no process with its file name runs; otherwise nothing is
        // done.
        if (!m_lookup->isRunning(QFileInfo(path).fileName()))
            m_starter->start(path); // a program that does not start reports nothing
        return;
    }
    openViewer(record, caption);
}

bool AlertCenter::mailProgramMissing()
{
    // A path with no folder is searched for in PATH; an absolute path must be an executable file.
    const QString path = variables().preferences.mailProgramPath.trimmed();
    if (path.isEmpty())
        return true;
    const QFileInfo program(path);
    if (program.isAbsolute())
        return !program.isFile() || !program.isExecutable();
    return QStandardPaths::findExecutable(path).isEmpty();
}

void AlertCenter::openViewer(const alerts::AlertRecord &alert, const QString &caption)
{
    try {
        // Created on first use and kept for later messages.
        if (!m_viewer)
            m_viewer = new TVisor_Mail();
        alerts::AlertRecord record = alert;
        if (record.account.isEmpty())
            record.account = caption;
        alerts::ViewedMessage message;
        // A message not in the store shows empty except for its uid.
        if (std::optional<alerts::ViewedMessage> stored
            = m_feed.message(m_data.connection(), record))
            message = *stored;
        message.uid = record.uid;
        m_viewer->showMessage(message, caption, variables().texts.ViewerDateLabel);
        m_viewer->show();
        m_viewer->raise();
    } catch (const std::exception &) {
        // The viewer may show partly filled.
        if (m_viewer)
            m_viewer->show();
    }
}

void AlertCenter::runCommand(const std::function<void()> &change, bool stopTimerFirst)
{
    // Set first so the check scheduled by onMenuClosed sees it.
    m_commandRan = true;
    if (stopTimerFirst)
        emit pollTimerStopRequested();
    // The alert windows go before the change and a new manager comes after it; on success a poll
    // tick is asked at once, so the alerts are rebuilt from the changed data.
    destroyManager();
    try {
        change();
    } catch (const std::exception &error) {
        emit messageRequested(QString::fromUtf8(error.what()));
        Crear_Alerta();
        emit pollTimerStartRequested(); // polling goes on at its interval
        return;
    }
    Crear_Alerta();
    emit pollTickRequested();
}

void AlertCenter::MarcarcomoLeidosGmail1Click()
{
    if (!m_handlersEnabled || !m_menu)
        return;
    const std::optional<alerts::AlertRecord> alert = recordOf(markAccountName);
    if (!alert)
        return;
    // The lambda reads alert by reference; runCommand calls it before returning.
    runCommand([&] { alerts::markAccountSeen(m_data.connection(), alert->account); }, false);
}

void AlertCenter::MarcarcomoleidosTodos1Click()
{
    if (!m_handlersEnabled)
        return;
    // The only command that stops the poll timer first.
    runCommand([&] { alerts::markAllSeen(m_data.connection()); }, true);
}

void AlertCenter::Norecibirmasmensajesdeesteremitente1Click()
{
    if (!m_handlersEnabled || !m_menu)
        return;
    const std::optional<alerts::AlertRecord> alert = recordOf(blockSenderName);
    if (!alert)
        return;
    runCommand(
        [&] {
            alerts::addBlockEntry(m_data.connection(), alert->sender, alerts::BlockKind::Sender);
        },
        false);
}

void AlertCenter::serverActionClick(const char *entryName, mail::ServerAction action)
{
    if (!m_handlersEnabled || !m_menu)
        return;
    const std::optional<alerts::AlertRecord> alert = recordOf(entryName);
    if (!alert)
        return;
    runCommand(
        [&] {
            // The action runs on the runner; the alert is closed as seen right away, not after the
            // server answers.
            startServerAction(*alert, action);
            m_feed.closeAsSeen(m_data.connection(), *alert);
        },
        false);
}

void AlertCenter::startServerAction(const alerts::AlertRecord &record, mail::ServerAction action)
{
    // The timeout is a default-constructed ServerSettings' own value.
    const std::optional<polling::ServerActionTarget> target = polling::serverActionTarget(
        m_data.connection(), record.account, record.uid, mail::ServerSettings {}.timeoutSeconds,
        QString(), record.folder);
    // No request is made; serverActionClick still closes the alert as seen afterwards.
    if (!target) {
        const QString &title = variables().texts.ServerActionFailedText;
        emit balloonRequested(
            title.isEmpty() ? record.account : title,
            QStringLiteral("The message is not known on the server of %1.").arg(record.account));
        return;
    }
    mail::ServerActionRunner::Request request;
    request.account = record.account;
    request.settings = target->account.settings;
    request.settings.sessionDeadlineSeconds = serverActionSeconds;
    request.message = target->message;
    request.uniqueId = target->uniqueId;
    request.action = action;
    // Asked on the first Delete that finds no Trash folder, unless answered
    // for good.
    request.permanentDelete
        = polling::permanentDeleteAnswer(m_data.connection(), record.account).value_or(false);
    if (!target->account.signInProvider.isEmpty()) {
        // The token source, account and provider are copied into the callback, which the runner
        // may call later; with no token source a default token is used.
        request.signIn = [tokens = m_accessTokens, account = record.account,
                          provider = target->account.signInProvider](mail::ServerSettings &settings,
                                                                     bool renew) {
            const auth::AccessToken token
                = tokens ? tokens(account, provider, renew) : auth::AccessToken {};
            if (token.state != auth::AccessToken::State::Ready) {
                throw mail::MailError(
                    mail::MailError::Kind::AuthenticationFailed,
                    token.message.isEmpty()
                        ? QStringLiteral("The account %1 needs signing in again.").arg(account)
                        : token.message);
            }
            // The password is cleared so the session signs in with the token alone.
            settings.password.clear();
            settings.accessToken = token.token;
        };
    }
    m_serverActions.start(std::move(request));
}

void AlertCenter::Norecibirmasmensajesdeestedominio1Click()
{
    if (!m_handlersEnabled || !m_menu)
        return;
    const std::optional<alerts::AlertRecord> alert = recordOf(blockDomainName);
    if (!alert)
        return;
    runCommand(
        [&] {
            // The domain of the message's sender is what is blocked.
            alerts::addBlockEntry(m_data.connection(), alert->domain(), alerts::BlockKind::Domain);
        },
        false);
}

} // namespace zumbex::ui
