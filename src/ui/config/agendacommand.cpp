/*
 * Connects the reminder and agenda-import logic to the tray. showReminders runs one reminder pass
 * against the store and shows each due reminder as an alert. updateAgendaAction and
 * agendaImportAvailable derive the tray entry's state from the preferences and the configured
 * sources. AgendaImportCommand wraps an import job: it builds each request from the preferences
 * and relays the job's result as a report in the loaded language. The sources are reread from the
 * preferences on every call through currentSources, so no source list is cached between calls.
 */
#include "ui/config/agendacommand.h"

#include "core/reminders/agendajob.h"
#include "core/reminders/importreader.h"
#include "core/reminders/reminders.h"
#include "core/settings/preferences.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"

// AlertCenter keeps a QPointer to the viewer: its class must be complete first.
#include "ui/viewing/visormail.h"

#include "ui/alerts/alertcenter.h"

#include <QAction>
#include <QCoreApplication>

namespace zumbex::ui {

namespace {

// A fresh Preferences object is read on each call. A stored value of the wrong type falls back to
// an empty first source and the default calendar file instead of failing the caller.
reminders::ImportSources currentSources()
{
    try {
        settings::Preferences preferences;
        return reminders::configuredSources(preferences);
    } catch (const settings::PreferenceTypeError &) {
        return {QString(), reminders::defaultCalendarFile()};
    }
}

} // namespace

int showReminders(AlertCenter &alerts, store::DataStore &store, QDate today)
{
    // The pass decides which reminders are due and whether a sound goes with them; this function
    // only presents its result.
    const reminders::ReminderPass pass = reminders::Procesar_Eventos(
        store.connection(), today, reminders::loadedReminderSettings());
    for (const reminders::Reminder &reminder : pass.alerts)
        alerts.ShowAlert(reminder.caption, reminder.text);
    // The sound is played at most once per pass, however many alerts were shown.
    if (pass.playSound)
        alerts.PlayWavResource(QString::fromLatin1(reminders::ReminderSound));
    return int(pass.alerts.size());
}

void updateAgendaAction(QAction *action)
{
    const reminders::AgendaEntryState state
        = reminders::agendaEntryState(variables().preferences, currentSources());
    action->setText(state.caption);
    action->setVisible(state.visible);
    action->setEnabled(state.enabled);
}

bool agendaImportAvailable()
{
    return reminders::agendaEntryState(variables().preferences, currentSources()).visible;
}

AgendaImportCommand::AgendaImportCommand(store::DataStore &store, QObject *parent)
    : QObject(parent)
    , m_job(new reminders::AgendaImportJob(
          store, reminders::findReaderProgram(QCoreApplication::applicationDirPath()), this))
{
    // The report is built when the job finishes, so it uses the language loaded at that moment,
    // not at run().
    connect(m_job, &reminders::AgendaImportJob::finished, this,
            [this](const reminders::ImportResult &result) {
                emit finished(reminders::importReport(result, variables().preferences.language));
            });
}

AgendaImportCommand::~AgendaImportCommand() = default;

bool AgendaImportCommand::run()
{
    // The request is rebuilt from the preferences on every run, so option changes made after
    // construction apply to the next import.
    reminders::ImportRequest request;
    request.contacts = variables().preferences.importBirthdays;
    request.calendar = variables().preferences.importEvents;
    request.sources = currentSources();
    return m_job->start(request);
}

bool AgendaImportCommand::isRunning() const
{
    return m_job->isRunning();
}

void AgendaImportCommand::cancel()
{
    m_job->cancel();
}

} // namespace zumbex::ui
