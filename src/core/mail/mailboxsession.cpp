#include "core/mail/mailboxsession.h"

#include "core/mail/mailerror.h"
#include "core/mail/vmimesupport.h"

#include <vmime/net/pop3/POP3Command.hpp>
#include <vmime/net/pop3/POP3Connection.hpp>
#include <vmime/net/pop3/POP3Response.hpp>
#include <vmime/net/pop3/POP3Store.hpp>

#include <QList>

#include <algorithm>
#include <map>

namespace zumbex::mail {

using detail::rethrowAsMailError;
using detail::Stage;
using Kind = MailError::Kind;

namespace {

QByteArray toBytes(const std::string &text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The header block of a whole message: everything up to the first empty
// line, that line included.
QByteArray headerBlock(const QByteArray &message)
{
    if (message.startsWith("\r\n"))
        return QByteArrayLiteral("\r\n");
    if (message.startsWith('\n'))
        return QByteArrayLiteral("\n");
    qsizetype end = message.indexOf("\r\n\r\n");
    qsizetype lfEnd = message.indexOf("\n\n");
    if (end >= 0 && (lfEnd < 0 || end <= lfEnd))
        return message.left(end + 4);
    if (lfEnd >= 0)
        return message.left(lfEnd + 2);
    return message;
}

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

// What the two protocols share: the log-in, the guard that turns VMime's
// exceptions into MailError, and the checks on message numbers.
class MailboxSession::Backend
{
public:
    explicit Backend(const ServerSettings &settings)
        : m_settings(settings)
    { }
    virtual ~Backend() = default;
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;

    const ServerSettings &settings() const { return m_settings; }
    bool isOpen() const { return m_open; }
    int messageCount() const { return m_count; }

    void open()
    {
        if (m_open)
            return;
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

    void close()
    {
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

    virtual std::vector<FlagsEntry> fetchFlags(int first, int last) = 0;
    virtual std::vector<RawMessage> fetchHeaders(const std::vector<int> &numbers) = 0;
    virtual RawMessage fetchMessage(int number) = 0;

protected:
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

    // The count the server reported, refused when no mailbox could hold it:
    // nothing is ever sized from it unchecked.
    void setCount(size_t count)
    {
        if (count > size_t(maxMessageCount)) {
            throw MailError(Kind::ProtocolError,
                            QStringLiteral("%1 reported %2 messages, more than any mailbox holds.")
                                .arg(detail::serverDescription(m_settings))
                                .arg(qulonglong(count)));
        }
        m_count = static_cast<int>(count);
    }

    vmime::shared_ptr<vmime::net::store> m_store;
    int m_count = 0;

private:
    void connectStore(bool sasl)
    {
        auto session = vmime::net::session::create();
        m_store = session->getStore(detail::serviceUrl(m_settings));
        detail::configureService(*m_store, m_settings, sasl);
        m_store->connect();
    }

    // The store goes first. VMime 0.9.2 forgets to unregister a folder whose
    // close fails in its destructor (a dead connection), and a store still
    // connected then calls into the freed folder as it disconnects. A store
    // destroyed first tells its live folders, which then let go quietly.
    void dropConnection()
    {
        m_open = false;
        m_store.reset();
        forgetMailbox();
        m_count = 0;
    }

    ServerSettings m_settings;
    bool m_open = false;
};

namespace {

class ImapBackend final : public MailboxSession::Backend
{
public:
    using Backend::Backend;

    std::vector<FlagsEntry> fetchFlags(int first, int last) override
    {
        return exchange([&] {
            std::vector<FlagsEntry> entries;
            first = std::max(first, 1);
            last = std::min(last, m_count);
            if (first > last)
                return entries;
            const auto messages = m_folder->getAndFetchMessages(
                vmime::net::messageSet::byNumber(static_cast<size_t>(first),
                                                 static_cast<size_t>(last)),
                vmime::net::fetchAttributes(vmime::net::fetchAttributes::FLAGS));
            for (const auto &message : messages) {
                FlagsEntry entry;
                entry.number = static_cast<int>(message->getNumber());
                entry.flags = fromVmimeFlags(message->getFlags());
                entries.push_back(entry);
            }
            return entries;
        });
    }

    std::vector<RawMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        const std::vector<int> wanted = checkedNumbers(numbers);
        return exchange([&] {
            std::vector<RawMessage> result;
            if (wanted.empty())
                return result;
            std::vector<size_t> set(wanted.begin(), wanted.end());
            const auto messages = m_folder->getAndFetchMessages(
                vmime::net::messageSet::byNumber(set),
                vmime::net::fetchAttributes(vmime::net::fetchAttributes::FULL_HEADER
                                            | vmime::net::fetchAttributes::SIZE));
            for (const auto &message : messages) {
                RawMessage entry;
                entry.number = static_cast<int>(message->getNumber());
                // VMime keeps the header it fetched only in parsed form; its
                // generated text reads the same to the parser.
                entry.bytes = toBytes(message->getHeader()->generate()) + "\r\n";
                entry.size = static_cast<qint64>(message->getSize());
                result.push_back(std::move(entry));
            }
            std::sort(result.begin(), result.end(),
                      [](const RawMessage &a, const RawMessage &b) { return a.number < b.number; });
            return result;
        });
    }

    RawMessage fetchMessage(int number) override
    {
        checkNumber(number);
        return exchange([&] {
            namespace net = vmime::net;
            auto message = m_folder->getMessage(static_cast<size_t>(number));
            RawMessage entry;
            entry.number = number;
            // A message too big to hold is announced from its header alone.
            m_folder->fetchMessage(message, net::fetchAttributes(net::fetchAttributes::SIZE));
            if (message->getSize() > size_t(maxMessageSize)) {
                m_folder->fetchMessage(message,
                                       net::fetchAttributes(net::fetchAttributes::FULL_HEADER));
                entry.bytes = toBytes(message->getHeader()->generate()) + "\r\n";
                entry.size = static_cast<qint64>(message->getSize());
                entry.bodyOmitted = true;
                return entry;
            }
            std::string data;
            vmime::utility::outputStreamStringAdapter out(data);
            // peek: BODY.PEEK[], so the server does not set \Seen.
            message->extract(out, nullptr, 0, static_cast<size_t>(-1), true);
            entry.bytes = toBytes(data);
            entry.size = entry.bytes.size();
            return entry;
        });
    }

protected:
    void openMailbox() override
    {
        m_folder = m_store->getFolder(vmime::net::folder::path("INBOX"));
        m_folder->open(vmime::net::folder::MODE_READ_ONLY, true);
        setCount(m_folder->getMessageCount());
    }

    void closeMailbox() override
    {
        if (m_folder && m_folder->isOpen())
            m_folder->close(false);
    }

    void forgetMailbox() override { m_folder.reset(); }

private:
    vmime::shared_ptr<vmime::net::folder> m_folder;
};

class Pop3Backend final : public MailboxSession::Backend
{
public:
    using Backend::Backend;

    std::vector<FlagsEntry> fetchFlags(int first, int last) override
    {
        std::vector<FlagsEntry> entries;
        for (int number = std::max(first, 1); number <= std::min(last, m_count); ++number)
            entries.push_back(FlagsEntry {number, {}});
        return entries;
    }

    std::vector<RawMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        const std::vector<int> wanted = checkedNumbers(numbers);
        return exchange([&] {
            std::vector<RawMessage> result;
            if (wanted.empty())
                return result;
            auto connection = pop3Connection();
            loadCapabilities(connection);
            loadSizes(connection);
            for (int number : wanted) {
                RawMessage entry;
                entry.number = number;
                // Without TOP only RETR gives the header: not for a
                // message too big to hold.
                if (m_hasTop || !isTooBig(number))
                    entry.bytes = topOrRetrieve(connection, number);
                const auto size = m_sizes.find(number);
                entry.size = size == m_sizes.end() ? -1 : size->second;
                result.push_back(std::move(entry));
            }
            return result;
        });
    }

    RawMessage fetchMessage(int number) override
    {
        checkNumber(number);
        return exchange([&] {
            RawMessage entry;
            entry.number = number;
            // A message too big to hold is announced from its header alone.
            auto connection = pop3Connection();
            loadSizes(connection);
            if (isTooBig(number)) {
                loadCapabilities(connection);
                entry.bytes = m_hasTop ? topOrRetrieve(connection, number) : QByteArray();
                entry.size = m_sizes[number];
                entry.bodyOmitted = true;
                return entry;
            }
            auto message = m_folder->getMessage(static_cast<size_t>(number));
            std::string data;
            vmime::utility::outputStreamStringAdapter out(data);
            message->extract(out);
            entry.bytes = toBytes(data);
            const auto size = m_sizes.find(number);
            entry.size = size == m_sizes.end() ? entry.bytes.size() : size->second;
            return entry;
        });
    }

protected:
    void openMailbox() override
    {
        m_folder = m_store->getDefaultFolder();
        m_folder->open(vmime::net::folder::MODE_READ_ONLY);
        setCount(m_folder->getMessageCount());
    }

    // QUIT alone ends the session: nothing was marked for deletion.
    void closeMailbox() override { }

    void forgetMailbox() override
    {
        m_folder.reset();
        m_sizes.clear();
        m_sizesLoaded = false;
        m_capabilitiesLoaded = false;
        m_hasTop = false;
    }

private:
    using Connection = vmime::shared_ptr<vmime::net::pop3::POP3Connection>;

    Connection pop3Connection()
    {
        auto store = vmime::dynamicCast<vmime::net::pop3::POP3Store>(m_store);
        return store->getConnection();
    }

    // TOP is optional in POP3. Ask once whether the server has it: VMime
    // notices a refused TOP only when its time-out runs out.
    void loadCapabilities(const Connection &connection)
    {
        if (m_capabilitiesLoaded)
            return;
        vmime::net::pop3::POP3Command::CAPA()->send(connection);
        auto response = vmime::net::pop3::POP3Response::readMultilineResponse(connection);
        m_capabilitiesLoaded = true;
        m_hasTop = false;
        if (!response->isSuccess())
            return; // no CAPA: an old server; RETR is the safe way
        for (size_t i = 0; i < response->getLineCount(); ++i) {
            if (QByteArray::fromStdString(response->getLineAt(i)).trimmed().toUpper() == "TOP")
                m_hasTop = true;
        }
    }

    // The maildrop does not change during a POP3 session, so one LIST
    // serves the whole session.
    void loadSizes(const Connection &connection)
    {
        if (m_sizesLoaded)
            return;
        vmime::net::pop3::POP3Command::LIST()->send(connection);
        auto response = vmime::net::pop3::POP3Response::readMultilineResponse(connection);
        m_sizesLoaded = true;
        if (!response->isSuccess())
            return;
        for (size_t i = 0; i < response->getLineCount(); ++i) {
            const QList<QByteArray> fields
                = QByteArray::fromStdString(response->getLineAt(i)).simplified().split(' ');
            if (fields.size() < 2)
                continue;
            bool numberOk = false;
            bool sizeOk = false;
            const int number = fields[0].toInt(&numberOk);
            const qint64 size = fields[1].toLongLong(&sizeOk);
            if (numberOk && sizeOk)
                m_sizes[number] = size;
        }
    }

    bool isTooBig(int number) const
    {
        const auto size = m_sizes.find(number);
        return size != m_sizes.end() && size->second > maxMessageSize;
    }

    QByteArray topOrRetrieve(const Connection &connection, int number)
    {
        namespace pop3 = vmime::net::pop3;
        std::string data;
        if (m_hasTop) {
            vmime::utility::outputStreamStringAdapter out(data);
            pop3::POP3Command::TOP(static_cast<unsigned long>(number), 0)->send(connection);
            try {
                pop3::POP3Response::readLargeResponse(connection, out, nullptr, 0);
                return toBytes(data);
            } catch (const vmime::exceptions::command_error &) {
                // Listed but refused after all: RETR from now on.
                m_hasTop = false;
                data.clear();
            }
        }
        vmime::utility::outputStreamStringAdapter out(data);
        pop3::POP3Command::RETR(static_cast<unsigned long>(number))->send(connection);
        pop3::POP3Response::readLargeResponse(connection, out, nullptr, 0);
        return headerBlock(toBytes(data));
    }

    vmime::shared_ptr<vmime::net::folder> m_folder;
    std::map<int, qint64> m_sizes;
    bool m_sizesLoaded = false;
    bool m_capabilitiesLoaded = false;
    bool m_hasTop = false;
};

} // namespace

MailboxSession::MailboxSession(const ServerSettings &settings)
{
    switch (settings.protocol) {
    case Protocol::Imap:
        m_backend = std::make_unique<ImapBackend>(settings);
        break;
    case Protocol::Pop3:
        m_backend = std::make_unique<Pop3Backend>(settings);
        break;
    case Protocol::Smtp:
        throw MailError(Kind::ProtocolError,
                        QStringLiteral("SMTP has no mailbox to read: use POP3 or IMAP."));
    }
}

MailboxSession::~MailboxSession()
{
    close();
}

void MailboxSession::open()
{
    m_backend->open();
}

bool MailboxSession::isOpen() const
{
    return m_backend->isOpen();
}

void MailboxSession::close()
{
    m_backend->close();
}

Protocol MailboxSession::protocol() const
{
    return m_backend->settings().protocol;
}

int MailboxSession::messageCount() const
{
    return m_backend->messageCount();
}

std::vector<FlagsEntry> MailboxSession::fetchFlags(int first, int last)
{
    return m_backend->fetchFlags(first, last);
}

std::vector<RawMessage> MailboxSession::fetchHeaders(const std::vector<int> &numbers)
{
    return m_backend->fetchHeaders(numbers);
}

RawMessage MailboxSession::fetchMessage(int number)
{
    return m_backend->fetchMessage(number);
}

} // namespace zumbex::mail
