/*
 * Adapts a mail::MailboxSession to the MailboxReader interface used by the poll, and supplies
 * MailboxReader's defaults for readers that cannot fetch in batches or switch folders. Most calls
 * pass straight through to the session. What the adapter adds is a cache of whole messages
 * returned by a header fetch, so that fetching them afterwards costs no second download. The cache
 * covers only the last header batch of the selected folder; the next batch or a change of folder
 * empties it, since message numbers refer to one folder.
 */
#include "core/polling/mailboxreader.h"

#include "core/mail/mailerror.h"

#include <QHash>

#include <algorithm>

namespace zumbex::polling {

namespace {

class SessionReader final : public MailboxReader
{
public:
    // Owns a session with a connection of its own.
    explicit SessionReader(const mail::ServerSettings &settings)
        : m_session(mail::MailboxSession::create(settings))
    { }
    // Builds the session on a connection lent by the caller and shared with it.
    SessionReader(const mail::ServerSettings &settings,
                  std::shared_ptr<mail::detail::SharedImapConnection> lent)
        : m_session(mail::MailboxSession::create(settings, std::move(lent)))
    { }

    void open() override { m_session->open(); }
    void close() noexcept override { m_session->close(); }
    int messageCount() override { return m_session->messageCount(); }

    std::vector<mail::FlagsEntry> fetchFlags(int first, int last) override
    {
        return m_session->fetchFlags(first, last);
    }

    std::optional<std::vector<mail::FlagsEntry>> fetchFlagsChangedSince(quint64 firstUid,
                                                                        quint64 modSeq) override
    {
        return m_session->fetchFlagsChangedSince(firstUid, modSeq);
    }

    std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        // Emptied first: only the latest batch's whole messages are kept.
        m_whole.clear();
        std::vector<MailboxMessage> messages;
        const std::vector<mail::RawMessage> raws = m_session->fetchHeaders(numbers);
        messages.reserve(raws.size());
        for (const mail::RawMessage &raw : raws) {
            // A POP3 server without TOP sends whole messages here: keep them
            // so that announcing one does not download it a second time.
            const bool whole = raw.size >= 0 && raw.bytes.size() >= raw.size;
            if (whole)
                m_whole.insert(raw.number, raw.bytes);
            messages.push_back(
                {raw.number, mail::ParsedMessage::parse(raw.bytes), whole, raw.size});
        }
        return messages;
    }

    mail::ParsedMessage fetchMessage(int number) override
    {
        const auto whole = m_whole.constFind(number);
        if (whole != m_whole.constEnd())
            return mail::ParsedMessage::parse(*whole);
        return parseWhole(m_session->fetchMessage(number));
    }

    std::vector<MailboxMessage> fetchMessages(const std::vector<int> &numbers) override
    {
        std::vector<MailboxMessage> messages;
        std::vector<int> wanted;
        for (int number : numbers) {
            const auto whole = m_whole.constFind(number);
            if (whole != m_whole.constEnd())
                messages.push_back(
                    {number, mail::ParsedMessage::parse(*whole), true, whole->size()});
            else
                wanted.push_back(number);
        }
        // Only the numbers not cached go to the server, in one request.
        if (!wanted.empty()) {
            for (const mail::RawMessage &raw : m_session->fetchMessages(wanted))
                messages.push_back({raw.number, parseWhole(raw), true, raw.size});
        }
        // Cached and fetched messages are appended in two runs; sorting puts them back in
        // ascending number order.
        std::sort(
            messages.begin(), messages.end(),
            [](const MailboxMessage &a, const MailboxMessage &b) { return a.number < b.number; });
        return messages;
    }

    mail::MailboxState mailboxState() override { return m_session->mailboxState(); }
    void selectFolder(const QString &folder) override
    {
        const QString current = m_session->currentFolder();
        // INBOX can be named in several ways, so both sides are tested with isInbox, while other
        // folders must match exactly; staying in the same folder keeps the cache.
        if (mail::isInbox(folder) ? mail::isInbox(current) : folder == current)
            return;
        // Numbers from another folder would point at different messages, so the cache is emptied
        // before switching.
        m_whole.clear();
        m_session->selectFolder(folder);
    }
    std::optional<mail::FolderStatus> folderStatus(const QString &folder) override
    {
        return m_session->folderStatus(folder);
    }
    std::vector<QByteArray> fetchUniqueIds() override { return m_session->fetchUniqueIds(); }
    QByteArray fetchUniqueId(int number) override { return m_session->fetchUniqueId(number); }

private:
    // A message too big to download comes as its header alone: announced
    // without a body.
    static mail::ParsedMessage parseWhole(const mail::RawMessage &raw)
    {
        mail::ParsedMessage parsed = mail::ParsedMessage::parse(raw.bytes);
        if (raw.bodyOmitted)
            parsed.hasBody = false;
        return parsed;
    }

    std::unique_ptr<mail::MailboxSession> m_session;
    QHash<int, QByteArray> m_whole; // of the last header batch
};

} // namespace

// Default for readers without batch fetching: one fetchMessage per number, in the given order,
// each marked whole with size -1.
std::vector<MailboxMessage> MailboxReader::fetchMessages(const std::vector<int> &numbers)
{
    std::vector<MailboxMessage> messages;
    for (int number : numbers)
        messages.push_back({number, fetchMessage(number), true, -1});
    return messages;
}

// Default for readers without folders: INBOX is accepted and selecting it does nothing, while any
// other folder throws FolderRefused.
void MailboxReader::selectFolder(const QString &folder)
{
    if (!mail::isInbox(folder)) {
        throw mail::FolderRefused(QStringLiteral("This mailbox has no folder \"%1\".").arg(folder));
    }
}

std::unique_ptr<MailboxReader> makeSessionReader(const mail::ServerSettings &settings)
{
    return std::make_unique<SessionReader>(settings);
}

std::unique_ptr<MailboxReader>
makeLentSessionReader(const mail::ServerSettings &settings,
                      std::shared_ptr<mail::detail::SharedImapConnection> lent)
{
    return std::make_unique<SessionReader>(settings, std::move(lent));
}

} // namespace zumbex::polling
