/*
 * Runs poll cycles one at a time. start() builds CycleInputs on the owning thread and queues
 * runOnWorker() onto m_workerContext, which lives on m_thread. The worker runs Revisar_Buzones and
 * queues deliver() back to the owning thread; deliver() stores the outcome, register and
 * carry-over and emits finished(). m_running is set in start() and cleared only in deliver(), so a
 * start() made before the result arrives returns false.
 */
#include "core/polling/pollcycle.h"

#include "core/l10n/texts.h"
#include "core/mail/mimeshape.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"

namespace zumbex::polling {

// Lives on the worker thread during a cycle; each report is queued to the PollCycle's thread, so
// the signals are emitted there.
class PollCycle::Observer final : public CycleObserver
{
public:
    explicit Observer(PollCycle &cycle)
        : m_cycle(cycle)
    { }

    void accountChecking(const QString &account) override
    {
        QMetaObject::invokeMethod(
            &m_cycle, [cycle = &m_cycle, account] { emit cycle->accountChecking(account); },
            Qt::QueuedConnection);
    }

    void accountUnreachable(const QString &account, const QString &reason, int kind) override
    {
        QMetaObject::invokeMethod(
            &m_cycle,
            [cycle = &m_cycle, account, reason, kind] {
                emit cycle->accountUnreachable(account, reason, kind);
            },
            Qt::QueuedConnection);
    }

    void accountNeedsSignIn(const QString &account) override
    {
        QMetaObject::invokeMethod(
            &m_cycle, [cycle = &m_cycle, account] { emit cycle->accountNeedsSignIn(account); },
            Qt::QueuedConnection);
    }

    // Reads the atomic flag directly, so requestStop() from the owning thread is seen at the
    // cycle's next check.
    bool stopRequested() const override { return m_cycle.m_stopRequested.load(); }

private:
    PollCycle &m_cycle;
};

PollCycle::PollCycle(store::DataStore &dataStore, QObject *parent)
    : QObject(parent)
    , m_dataStore(dataStore)
    , m_readers(makeSessionReader)
    , m_workerContext(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("Revisar_Buzones"));
    // Messages are parsed here: a stack of known size, not whatever the
    // process's limit happens to be.
    m_thread.setStackSize(mail::parserThreadStackBytes);
    // With the context object on m_thread, a queued call aimed at it runs on that thread.
    m_workerContext->moveToThread(&m_thread);
}

// The stop flag is set first so a running cycle ends at its next check; the context object is
// destroyed only after the thread has finished.
PollCycle::~PollCycle()
{
    m_stopRequested = true;
    m_thread.quit();
    m_thread.wait();
    m_workerContext.reset();
}

bool PollCycle::start()
{
    return startFor({});
}

bool PollCycle::startFor(const QSet<QString> &accounts)
{
    const Variables &program = variables();
    CycleInputs inputs;
    inputs.discreetMode = program.preferences.discreetMode;
    inputs.texts = program.texts;
    // Dates are written the chosen language's way, not the desktop's.
    inputs.formatting.locale = l10n::locale(program.preferences.language);
    inputs.timeoutSeconds = m_timeoutSeconds;
    inputs.accessTokens = m_accessTokens;
    // Carry-over is used only for a partial start with a completed cycle behind it; the copy is
    // told which accounts to read, and start() passes an empty set, which always gives a whole
    // cycle.
    if (!accounts.isEmpty() && m_carryOver) {
        inputs.carryOver = m_carryOver;
        inputs.carryOver->read = accounts;
    }
    return start(std::move(inputs));
}

bool PollCycle::start(CycleInputs inputs)
{
    if (m_running)
        return false;
    m_running = true;
    // The thread is started on the first cycle and stays up for later ones.
    if (!m_thread.isRunning())
        m_thread.start();
    QMetaObject::invokeMethod(
        m_workerContext.get(), [this, inputs = std::move(inputs)] { runOnWorker(inputs); },
        Qt::QueuedConnection);
    return true;
}

void PollCycle::runOnWorker(const CycleInputs &inputs)
{
    Observer observer(*this);
    // The result is held by a shared_ptr so the queued lambda can carry it across threads.
    auto result = std::make_shared<CycleResult>();
    try {
        store::Connection &connection = m_dataStore.connection();
        *result = Revisar_Buzones(connection, inputs, m_readers, m_tlsMemory, observer);
    } catch (const std::exception &error) {
        // The database could not be opened: nothing was read or changed.
        result->outcome = CycleOutcome::BlockListFailed;
        result->error = QString::fromUtf8(error.what());
    }
    QMetaObject::invokeMethod(
        this, [this, result] { deliver(result); }, Qt::QueuedConnection);
}

void PollCycle::deliver(std::shared_ptr<CycleResult> result)
{
    m_running = false;
    m_outcome = result->outcome;
    m_error = result->error;
    // Only a cycle that went to its end says how every account stands.
    m_carryOver.reset();
    if (result->outcome == CycleOutcome::Completed) {
        CarryOver &carry = m_carryOver.emplace();
        carry.lastServers = std::move(result->accountServers);
        const QStringList &reached = result->newMail.ReachedAccounts;
        carry.lastReached = QSet<QString>(reached.begin(), reached.end());
    }
    // An Abandoned cycle still hands over its partial register; only BlockListFailed leaves none.
    if (result->outcome == CycleOutcome::BlockListFailed)
        m_register.reset();
    else
        m_register = std::move(result->newMail);
    emit finished(m_outcome == CycleOutcome::Completed, m_error);
}

std::optional<NewMailRegister> PollCycle::takeRegister()
{
    // A moved-from optional stays engaged, so the reset is what makes a second call return
    // nothing.
    std::optional<NewMailRegister> taken = std::move(m_register);
    m_register.reset();
    return taken;
}

void PollCycle::setReaderFactory(MailboxReaderFactory readers)
{
    m_readers = std::move(readers);
}

} // namespace zumbex::polling
