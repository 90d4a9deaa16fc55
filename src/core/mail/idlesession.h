#pragma once

#include "core/mail/mailboxsession.h"
#include "core/mail/mailsettings.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zumbex::mail {

namespace detail {
struct SharedImapConnection;
}

// One IMAP connection that waits in IDLE on INBOX (examined read-only) and
// tells when the mailbox changes: a message arrives or goes, or flags change.
// Blocking: use it on a worker thread, from the thread that created it.
// Every call that talks to the server throws MailError.
class IdleSession
{
public:
    explicit IdleSession(const ServerSettings &settings);
    ~IdleSession();
    IdleSession(const IdleSession &) = delete;
    IdleSession &operator=(const IdleSession &) = delete;

    // Folders besides INBOX whose news also ends a wait, where the server
    // offers NOTIFY (RFC 5465); without it only INBOX is watched. Before
    // open().
    void setOtherFolders(const QStringList &folders);
    // Connects, logs in and examines INBOX (and asks for the other folders'
    // news: NOTIFY SET).
    void open();
    // Whether the other folders' news is asked for (known once open).
    bool notifiesOtherFolders() const;
    // Whether the server offers IDLE (known once open).
    bool hasIdle() const;
    // INBOX as last examined, when the server has reported no change since
    // (and nothing else was asked that could hide one); else nothing.
    // `count` is its message count.
    std::optional<MailboxState> unchangedState(int &count) const;
    // Waits in IDLE for at most `limit`, without waking meanwhile: `stop`
    // is looked at before the wait, and interrupt() ends the wait. The
    // server's keep-alives ("* OK Still here") are read without leaving
    // IDLE; once it has sent two, a silence of more than twice their
    // interval (and a margin) throws MailError, the connection taken for
    // dead. Returns true when the server reported a change (EXISTS, EXPUNGE
    // or FETCH), false when the time ran out or `stop` said so. The
    // connection is back out of IDLE on return.
    bool waitForChange(std::chrono::milliseconds limit, const std::function<bool()> &stop);
    // What a silence must exceed beyond twice the keep-alive interval before
    // the connection is taken for dead (30 s unless set).
    void setSilenceMargin(std::chrono::milliseconds margin);
    // From any thread: a wait under way, or the next one, ends at once by
    // closing the connection (waitForChange then throws MailError).
    void interrupt();
    // From any thread: a wait under way, or the next one, ends early and
    // the connection stays open (waitForChange returns as on time-out).
    void wake();

    // The open connection, out of IDLE, for a poll on another thread
    // (MailboxSession); this session is not used until takeBack().
    std::shared_ptr<detail::SharedImapConnection> lend();
    // The lent connection is back. Returns whether the server reported a
    // change meanwhile that the poll may have missed. Throws MailError when
    // the connection failed while lent (it is then closed).
    bool takeBack();
    // Logs out and disconnects. Never throws; safe to repeat.
    void close();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace zumbex::mail
