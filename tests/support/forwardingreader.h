/*
 * Wraps a polling::MailboxReader it owns and forwards each overridden call unchanged to it,
 * handing back its results and letting any exception it throws pass through. A test subclasses it
 * and overrides only the calls it wants to observe, delay or fail, while every other call still
 * reaches the real reader. The wrapper keeps no state of its own, so call order and mailbox state
 * are those of the inner reader.
 */
#pragma once

#include "core/polling/mailboxreader.h"

#include <memory>

namespace zumbex::test {

// Passes every call to a real reader; tests override the calls they hook.
class ForwardingReader : public polling::MailboxReader
{
public:
    // inner must not be null: every call dereferences it without a check. The wrapper takes
    // ownership.
    explicit ForwardingReader(std::unique_ptr<polling::MailboxReader> inner)
        : m_inner(std::move(inner))
    { }
    void open() override { m_inner->open(); }
    void close() noexcept override { m_inner->close(); }
    int messageCount() override { return m_inner->messageCount(); }
    std::vector<mail::FlagsEntry> fetchFlags(int first, int last) override
    {
        return m_inner->fetchFlags(first, last);
    }
    std::vector<polling::MailboxMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        return m_inner->fetchHeaders(numbers);
    }
    mail::ParsedMessage fetchMessage(int number) override { return m_inner->fetchMessage(number); }
    std::vector<polling::MailboxMessage> fetchMessages(const std::vector<int> &numbers) override
    {
        return m_inner->fetchMessages(numbers);
    }
    mail::MailboxState mailboxState() override { return m_inner->mailboxState(); }
    void selectFolder(const QString &folder) override { m_inner->selectFolder(folder); }
    std::optional<mail::FolderStatus> folderStatus(const QString &folder) override
    {
        return m_inner->folderStatus(folder);
    }
    std::optional<std::vector<mail::FlagsEntry>> fetchFlagsChangedSince(quint64 firstUid,
                                                                        quint64 modSeq) override
    {
        return m_inner->fetchFlagsChangedSince(firstUid, modSeq);
    }
    std::vector<QByteArray> fetchUniqueIds() override { return m_inner->fetchUniqueIds(); }
    QByteArray fetchUniqueId(int number) override { return m_inner->fetchUniqueId(number); }

private:
    // Destroyed with the wrapper, which closes nothing on its own.
    std::unique_ptr<polling::MailboxReader> m_inner;
};

} // namespace zumbex::test
