#pragma once

#include "core/reminders/agendaimport.h"
#include "core/settings/variables.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;

namespace zumbex::store {
class DataStore;
}

namespace zumbex::reminders {

class ContainedReader;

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
// database connection; the files are read by the reader program in a child
// process. finished() arrives on the thread that owns the job.
class AgendaImportJob : public QObject
{
    Q_OBJECT

public:
    // `readerProgram`: see findReaderProgram.
    AgendaImportJob(store::DataStore &store, QString readerProgram, QObject *parent = nullptr);
    ~AgendaImportJob() override; // cancels a running import and waits for its end

    // False (and nothing started) while an import runs or when neither
    // option of the request is on.
    bool start(const ImportRequest &request);
    bool isRunning() const { return m_thread != nullptr; }
    // Ends a running import soon (its reading is killed); finished() follows
    // with an error and the previous rows kept.
    void cancel();

signals:
    void finished(const zumbex::reminders::ImportResult &result);

private:
    store::DataStore &m_store;
    QString m_readerProgram;
    std::unique_ptr<ContainedReader> m_reader; // of the running import
    QThread *m_thread = nullptr;
    ImportResult m_result;
};

} // namespace zumbex::reminders
