#pragma once

#include "core/polling/revisarbuzones.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

namespace zumbex::store {
class DataStore;
}

namespace zumbex::polling {

// Runs poll cycles (Revisar_Buzones) on a worker thread of its own, one at a
// time, with that thread's database connection, and reports on the thread
// that owns this object (the UI thread) through queued signals.
//
// The UI thread: calls start() on a poll tick (false while a cycle runs:
// the tick is then ignored), shows the CheckingText balloon for
// accountChecking (2000 ms; the signal is not sent in discreet mode) and the
// ConnectFailedText balloon titled WarningTitle for accountUnreachable
// (10000 ms), and on finished() installs takeRegister()
// and shows the alerts when ok. When the outcome is BlockListFailed there is
// no register to install and the caller reports the error as a failed tick;
// an Abandoned cycle hands over the register as far as it got, shows no
// alerts and no balloon.
//
// Destroy it before the DataStore: the destructor asks a running cycle to
// stop and waits for it (at most one server time-out).
class PollCycle : public QObject
{
    Q_OBJECT

public:
    explicit PollCycle(store::DataStore &dataStore, QObject *parent = nullptr);
    ~PollCycle() override;

    // Starts a cycle with copies of the loaded preferences and program texts
    // (zumbex::variables()) and the user's locale. Call from the owning thread.
    bool start();
    bool start(CycleInputs inputs);
    // A cycle that reads only `accounts` from their servers and carries every
    // other account over from the last completed cycle (see CarryOver); a
    // whole cycle while there is none to carry over from.
    bool startFor(const QSet<QString> &accounts);
    bool isRunning() const { return m_running; }
    // Asks the running cycle, and every later one, to stop at its next
    // check (the program is ending); the cycle then finishes Abandoned.
    void requestStop() { m_stopRequested = true; }

    // The result of the last finished cycle.
    CycleOutcome outcome() const { return m_outcome; }
    QString error() const { return m_error; }
    // The register the last cycle built, once; nothing when the cycle ended
    // before it had one (BlockListFailed) or when taken already.
    std::optional<NewMailRegister> takeRegister();

    // The mail sessions used; replaced by tests.
    void setReaderFactory(MailboxReaderFactory readers);
    // Where start() gets access tokens for accounts signed in with their
    // provider (see CycleInputs::accessTokens).
    void setAccessTokenSource(decltype(CycleInputs::accessTokens) source)
    {
        m_accessTokens = std::move(source);
    }
    // Server time-out used by start() (seconds).
    void setTimeoutSeconds(int seconds) { m_timeoutSeconds = seconds; }

signals:
    void accountChecking(const QString &account);
    // `reason` says what failed (refused, certificate, log-in, or an error
    // after the log-in), in plain English for the log; never a password.
    // `kind` is the mail::MailError::Kind, or noMailError: the balloon words
    // it in the interface language.
    void accountUnreachable(const QString &account, const QString &reason, int kind);
    // Show signInAgainBalloonText(idioma, account) titled WarningTitle.
    void accountNeedsSignIn(const QString &account);
    void finished(bool ok, const QString &error);

private:
    class Observer;
    void runOnWorker(const CycleInputs &inputs);
    void deliver(std::shared_ptr<CycleResult> result);

    store::DataStore &m_dataStore;
    MailboxReaderFactory m_readers;
    int m_timeoutSeconds = 30;
    decltype(CycleInputs::accessTokens) m_accessTokens;
    TlsMemory m_tlsMemory; // used on the worker thread only
    QThread m_thread;
    std::unique_ptr<QObject> m_workerContext;
    std::atomic<bool> m_stopRequested {false};
    bool m_running = false;
    CycleOutcome m_outcome = CycleOutcome::Completed;
    QString m_error;
    std::optional<NewMailRegister> m_register;
    // What the last completed cycle left, for a cycle of some accounts.
    std::optional<CarryOver> m_carryOver;
};

} // namespace zumbex::polling
