#include "core/mail/mailboxsession.h"

#include "core/mail/imapwire.h"
#include "core/mail/mailerror.h"
#include "core/mail/mimeshape.h"
#include "core/mail/pop3wire.h"
#include "core/mail/vmimesupport.h"

#include <vmime/net/imap/IMAPParser.hpp>
#include <vmime/net/imap/IMAPUtils.hpp>
#include <vmime/net/pop3/POP3Command.hpp>
#include <vmime/net/pop3/POP3Connection.hpp>
#include <vmime/net/pop3/POP3Store.hpp>

#include <QList>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

namespace zumbex::mail {

using detail::rethrowAsMailError;
using detail::Stage;
using Kind = MailError::Kind;

namespace {

std::vector<int> sortedUnique(std::vector<int> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

MessageFlags fromVmimeFlags(int flags)
{
    MessageFlags result;
    // VMime marks flags it never received with a value outside the bits.
    if (flags < 0 || (flags & ~0x7f) != 0)
        return result;
    if (flags & vmime::net::message::FLAG_SEEN)
        result |= MessageFlag::Seen;
    if (flags & vmime::net::message::FLAG_REPLIED)
        result |= MessageFlag::Answered;
    if (flags & vmime::net::message::FLAG_MARKED)
        result |= MessageFlag::Flagged;
    if (flags & vmime::net::message::FLAG_DELETED)
        result |= MessageFlag::Deleted;
    if (flags & vmime::net::message::FLAG_DRAFT)
        result |= MessageFlag::Draft;
    if (flags & vmime::net::message::FLAG_RECENT)
        result |= MessageFlag::Recent;
    return result;
}

} // namespace

bool isInbox(const QString &folder)
{
    return folder.isEmpty() || folder.compare(inboxFolder, Qt::CaseInsensitive) == 0;
}

QString folderDisplayName(const QString &folder)
{
    if (isInbox(folder))
        return inboxFolder;
    try {
        const vmime::word decoded
            = vmime::net::imap::IMAPUtils::fromModifiedUTF7(folder.toStdString());
        return QString::fromStdString(decoded.getConvertedText(vmime::charsets::UTF_8));
    } catch (...) {
        return folder; // shown as the server spelt it
    }
}

QString listedFolderLabel(const ListedFolder &folder)
{
    const QString name = folderDisplayName(folder.name);
    if (folder.specialUse.isEmpty())
        return name;
    return name + QStringLiteral(" (") + folder.specialUse.join(QLatin1Char(' '))
        + QLatin1Char(')');
}

// What the two protocols share: the log-in, the guard that turns VMime's
// exceptions into MailError, and the checks on message numbers.
class MailboxSession::Backend : public MailboxSession
{
public:
    explicit Backend(const ServerSettings &settings)
        : m_settings(settings)
    { }

    const ServerSettings &settings() const { return m_settings; }
    bool isOpen() const override { return m_open; }
    Protocol protocol() const override { return m_settings.protocol; }
    int messageCount() const override { return m_count; }

    void lend(std::shared_ptr<detail::SharedImapConnection> lent) { m_lent = std::move(lent); }

    void open() override
    {
        if (m_open)
            return;
        if (m_lent) {
            openLent();
            return;
        }
        detail::ensureVmime();
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            connectStore(true);
            openMailbox();
            m_open = true;
        } catch (const vmime::exceptions::authentication_error &error) {
            if (!detail::isNoSaslMechanism(error)) {
                dropConnection();
                rethrowAsMailError(m_settings, Stage::Connecting, elapsed);
            }
            // The server offers no SASL mechanism: log in once more with the
            // protocol's own command (after TLS, when TLS was asked for).
            dropConnection();
            elapsed.start();
            try {
                connectStore(false);
                openMailbox();
                m_open = true;
            } catch (...) {
                dropConnection();
                rethrowAsMailError(m_settings, Stage::Connecting, elapsed);
            }
        } catch (...) {
            dropConnection();
            rethrowAsMailError(m_settings, Stage::Connecting, elapsed);
        }
    }

    void close() override
    {
        if (m_lent) {
            closeLent();
            return;
        }
        if (m_store) {
            try {
                closeMailbox();
            } catch (...) {
                // Leaving anyway.
            }
            try {
                if (m_store->isConnected())
                    m_store->disconnect();
            } catch (...) { }
        }
        dropConnection();
    }

    RawMessage fetchMessage(int number) override
    {
        std::vector<RawMessage> one = fetchMessages({number});
        if (one.empty()) {
            throw MailError(Kind::ProtocolError,
                            QStringLiteral("The server on %1 sent no message %2.")
                                .arg(settings().host)
                                .arg(number));
        }
        return std::move(one.front());
    }

    std::optional<std::vector<FlagsEntry>> fetchFlagsChangedSince(quint64, quint64) override
    {
        return std::nullopt;
    }
    std::vector<QByteArray> fetchUniqueIds() override { return {}; }
    QByteArray fetchUniqueId(int) override { return {}; }

    void selectFolder(const QString &folder) override
    {
        if (!isInbox(folder))
            refuseFolder(folder);
    }
    QString currentFolder() const override { return inboxFolder; }
    FolderStatus folderStatus(const QString &folder) override { refuseFolder(folder); }
    std::vector<ListedFolder> listFolders() override
    {
        return {ListedFolder {inboxFolder, {}, true}};
    }

protected:
    [[noreturn]] void refuseFolder(const QString &folder) const
    {
        throw FolderRefused(QStringLiteral("%1 has no folder \"%2\": POP3 reads the inbox alone.")
                                .arg(detail::serverDescription(m_settings), folder));
    }

    // A lent connection goes back with INBOX examined, as it came.
    virtual void restoreLentInbox() { }

    virtual void openMailbox() = 0;
    virtual void closeMailbox() = 0;
    virtual void forgetMailbox() = 0;

    // Runs one exchange with the open mailbox. A failure that leaves the
    // connection unusable also closes the session.
    template<typename Operation>
    auto exchange(Operation &&operation) -> decltype(operation())
    {
        if (!m_open) {
            throw MailError(Kind::ProtocolError,
                            QStringLiteral("The mailbox on %1 is not open.").arg(m_settings.host));
        }
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            try {
                return operation();
            } catch (...) {
                rethrowAsMailError(m_settings, Stage::Session, elapsed);
            }
        } catch (const MailError &error) {
            if (error.kind() == Kind::ConnectionFailed || error.kind() == Kind::TimedOut)
                dropConnection();
            throw;
        }
    }

    // The numbers in ascending order without repeats, each checked.
    std::vector<int> checkedNumbers(const std::vector<int> &numbers) const
    {
        std::vector<int> wanted = sortedUnique(numbers);
        for (int number : wanted)
            checkNumber(number);
        return wanted;
    }

    void checkNumber(int number) const
    {
        if (number < 1 || number > m_count) {
            throw MailError(Kind::ProtocolError,
                            QStringLiteral("There is no message %1 in the mailbox on %2; it holds "
                                           "%3.")
                                .arg(number)
                                .arg(m_settings.host)
                                .arg(m_count));
        }
    }

    vmime::shared_ptr<vmime::net::store> m_store;
    int m_count = 0;
    // Set when the connection is lent by an IdleSession.
    std::shared_ptr<detail::SharedImapConnection> m_lent;
    std::shared_ptr<detail::ConnectionReport> m_report; // of the own connection

private:
    void openLent()
    {
        QElapsedTimer elapsed;
        elapsed.start();
        m_unasked.emplace(m_lent->changedMeanwhile);
        const int seconds = m_settings.sessionDeadlineSeconds;
        if (seconds > 0 && m_lent->report) {
            detail::beginServiceOperation(
                *m_lent->report, std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                seconds);
        }
        try {
            m_store = m_lent->store;
            openMailbox();
            m_open = true;
        } catch (...) {
            dropConnection();
            closeLent();
            rethrowAsMailError(m_settings, Stage::Session, elapsed);
        }
    }

    void closeLent()
    {
        if (m_open)
            restoreLentInbox();
        if (m_lent->report)
            detail::endServiceOperation(*m_lent->report);
        m_unasked.reset();
        m_open = false;
        m_store.reset();
        forgetMailbox();
        m_count = 0;
    }

    void connectStore(bool sasl)
    {
        auto session = vmime::net::session::create();
        m_store = session->getStore(detail::serviceUrl(m_settings));
        m_report = detail::configureService(*m_store, m_settings, sasl);
        m_store->connect();
    }

    // The store goes first. VMime 0.9.2 forgets to unregister a folder whose
    // close fails in its destructor (a dead connection), and a store still
    // connected then calls into the freed folder as it disconnects. A store
    // destroyed first tells its live folders, which then let go quietly.
    void dropConnection()
    {
        if (m_lent)
            m_lent->broken = true;
        m_open = false;
        m_store.reset();
        forgetMailbox();
        m_count = 0;
    }

    ServerSettings m_settings;
    bool m_open = false;
    std::optional<detail::UnaskedChangesScope> m_unasked;
};

namespace {

class ImapBackend final : public MailboxSession::Backend
{
public:
    using Backend::Backend;
    // Here, not in the base: logging out needs the protocol's part whole.
    ~ImapBackend() override { close(); }

    std::vector<FlagsEntry> fetchFlags(int first, int last) override
    {
        return exchange([&] {
            std::vector<FlagsEntry> entries;
            first = std::max(first, 1);
            last = std::min(last, m_count);
            if (first > last)
                return entries;
            const auto fetched = detail::fetch(
                connection(), std::to_string(first) + ':' + std::to_string(last), "(UID FLAGS)");
            for (const detail::ImapFetched &message : fetched) {
                if (message.number >= quint64(first) && message.number <= quint64(last))
                    entries.push_back(flagsEntry(message));
            }
            return entries;
        });
    }

    std::optional<std::vector<FlagsEntry>> fetchFlagsChangedSince(quint64 firstUid,
                                                                  quint64 modSeq) override
    {
        if (modSeq == 0 || firstUid == 0 || m_state.highestModSeq == 0)
            return std::nullopt; // EXAMINE gave no HIGHESTMODSEQ: no CONDSTORE
        return exchange([&] {
            std::vector<FlagsEntry> entries;
            const auto fetched
                = detail::fetch(connection(), std::to_string(firstUid) + ":*",
                                "(FLAGS) (CHANGEDSINCE " + std::to_string(modSeq) + ')', true);
            for (const detail::ImapFetched &message : fetched) {
                if (message.number >= 1 && message.number <= quint64(m_count) && message.uid != 0)
                    entries.push_back(flagsEntry(message));
            }
            return entries;
        });
    }

    std::vector<RawMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        std::vector<RawMessage> result
            = fetchSections(numbers, "(UID RFC822.SIZE BODY.PEEK[HEADER])");
        for (const RawMessage &message : result) {
            noteSize(message.number, message.size);
            if (message.size > maxMessageSize)
                m_largeHeaders[message.number] = message;
        }
        return result;
    }

    // A message whose RFC822.SIZE is above maxMessageSize comes as its header
    // block alone, marked bodyOmitted; the sizes (and such headers) come
    // from the headers' FETCH of this session, else from one FETCH of the
    // sizes first. A server that understates a size and then sends a larger
    // body is still stopped by the socket's cap, which ends the session.
    std::vector<RawMessage> fetchMessages(const std::vector<int> &numbers) override
    {
        const std::vector<int> wanted = checkedNumbers(numbers);
        std::vector<int> unsized;
        for (int number : wanted) {
            if (!m_sizes.count(number))
                unsized.push_back(number);
        }
        if (!unsized.empty()) {
            exchange([&] {
                for (const detail::ImapFetched &message :
                     detail::fetch(connection(), detail::sequenceSet(unsized), "(UID RFC822.SIZE)"))
                    noteSize(int(message.number), message.size);
            });
        }
        std::vector<int> small;
        std::vector<int> large;
        for (int number : wanted) {
            const auto size = m_sizes.find(number);
            (size != m_sizes.end() && size->second > maxMessageSize ? large : small)
                .push_back(number);
        }

        // BODY.PEEK[]: the server does not set \Seen.
        std::vector<RawMessage> result = fetchSections(small, "(UID BODY.PEEK[])");
        for (RawMessage &message : result)
            message.size = message.bytes.size();
        if (!large.empty()) {
            std::vector<int> headersWanted;
            for (int number : large) {
                const auto header = m_largeHeaders.find(number);
                if (header == m_largeHeaders.end()) {
                    headersWanted.push_back(number);
                    continue;
                }
                result.push_back(header->second);
            }
            for (RawMessage &message :
                 fetchSections(headersWanted, "(UID RFC822.SIZE BODY.PEEK[HEADER])"))
                result.push_back(std::move(message));
            for (RawMessage &message : result) {
                if (std::binary_search(large.begin(), large.end(), message.number)) {
                    message.bodyOmitted = true;
                    message.size = m_sizes.at(message.number);
                }
            }
            std::sort(result.begin(), result.end(),
                      [](const RawMessage &a, const RawMessage &b) { return a.number < b.number; });
        }
        return result;
    }

    MailboxState mailboxState() override
    {
        MailboxState state;
        state.uidValidity = m_state.uidValidity;
        state.uidNext = m_state.uidNext;
        state.highestModSeq = m_state.highestModSeq;
        return state;
    }

    void selectFolder(const QString &folder) override
    {
        const QString wanted = isInbox(folder) ? inboxFolder : folder;
        if (wanted == m_folder)
            return;
        // Set first: a refused EXAMINE leaves no folder open, and a lent
        // connection must then examine INBOX again before it goes back.
        m_folder = wanted;
        exchange([&] {
            if (wanted == inboxFolder && m_lent && m_lent->current) {
                m_state = m_lent->state;
            } else {
                // INBOX is no longer what the connection has open.
                if (m_lent)
                    m_lent->current = false;
                m_state = refusable(wanted, [&] {
                    return detail::openMailbox(connection(), report(), wanted.toStdString(), false);
                });
                if (m_lent && wanted == inboxFolder) {
                    m_lent->state = m_state;
                    m_lent->current = true;
                }
            }
        });
        m_count = int(m_state.count);
        m_sizes.clear();
        m_largeHeaders.clear();
    }

    QString currentFolder() const override { return m_folder; }

    FolderStatus folderStatus(const QString &folder) override
    {
        return exchange([&] {
            const detail::ImapMailboxState status = refusable(folder, [&] {
                return detail::mailboxStatus(connection(), report(), folder.toStdString());
            });
            FolderStatus result;
            result.mailbox.uidValidity = status.uidValidity;
            result.mailbox.uidNext = status.uidNext;
            result.mailbox.highestModSeq = status.highestModSeq;
            result.count = int(status.count);
            return result;
        });
    }

    std::vector<ListedFolder> listFolders() override
    {
        using Parser = vmime::net::imap::IMAPParser;
        return exchange([&] {
            const bool extended = detail::hasCapability(connection(), report(), "LIST-EXTENDED")
                && detail::hasCapability(connection(), report(), "SPECIAL-USE");
            const auto response = detail::runCommand(
                connection(),
                extended ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\"");
            std::vector<ListedFolder> folders;
            for (const auto *item : response->continue_req_or_response_data()) {
                const Parser::response_data *data = item->response_data();
                const Parser::mailbox_data *box = data ? data->mailbox_data() : nullptr;
                if (!box || box->type() != Parser::mailbox_data::LIST || !box->mailbox_list()
                    || !box->mailbox_list()->mailbox())
                    continue;
                if (folders.size() >= maxListedFolders)
                    break;
                const Parser::mailbox_list *entry = box->mailbox_list();
                ListedFolder folder;
                folder.name = QString::fromStdString(entry->mailbox()->name());
                if (const Parser::mailbox_flag_list *flags = entry->mailbox_flag_list()) {
                    for (const Parser::mailbox_flag *flag : flags->flags()) {
                        if (flag->type() == Parser::mailbox_flag::NOSELECT)
                            folder.selectable = false;
                        else if (const char *use = specialUseName(flag->type()))
                            folder.specialUse << QLatin1String(use);
                    }
                }
                folders.push_back(std::move(folder));
            }
            return folders;
        });
    }

protected:
    // INBOX examined again after another folder. Mail that reached INBOX
    // since the poll read it counts as a change the lender must look at.
    void restoreLentInbox() override
    {
        if (m_folder == inboxFolder || m_lent->broken || !m_store)
            return;
        const detail::ImapMailboxState before = m_lent->state;
        try {
            m_lent->state = detail::examineInbox(connection(), m_lent->report.get());
            m_lent->current = true;
            if (m_lent->state.count != before.count || m_lent->state.uidNext != before.uidNext
                || m_lent->state.uidValidity != before.uidValidity
                || m_lent->state.highestModSeq != before.highestModSeq)
                m_lent->changedMeanwhile = true;
        } catch (...) {
            m_lent->broken = true;
        }
        m_folder = inboxFolder;
    }

    // INBOX is examined on the connection the store logged in with: a VMime
    // folder would open a second connection and log in again.
    void openMailbox() override
    {
        // A lent connection examined INBOX already; again only when the
        // server has reported a change since, or was asked anything else.
        if (m_lent && m_lent->current) {
            m_state = m_lent->state;
        } else {
            m_state = detail::examineInbox(detail::imapConnection(m_store),
                                           m_lent ? m_lent->report.get() : m_report.get());
            if (m_lent) {
                m_lent->state = m_state;
                m_lent->current = true;
            }
        }
        m_count = int(m_state.count);
    }

    // LOGOUT, sent as the store disconnects, ends the examination.
    void closeMailbox() override { }

    void forgetMailbox() override
    {
        m_state = {};
        m_folder = inboxFolder;
        m_sizes.clear();
        m_largeHeaders.clear();
    }

private:
    // A folder's command the server answered with NO or BAD.
    template<typename Command>
    auto refusable(const QString &folder, Command &&command) -> decltype(command())
    {
        try {
            return command();
        } catch (const vmime::exceptions::command_error &error) {
            throw FolderRefused(QStringLiteral("%1 refused the folder \"%2\" (%3).")
                                    .arg(detail::serverDescription(settings()), folder,
                                         QString::fromStdString(error.response()).trimmed()));
        }
    }

    // Folders listed at most: the rest of a larger answer is left out.
    static constexpr size_t maxListedFolders = 10'000;

    static const char *specialUseName(int type)
    {
        using Flag = vmime::net::imap::IMAPParser::mailbox_flag;
        switch (type) {
        case Flag::SPECIALUSE_ALL:
            return "\\All";
        case Flag::SPECIALUSE_ARCHIVE:
            return "\\Archive";
        case Flag::SPECIALUSE_DRAFTS:
            return "\\Drafts";
        case Flag::SPECIALUSE_FLAGGED:
            return "\\Flagged";
        case Flag::SPECIALUSE_JUNK:
            return "\\Junk";
        case Flag::SPECIALUSE_SENT:
            return "\\Sent";
        case Flag::SPECIALUSE_TRASH:
            return "\\Trash";
        case Flag::SPECIALUSE_IMPORTANT:
            return "\\Important";
        default:
            return nullptr;
        }
    }

    detail::ImapConnectionPtr connection() const { return detail::imapConnection(m_store); }
    const detail::ConnectionReport *report() const
    {
        return m_lent ? m_lent->report.get() : m_report.get();
    }

    static FlagsEntry flagsEntry(const detail::ImapFetched &message)
    {
        FlagsEntry entry;
        entry.number = int(message.number);
        entry.flags = fromVmimeFlags(message.flags);
        entry.uid = message.uid;
        return entry;
    }

    // Remembers a size the server gave (RFC822.SIZE) for the session.
    void noteSize(int number, qint64 size)
    {
        if (number >= 1 && number <= m_count && size >= 0)
            m_sizes[number] = size;
    }

    // One FETCH of `items` for the messages; those the server sent without
    // the section asked for are left out.
    std::vector<RawMessage> fetchSections(const std::vector<int> &numbers, const char *items)
    {
        const std::vector<int> wanted = checkedNumbers(numbers);
        return exchange([&] {
            std::vector<RawMessage> result;
            if (wanted.empty())
                return result;
            const auto fetched = detail::fetch(connection(), detail::sequenceSet(wanted), items);
            for (const detail::ImapFetched &message : fetched) {
                if (!message.hasSection
                    || !std::binary_search(wanted.begin(), wanted.end(), int(message.number)))
                    continue;
                RawMessage entry;
                entry.number = int(message.number);
                entry.bytes = message.section;
                entry.size = message.size;
                entry.uid = message.uid;
                result.push_back(std::move(entry));
            }
            std::sort(result.begin(), result.end(),
                      [](const RawMessage &a, const RawMessage &b) { return a.number < b.number; });
            result.erase(std::unique(result.begin(), result.end(),
                                     [](const RawMessage &a, const RawMessage &b) {
                                         return a.number == b.number;
                                     }),
                         result.end());
            return result;
        });
    }

    detail::ImapMailboxState m_state;
    QString m_folder = inboxFolder; // the folder examined
    std::map<int, qint64> m_sizes; // RFC822.SIZE by number, this session
    std::map<int, RawMessage> m_largeHeaders; // headers of those above maxMessageSize
};

class Pop3Backend final : public MailboxSession::Backend
{
public:
    using Backend::Backend;
    ~Pop3Backend() override { close(); }

    std::vector<FlagsEntry> fetchFlags(int first, int last) override
    {
        std::vector<FlagsEntry> entries;
        for (int number = std::max(first, 1); number <= std::min(last, m_count); ++number)
            entries.push_back(FlagsEntry {number, {}});
        return entries;
    }

    std::vector<RawMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        return download(numbers, 0);
    }

    std::vector<RawMessage> fetchMessages(const std::vector<int> &numbers) override
    {
        return download(numbers, wholeMessageLines);
    }

    MailboxState mailboxState() override
    {
        return exchange([&] {
            MailboxState state;
            const detail::Pop3Status status = wire().command("STAT");
            if (!status.ok)
                return state;
            const QList<QByteArray> fields = status.text.simplified().split(' ');
            bool ok = false;
            const qint64 size = fields.size() >= 2 ? fields[1].toLongLong(&ok) : -1;
            if (ok && size >= 0)
                state.totalSize = size;
            return state;
        });
    }

    std::vector<QByteArray> fetchUniqueIds() override
    {
        return exchange([&] {
            std::vector<QByteArray> ids;
            const auto lines = wire().listing("UIDL");
            if (!lines)
                return ids;
            ids.resize(size_t(m_count));
            for (const QByteArray &line : *lines) {
                const auto [number, id] = uidlFields(line);
                if (number >= 1 && number <= m_count)
                    ids[size_t(number - 1)] = id;
            }
            // A server that left a message out gives no usable list.
            if (std::any_of(ids.begin(), ids.end(),
                            [](const QByteArray &id) { return id.isEmpty(); }))
                ids.clear();
            return ids;
        });
    }

    QByteArray fetchUniqueId(int number) override
    {
        checkNumber(number);
        return exchange([&] {
            const detail::Pop3Status status = wire().command("UIDL " + QByteArray::number(number));
            if (!status.ok)
                return QByteArray();
            const auto [answered, id] = uidlFields(status.text);
            return answered == number ? id : QByteArray();
        });
    }

protected:
    void openMailbox() override
    {
        m_folder = m_store->getDefaultFolder();
        m_folder->open(vmime::net::folder::MODE_READ_ONLY);
        // Nothing is ever sized from an impossible count.
        const size_t count = m_folder->getMessageCount();
        if (count > size_t(maxMessageCount)) {
            throw MailError(Kind::ProtocolError,
                            QStringLiteral("%1 reported %2 messages, more than any mailbox holds.")
                                .arg(detail::serverDescription(settings()))
                                .arg(qulonglong(count)));
        }
        m_count = static_cast<int>(count);
    }

    // QUIT alone ends the session: nothing was marked for deletion.
    void closeMailbox() override { }

    void forgetMailbox() override
    {
        m_wire.reset();
        m_folder.reset();
        m_sizes.clear();
        m_sizesLoaded = false;
        m_capabilitiesLoaded = false;
        m_hasTop = false;
    }

private:
    // After the log-in every command goes through our own reader, on the
    // socket the store logged in with.
    detail::Pop3Wire &wire()
    {
        if (!m_wire) {
            auto store = vmime::dynamicCast<vmime::net::pop3::POP3Store>(m_store);
            if (!store || !store->isConnected())
                throw vmime::exceptions::not_connected();
            QString who = detail::serverDescription(settings());
            who[0] = who[0].toUpper();
            // A second answer later than this, when the first came, means
            // the server dropped what was sent with the first command.
            const int stallMs = std::clamp(settings().timeoutSeconds, 1, 5) * 1000;
            m_wire.emplace(store->getConnection()->getSocket(), who, stallMs);
        }
        return *m_wire;
    }

    // TOP and PIPELINING are optional in POP3. Ask once what the server
    // has: a refused TOP would cost a round trip per message.
    void loadCapabilities()
    {
        if (m_capabilitiesLoaded)
            return;
        const auto lines = wire().listing("CAPA");
        m_capabilitiesLoaded = true;
        m_hasTop = false;
        bool pipelining = false;
        if (lines) { // no CAPA: an old server; RETR one at a time is the safe way
            for (const QByteArray &line : *lines) {
                const QByteArray word = line.trimmed().toUpper();
                m_hasTop = m_hasTop || word == "TOP";
                pipelining = pipelining || word == "PIPELINING";
            }
        }
        wire().allowPipelining(pipelining);
    }

    // The maildrop does not change during a POP3 session: one whole LIST
    // serves the session, unless only a few messages of a large maildrop
    // are wanted (a poll that finds one new message): then LIST n for each.
    void loadSizes(const std::vector<int> &wanted)
    {
        if (m_sizesLoaded)
            return;
        if (wanted.size() * 8 < size_t(m_count)) {
            for (int number : wanted) {
                if (m_sizes.count(number))
                    continue;
                const detail::Pop3Status status
                    = wire().command("LIST " + QByteArray::number(number));
                if (status.ok)
                    addSize(status.text);
            }
            return;
        }
        const auto lines = wire().listing("LIST");
        m_sizesLoaded = true;
        if (!lines)
            return;
        for (const QByteArray &line : *lines)
            addSize(line);
    }

    // "<number> <size>" of a LIST line.
    void addSize(const QByteArray &line)
    {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            return;
        bool numberOk = false;
        bool sizeOk = false;
        const int number = fields[0].toInt(&numberOk);
        const qint64 size = fields[1].toLongLong(&sizeOk);
        if (numberOk && sizeOk)
            m_sizes[number] = size;
    }

    // The header blocks (bodyLines 0) or the whole messages, with their
    // sizes: TOP where the server has it, else RETR, every command of the
    // batch in flight at once where the server pipelines.
    std::vector<RawMessage> download(const std::vector<int> &numbers, unsigned long bodyLines)
    {
        const std::vector<int> wanted = checkedNumbers(numbers);
        return exchange([&] {
            std::vector<RawMessage> result;
            if (wanted.empty())
                return result;
            loadCapabilities();
            loadSizes(wanted);
            std::vector<QByteArray> commands;
            std::vector<size_t> entryOf; // the result entry each command fills
            for (int number : wanted) {
                RawMessage entry;
                entry.number = number;
                // A message too big to hold is announced from its header
                // alone, which only TOP gives without the whole message.
                const auto listed = m_sizes.find(number);
                const bool tooBig = listed != m_sizes.end() && listed->second > maxMessageSize;
                if (tooBig) {
                    entry.bodyOmitted = bodyLines != 0;
                    entry.size = listed->second;
                }
                if (!tooBig || m_hasTop) {
                    commands.push_back(m_hasTop ? "TOP " + QByteArray::number(number) + ' '
                                               + QByteArray::number(tooBig ? 0 : bodyLines)
                                                : "RETR " + QByteArray::number(number));
                    entryOf.push_back(result.size());
                }
                result.push_back(std::move(entry));
            }
            std::vector<bool> refused(commands.size(), false);
            wire().batch(
                commands, [&](size_t index, const detail::Pop3Status &status, QByteArray &&data) {
                    RawMessage &entry = result[entryOf[index]];
                    if (!status.ok) {
                        refused[index] = true;
                        return;
                    }
                    const bool retrieved = data.size() > 0 && !m_hasTop;
                    entry.bytes = bodyLines == 0 && retrieved ? headerBlock(data) : std::move(data);
                    if (entry.bodyOmitted)
                        return;
                    const auto size = m_sizes.find(entry.number);
                    entry.size = size != m_sizes.end() ? size->second
                        : bodyLines == 0               ? -1
                                                       : entry.bytes.size();
                });
            // A TOP listed but refused after all: RETR for the rest.
            if (m_hasTop && std::find(refused.begin(), refused.end(), true) != refused.end()) {
                m_hasTop = false;
                std::vector<int> again;
                for (size_t i = 0; i < refused.size(); ++i) {
                    if (refused[i] && !result[entryOf[i]].bodyOmitted)
                        again.push_back(result[entryOf[i]].number);
                }
                std::vector<RawMessage> retried = download(again, bodyLines);
                for (RawMessage &message : retried) {
                    for (RawMessage &entry : result) {
                        if (entry.number == message.number)
                            entry = std::move(message);
                    }
                }
            }
            return result;
        });
    }

    // Lines of body TOP asks for to have the whole message.
    static constexpr unsigned long wholeMessageLines = 999'999'999;

    // "<number> <unique id>" of a UIDL line.
    static std::pair<int, QByteArray> uidlFields(const QByteArray &line)
    {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            return {0, {}};
        bool ok = false;
        const int number = fields[0].toInt(&ok);
        return {ok ? number : 0, fields[1]};
    }

    vmime::shared_ptr<vmime::net::folder> m_folder;
    std::optional<detail::Pop3Wire> m_wire;
    std::map<int, qint64> m_sizes;
    bool m_sizesLoaded = false;
    bool m_capabilitiesLoaded = false;
    bool m_hasTop = false;
};

} // namespace

std::vector<ListedFolder> listAccountFolders(const ServerSettings &settings)
{
    const std::unique_ptr<MailboxSession> session = MailboxSession::create(settings);
    session->open();
    std::vector<ListedFolder> folders = session->listFolders();
    session->close();
    return folders;
}

std::unique_ptr<MailboxSession> MailboxSession::create(const ServerSettings &settings)
{
    switch (settings.protocol) {
    case Protocol::Imap:
        return std::make_unique<ImapBackend>(settings);
    case Protocol::Pop3:
        return std::make_unique<Pop3Backend>(settings);
    case Protocol::Smtp:
        break;
    }
    throw MailError(Kind::ProtocolError,
                    QStringLiteral("SMTP has no mailbox to read: use POP3 or IMAP."));
}

std::unique_ptr<MailboxSession>
MailboxSession::create(const ServerSettings &settings,
                       std::shared_ptr<detail::SharedImapConnection> lent)
{
    if (settings.protocol != Protocol::Imap || !lent)
        throw MailError(Kind::ProtocolError, QStringLiteral("Only an IMAP connection is lent."));
    auto session = std::make_unique<ImapBackend>(settings);
    session->lend(std::move(lent));
    return session;
}

} // namespace zumbex::mail
