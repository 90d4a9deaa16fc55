#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace zumbex::ui {

// One poll cycle over every account (Revisar_Buzones). The cycle runs off the
// UI thread; this object lives on the UI thread and reports there.
class MailCheck : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts one cycle and returns at once. False when it cannot start; no
    // signal follows then. Signals never come from inside start(): they are
    // delivered by the event loop after it returns.
    virtual bool start() = 0;
    // Asks a running cycle to stop at once (the program is quitting): its
    // mail sessions are shut down rather than waited out, and finished()
    // follows soon, abandoned. Nothing happens when no cycle runs.
    virtual void stop() { }
    // Messages announced by the last finished cycle (the tray's hint).
    virtual int announcedCount() const { return 0; }

signals:
    // The cycle has begun with an account (the progress balloon "Revisando <…>").
    void accountChecking(QString account);
    // An account could not be reached; the cycle goes on with the next one.
    // `reason` says why in plain words of the interface language (never a
    // password).
    void accountUnreachable(QString account, QString reason);
    // The cycle is over. `ok` false with an `error`: it failed as a whole (the
    // shell shows the CommProblemText balloon and no alerts); `error` says why,
    // for the developer, and never carries a password. `ok` false without an
    // error: the cycle was abandoned part-way (no alerts, no balloon).
    void finished(bool ok, QString error);
};

// The cycle used until the poll cycle lands: there is nothing to check yet, so
// it finishes at once, successfully, without touching any account.
class IdleMailCheck final : public MailCheck
{
    Q_OBJECT

public:
    using MailCheck::MailCheck;
    bool start() override;
};

// What the later parts of the program plug into the tray controller
// (TPrincipal::setSeams). A member left empty does nothing, and an empty
// mailCheck stands for IdleMailCheck; each default is what the program does
// until the part that fills it exists.
struct ShellSeams
{
    // The poll cycle, started once per tick (owned by the controller).
    std::unique_ptr<MailCheck> mailCheck;

    // Alert manager: close every alert window on screen and drop the manager
    // (tick step 3).
    std::function<void()> destroyAlerts;
    // Crear_Alerta: a fresh alert manager with the current preferences (tick step 5).
    std::function<void()> Crear_Alerta;
    // VER_NOTIFICACIONES: show the alerts of the last cycle. Called after every
    // successful cycle and by TPrincipal::showLastAlerts (the tray's
    // double-click or primary activation, the menu item); it decides about
    // the blink (TPrincipal::setBlinking).
    std::function<void()> VER_NOTIFICACIONES;
    // Procesar_Eventos: the birthday and event reminder pass (tick step 13).
    std::function<void()> Procesar_Eventos;
    // Frees the new-mail register when the program ends.
    std::function<void()> freeRegister;
    // The windows of the parts (alerts, the message viewer) closed through
    // their own close path when the program ends.
    std::function<void()> closeWindows;
    // The number of mail accounts (the tray's hint and the first-start
    // message); empty: accounts are assumed to exist.
    std::function<int()> accountCount;
    // The parts' own objects (alert centre, import command), deleted when the
    // program ends, after the poll cycle and before the data store closes.
    std::unique_ptr<QObject> parts;

    // Tray commands whose windows come with later parts. Each owns its whole
    // sequence through the controller's verbs (pausing polling, holding the
    // commands, reloading the preferences, running a tick).
    std::function<void()> openConfiguration; // C2
    std::function<void()> showRecordedMessages; // VERMENSAJESREGISTRADOS1
    std::function<void()> importData; // ADQUIRIRDATOSOUTLOOK1
    // Ends a running import soon (a quit does not wait for its reading); its
    // end then comes as for any import.
    std::function<void()> stopImport;
    // Whether the import command is offered at all; asked at every preference
    // load. Empty: the command stays hidden.
    std::function<bool()> importAvailable;

    // The standard error box (a modal QMessageBox::critical when empty).
    std::function<void(const QString &message)> showError;
};

} // namespace zumbex::ui
