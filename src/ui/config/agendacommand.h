#pragma once

#include "core/reminders/agendaimport.h"

#include <QDate>
#include <QObject>

class QAction;

namespace zumbex::store {
class DataStore;
}
namespace zumbex::reminders {
class AgendaImportJob;
}

namespace zumbex::ui {

class AlertCenter;

// Procesar_Eventos for the tray controller: the reminder pass for `today` with
// the loaded preferences and texts, each due reminder shown through
// ShowAlert and "Notificador10" played once when any was shown. Returns the
// number of reminders shown. Store errors propagate.
int showReminders(AlertCenter &alerts, store::DataStore &store, QDate today = QDate::currentDate());

// The tray entry ADQUIRIRDATOSOUTLOOK1 after a preference load: caption in the
// loaded language, visible when a contacts or calendar source is configured
// or GNOME's calendar is found, enabled when Cumple_Contactos or
// Eventos_Calendario is on.
void updateAgendaAction(QAction *action);
// Whether the command is offered at all (the visibility above).
bool agendaImportAvailable();

// The command itself: reads the options and sources, runs the import on a
// worker thread (the files read by the reader program among the program's
// modules) and reports the outcome in the loaded language.
class AgendaImportCommand : public QObject
{
    Q_OBJECT

public:
    explicit AgendaImportCommand(store::DataStore &store, QObject *parent = nullptr);
    ~AgendaImportCommand() override;

    // False when neither option is on or an import is already running; then
    // no signal follows.
    bool run();
    bool isRunning() const;
    // Ends a running import soon; finished() follows as usual.
    void cancel();

signals:
    // The balloon to show: title, text, and whether it reports a failure.
    void finished(const zumbex::reminders::ImportReport &report);

private:
    reminders::AgendaImportJob *m_job;
};

} // namespace zumbex::ui
