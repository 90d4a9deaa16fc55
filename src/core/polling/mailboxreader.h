#pragma once

#include "core/mail/mailboxsession.h"
#include "core/mail/mailsettings.h"
#include "core/mail/parsedmessage.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zumbex::polling {

// One message as read from a mailbox: its sequence number and the fields of
// its headers (or of the whole message).
struct MailboxMessage
{
    int number = 0;
    mail::ParsedMessage fields;
    // The fields were read from the whole message, bodies included (a POP3
    // server without TOP sends whole messages for headers).
    bool whole = false;
    qint64 size = -1; // as the server reports it; -1 when unknown
};

// What a poll cycle needs from one log-in to an incoming mailbox. Blocking;
// used from one worker thread. Every call but close() may throw.
class MailboxReader
{
public:
    virtual ~MailboxReader() = default;

    // Connects, logs in and opens the mailbox (IMAP: INBOX, read-only). A
    // failure here means the account could not be reached.
    virtual void open() = 0;
    // Logs out and disconnects; safe to repeat.
    virtual void close() noexcept = 0;

    virtual int messageCount() = 0;
    // IMAP: the flags of messages first..last (inclusive) in one command.
    virtual std::vector<mail::FlagsEntry> fetchFlags(int first, int last) = 0;
    // The headers of the given messages (ascending), fetched as one batch.
    virtual std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &numbers) = 0;
    // The whole message, bodies included, without changing its flags where
    // the protocol allows (IMAP BODY.PEEK[]).
    virtual mail::ParsedMessage fetchMessage(int number) = 0;

    // Whole messages (ascending) in one batch where the protocol allows; a
    // message the server did not send is left out. By default one
    // fetchMessage() each.
    virtual std::vector<MailboxMessage> fetchMessages(const std::vector<int> &numbers);

    // What names the messages on the server, for the message cache. A
    // reader that gives none is read without the cache.
    // IMAP: UIDVALIDITY and UIDNEXT (and HIGHESTMODSEQ); the UIDs come with
    // fetchFlags(). POP3: the maildrop's size.
    virtual mail::MailboxState mailboxState() { return {}; }
    // IMAP with CONDSTORE: the messages from UID firstUid on whose flags
    // changed, or that arrived, after mod-sequence modSeq, in one command.
    // std::nullopt when the server cannot tell: the caller reads the flags.
    virtual std::optional<std::vector<mail::FlagsEntry>> fetchFlagsChangedSince(quint64 firstUid,
                                                                                quint64 modSeq)
    {
        Q_UNUSED(firstUid);
        Q_UNUSED(modSeq);
        return std::nullopt;
    }
    // IMAP: examines another folder of the account in place of the one
    // open (INBOX after open()); numbers, count and state are then that
    // folder's. A reader without folders refuses any but INBOX (MailError).
    virtual void selectFolder(const QString &folder);
    // IMAP: STATUS of a folder that is not open, in one command; nothing
    // when the reader cannot ask (the folder is then examined).
    virtual std::optional<mail::FolderStatus> folderStatus(const QString &folder)
    {
        Q_UNUSED(folder);
        return std::nullopt;
    }
    // POP3: the UIDL of every message (index number - 1), or of one; empty
    // when the server has none.
    virtual std::vector<QByteArray> fetchUniqueIds() { return {}; }
    virtual QByteArray fetchUniqueId(int number)
    {
        Q_UNUSED(number);
        return {};
    }
};

// Makes the (closed) reader for one account's incoming server.
using MailboxReaderFactory
    = std::function<std::unique_ptr<MailboxReader>(const mail::ServerSettings &settings)>;

// The reader over a real POP3 or IMAP session (core/mail).
std::unique_ptr<MailboxReader> makeSessionReader(const mail::ServerSettings &settings);
// The same over an IMAP connection an IdleSession lent.
std::unique_ptr<MailboxReader>
makeLentSessionReader(const mail::ServerSettings &settings,
                      std::shared_ptr<mail::detail::SharedImapConnection> lent);

} // namespace zumbex::polling
