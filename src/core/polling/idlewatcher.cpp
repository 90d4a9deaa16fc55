#include "core/polling/idlewatcher.h"

#include "core/mail/idlesession.h"
#include "core/mail/mailerror.h"
#include "core/polling/newmailregister.h"
#include "core/store/sqlite.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zumbex::polling {

namespace {

bool sameServer(const mail::ServerSettings &a, const mail::ServerSettings &b)
{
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
        QStringLiteral("SELECT DENOMINACION, POP, PUERTO, USUARIO, CLAVE, SEG FROM CUENTAS WHERE "
                       "IMAP = ? ORDER BY rowid"));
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
        if (account.settings.host.isEmpty())
            continue;
        const bool repeated = std::any_of(accounts.begin(), accounts.end(),
                                          [&](const auto &a) { return a.name == account.name; });
        if (!repeated)
            accounts.push_back(std::move(account));
    }
    return accounts;
}

class IdleWatcher::Worker
{
public:
    Worker(IdleWatcher &watcher, WatchedAccount account)
        : m_account(std::move(account))
        , m_reissue(watcher.reissueInterval)
        , m_firstDelay(watcher.retryDelay)
        , m_maxDelay(watcher.maxRetryDelay)
        , m_thread([this, &watcher] { run(&watcher); })
    { }

    ~Worker()
    {
        m_stop = true;
        m_thread.join();
    }

    const WatchedAccount &account() const { return m_account; }

private:
    void run(IdleWatcher *watcher)
    {
        const auto stop = [this] {
            return m_stop.load();
        };
        const auto notify = [watcher, name = m_account.name] {
            QMetaObject::invokeMethod(
                watcher, [watcher, name] { emit watcher->mailboxChanged(name); },
                Qt::QueuedConnection);
        };
        auto delay = m_firstDelay;
        bool dropped = false;
        while (!m_stop) {
            try {
                mail::IdleSession session(m_account.settings);
                session.open();
                if (!session.hasIdle())
                    return; // the poll timer alone serves this account
                if (dropped)
                    notify();
                dropped = false;
                delay = m_firstDelay;
                while (!m_stop) {
                    if (session.waitForChange(m_reissue, stop))
                        notify();
                }
                return;
            } catch (const mail::MailError &) {
                dropped = true;
            }
            pause(delay);
            delay = std::min(delay * 2, m_maxDelay);
        }
    }

    void pause(std::chrono::milliseconds delay) const
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_stop && waited.elapsed() < delay.count())
            QThread::msleep(50);
    }

    WatchedAccount m_account;
    std::chrono::milliseconds m_reissue;
    std::chrono::milliseconds m_firstDelay;
    std::chrono::milliseconds m_maxDelay;
    std::atomic<bool> m_stop {false};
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
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        const auto listed
            = std::find_if(accounts.begin(), accounts.end(),
                           [&](const WatchedAccount &a) { return a.name == it->first; });
        if (listed == accounts.end()
            || !sameServer(listed->settings, it->second->account().settings))
            it = m_workers.erase(it);
        else
            ++it;
    }
    for (const WatchedAccount &account : accounts) {
        if (!m_workers.count(account.name))
            m_workers.emplace(account.name, std::make_unique<Worker>(*this, account));
    }
}

QStringList IdleWatcher::watchedAccounts() const
{
    QStringList names;
    for (const auto &entry : m_workers)
        names << entry.first;
    return names;
}

} // namespace zumbex::polling
