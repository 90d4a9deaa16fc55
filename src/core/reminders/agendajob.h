#pragma once

#include "core/reminders/agendaimport.h"
#include "core/settings/variables.h"

#include <QObject>
#include <QString>

class QThread;

namespace zumbex::store {
class DataStore;
}

namespace zumbex::reminders {

// How the tray entry ADQUIRIRDATOSOUTLOOK1 looks.
struct AgendaEntryState
{
    bool visible = false; // a source is configured or GNOME's calendar was found
    bool enabled = false; // Cumple_Contactos or Eventos_Calendario is on
    QString caption; // in the language of Idioma
};
AgendaEntryState agendaEntryState(const LoadedPreferences &preferences,
                                  const ImportSources &sources);

// The import of the tray command, run on a worker thread with its own
// database connection. finished() arrives on the thread that owns the job.
class AgendaImportJob : public QObject
{
    Q_OBJECT

public:
    explicit AgendaImportJob(store::DataStore &store, QObject *parent = nullptr);
    ~AgendaImportJob() override; // waits for a running import

    // False (and nothing started) while an import runs or when neither
    // option of the request is on.
    bool start(const ImportRequest &request);
    bool isRunning() const { return m_thread != nullptr; }

signals:
    void finished(const zumbex::reminders::ImportResult &result);

private:
    store::DataStore &m_store;
    QThread *m_thread = nullptr;
    ImportResult m_result;
};

} // namespace zumbex::reminders
