#pragma once

#include "ui/app/pollcontroller.h"
#include "ui/app/trayview.h"

#include <QObject>

#include <memory>

namespace zumbex::store {
class DataStore;
}

namespace zumbex::ui {

class AgendaImportCommand;
class AlertCenter;

// The running program behind its tray: the poll controller, the tray view
// that shows it, and, once the data file is there, the alerts, the reminder
// pass, the history window and the contacts-and-calendar import, each
// connected directly to the others.
class Shell : public QObject
{
    Q_OBJECT

public:
    explicit Shell(ShellAdapters adapters = {}, QObject *parent = nullptr);
    ~Shell() override;

    PollController &controller() { return *m_controller; }
    TrayView &view() { return *m_view; }

    // The data file and the parts that read it. Call once, before activate().
    void setDataStore(std::unique_ptr<store::DataStore> dataStore);

    // FormActivate: the tray icon (or the no-tray window); the first call
    // also runs one tick as soon as the event loop turns.
    void activate();

private:
    // A failure of the data file met while showing alerts or reminders.
    template<typename Show>
    void showOrTell(Show show);
    void showRecordedMessages();
    void importData();
    void closeParts();

    // The view outlives the controller: the controller's shutdown is the
    // last thing the view shows.
    std::unique_ptr<TrayView> m_view;
    std::unique_ptr<PollController> m_controller;
    AlertCenter *m_alerts = nullptr; // owned by the controller, with the store
    AgendaImportCommand *m_agenda = nullptr; // likewise
};

} // namespace zumbex::ui
