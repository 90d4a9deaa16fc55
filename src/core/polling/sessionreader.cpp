#include "core/polling/mailboxreader.h"

#include <QHash>

namespace zumbex::polling {

namespace {

class SessionReader final : public MailboxReader
{
public:
    explicit SessionReader(const mail::ServerSettings &settings)
        : m_session(settings)
    { }

    void open() override { m_session.open(); }
    void close() noexcept override { m_session.close(); }
    int messageCount() override { return m_session.messageCount(); }

    std::vector<mail::FlagsEntry> fetchFlags(int first, int last) override
    {
        return m_session.fetchFlags(first, last);
    }

    std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        m_whole.clear();
        std::vector<MailboxMessage> messages;
        const std::vector<mail::RawMessage> raws = m_session.fetchHeaders(numbers);
        messages.reserve(raws.size());
        for (const mail::RawMessage &raw : raws) {
            // A POP3 server without TOP sends whole messages here: keep them
            // so that announcing one does not download it a second time.
            if (raw.size >= 0 && raw.bytes.size() >= raw.size)
                m_whole.insert(raw.number, raw.bytes);
            messages.push_back({raw.number, mail::ParsedMessage::parse(raw.bytes)});
        }
        return messages;
    }

    mail::ParsedMessage fetchMessage(int number) override
    {
        const auto whole = m_whole.constFind(number);
        if (whole != m_whole.constEnd())
            return mail::ParsedMessage::parse(*whole);
        return mail::ParsedMessage::parse(m_session.fetchMessage(number).bytes);
    }

private:
    mail::MailboxSession m_session;
    QHash<int, QByteArray> m_whole; // of the last header batch
};

} // namespace

std::unique_ptr<MailboxReader> makeSessionReader(const mail::ServerSettings &settings)
{
    return std::make_unique<SessionReader>(settings);
}

} // namespace zumbex::polling
