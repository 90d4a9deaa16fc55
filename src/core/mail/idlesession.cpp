#include "core/mail/idlesession.h"

#include "core/mail/imapwire.h"
#include "core/mail/mailerror.h"
#include "core/mail/mailsocket.h"
#include "core/mail/vmimesupport.h"

#include <vmime/net/imap/IMAPCommand.hpp>
#include <vmime/net/imap/IMAPParser.hpp>

#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <string_view>

#include <sys/eventfd.h>
#include <unistd.h>

namespace zumbex::mail {

using detail::rethrowAsMailError;
using detail::Stage;
using Parser = vmime::net::imap::IMAPParser;

namespace {

// A count other than the known one, EXPUNGE and FETCH (flags) change what a
// cycle would see; a server repeating the count it had changes nothing.
bool reportsChange(const Parser::response &response, quint64 &count)
{
    bool changed = false;
    for (const auto *item : response.continue_req_or_response_data()) {
        const Parser::response_data *data = item->response_data();
        if (!data)
            continue;
        if (const Parser::message_data *message = data->message_data()) {
            changed = true;
            if (message->type() == Parser::message_data::EXPUNGE && count > 0)
                --count;
        }
        const Parser::mailbox_data *box = data->mailbox_data();
        // NOTIFY's news of another folder.
        if (box && box->type() == Parser::mailbox_data::STATUS)
            changed = true;
        if (box && box->type() == Parser::mailbox_data::EXISTS && box->number()
            && box->number()->value() != count) {
            changed = true;
            count = box->number()->value();
        }
    }
    return changed;
}

// The server took IDLE: it answered with a continuation.
bool waitsForDone(const Parser::response &response)
{
    const auto &items = response.continue_req_or_response_data();
    return std::any_of(items.begin(), items.end(),
                       [](const auto *item) { return item->continue_req() != nullptr; });
}

// An untagged OK without a response code: a server's sign of life during
// IDLE ("* OK Still here"), which asks nothing of the client.
bool isKeepAlive(std::string_view line)
{
    if (line.size() < 5 || line.substr(0, 2) != "* ")
        return false;
    const std::string_view status = line.substr(2, 2);
    if ((status[0] != 'O' && status[0] != 'o') || (status[1] != 'K' && status[1] != 'k'))
        return false;
    const char after = line[4];
    return (after == ' ' || after == '\r' || after == '\n')
        && line.find('[') == std::string_view::npos;
}

bool refused(const Parser::response &response)
{
    const Parser::response_done *done = response.response_done();
    return response.isBad()
        || (done && done->response_tagged()
            && done->response_tagged()->resp_cond_state()->status() != Parser::resp_cond_state::OK);
}

} // namespace

class IdleSession::Private
{
public:
    explicit Private(const ServerSettings &s)
        : settings(s)
        , wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        // The connection waits on purpose: no limit on the session as a
        // whole (each answer, and each poll lent the connection, still has
        // its own deadline).
        settings.sessionDeadlineSeconds = 0;
    }

    ~Private()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    // Whether a wake() was waiting.
    bool drainWake() const
    {
        eventfd_t value = 0;
        if (wakeFd >= 0)
            ::eventfd_read(wakeFd, &value);
        return value > 0;
    }

    // Waits in IDLE for news, at most `limit`; a keep-alive the server
    // sends meanwhile is read and the wait goes on. Once the server has
    // shown that it sends them, a silence of more than twice their interval
    // (and a margin) means the connection is dead: nothing tells a client
    // otherwise until the next command, which may be many minutes away.
    void waitInIdle(std::chrono::milliseconds limit)
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto deadline = start + limit;
        for (;;) {
            const auto heard = std::max(start, lastKeepAlive.value_or(start));
            auto until = deadline;
            if (keepAliveEvery)
                until = std::min(until, heard + 2 * *keepAliveEvery + silenceMargin);
            const qint64 ms = std::chrono::ceil<std::chrono::milliseconds>(
                                  std::max(until - Clock::now(), Clock::duration::zero()))
                                  .count();
            if (!detail::waitForServiceRead(*shared->report, wakeFd,
                                            int(std::min<qint64>(ms, INT_MAX)))) {
                if (until < deadline && Clock::now() >= until && !drainWake()) {
                    throw MailError(MailError::Kind::ConnectionFailed,
                                    QStringLiteral("%1 stopped sending its signs of life; the "
                                                   "connection is taken for lost.")
                                        .arg(detail::serverDescription(settings)));
                }
                return;
            }
            if (!isKeepAlive(detail::peekServiceLine(*shared->report)))
                return; // news, or anything else: read after DONE
            detail::dropServiceLine(*shared->report);
            // The interval is taken between two keep-alives of one wait: the
            // first after IDLE may come at any moment of the server's period.
            const auto now = Clock::now();
            if (lastKeepAlive && *lastKeepAlive >= start) {
                const auto every = std::chrono::ceil<std::chrono::milliseconds>(now - heard);
                keepAliveEvery = std::max(keepAliveEvery.value_or(every), every);
            }
            lastKeepAlive = now;
        }
    }

    void connect(bool sasl)
    {
        auto session = vmime::net::session::create();
        store = session->getStore(detail::serviceUrl(settings));
        const auto serviceReport = detail::configureService(*store, settings, sasl);
        {
            std::lock_guard lock(waitMutex);
            report = serviceReport;
        }
        store->connect();
        const auto connection = detail::imapConnection(store);
        hasIdle = detail::hasCapability(connection, serviceReport.get(), "IDLE");
        shared = std::make_shared<detail::SharedImapConnection>();
        shared->store = store;
        shared->report = serviceReport;
        shared->state = detail::examineInbox(connection, serviceReport.get());
        shared->current = true;
        count = shared->state.count;
        notifying = false;
        if (!otherFolders.isEmpty() && hasIdle
            && detail::hasCapability(connection, serviceReport.get(), "NOTIFY")) {
            // INBOX's news as before; of the others, arrivals and expunges
            // (announced as STATUS lines).
            std::string others;
            for (const QString &folder : otherFolders)
                others
                    += (others.empty() ? "" : " ") + detail::mailboxArgument(folder.toStdString());
            detail::runCommand(connection,
                               "NOTIFY SET (selected (MessageNew MessageExpunge FlagChange)) "
                               "(mailboxes ("
                                   + others + ") (MessageNew MessageExpunge))");
            notifying = true;
        }
    }

    void drop()
    {
        try {
            if (store && store->isConnected())
                store->disconnect();
        } catch (...) { }
        store.reset();
        shared.reset();
    }

    ServerSettings settings;
    vmime::shared_ptr<vmime::net::store> store;
    std::shared_ptr<detail::ConnectionReport> report; // names the store's sockets
    std::mutex waitMutex;
    bool waiting = false; // a wait is under way
    std::atomic<bool> interrupted {false};
    bool hasIdle = false;
    QStringList otherFolders; // watched besides INBOX
    bool notifying = false; // NOTIFY SET covers otherFolders
    quint64 count = 0; // messages in INBOX as last reported
    std::shared_ptr<detail::SharedImapConnection> shared; // of the open connection
    const int wakeFd;
    // The server's keep-alives in IDLE: when the last came, and the longest
    // time seen between two signs of life (none until one came).
    std::optional<std::chrono::steady_clock::time_point> lastKeepAlive;
    std::optional<std::chrono::milliseconds> keepAliveEvery;
    // Beyond twice the keep-alive interval: a loaded server or network.
    std::chrono::milliseconds silenceMargin {std::chrono::seconds(30)};
};

IdleSession::IdleSession(const ServerSettings &settings)
    : d(std::make_unique<Private>(settings))
{ }

IdleSession::~IdleSession()
{
    close();
}

void IdleSession::open()
{
    detail::ensureVmime();
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        try {
            d->connect(true);
        } catch (const vmime::exceptions::authentication_error &error) {
            if (!detail::isNoSaslMechanism(error))
                throw;
            d->drop();
            d->connect(false);
        }
    } catch (...) {
        d->drop();
        rethrowAsMailError(d->settings, Stage::Connecting, elapsed);
    }
}

bool IdleSession::hasIdle() const
{
    return d->hasIdle;
}

void IdleSession::setOtherFolders(const QStringList &folders)
{
    d->otherFolders = folders;
}

bool IdleSession::notifiesOtherFolders() const
{
    return d->notifying;
}

std::optional<MailboxState> IdleSession::unchangedState(int &count) const
{
    if (!d->shared || !d->shared->current)
        return std::nullopt;
    MailboxState state;
    state.uidValidity = d->shared->state.uidValidity;
    state.uidNext = d->shared->state.uidNext;
    state.highestModSeq = d->shared->state.highestModSeq;
    count = int(d->shared->state.count);
    return state;
}

bool IdleSession::waitForChange(std::chrono::milliseconds limit, const std::function<bool()> &stop)
{
    if (!d->store) {
        throw MailError(MailError::Kind::ProtocolError,
                        QStringLiteral("The connection to %1 is not open.").arg(d->settings.host));
    }
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        const auto connection = detail::imapConnection(d->store);
        connection->sendCommand(vmime::net::imap::IMAPCommand::createCommand("IDLE"));
        // News the server sends right after its continuation must not be
        // read ahead into VMime's buffer, where the wait would not see it.
        detail::setServiceLineAtATime(*d->shared->report, true);
        std::unique_ptr<Parser::response> started;
        try {
            started.reset(connection->readResponse());
        } catch (...) {
            detail::setServiceLineAtATime(*d->shared->report, false);
            throw;
        }
        detail::setServiceLineAtATime(*d->shared->report, false);
        if (!started || !waitsForDone(*started))
            throw vmime::exceptions::command_error("IDLE", started ? started->getErrorLog() : "");
        bool changed = reportsChange(*started, d->count);

        // Wait for the server to say anything: one wait, no wake-ups; a stop
        // request shuts the socket down (interrupt()), a wake() ends it with
        // the connection kept.
        if (!changed && !stop()) {
            {
                std::lock_guard lock(d->waitMutex);
                d->waiting = !d->interrupted;
            }
            if (d->waiting) {
                const auto waited = qScopeGuard([this] {
                    std::lock_guard lock(d->waitMutex);
                    d->waiting = false;
                });
                d->waitInIdle(limit);
            }
        }
        d->drainWake();

        const char done[] = "DONE\r\n";
        connection->sendRaw(reinterpret_cast<const vmime::byte_t *>(done), sizeof done - 1);
        std::unique_ptr<Parser::response> ended(connection->readResponse());
        if (!ended || refused(*ended))
            throw vmime::exceptions::command_error("DONE", ended ? ended->getErrorLog() : "");
        changed = reportsChange(*ended, d->count) || changed;
        if (changed)
            d->shared->current = false;
        return changed;
    } catch (...) {
        d->drop();
        rethrowAsMailError(d->settings, Stage::Session, elapsed);
    }
}

void IdleSession::setSilenceMargin(std::chrono::milliseconds margin)
{
    d->silenceMargin = margin;
}

void IdleSession::interrupt()
{
    std::lock_guard lock(d->waitMutex);
    d->interrupted = true;
    if (d->report)
        detail::abortServiceSockets(*d->report);
}

void IdleSession::wake()
{
    if (d->wakeFd >= 0)
        ::eventfd_write(d->wakeFd, 1);
}

std::shared_ptr<detail::SharedImapConnection> IdleSession::lend()
{
    if (!d->store || !d->shared) {
        throw MailError(MailError::Kind::ProtocolError,
                        QStringLiteral("The connection to %1 is not open.").arg(d->settings.host));
    }
    d->shared->changedMeanwhile = false;
    d->shared->broken = false;
    return d->shared;
}

bool IdleSession::takeBack()
{
    if (!d->shared)
        return false;
    if (d->shared->broken || !d->store || !d->store->isConnected()) {
        d->drop();
        throw MailError(MailError::Kind::ConnectionFailed,
                        QStringLiteral("The connection to %1 was lost.")
                            .arg(detail::serverDescription(d->settings)));
    }
    // The poll may have examined INBOX again: changes are counted from there.
    d->count = d->shared->state.count;
    if (d->shared->changedMeanwhile)
        d->shared->current = false;
    return d->shared->changedMeanwhile;
}

void IdleSession::close()
{
    d->drop();
}

} // namespace zumbex::mail
