#include "core/polling/idlewatcher.h"

#include "core/mail/idlesession.h"
#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"
#include "core/polling/newmailregister.h"
#include "core/polling/watchedfolders.h"
#include "core/store/rowwriter.h"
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
    if (first.signInProvider != second.signInProvider || first.otherFolders != second.otherFolders)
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
    const QHash<QString, QStringList> folders = loadWatchedFolders(connection);
    for (WatchedAccount &account : accounts) {
        QStringList others = foldersToRead(folders.value(store::leftCharacters(account.name, 30)));
        others.removeIf([](const QString &folder) { return mail::isInbox(folder); });
        account.otherFolders = others;
    }
    return accounts;
}

// What one account's worker thread shares with the watcher and with the
// polls that borrow its connection; everything but `account` under mutex.
struct WatchState
{
    WatchState(IdleWatcher *w, WatchedAccount a)
        : watcher(w)
        , account(std::move(a))
    { }
    // Where the connection is: not open (connecting, or pausing before
    // the next attempt), open (in IDLE or about to be), or lent to a poll.
    enum class Phase { Closed, Open, Lent };

    std::mutex mutex;
    IdleWatcher *watcher; // null once the worker is stopped
    const WatchedAccount account;
    std::chrono::milliseconds reissue {};
    std::chrono::milliseconds firstDelay {};
    std::chrono::milliseconds maxDelay {};
    std::chrono::milliseconds minChangeInterval {};
    std::chrono::milliseconds pollGrace {};
    std::chrono::milliseconds silenceMargin {};
    // When mailboxChanged was last sent; only the worker's thread uses it.
    std::optional<std::chrono::steady_clock::time_point> lastNotified;
    bool announce = false;
    auth::AccessTokenSource accessTokens;
    std::atomic<bool> stop {false};
    std::condition_variable wake; // ends a pause early
    mail::IdleSession *session = nullptr; // the connection in use, under mutex
    std::promise<void> ended;

    Phase phase = Phase::Closed;
    // INBOX as the connection last knew it, while the server has reported
    // no change since; with when the server last answered on it.
    struct Known
    {
        mail::MailboxState mailbox;
        int count = 0;
        std::chrono::steady_clock::time_point answeredAt;
    };
    std::optional<Known> known;
    std::chrono::milliseconds quietWindow {};
    bool lendWanted = false; // a poll waits for the connection
    std::shared_ptr<mail::detail::SharedImapConnection> lent;
    std::condition_variable handover; // phase or lendWanted changed
};

namespace {

// The same server and user: a poll of it may use the watched connection.
QString lenderKey(const mail::ServerSettings &settings)
{
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(int(settings.protocol))
        .arg(settings.host.toLower())
        .arg(settings.port)
        .arg(int(settings.tls))
        .arg(settings.user);
}

} // namespace

// The workers whose connections polls may borrow, by server and user; safe
// to use from any thread, and kept alive by the readers made from it.
class IdleWatcher::Lenders
{
public:
    void add(const std::shared_ptr<WatchState> &state)
    {
        std::lock_guard lock(m_mutex);
        m_states[lenderKey(state->account.settings)] = state;
    }

    void remove(const std::shared_ptr<WatchState> &state)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_states.find(lenderKey(state->account.settings));
        if (found != m_states.end() && found->second.lock() == state)
            m_states.erase(found);
    }

    std::shared_ptr<WatchState> find(const mail::ServerSettings &settings) const
    {
        if (settings.protocol != mail::Protocol::Imap)
            return nullptr;
        std::lock_guard lock(m_mutex);
        const auto found = m_states.find(lenderKey(settings));
        return found == m_states.end() ? nullptr : found->second.lock();
    }

private:
    mutable std::mutex m_mutex;
    std::map<QString, std::weak_ptr<WatchState>> m_states;
};

namespace {

// A poll's use of a watched connection, from borrow() to giveBack().
class Loan
{
public:
    // Asks the account's worker for its connection and waits at most
    // `limit` for it; nothing when the connection is not open in IDLE, is
    // lent already, or does not come in time.
    static std::unique_ptr<Loan> borrow(std::shared_ptr<WatchState> state,
                                        std::chrono::milliseconds limit)
    {
        std::unique_lock lock(state->mutex);
        if (state->stop || state->phase != WatchState::Phase::Open || state->lendWanted)
            return nullptr;
        state->lendWanted = true;
        if (state->session)
            state->session->wake();
        state->wake.notify_all();
        state->handover.wait_for(
            lock, limit, [&] { return state->stop || state->phase != WatchState::Phase::Open; });
        if (state->phase != WatchState::Phase::Lent || !state->lent) {
            state->lendWanted = false;
            return nullptr;
        }
        auto connection = state->lent;
        lock.unlock();
        return std::unique_ptr<Loan>(new Loan(std::move(state), std::move(connection)));
    }

    ~Loan() { giveBack(); }
    Loan(const Loan &) = delete;
    Loan &operator=(const Loan &) = delete;

    const std::shared_ptr<mail::detail::SharedImapConnection> &connection() const
    {
        return m_connection;
    }

    void giveBack()
    {
        if (!m_state)
            return;
        m_connection.reset();
        {
            std::lock_guard lock(m_state->mutex);
            m_state->lent.reset();
            m_state->phase = WatchState::Phase::Open;
        }
        m_state->handover.notify_all();
        m_state.reset();
    }

private:
    Loan(std::shared_ptr<WatchState> state,
         std::shared_ptr<mail::detail::SharedImapConnection> connection)
        : m_state(std::move(state))
        , m_connection(std::move(connection))
    { }

    std::shared_ptr<WatchState> m_state;
    std::shared_ptr<mail::detail::SharedImapConnection> m_connection;
};

// A poll's reader for an account that may be watched: over the watched
// connection when it can be had, else over one of its own.
class LendingReader final : public MailboxReader
{
public:
    LendingReader(std::shared_ptr<WatchState> state, const mail::ServerSettings &settings,
                  MailboxReaderFactory otherwise)
        : m_state(std::move(state))
        , m_settings(settings)
        , m_otherwise(std::move(otherwise))
    { }

    ~LendingReader() override { close(); }

    void open() override
    {
        // The server answered on the watched connection a moment ago and has
        // reported nothing since: the mailbox is as it was, and nothing need
        // cross the wire unless the poll wants messages.
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->phase == WatchState::Phase::Open && m_state->known
                && std::chrono::steady_clock::now() - m_state->known->answeredAt
                    < m_state->quietWindow) {
                m_known = m_state->known;
                return;
            }
        }
        openReader();
    }

    void close() noexcept override
    {
        if (m_reader)
            m_reader->close();
        m_reader.reset();
        m_loan.reset();
        m_known.reset();
    }

    int messageCount() override { return m_known ? m_known->count : reader().messageCount(); }
    mail::MailboxState mailboxState() override
    {
        return m_known ? m_known->mailbox : reader().mailboxState();
    }
    void selectFolder(const QString &folder) override
    {
        if (!(m_known && mail::isInbox(folder)))
            reader().selectFolder(folder);
    }
    std::optional<mail::FolderStatus> folderStatus(const QString &folder) override
    {
        return reader().folderStatus(folder);
    }

private:
    void openReader()
    {
        const auto limit = std::chrono::seconds(std::max(1, m_settings.timeoutSeconds));
        if ((m_loan = Loan::borrow(m_state, limit))) {
            try {
                m_reader = makeLentSessionReader(m_settings, m_loan->connection());
                m_reader->open();
                return;
            } catch (const std::exception &) {
                // The watched connection failed as the poll began: its
                // worker opens a new one; this poll goes on without it.
                close();
            }
        }
        m_reader = m_otherwise(m_settings);
        m_reader->open();
    }

public:
    std::vector<mail::FlagsEntry> fetchFlags(int first, int last) override
    {
        return reader().fetchFlags(first, last);
    }
    std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        return reader().fetchHeaders(numbers);
    }
    mail::ParsedMessage fetchMessage(int number) override { return reader().fetchMessage(number); }
    std::vector<MailboxMessage> fetchMessages(const std::vector<int> &numbers) override
    {
        return reader().fetchMessages(numbers);
    }
    std::optional<std::vector<mail::FlagsEntry>> fetchFlagsChangedSince(quint64 firstUid,
                                                                        quint64 modSeq) override
    {
        return reader().fetchFlagsChangedSince(firstUid, modSeq);
    }
    std::vector<QByteArray> fetchUniqueIds() override { return reader().fetchUniqueIds(); }
    QByteArray fetchUniqueId(int number) override { return reader().fetchUniqueId(number); }

private:
    // The poll wants more than the mailbox's state: the connection now.
    // The numbers it works with are those of the state it was given, so
    // the mailbox must still be that one.
    MailboxReader &reader()
    {
        if (!m_reader && m_known) {
            openReader();
            const mail::MailboxState now = m_reader->mailboxState();
            if (m_reader->messageCount() != m_known->count
                || now.uidValidity != m_known->mailbox.uidValidity
                || now.uidNext != m_known->mailbox.uidNext
                || now.highestModSeq != m_known->mailbox.highestModSeq) {
                throw mail::MailError(mail::MailError::Kind::ProtocolError,
                                      QStringLiteral("The mailbox on %1 changed during the check; "
                                                     "it is checked again.")
                                          .arg(m_settings.host));
            }
            m_known.reset();
        }
        if (!m_reader) {
            throw mail::MailError(
                mail::MailError::Kind::ProtocolError,
                QStringLiteral("The mailbox on %1 is not open.").arg(m_settings.host));
        }
        return *m_reader;
    }

    std::shared_ptr<WatchState> m_state;
    mail::ServerSettings m_settings;
    MailboxReaderFactory m_otherwise;
    std::unique_ptr<Loan> m_loan;
    std::unique_ptr<MailboxReader> m_reader;
    std::optional<WatchState::Known> m_known; // answering without the connection
};

} // namespace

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
        m_state->quietWindow = watcher.quietWindow;
        m_state->pollGrace = watcher.pollGrace;
        m_state->silenceMargin = watcher.silenceMargin;
        m_lenders = watcher.m_lenders;
        m_lenders->add(m_state);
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
        m_lenders->remove(m_state);
        {
            std::lock_guard lock(m_state->mutex);
            m_state->watcher = nullptr;
            m_state->stop = true;
            // A poll using the connection now fails at once and gives it back.
            if (m_state->session)
                m_state->session->interrupt();
        }
        m_state->wake.notify_all();
        m_state->handover.notify_all();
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
    using State = WatchState;

    // Reports a change, waiting out what is left of minChangeInterval since
    // the last report first (a stop ends the wait, and then nothing is
    // reported). A poll that borrows the connection meanwhile reads the
    // change itself: then nothing is reported, unless the server spoke of
    // another change during that poll. Returns whether it reported.
    static bool notify(State &state, mail::IdleSession *session)
    {
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (state.lastNotified && *state.lastNotified + state.minChangeInterval > now) {
                pause(state,
                      std::chrono::ceil<std::chrono::milliseconds>(*state.lastNotified
                                                                   + state.minChangeInterval - now),
                      session != nullptr);
                if (state.stop)
                    return false;
                if (session) {
                    const Lending lending = lendIfWanted(state, *session);
                    if (lending == Lending::LentNothingMissed)
                        return false;
                    if (lending == Lending::LentChangeMissed)
                        continue;
                }
                if (std::chrono::steady_clock::now()
                    < *state.lastNotified + state.minChangeInterval)
                    continue;
            }
            break;
        }
        state.lastNotified = std::chrono::steady_clock::now();
        std::lock_guard lock(state.mutex);
        IdleWatcher *watcher = state.watcher;
        if (watcher) {
            QMetaObject::invokeMethod(
                watcher,
                [watcher, name = state.account.name] { emit watcher->mailboxChanged(name); },
                Qt::QueuedConnection);
        }
        return watcher != nullptr;
    }

    enum class Lending { NotWanted, LentNothingMissed, LentChangeMissed };

    // The server has just answered (the connection is about to go into
    // IDLE): what it last said of INBOX holds until it reports a change.
    static void publish(State &state, const mail::IdleSession &session)
    {
        int count = 0;
        const std::optional<mail::MailboxState> mailbox = session.unchangedState(count);
        std::lock_guard lock(state.mutex);
        if (mailbox)
            state.known = State::Known {*mailbox, count, std::chrono::steady_clock::now()};
        else
            state.known.reset();
    }

    static void forget(State &state)
    {
        std::lock_guard lock(state.mutex);
        state.known.reset();
    }

    // Lends the connection, out of IDLE, to a poll that asked for it and
    // waits until it comes back. Throws MailError when it came back broken.
    static Lending lendIfWanted(State &state, mail::IdleSession &session)
    {
        {
            std::unique_lock lock(state.mutex);
            if (!state.lendWanted || state.stop)
                return Lending::NotWanted;
            state.lendWanted = false;
            state.lent = session.lend();
            state.phase = State::Phase::Lent;
            state.handover.notify_all();
            // Even when stopping: the poll fails at once on the interrupted
            // connection and gives it back; nothing of it is freed under it.
            state.handover.wait(lock, [&state] { return state.phase != State::Phase::Lent; });
        }
        return session.takeBack() ? Lending::LentChangeMissed : Lending::LentNothingMissed;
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
                    session.setSilenceMargin(state.silenceMargin);
                    session.setOtherFolders(state.account.otherFolders);
                    Using using_(state, session);
                    session.open();
                    if (!session.hasIdle())
                        return; // the poll timer alone serves this account
                    using_.open();
                    if (dropped)
                        notify(state, &session);
                    dropped = false;
                    renew = false;
                    while (!state.stop) {
                        switch (lendIfWanted(state, session)) {
                        case Lending::LentChangeMissed:
                            notify(state, &session);
                            continue;
                        case Lending::LentNothingMissed:
                            continue;
                        case Lending::NotWanted:
                            break;
                        }
                        publish(state, session);
                        const bool changed = session.waitForChange(state.reissue, stop);
                        // The connection held through a wait: it is a working one.
                        delay = state.firstDelay;
                        if (changed) {
                            forget(state);
                            // The check the report starts borrows the
                            // connection in a moment: out of IDLE, it need
                            // not wait for a DONE.
                            if (notify(state, &session))
                                pause(state, state.pollGrace, true);
                        }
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
        // The connection waits in IDLE from now on: polls may borrow it.
        void open()
        {
            std::lock_guard lock(m_state.mutex);
            m_state.phase = State::Phase::Open;
        }
        ~Using()
        {
            {
                std::lock_guard lock(m_state.mutex);
                m_state.session = nullptr;
                m_state.phase = State::Phase::Closed;
                m_state.known.reset();
            }
            m_state.handover.notify_all(); // a poll waiting for it goes its own way
        }
        Using(const Using &) = delete;
        Using &operator=(const Using &) = delete;

    private:
        State &m_state;
    };

    // lendable: a poll asking for the connection ends the pause too.
    static void pause(State &state, std::chrono::milliseconds delay, bool lendable = false)
    {
        std::unique_lock lock(state.mutex);
        state.wake.wait_for(lock, delay, [&state, lendable] {
            return state.stop.load() || (lendable && state.lendWanted);
        });
    }

    std::shared_ptr<State> m_state;
    std::shared_ptr<Lenders> m_lenders;
    std::future<void> m_ended;
    std::thread m_thread;
};

IdleWatcher::IdleWatcher(QObject *parent)
    : QObject(parent)
    , m_lenders(std::make_shared<Lenders>())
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

MailboxReaderFactory IdleWatcher::readers(MailboxReaderFactory otherwise) const
{
    return [lenders = m_lenders, otherwise = std::move(otherwise)](
               const mail::ServerSettings &settings) -> std::unique_ptr<MailboxReader> {
        if (auto state = lenders->find(settings))
            return std::make_unique<LendingReader>(std::move(state), settings, otherwise);
        return otherwise(settings);
    };
}

QStringList IdleWatcher::watchedAccounts() const
{
    QStringList names;
    for (const auto &entry : m_workers)
        names << entry.first;
    return names;
}

} // namespace zumbex::polling
