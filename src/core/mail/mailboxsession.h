#pragma once

#include "core/mail/mailsettings.h"

#include <QByteArray>
#include <QFlags>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace zumbex::mail {

namespace detail {
struct SharedImapConnection;
}

enum class MessageFlag {
    Seen = 0x01,
    Answered = 0x02,
    Flagged = 0x04,
    Deleted = 0x08,
    Draft = 0x10,
    Recent = 0x20,
};
Q_DECLARE_FLAGS(MessageFlags, MessageFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(MessageFlags)

struct FlagsEntry
{
    int number = 0; // sequence number in the mailbox, from 1
    MessageFlags flags;
    quint64 uid = 0; // IMAP UID; 0 for POP3
    // True when \Seen is the message's only flag.
    bool isSeenOnly() const { return flags == MessageFlag::Seen; }
};

struct RawMessage
{
    int number = 0; // sequence number in the mailbox, from 1
    // The header block (fetchHeaders) or the whole message (fetchMessage),
    // as the server sent it.
    QByteArray bytes;
    // The whole message's size in octets as the server reports it; -1 when
    // it gave none.
    qint64 size = -1;
    quint64 uid = 0; // IMAP UID; 0 for POP3
    // fetchMessage(s) of a message above maxMessageSize: bytes hold its
    // header block only, and its body counts as unreadable.
    bool bodyOmitted = false;
};

// What identifies the mailbox's contents when it was opened; a poll compares
// it with the last one to learn whether anything can have changed.
struct MailboxState
{
    quint64 uidValidity = 0; // IMAP; 0 for POP3 or when the server gave none
    quint64 uidNext = 0; // IMAP
    quint64 highestModSeq = 0; // IMAP with CONDSTORE; else 0
    qint64 totalSize = -1; // POP3: the maildrop's size in octets (STAT)
};

// What STATUS tells of an IMAP folder without opening it.
struct FolderStatus
{
    MailboxState mailbox;
    int count = 0;
};

// One folder of an IMAP account as LIST gives it.
struct ListedFolder
{
    QString name; // as the server spells it (modified UTF-7)
    QStringList specialUse; // "\\Junk", "\\Sent" ... (RFC 6154)
    bool selectable = true; // no \\Noselect: it can hold messages
};

// "Junk (\\Junk)": the folder's name as the user reads it, with its
// special-use attributes beside it.
QString listedFolderLabel(const ListedFolder &folder);

// The name IMAP gives the inbox of every account.
inline const QString inboxFolder = QStringLiteral("INBOX");

// Whether an IMAP folder name (as LIST gives it) is INBOX's, which IMAP
// spells in any case. An empty name stands for INBOX as well.
bool isInbox(const QString &folder);

// A folder name as LIST gives it (modified UTF-7) as the user reads it.
QString folderDisplayName(const QString &folder);

// One log-in to an incoming mailbox (POP3, or the INBOX of an IMAP account,
// examined read-only). Blocking: use it on a worker thread, from the thread
// that created it. Every call that talks to the server throws MailError.
//
// Nothing here changes the mailbox: IMAP reads with BODY.PEEK and never
// stores flags; POP3 never deletes. (A POP3 server may still mark a message
// it sent with RETR as seen; that is the server's doing.)
class MailboxSession
{
public:
    // The closed session for settings.protocol: Pop3 or Imap (Smtp throws
    // MailError, having no mailbox).
    static std::unique_ptr<MailboxSession> create(const ServerSettings &settings);
    // IMAP over a connection an IdleSession lent (IdleSession::lend()):
    // open() logs in to nothing and examines INBOX only when something may
    // have changed since it was last examined there; close() leaves the
    // connection open. settings.sessionDeadlineSeconds bounds the poll from
    // open() to close().
    static std::unique_ptr<MailboxSession>
    create(const ServerSettings &settings, std::shared_ptr<detail::SharedImapConnection> lent);
    // Logs out first when still open.
    virtual ~MailboxSession() = default;
    MailboxSession(const MailboxSession &) = delete;
    MailboxSession &operator=(const MailboxSession &) = delete;

    // Connects, applies the TLS mode, logs in and opens the mailbox
    // (IMAP: EXAMINE INBOX; POP3: STAT).
    virtual void open() = 0;
    virtual bool isOpen() const = 0;
    // Logs out (QUIT/LOGOUT) and disconnects. Never throws; safe to repeat.
    virtual void close() = 0;

    virtual Protocol protocol() const = 0;

    // Messages in the mailbox when it was opened.
    virtual int messageCount() const = 0;

    // Flags of the messages first..last (1-based, inclusive) in one
    // command. POP3 has no flags: its entries come back empty.
    virtual std::vector<FlagsEntry> fetchFlags(int first, int last) = 0;

    // IMAP with CONDSTORE: the messages from UID firstUid on whose flags
    // changed, or that arrived, after mod-sequence modSeq, in one command
    // (UID FETCH firstUid:* (FLAGS) (CHANGEDSINCE modSeq)); in no order.
    // std::nullopt when the server has no CONDSTORE, and for POP3.
    virtual std::optional<std::vector<FlagsEntry>> fetchFlagsChangedSince(quint64 firstUid,
                                                                          quint64 modSeq)
        = 0;

    // The header blocks of the given messages, in ascending order of number,
    // fetched as one batch (IMAP: one FETCH; POP3: TOP n 0 each, falling
    // back to RETR when the server has no TOP, and one LIST per session for
    // the sizes).
    virtual std::vector<RawMessage> fetchHeaders(const std::vector<int> &numbers) = 0;

    // The whole message (IMAP: BODY.PEEK[], the \Seen flag stays as it is;
    // POP3: RETR).
    virtual RawMessage fetchMessage(int number) = 0;

    // Whole messages in one batch (IMAP: one FETCH of BODY.PEEK[]; POP3:
    // TOP n with a line count no message reaches, which leaves the server's
    // flags alone, or RETR when the server has no TOP), ascending. A message
    // the server sizes above maxMessageSize comes as its header block with
    // bodyOmitted set, its body never asked for.
    virtual std::vector<RawMessage> fetchMessages(const std::vector<int> &numbers) = 0;

    // IMAP: UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ of the EXAMINE. POP3: a
    // fresh STAT for the total size.
    virtual MailboxState mailboxState() = 0;

    // IMAP: examines another folder of the account (a name as LIST gives
    // it) in place of the one open; the messages' numbers, count and state
    // are then that folder's. INBOX is open after open(). Over a lent
    // connection, INBOX is examined again before the connection goes back.
    // POP3 has INBOX alone and refuses any other.
    virtual void selectFolder(const QString &folder) = 0;
    // The folder open now.
    virtual QString currentFolder() const = 0;
    // IMAP: STATUS of a folder other than the one open, in one command.
    // POP3 refuses.
    virtual FolderStatus folderStatus(const QString &folder) = 0;
    // IMAP: every folder of the account (one LIST, asking for special-use
    // attributes where the server has LIST-EXTENDED), in the server's order.
    // POP3: INBOX alone.
    virtual std::vector<ListedFolder> listFolders() = 0;

    // POP3 unique ids (UIDL): of every message, indexed by number - 1, or
    // of one message. Empty when the server has no UIDL. IMAP: empty.
    virtual std::vector<QByteArray> fetchUniqueIds() = 0;
    virtual QByteArray fetchUniqueId(int number) = 0;

    // What the two protocols share; each protocol derives from it.
    class Backend;

protected:
    MailboxSession() = default;
};

// What a successful log-in check learnt about the connection.
struct LoginReport
{
    bool secured = false; // TLS protected the password
    bool startTlsOffered = false; // a plain connection was offered STARTTLS/STLS
};

// Connects and logs in without doing anything else, then disconnects:
// POP3 and IMAP log in to the incoming server; SMTP authenticates without
// sending. Throws MailError on any failure.
LoginReport verifyLogin(const ServerSettings &settings);

// Logs in to the incoming server, lists its folders (IMAP: one LIST; POP3:
// INBOX alone) and logs out. Blocking; bound by the settings' time-outs.
// Throws MailError.
std::vector<ListedFolder> listAccountFolders(const ServerSettings &settings);

} // namespace zumbex::mail
