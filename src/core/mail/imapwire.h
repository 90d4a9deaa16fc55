#pragma once

// Internal to the mail layer: IMAP commands sent on the store's own
// connection and read with VMime's response parser. VMime opens a second
// connection (with a second log-in) for every folder it opens; talking to
// INBOX through the store's connection keeps one connection per session.
// Include it only from .cpp files of src/core/mail.

#include "core/mail/mailsocket.h"

#include <vmime/net/imap/IMAPConnection.hpp>

#include <QByteArray>

#include <memory>
#include <string>
#include <vector>

namespace zumbex::mail::detail {

using ImapConnectionPtr = vmime::shared_ptr<vmime::net::imap::IMAPConnection>;

// What EXAMINE (or STATUS) tells about a mailbox.
struct ImapMailboxState
{
    quint64 count = 0;
    quint64 uidValidity = 0;
    quint64 uidNext = 0;
    quint64 highestModSeq = 0; // 0 without CONDSTORE
};

// One message's part of a FETCH response.
struct ImapFetched
{
    quint64 number = 0;
    quint64 uid = 0;
    int flags = 0; // vmime::net::message::FLAG_* bits
    qint64 size = -1; // RFC822.SIZE
    QByteArray section; // the BODY[...] literal, when one was asked for
    bool hasSection = false;
};

// An IMAP connection an IdleSession keeps open, lent to a poll while it is
// out of IDLE. Only one thread uses it at a time: the lender hands it over
// and waits until it comes back.
struct SharedImapConnection
{
    vmime::shared_ptr<vmime::net::store> store;
    std::shared_ptr<ConnectionReport> report;
    // INBOX as last examined on the connection.
    ImapMailboxState state;
    // Nothing can have changed since `state` was read: every change the
    // server reported since then was seen and none came.
    bool current = false;
    // The server reported a new message, an expunge or flags unasked while
    // a poll used the connection: the lender checks again.
    bool changedMeanwhile = false;
    // The connection failed while lent: the lender opens a new one.
    bool broken = false;
};

// While one lives on a thread, runCommand there notes in `changed` an
// EXISTS or EXPUNGE the server sends with the answer to a command other
// than EXAMINE, or flags with the answer to one that did not ask for them:
// news that an IDLE started afterwards would not repeat.
class UnaskedChangesScope
{
public:
    explicit UnaskedChangesScope(bool &changed);
    ~UnaskedChangesScope();
    UnaskedChangesScope(const UnaskedChangesScope &) = delete;
    UnaskedChangesScope &operator=(const UnaskedChangesScope &) = delete;

private:
    bool *m_previous;
};

// The highest message count believed: a larger one is a server's error, and
// nothing may be sized from it.
inline constexpr quint64 maxImapMessageCount = 10'000'000;

// The connection an IMAP store logged in with. Throws when the store is not
// an IMAP store or not connected.
ImapConnectionPtr imapConnection(const vmime::shared_ptr<vmime::net::store> &store);

// Whether the server has the capability: from the list it gave with the
// log-in when it gave one (report), else by asking it (CAPABILITY).
bool hasCapability(const ImapConnectionPtr &connection, const ConnectionReport *report,
                   const char *capability);

// EXAMINE INBOX (read-only), with CONDSTORE when the server has it.
ImapMailboxState examineInbox(const ImapConnectionPtr &connection, const ConnectionReport *report);
// SELECT INBOX when writable (flags may be stored, messages moved), else as
// examineInbox.
ImapMailboxState openInbox(const ImapConnectionPtr &connection, const ConnectionReport *report,
                           bool writable);
// As openInbox for any mailbox, named as LIST gives it (modified UTF-7).
ImapMailboxState openMailbox(const ImapConnectionPtr &connection, const ConnectionReport *report,
                             const std::string &mailbox, bool writable);
// STATUS of a mailbox that is not the one open: its count, UIDVALIDITY,
// UIDNEXT and (with CONDSTORE) HIGHESTMODSEQ, in one command.
ImapMailboxState mailboxStatus(const ImapConnectionPtr &connection, const ConnectionReport *report,
                               const std::string &mailbox);

// A mailbox name as a command's argument: a quoted string. Throws
// vmime::exceptions::command_error for a name no command can carry (line
// breaks, NUL).
std::string mailboxArgument(const std::string &mailbox);
// Whether the name is INBOX's (which IMAP spells in any case).
bool isInboxName(const std::string &mailbox);

// FETCH <set> <items> (by sequence number, or UID FETCH when byUid) in one
// command; the messages in the order the server sent them.
std::vector<ImapFetched> fetch(const ImapConnectionPtr &connection, const std::string &set,
                               const std::string &items, bool byUid = false);

// "1,3:5,9" for the numbers (ascending, without repeats).
std::string sequenceSet(const std::vector<int> &numbers);

// Sends one command and reads its whole response; throws
// vmime::exceptions::command_error unless the server answered OK.
std::unique_ptr<vmime::net::imap::IMAPParser::response>
runCommand(const ImapConnectionPtr &connection, const std::string &command);

} // namespace zumbex::mail::detail
