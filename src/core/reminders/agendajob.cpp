/*
 * Runs runImport on a QThread created for each start, while a ContainedReader does the file
 * reading and can be stopped by cancel(). The worker writes m_result, and the handler for
 * QThread::finished, whose context object is this job, clears the thread and reader and then emits
 * finished(). agendaEntryState works out how the tray entry looks from the preferences and the
 * configured sources.
 */
#include "core/reminders/agendajob.h"

#include "core/l10n/texts.h"
#include "core/reminders/importreader.h"
#include "core/store/datastore.h"

#include <QThread>

namespace zumbex::reminders {

AgendaEntryState agendaEntryState(const LoadedPreferences &preferences,
                                  const ImportSources &sources)
{
    AgendaEntryState state;
    // The entry is visible when either source path is non-empty, which includes a found GNOME
    // calendar.
    state.visible = !sources.contacts.isEmpty() || !sources.calendar.isEmpty();
    state.enabled = preferences.importBirthdays || preferences.importEvents;
    state.caption
        = l10n::text(l10n::mainWindowTexts(), u"ADQUIRIRDATOSOUTLOOK1", preferences.language);
    return state;
}

AgendaImportJob::AgendaImportJob(store::DataStore &store, QString readerProgram, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_readerProgram(std::move(readerProgram))
{ }

AgendaImportJob::~AgendaImportJob()
{
    if (m_thread) {
        cancel();
        // Cancelling first shortens the wait, and waiting keeps the worker from using m_reader or
        // m_store after the job is gone.
        m_thread->wait();
        delete m_thread;
    }
}

void AgendaImportJob::cancel()
{
    if (m_reader)
        m_reader->cancel();
}

bool AgendaImportJob::start(const ImportRequest &request)
{
    // Refuses to start while a thread exists or when the request asks for nothing.
    if (m_thread || !(request.contacts || request.calendar))
        return false;
    m_result = {};
    m_reader = std::make_unique<ContainedReader>(m_readerProgram);
    m_thread = QThread::create([this, request] {
        try {
            m_result = runImport(m_store.connection(), request, *m_reader);
        } catch (const std::exception &error) {
            m_result.error = QString::fromUtf8(error.what());
        }
        // Closes the connection the worker used, from the worker thread.
        m_store.closeConnection();
    });
    connect(m_thread, &QThread::finished, this, [this] {
        // The thread pointer is cleared before finished() is emitted, so isRunning() is already
        // false and a slot may start a new import.
        m_thread->deleteLater();
        m_thread = nullptr;
        m_reader.reset();
        emit finished(m_result);
    });
    m_thread->start();
    return true;
}

} // namespace zumbex::reminders
