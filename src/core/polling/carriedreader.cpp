/*
 * Builds readers that replay a mailbox from the message cache's state text instead of asking a
 * server. makeCarriedReader parses the text as an IMAP or a POP3 state and wraps the result in the
 * matching reader, or returns null when parsing fails. Each reader answers the count, the mailbox
 * state and the flags or unique ids from its parsed state. Every header and message fetch returns
 * nothing, and open and close do nothing, so callers can keep their usual call order.
 */
#include "core/polling/carriedreader.h"

#include "core/polling/syncstate.h"

#include <optional>

namespace zumbex::polling {

namespace {

class CarriedImapReader final : public MailboxReader
{
public:
    explicit CarriedImapReader(ImapSyncState state)
        : m_state(std::move(state))
    { }

    void open() override { }
    void close() noexcept override { }
    int messageCount() override { return m_state.count; }
    mail::MailboxState mailboxState() override
    {
        return {m_state.uidValidity, m_state.uidNext, m_state.highestModSeq, -1};
    }
    // A server without CONDSTORE has its window's flags asked for every
    // time: they are the ones seen then.
    std::vector<mail::FlagsEntry> fetchFlags(int first, int last) override
    {
        // Only the window's entries numbered from first to last are returned: a window holding 3
        // to 10 asked for 5 to 7 gives those three. A number the window lacks is left out, not
        // filled in.
        std::vector<mail::FlagsEntry> entries;
        for (const mail::FlagsEntry &entry : m_state.window) {
            if (entry.number >= first && entry.number <= last)
                entries.push_back(entry);
        }
        return entries;
    }
    // No message content is kept in the state, so none is returned.
    std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &) override { return {}; }
    std::vector<MailboxMessage> fetchMessages(const std::vector<int> &) override { return {}; }
    mail::ParsedMessage fetchMessage(int) override { return {}; }

private:
    ImapSyncState m_state;
};

class CarriedPop3Reader final : public MailboxReader
{
public:
    explicit CarriedPop3Reader(Pop3SyncState state)
        : m_state(std::move(state))
    { }

    void open() override { }
    void close() noexcept override { }
    int messageCount() override { return m_state.count; }
    mail::MailboxState mailboxState() override
    {
        // Only the total size comes from the state; every other field keeps its default.
        mail::MailboxState mailbox;
        mailbox.totalSize = m_state.totalSize;
        return mailbox;
    }
    std::vector<QByteArray> fetchUniqueIds() override
    {
        return {m_state.uniqueIds.begin(), m_state.uniqueIds.end()};
    }
    QByteArray fetchUniqueId(int number) override
    {
        // Numbers start at 1: number 1 reads index 0, and a number out of range gives an empty id.
        return number >= 1 && number <= m_state.uniqueIds.size() ? m_state.uniqueIds.at(number - 1)
                                                                 : QByteArray();
    }
    std::vector<mail::FlagsEntry> fetchFlags(int, int) override { return {}; }
    std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &) override { return {}; }
    std::vector<MailboxMessage> fetchMessages(const std::vector<int> &) override { return {}; }
    mail::ParsedMessage fetchMessage(int) override { return {}; }

private:
    Pop3SyncState m_state;
};

} // namespace

std::unique_ptr<MailboxReader> makeCarriedReader(const QString &cacheState, bool imap)
{
    // The protocol flag alone chooses the parser; text of the other protocol gives null, with no
    // fallback.
    if (imap) {
        if (auto state = ImapSyncState::fromText(cacheState))
            return std::make_unique<CarriedImapReader>(std::move(*state));
        return nullptr;
    }
    if (auto state = Pop3SyncState::fromText(cacheState))
        return std::make_unique<CarriedPop3Reader>(std::move(*state));
    return nullptr;
}

} // namespace zumbex::polling
