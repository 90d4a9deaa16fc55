#include "core/polling/idlewatcher.h"

#include "core/mail/idlesession.h"
#include "core/mail/mailerror.h"
#include "core/polling/newmailregister.h"
#include "core/store/sqlite.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zumbex::polling {

namespace {

bool sameServer(const WatchedAccount &first, const WatchedAccount &second)
{
    const mail::ServerSettings &a = first.settings;
    const mail::ServerSettings &b = second.settings;
    if (first.signInProvider != second.signInProvider)
        return false;
    return a.protocol == b.protocol && a.host == b.host && a.port == b.port && a.user == b.user
        && a.password == b.password && a.tls == b.tls && a.timeoutSeconds == b.timeoutSeconds
        && a.caFile == b.caFile;
}

} // namespace

std::vector<WatchedAccount> imapAccountsToWatch(store::Connection &connection, int timeoutSeconds,
                                                const QString &caFile)
{
    std::vector<WatchedAccount> accounts;
    store::Statement query = connection.prepare(
        QStringLiteral("SELECT DENOMINACION, POP, PUERTO, USUARIO, CLAVE, SEG, AUTENTICACION FROM "
                       "CUENTAS WHERE IMAP = ? ORDER BY rowid"));
    query.bind(1, yesText);
    while (query.next()) {
        WatchedAccount account;
        account.name = query.text(0);
        account.settings.protocol = mail::Protocol::Imap;
        account.settings.host = query.text(1);
        account.settings.port = int(query.integer(2));
        account.settings.user = query.text(3);
        account.settings.password = query.text(4);
        account.settings.tls = mail::tlsModeFromSeg(query.text(5), mail::TlsMode::Automatic);
        account.settings.timeoutSeconds = timeoutSeconds;
        account.settings.caFile = caFile;
        account.signInProvider = query.text(6);
        if (!account.signInProvider.isEmpty())
            account.settings.password.clear(); // never tried in place of the token
        if (account.settings.host.isEmpty())
            continue;
        const bool repeated = std::any_of(accounts.begin(), accounts.end(),
                                          [&](const auto &a) { return a.name == account.name; });
        if (!repeated)
            accounts.push_back(std::move(account));
    }
    return accounts;
}

// One account's IDLE connection on a thread of its own. The thread sleeps
// until the server speaks or it is told to stop: a stop closes the
// connection it waits on and wakes a pause between attempts. Stopping never
// waits on the network: the thread is given a moment to end; one still
// blocked in a connect is left to finish on its own, and it no longer
// reports to the watcher.
class IdleWatcher::Worker
{
public:
    // announce: report a change once connected (the mailbox may have changed
    // while nobody watched it).
    Worker(IdleWatcher &watcher, WatchedAccount account, bool announce)
        : m_state(std::make_shared<State>(&watcher, std::move(account)))
    {
        m_state->accessTokens = watcher.m_accessTokens;
        m_state->announce = announce;
        m_state->reissue = watcher.reissueInterval;
        m_state->firstDelay = watcher.retryDelay;
        m_state->maxDelay = watcher.maxRetryDelay;
        m_state->minChangeInterval = watcher.minChangeInterval;
        m_ended = m_state->ended.get_future();
        m_thread = std::thread([state = m_state] { run(*state); });
    }

    ~Worker()
    {
        requestStop();
        finish(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }

    // Tells the thread to end and closes its connection; returns at once.
    void requestStop()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->watcher = nullptr;
            m_state->stop = true;
            if (m_state->session)
                m_state->session->interrupt();
        }
        m_state->wake.notify_all();
    }

    // Waits until the deadline for the thread to end, and leaves it to end
    // on its own after that.
    void finish(std::chrono::steady_clock::time_point deadline)
    {
        if (!m_thread.joinable())
            return;
        if (m_ended.wait_until(deadline) == std::future_status::ready)
            m_thread.join();
        else
            m_thread.detach(); // the shared state outlives this object
    }

    // Stops several workers at once: every thread is told first, then all
    // share one moment to end, so a sleep is never held one moment per
    // account.
    static void stopTogether(std::vector<std::unique_ptr<Worker>> workers)
    {
        for (const auto &worker : workers)
            worker->requestStop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (const auto &worker : workers)
            worker->finish(deadline);
    }

    const WatchedAccount &account() const { return m_state->account; }

private:
    struct State
    {
        State(IdleWatcher *w, WatchedAccount a)
            : watcher(w)
            , account(std::move(a))
        { }
        std::mutex mutex;
        IdleWatcher *watcher; // null once the worker is stopped
        const WatchedAccount account;
        std::chrono::milliseconds reissue {};
        std::chrono::milliseconds firstDelay {};
        std::chrono::milliseconds maxDelay {};
        std::chrono::milliseconds minChangeInterval {};
        // When mailboxChanged was last sent; only the worker's thread uses it.
        std::optional<std::chrono::steady_clock::time_point> lastNotified;
        bool announce = false;
        auth::AccessTokenSource accessTokens;
        std::atomic<bool> stop {false};
        std::condition_variable wake; // ends a pause early
        mail::IdleSession *session = nullptr; // the connection in use, under mutex
        std::promise<void> ended;
    };

    // Waits out what is left of minChangeInterval since the last report
    // (a stop ends the wait, and then nothing is reported).
    static void notify(State &state)
    {
        const auto now = std::chrono::steady_clock::now();
        if (state.lastNotified) {
            const auto due = *state.lastNotified + state.minChangeInterval;
            if (due > now)
                pause(state, std::chrono::ceil<std::chrono::milliseconds>(due - now));
        }
        if (state.stop)
            return;
        state.lastNotified = std::chrono::steady_clock::now();
        std::lock_guard lock(state.mutex);
        if (IdleWatcher *watcher = state.watcher) {
            QMetaObject::invokeMethod(
                watcher,
                [watcher, name = state.account.name] { emit watcher->mailboxChanged(name); },
                Qt::QueuedConnection);
        }
    }

    static void run(State &state)
    {
        watch(state);
        state.ended.set_value();
    }

    static void watch(State &state)
    {
        const auto stop = [&state] {
            return state.stop.load();
        };
        auto delay = state.firstDelay;
        bool dropped = state.announce;
        bool renew = false;
        while (!state.stop) {
            mail::ServerSettings settings = state.account.settings;
            if (state.account.signInProvider.isEmpty() || useSignIn(state, settings, renew)) {
                try {
                    mail::IdleSession session(settings);
                    const Using using_(state, session);
                    session.open();
                    if (!session.hasIdle())
                        return; // the poll timer alone serves this account
                    if (dropped)
                        notify(state);
                    dropped = false;
                    renew = false;
                    while (!state.stop) {
                        const bool changed = session.waitForChange(state.reissue, stop);
                        // The connection held through a wait: it is a working one.
                        delay = state.firstDelay;
                        if (changed)
                            notify(state);
                    }
                    return;
                } catch (const mail::MailError &error) {
                    // A token the server refuses (revoked, or ended early)
                    // is renewed at once, once.
                    if (!renew && !settings.accessToken.isEmpty()
                        && error.kind() == mail::MailError::Kind::AuthenticationFailed) {
                        renew = true;
                        continue;
                    }
                    dropped = true;
                }
            } else {
                dropped = true;
            }
            renew = false;
            pause(state, delay);
            delay = std::min(delay * 2, state.maxDelay);
        }
    }

    // Puts a usable access token in place of the password. Without one (not
    // signed in, the provider out of reach) the account waits for the next
    // attempt; the poll cycle reports the sign-in to the user.
    static bool useSignIn(State &state, mail::ServerSettings &settings, bool renew)
    {
        if (!state.accessTokens || state.stop)
            return false;
        auth::AccessToken token;
        try {
            token = state.accessTokens(state.account.name, state.account.signInProvider, renew);
        } catch (const std::exception &) {
            return false; // the data file was busy or failed: next attempt
        }
        if (token.state != auth::AccessToken::State::Ready)
            return false;
        settings.password.clear();
        settings.accessToken = token.token;
        return true;
    }

    // Makes a session reachable by a stop for as long as it exists.
    class Using
    {
    public:
        Using(State &state, mail::IdleSession &session)
            : m_state(state)
        {
            std::lock_guard lock(m_state.mutex);
            m_state.session = &session;
            if (m_state.stop)
                session.interrupt();
        }
        ~Using()
        {
            std::lock_guard lock(m_state.mutex);
            m_state.session = nullptr;
        }
        Using(const Using &) = delete;
        Using &operator=(const Using &) = delete;

    private:
        State &m_state;
    };

    static void pause(State &state, std::chrono::milliseconds delay)
    {
        std::unique_lock lock(state.mutex);
        state.wake.wait_for(lock, delay, [&state] { return state.stop.load(); });
    }

    std::shared_ptr<State> m_state;
    std::future<void> m_ended;
    std::thread m_thread;
};

IdleWatcher::IdleWatcher(QObject *parent)
    : QObject(parent)
{ }

IdleWatcher::~IdleWatcher()
{
    stopAll();
}

void IdleWatcher::setAccounts(const std::vector<WatchedAccount> &accounts)
{
    m_accounts = accounts;
    restartWhere([&accounts](const WatchedAccount &watched) {
        const auto listed
            = std::find_if(accounts.begin(), accounts.end(),
                           [&](const WatchedAccount &a) { return a.name == watched.name; });
        return listed == accounts.end() || !sameServer(*listed, watched);
    });
}

void IdleWatcher::setAccessTokenSource(auth::AccessTokenSource source)
{
    m_accessTokens = std::move(source);
    restartWhere([](const WatchedAccount &watched) { return !watched.signInProvider.isEmpty(); });
}

void IdleWatcher::restartWhere(const std::function<bool(const WatchedAccount &)> &stale)
{
    std::vector<std::unique_ptr<Worker>> ending;
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (stale(it->second->account())) {
            ending.push_back(std::move(it->second));
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    Worker::stopTogether(std::move(ending));
    if (!m_suspended)
        startWorkers(false);
}

void IdleWatcher::startWorkers(bool announce)
{
    for (const WatchedAccount &account : m_accounts) {
        // Without tokens a signed-in account could only fail its log-in.
        if (!account.signInProvider.isEmpty() && !m_accessTokens)
            continue;
        if (!m_workers.count(account.name))
            m_workers.emplace(account.name, std::make_unique<Worker>(*this, account, announce));
    }
}

void IdleWatcher::suspend()
{
    m_suspended = true;
    std::vector<std::unique_ptr<Worker>> ending;
    for (auto &entry : m_workers)
        ending.push_back(std::move(entry.second));
    m_workers.clear();
    Worker::stopTogether(std::move(ending));
}

void IdleWatcher::resume()
{
    if (!m_suspended)
        return;
    m_suspended = false;
    startWorkers(true);
}

QStringList IdleWatcher::watchedAccounts() const
{
    QStringList names;
    for (const auto &entry : m_workers)
        names << entry.first;
    return names;
}

} // namespace zumbex::polling
