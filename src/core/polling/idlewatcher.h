#pragma once

#include "core/auth/tokenstore.h"
#include "core/mail/mailsettings.h"
#include "core/polling/mailboxreader.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zumbex::store {
class Connection;
}

namespace zumbex::polling {

// An IMAP account to watch, by its DENOMINACION.
struct WatchedAccount
{
    QString name;
    mail::ServerSettings settings;
    // The provider the account signs in with (AUTENTICACION); empty: it
    // logs in with its password.
    QString signInProvider;
    // Watched folders besides INBOX (CARPETAS), as LIST names them: where
    // the server offers NOTIFY, news of them ends the wait as INBOX's does.
    QStringList otherFolders;
};

// The IMAP accounts of CUENTAS with a server, as the poll cycle would reach
// them (an account whose SEG names no mode uses automatic TLS).
std::vector<WatchedAccount> imapAccountsToWatch(store::Connection &connection, int timeoutSeconds,
                                                const QString &caFile = QString());

// Keeps one connection per watched IMAP account in IDLE on INBOX, each on a
// worker thread of its own, and emits mailboxChanged on the thread that owns
// the watcher (the UI thread) when a message arrives or flags change there.
// A dropped connection is opened again after a growing pause (from
// retryDelay up to maxRetryDelay); the pause grows again only once a
// connection has lasted through a whole wait, so a server that drops each
// connection right after the log-in is not hammered. IDLE is issued again
// every reissueInterval, as servers end an IDLE after 30 minutes; the
// server's keep-alives in between cost no new IDLE, and a server that sends
// them and falls silent has its connection opened again. An account
// reports mailboxChanged at most once per minChangeInterval: a change within
// it is reported when it has passed, so a server that claims news at every
// IDLE cannot start a cycle after another. An account whose
// server has no IDLE is left alone. Never more than one connection per
// account; an account removed from the list, or the watcher destroyed,
// closes its connection (waiting at most one second for all of them together).
// An account signed in with its provider logs in with an access token from
// the token source, renewed once when the server refuses it; without a
// usable token it is tried again after the same growing pause (the poll
// cycle tells the user what is wrong).
//
// A poll of a watched account goes over its IDLE connection (readers()):
// the connection leaves IDLE (DONE), the poll runs its commands there, and
// IDLE starts again; a steady poll costs no connection and no log-in, and
// INBOX is examined again only when the server reported a change since.
// Shortly after the server last answered, an unchanged account is not even
// taken out of IDLE (quietWindow).
class IdleWatcher : public QObject
{
    Q_OBJECT

public:
    explicit IdleWatcher(QObject *parent = nullptr);
    ~IdleWatcher() override;

    // Starts watching new accounts, restarts those whose settings changed,
    // and stops those no longer listed. Call from the owning thread.
    void setAccounts(const std::vector<WatchedAccount> &accounts);
    void stopAll() { setAccounts({}); }
    // Where signed-in accounts get their access tokens; called on the
    // workers' threads, so it must be safe to call from any thread. Unset:
    // such accounts are not watched. Restarts the signed-in accounts'
    // connections.
    void setAccessTokenSource(auth::AccessTokenSource source);
    QStringList watchedAccounts() const;

    // Readers for the poll cycle (any thread, and after the watcher is
    // gone): an IMAP account watched here and waiting in IDLE is read over
    // that connection; any other account, or one whose connection is not
    // ready within the account's time-out or fails as the poll begins,
    // through `otherwise`.
    MailboxReaderFactory readers(MailboxReaderFactory otherwise = makeSessionReader) const;

    // The computer is going to sleep: every connection closes; the accounts
    // stay listed (setAccounts still updates the list meanwhile).
    void suspend();
    // Back from sleep: the listed accounts are watched again, and each one
    // reports mailboxChanged once connected, as mail may have come meanwhile.
    void resume();
    bool isSuspended() const { return m_suspended; }

    std::chrono::milliseconds reissueInterval {std::chrono::minutes(25)};
    std::chrono::milliseconds retryDelay {std::chrono::seconds(5)};
    std::chrono::milliseconds maxRetryDelay {std::chrono::minutes(5)};
    std::chrono::milliseconds minChangeInterval {std::chrono::seconds(10)};
    // A poll within this time of the server's last answer on a watched
    // connection, with no change reported since, takes the mailbox's state
    // from the connection without a word to the server (a check that
    // another account's news started costs this one nothing). Later polls
    // go out of IDLE and back, which also proves the connection alive.
    std::chrono::milliseconds quietWindow {std::chrono::seconds(60)};
    // After reporting a change, the connection waits this long out of IDLE
    // for the check the report starts, which then borrows it without a
    // DONE round trip; IDLE starts again when no check comes.
    std::chrono::milliseconds pollGrace {std::chrono::seconds(2)};
    // A server that sends keep-alives in IDLE and then says nothing for
    // twice their interval and this much more has lost the connection.
    std::chrono::milliseconds silenceMargin {std::chrono::seconds(30)};

signals:
    // The account's INBOX changed (or its connection came back after a
    // drop, during which it may have changed).
    void mailboxChanged(const QString &account);

private:
    class Worker;
    class Lenders;
    // Stops the connections of the accounts `stale` names, then starts
    // those listed and not running (unless asleep).
    void restartWhere(const std::function<bool(const WatchedAccount &)> &stale);
    void startWorkers(bool announce);

    std::vector<WatchedAccount> m_accounts;
    auth::AccessTokenSource m_accessTokens;
    std::map<QString, std::unique_ptr<Worker>> m_workers;
    std::shared_ptr<Lenders> m_lenders;
    bool m_suspended = false;
};

} // namespace zumbex::polling
