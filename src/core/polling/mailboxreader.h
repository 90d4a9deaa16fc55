#pragma once

#include "core/mail/mailboxsession.h"
#include "core/mail/mailsettings.h"
#include "core/mail/parsedmessage.h"

#include <functional>
#include <memory>
#include <vector>

namespace zumbex::polling {

// One message as read from a mailbox: its sequence number and the fields of
// its headers (or of the whole message).
struct MailboxMessage
{
    int number = 0;
    mail::ParsedMessage fields;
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
};

// Makes the (closed) reader for one account's incoming server.
using MailboxReaderFactory
    = std::function<std::unique_ptr<MailboxReader>(const mail::ServerSettings &settings)>;

// The reader over a real POP3 or IMAP session (core/mail).
std::unique_ptr<MailboxReader> makeSessionReader(const mail::ServerSettings &settings);

} // namespace zumbex::polling
