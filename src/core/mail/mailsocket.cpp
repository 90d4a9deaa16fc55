/*
 * Implements VMime's socket over a non-blocking POSIX socket with GnuTLS, so that VMime's mail
 * protocols run on a connection this code times, secures and limits. A factory fixes one session
 * deadline and passes it, with the settings and a shared ConnectionReport, to each socket it
 * creates. connect opens TCP, runs the protocol's own plain-text STARTTLS exchange when needed,
 * then does the TLS handshake and certificate check, and queues a greeting for VMime to read.
 * Every read and write goes through checkDeadlines, and every byte handed to VMime passes through
 * inspect, which caps sizes and counts and records STARTTLS offers and capabilities in the report.
 * A mutex-guarded set of live sockets lets other threads abort them, and lets the owning thread
 * wait on and peek at a kept-open connection by its report.
 */
#include "core/mail/mailsocket.h"

#include "core/mail/mailerror.h"
#include "core/mail/vmimesupport.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zumbex::mail::detail {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = MailError::Kind;
using std::chrono::milliseconds;

// A poll asks for at most a few hundred messages at a time; an IDLE
// connection hears of a handful of changes at once. Kept low because VMime
// leaks what it parsed of an answer cut short.
constexpr qint64 maxCommandUntagged = 10000;
// These per-command and per-session caps are applied only for IMAP: countText counts bytes outside
// literals, and countUntagged counts lines starting with "* ". beginOperation resets the session
// pair for each operation on a kept-open connection.
constexpr qint64 maxCommandTextBytes = 1000 * 1000;
constexpr qint64 maxSessionUntagged = 500000;
constexpr qint64 maxSessionTextBytes = 64 * 1000 * 1000;

constexpr char tlsPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA";

class MailSocket;

// Every mail socket alive in the process, for abortAllMailSessions().
std::mutex g_liveMutex;
// openTcp adds a socket when it sets m_fd, and disconnect removes it before closing the
// descriptor; both happen under g_liveMutex.
std::set<MailSocket *> g_live;

// Milliseconds from now until when, negative once when has passed. checkDeadlines also calls it
// with the arguments swapped to get the time elapsed since a past point.
qint64 msUntil(Clock::time_point when, Clock::time_point now)
{
    return std::chrono::duration_cast<milliseconds>(when - now).count();
}

// "AB:CD:..." of the SHA-256 digest of a DER certificate.
QString fingerprintOf(const gnutls_datum_t &der)
{
    // A SHA-256 digest is 32 bytes, so toHex(':') gives 64 hex digits joined by 31 colons, 95
    // characters in all; toUpper matches the "AB:CD:…" form MailError documents.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(der.data), qsizetype(der.size)),
        QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

bool startsWithNoCase(const QByteArray &line, const char *prefix)
{
    // The first test avoids an upper-cased copy in the common case. The prefix must itself be
    // upper-case for the second test to match, as "* OK" and "Z0 OK" are.
    return line.startsWith(prefix) || line.toUpper().startsWith(prefix);
}

// The decimal number at the start of text, saturated at limit + 1 so that
// no number of any length overflows.
qint64 leadingNumber(QByteArrayView text, qint64 limit, qsizetype *digits)
{
    // Example with limit 50000000 and text "99999999999999999999}": value stops growing once it
    // passes the limit, so it stays well inside qint64. The function returns 50000001, and *digits
    // is 20.
    qint64 value = 0;
    qsizetype i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= limit)
            value = value * 10 + (text[i] - '0');
    }
    *digits = i;
    return std::min(value, limit + 1);
}

// A VMime socket that keeps its own clocks and caps. connect may be called again, because it
// disconnects first and clears the dead flag.
class MailSocket final : public vmime::net::socket
{
public:
    MailSocket(const ServerSettings &settings, Clock::time_point sessionDeadline,
               std::shared_ptr<ConnectionReport> report,
               vmime::shared_ptr<vmime::net::timeoutHandler> timeoutHandler)
        : m_settings(settings)
        , m_start(tlsStartFor(settings))
        , m_sessionDeadline(sessionDeadline)
        , m_report(std::move(report))
        , m_timeoutHandler(std::move(timeoutHandler))
    {
        // At least one second even when timeoutSeconds is 0 or negative. Example: timeoutSeconds
        // 30 and responseDeadlineSeconds 0 give m_idleMs 30000 and m_responseMs 120000.
        m_idleMs = qMax(1, settings.timeoutSeconds) * qint64(1000);
        const int responseSeconds = settings.responseDeadlineSeconds > 0
            ? settings.responseDeadlineSeconds
            : qMax(1, settings.timeoutSeconds) * 4;
        m_responseMs = responseSeconds * qint64(1000);
    }

    // disconnect frees the GnuTLS state, closes the descriptor and removes the socket from g_live
    // before the object goes away.
    ~MailSocket() override { disconnect(); }

    void connect(const vmime::string &address, const vmime::port_t port) override
    {
        // Drops any earlier connection so that a reconnect starts clean; clearing m_dead lets the
        // new connection be used after an earlier kill.
        disconnect();
        m_dead = false;
        m_lastActivity = m_responseStart = Clock::now();
        openTcp(address, port);
        // StartTls first exchanges plain-text lines and then runs the handshake in startTls;
        // Implicit goes straight to the handshake.
        if (m_start == TlsStart::StartTls)
            negotiateStartTls();
        if (m_start != TlsStart::None) {
            startTls();
            // Set only after the handshake and verifyPeer have passed, because startTls throws
            // otherwise.
            m_report->secured = true;
        }
    }

    void disconnect() override
    {
        if (m_tls) {
            // Skipped on a killed socket, where nothing more may be sent. With the non-blocking
            // session and GNUTLS_SHUT_WR, it sends the close alert without waiting for the
            // server's.
            if (m_fd >= 0 && !m_dead)
                gnutls_bye(m_tls, GNUTLS_SHUT_WR); // non-blocking: best effort
            gnutls_deinit(m_tls);
            m_tls = nullptr;
        }
        if (m_credentials) {
            gnutls_certificate_free_credentials(m_credentials);
            m_credentials = nullptr;
        }
        if (m_fd >= 0) {
            // The socket leaves the set under the lock before close, so an abort from another
            // thread cannot shut down a descriptor number the system has already handed to
            // something else.
            std::lock_guard lock(g_liveMutex);
            g_live.erase(this);
            ::close(m_fd);
            m_fd = -1;
        }
        // Unread bytes belong to the old connection and must not reach VMime after a reconnect.
        m_pending.clear();
    }

    bool isConnected() const override { return m_fd >= 0 && !m_dead; }

    bool waitForRead(const int msecs) override
    {
        // Bytes buffered here, or already decrypted inside GnuTLS, would never wake poll, so they
        // count as readable before the descriptor is polled.
        if (!m_pending.empty() || (m_tls && gnutls_record_check_pending(m_tls) > 0))
            return true;
        // No deadline is checked on this path; a closed socket reports not ready.
        return pollOnce(POLLIN, msecs);
    }

    bool waitForWrite(const int msecs) override { return pollOnce(POLLOUT, msecs); }

    void receive(vmime::string &buffer) override
    {
        // Buffered bytes go first; otherwise readSome blocks for at least one byte, so the buffer
        // is never empty when this returns normally.
        buffer.clear();
        if (!m_pending.empty()) {
            buffer.swap(m_pending);
        } else {
            char chunk[16384];
            const size_t got = readSome(chunk, sizeof chunk);
            buffer.assign(chunk, got);
        }
        // Example: from "* 3 EXISTS\r\n* 1 RECENT\r\n", VMime gets the first 12 bytes and the
        // second line stays in m_pending.
        if (m_lineAtATime) {
            // What follows the first line stays here, where a wait sees it,
            // rather than in VMime's buffer, where nothing does.
            const size_t end = buffer.find('\n');
            if (end != vmime::string::npos && end + 1 < buffer.size()) {
                m_pending.assign(buffer, end + 1);
                buffer.resize(end + 1);
            }
        }
        // inspect sees exactly what VMime gets here; bytes kept back in m_pending are inspected
        // when a later call hands them over.
        inspect(buffer);
    }

    size_t receiveRaw(vmime::byte_t *buffer, const size_t count) override
    {
        // Returns before readSome, which would otherwise block for at least one byte.
        if (count == 0)
            return 0;
        size_t got = 0;
        if (!m_pending.empty()) {
            // Takes at most count bytes from the buffer, so a partly taken buffer keeps its
            // remainder for the next call.
            got = std::min(count, m_pending.size());
            std::memcpy(buffer, m_pending.data(), got);
            m_pending.erase(0, got);
        } else {
            got = readSome(reinterpret_cast<char *>(buffer), count);
        }
        inspect(std::string_view(reinterpret_cast<const char *>(buffer), got));
        return got;
    }

    void send(const vmime::string &buffer) override
    {
        sendRaw(reinterpret_cast<const vmime::byte_t *>(buffer.data()), buffer.size());
    }

    void send(const char *str) override
    {
        sendRaw(reinterpret_cast<const vmime::byte_t *>(str), std::strlen(str));
    }

    // Every VMime write ends here, so noteCommand sees each piece before it goes out. The STARTTLS
    // exchange bypasses this through sendPlain.
    void sendRaw(const vmime::byte_t *buffer, const size_t count) override
    {
        noteCommand(std::string_view(reinterpret_cast<const char *>(buffer), count));
        writeAll(reinterpret_cast<const char *>(buffer), count);
    }

    size_t sendRawNonBlocking(const vmime::byte_t *buffer, const size_t count) override
    {
        // sendRaw blocks until every byte is written, so the full count is always the true count.
        sendRaw(buffer, count);
        return count;
    }

    // Matches the 16384-byte chunk receive reads at a time.
    size_t getBlockSize() const override { return 16384; }
    unsigned int getStatus() const override { return 0; }
    const vmime::string getPeerName() const override { return m_settings.host.toStdString(); }
    const vmime::string getPeerAddress() const override { return m_peerAddress; }

    vmime::shared_ptr<vmime::net::timeoutHandler> getTimeoutHandler() override
    {
        return m_timeoutHandler;
    }
    void setTracer(vmime::shared_ptr<vmime::net::tracer> tracer) override { m_tracer = tracer; }
    vmime::shared_ptr<vmime::net::tracer> getTracer() override { return m_tracer; }

    // Sockets are matched to a service by the identity of the shared report object, not by its
    // contents.
    bool belongsTo(const ConnectionReport &report) const { return m_report.get() == &report; }

    // A connection kept open across polls: each poll over it is a session
    // of its own, with its own deadline and its own share of the caps.
    void beginOperation(Clock::time_point deadline, int seconds)
    {
        // Only the session caps are reset. The factory's session deadline still applies, and
        // checkDeadlines throws on whichever deadline comes first.
        m_operationDeadline = deadline;
        m_operationSeconds = seconds;
        m_sessionUntagged = 0;
        m_sessionTextBytes = 0;
    }

    // Without an operation deadline, only the idle, answer and session limits apply.
    void endOperation() { m_operationDeadline.reset(); }

    // Used while waiting on a kept-open connection, so that unread lines stay visible to
    // waitForReadOrWake and peekLine.
    void setLineAtATime(bool on) { m_lineAtATime = on; }

    // Like waitForRead, but a byte written to wakeFd also ends the wait
    // (and is left there for the caller to drain).
    bool waitForReadOrWake(int wakeFd, int msecs)
    {
        // As in waitForRead, buffered or already decrypted bytes count as readable at once.
        if (!m_pending.empty() || (m_tls && gnutls_record_check_pending(m_tls) > 0))
            return true;
        if (m_fd < 0)
            return false;
        // A negative wakeFd polls the socket alone. No deadline is checked here.
        pollfd p[2] = {{m_fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(p, wakeFd >= 0 ? 2 : 1, std::max(0, msecs));
        // True only when the socket itself has events; a hang-up or error counts too, so the
        // following read reports it. A wake alone returns false.
        return ready > 0 && p[0].revents != 0;
    }

    // A line the server sent on its own: the clocks run from now, as the
    // wait for it may have lasted many minutes.
    std::string peekLine()
    {
        // Both clocks restart here, so the long quiet wait before this line does not count against
        // the idle or answer limits.
        m_lastActivity = m_responseStart = Clock::now();
        size_t end = m_pending.find('\n');
        // Bytes read here stay in m_pending uninspected, until dropLine or receive passes them on.
        while (end == std::string::npos) {
            if (qsizetype(m_pending.size()) > maxResponseLine) {
                fail(Kind::ProtocolError,
                     QStringLiteral("%1 sent a line of more than %2 bytes; the session was ended.")
                         .arg(who())
                         .arg(maxResponseLine));
            }
            char chunk[4096];
            const size_t got = readSome(chunk, sizeof chunk);
            // The search resumes at the old end, so bytes already scanned are not searched again.
            end = m_pending.size();
            m_pending.append(chunk, got);
            end = m_pending.find('\n', end);
        }
        // The line comes back with its line end and stays in m_pending; calling again without
        // dropLine returns the same line.
        return m_pending.substr(0, end + 1);
    }

    void dropLine()
    {
        // Does nothing unless a whole line is buffered. It inspects the line before discarding it,
        // so the caps and the report still see it.
        const size_t end = m_pending.find('\n');
        if (end == std::string::npos)
            return;
        inspect(std::string_view(m_pending.data(), end + 1));
        m_pending.erase(0, end + 1);
    }

    // From any thread: the next (or the current) wait fails at once.
    void abort()
    {
        // m_aborted is atomic because another thread sets it. shutdown wakes any poll blocked on
        // this socket, and the next checkDeadlines or read then ends in failLost.
        m_aborted = true;
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }

private:
    // --- Failures ----------------------------------------------------------

    QString who() const
    {
        // Capitalises the first letter so the description can open a sentence; this needs
        // serverDescription to return a non-empty text.
        const QString text = serverDescription(m_settings);
        return text.at(0).toUpper() + text.mid(1);
    }

    // Marks the connection dead: whatever VMime still tries on it (QUIT,
    // LOGOUT) fails at once instead of waiting again.
    void kill()
    {
        // Unlike abort, kill does not set m_aborted, so failLost reports a closed connection
        // rather than a stop.
        m_dead = true;
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }

    [[noreturn]] void fail(Kind kind, const QString &message, const QString &fingerprint = {})
    {
        // kill comes before the throw, so VMime's own clean-up on this socket (QUIT, LOGOUT) fails
        // at once.
        kill();
        throw MailError(kind, message, fingerprint);
    }

    [[noreturn]] void failLost()
    {
        kill();
        // A lost connection is raised as VMime's socket exception rather than MailError. The text
        // tells a stop requested here apart from the connection closing.
        throw vmime::exceptions::socket_exception(
            m_aborted || m_report->stopped ? "ECONNRESET: stopped" : "ENOTCONN: connection closed");
    }

    // Throws when a deadline has passed; returns the milliseconds left
    // before the nearest one.
    qint64 checkDeadlines()
    {
        // A stop takes precedence over every deadline.
        if (m_aborted || m_report->stopped)
            failLost();
        const auto now = Clock::now();
        // Time left before the idle limit, counted from the last byte moved in either direction.
        // Example: m_idleMs 30000 with the last byte 12 s ago leaves 18000.
        const qint64 idleLeft = m_idleMs - msUntil(now, m_lastActivity);
        const qint64 responseLeft = m_responseMs - msUntil(now, m_responseStart);
        qint64 left = std::min(idleLeft, responseLeft);
        // A sessionDeadlineSeconds of 0 or less disables the session limit, even though the
        // factory still computed a deadline.
        if (m_settings.sessionDeadlineSeconds > 0) {
            const qint64 sessionLeft = msUntil(m_sessionDeadline, now);
            if (sessionLeft <= 0) {
                fail(Kind::TimedOut,
                     QStringLiteral("%1 kept the session going for more than %2 seconds; it was "
                                    "ended.")
                         .arg(who())
                         .arg(m_settings.sessionDeadlineSeconds));
            }
            left = std::min(left, sessionLeft);
        }
        if (m_operationDeadline) {
            const qint64 operationLeft = msUntil(*m_operationDeadline, now);
            if (operationLeft <= 0) {
                fail(Kind::TimedOut,
                     QStringLiteral("%1 kept the check going for more than %2 seconds; it was "
                                    "ended.")
                         .arg(who())
                         .arg(m_operationSeconds));
            }
            left = std::min(left, operationLeft);
        }
        // The checks run in the order stop, session, operation, answer, idle; when several limits
        // have passed, the first in that order gives the error.
        if (responseLeft <= 0) {
            fail(Kind::TimedOut,
                 QStringLiteral("%1 took more than %2 seconds over one answer; it was ended.")
                     .arg(who())
                     .arg(m_responseMs / 1000));
        }
        // Only the idle limit is thrown as VMime's time-out exception, which connectOne catches to
        // move on to the next address.
        if (idleLeft <= 0) {
            kill();
            throw vmime::exceptions::operation_timed_out();
        }
        // The value left is positive here; callers poll for at most one second of it, so stops and
        // deadlines are noticed at least once a second.
        return left;
    }

    // --- Plain TCP ---------------------------------------------------------

    void openTcp(const vmime::string &address, vmime::port_t port)
    {
        addrinfo hints {};
        // AF_UNSPEC with AI_ADDRCONFIG asks for IPv4 and IPv6 results, limited to families with an
        // address configured locally.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo *found = nullptr;
        const std::string service = std::to_string(port);
        // Every lookup failure, a temporary one included, is reported as a name that could not be
        // found.
        if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
            throw MailError(
                Kind::ConnectionFailed,
                QStringLiteral("The server name %1 could not be found.").arg(m_settings.host));
        }
        // The list is freed on every exit, including the throws below.
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
        bool timedOut = false;
        // Each address is tried in order. timedOut records whether any attempt ran out of time,
        // which picks the final error.
        for (addrinfo *entry = found; entry; entry = entry->ai_next) {
            const int fd
                = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           entry->ai_protocol);
            if (fd < 0)
                continue;
            // VMime writes a command in several pieces: without this, each
            // command waits for the server's delayed acknowledgement.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                // Joining the set and checking stopped under one lock works with
                // stopServiceSockets, which sets stopped under the same mutex: a stop that comes
                // before or during this step still marks the socket aborted.
                std::lock_guard lock(g_liveMutex);
                m_fd = fd;
                g_live.insert(this);
                if (m_report->stopped)
                    m_aborted = true;
            }
            if (connectOne(entry, &timedOut)) {
                char host[NI_MAXHOST] = {};
                // The numeric form of the address actually connected, returned by getPeerAddress.
                if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, host, sizeof host, nullptr, 0,
                                  NI_NUMERICHOST)
                    == 0)
                    m_peerAddress = host;
                // The clocks restart so that a slow connect is not charged to the first answer.
                m_lastActivity = m_responseStart = Clock::now();
                return;
            }
            // Closes this attempt's descriptor and leaves the set before the next address is
            // tried. An abort ends the whole loop instead of trying further addresses.
            disconnect();
            if (m_aborted)
                failLost();
        }
        if (timedOut) {
            throw MailError(Kind::TimedOut,
                            QStringLiteral("%1 did not accept the connection within %2 seconds.")
                                .arg(who())
                                .arg(m_settings.timeoutSeconds));
        }
        throw MailError(
            Kind::ConnectionFailed,
            QStringLiteral("%1 refused the connection or cannot be reached.").arg(who()));
    }

    bool connectOne(const addrinfo *entry, bool *timedOut)
    {
        // A non-blocking connect may succeed at once, for example to a local address.
        if (::connect(m_fd, entry->ai_addr, entry->ai_addrlen) == 0)
            return true;
        if (errno != EINPROGRESS)
            return false;
        m_lastActivity = m_responseStart = Clock::now();
        for (;;) {
            qint64 left = 0;
            // Only the idle limit is caught here. The stop, session and answer limits still throw
            // out of openTcp.
            try {
                left = checkDeadlines();
            } catch (const vmime::exceptions::operation_timed_out &) {
                *timedOut = true;
                // Undoes kill's m_dead: otherwise the next address's socket would look dead and
                // every read would fail at once.
                m_dead = false;
                return false;
            }
            pollfd p {m_fd, POLLOUT, 0};
            // Waits at most one second, so checkDeadlines and an abort are seen between waits.
            // EINTR just loops again.
            const int ready = ::poll(&p, 1, int(std::min<qint64>(left, 1000)));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready > 0) {
                // SO_ERROR gives the outcome of the non-blocking connect. An abort that arrived
                // during the wait also counts as a failure.
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
                return error == 0 && !m_aborted;
            }
        }
    }

    bool pollOnce(short events, int msecs)
    {
        if (m_fd < 0)
            return false;
        pollfd p {m_fd, events, 0};
        return ::poll(&p, 1, std::max(0, msecs)) > 0;
    }

    void waitFor(short events)
    {
        for (;;) {
            const qint64 left = checkDeadlines();
            pollfd p {m_fd, events, 0};
            // Unlike pollOnce, this checks the deadlines between slices of at most a second. The
            // lower bound of 1 ms keeps a zero time-out from spinning.
            const int ready = ::poll(&p, 1, int(std::clamp<qint64>(left, 1, 1000)));
            // Any event, an error or hang-up included, returns here; the read or write that
            // follows reports it.
            if (ready > 0)
                return;
            if (ready < 0 && errno != EINTR)
                failLost();
        }
    }

    // Blocks until at least one byte arrives; never returns 0.
    size_t readSome(char *buffer, size_t count)
    {
        // A killed or closed socket fails at once instead of waiting out a time-out.
        if (m_fd < 0 || m_dead)
            failLost();
        for (;;) {
            checkDeadlines();
            ssize_t got;
            if (m_tls) {
                got = gnutls_record_recv(m_tls, buffer, count);
                // Wants more bytes from the network: wait for readability, then try again.
                if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED) {
                    waitFor(POLLIN);
                    continue;
                }
                // No handshake is run in answer, so the session keeps its keys. checkDeadlines at
                // the top of the loop still bounds the retries.
                if (got == GNUTLS_E_REHANDSHAKE)
                    continue; // refused quietly: the server may go on
                if (got < 0)
                    failLost();
            } else {
                got = ::recv(m_fd, buffer, count, 0);
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    waitFor(POLLIN);
                    continue;
                }
                if (got < 0)
                    failLost();
            }
            // Zero means the server closed the connection. It is reported like any other loss, so
            // callers never see an empty read.
            if (got == 0)
                failLost();
            // Only the idle clock moves on; the answer clock keeps running from the command.
            m_lastActivity = Clock::now();
            return size_t(got);
        }
    }

    void writeAll(const char *data, size_t count)
    {
        if (m_fd < 0 || m_dead)
            failLost();
        // A command starts a new exchange: the idle and answer clocks run from
        // here (an IDLE connection may have waited quietly for many minutes).
        m_lastActivity = m_responseStart = Clock::now();
        // A new command starts a new answer, so the byte count and the IMAP per-command caps start
        // again from zero.
        m_responseBytes = 0;
        m_commandUntagged = 0;
        m_commandTextBytes = 0;
        size_t done = 0;
        while (done < count) {
            checkDeadlines();
            ssize_t sent;
            if (m_tls) {
                sent = gnutls_record_send(m_tls, data + done, count - done);
                if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) {
                    waitFor(POLLOUT);
                    continue;
                }
            } else {
                sent = ::send(m_fd, data + done, count - done, MSG_NOSIGNAL);
                if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    waitFor(POLLOUT);
                    continue;
                }
            }
            if (sent < 0)
                failLost();
            done += size_t(sent);
            m_lastActivity = Clock::now();
        }
        // The answer clock restarts after the last byte, so a slow upload is not charged to the
        // server's answer time.
        m_responseStart = Clock::now();
    }

    // --- STARTTLS before VMime takes over ----------------------------------

    // One line of the plain-text exchange, without its line end.
    QByteArray readPlainLine()
    {
        // Reads ahead into m_plain, not m_pending; bytes still there when the exchange ends make
        // negotiateStartTls fail.
        for (;;) {
            const qsizetype end = m_plain.indexOf('\n');
            if (end >= 0) {
                QByteArray line = m_plain.left(end);
                m_plain.remove(0, end + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                return line;
            }
            // Checked before each read, so a line without an end stops within maxResponseLine plus
            // one 4096-byte chunk.
            if (m_plain.size() > maxResponseLine)
                failLineTooLong();
            char chunk[4096];
            const size_t got = readSome(chunk, sizeof chunk);
            m_plain.append(chunk, qsizetype(got));
        }
    }

    // Goes to writeAll directly, so the STARTTLS exchange is neither seen by noteCommand nor
    // inspected.
    void sendPlain(const QByteArray &line) { writeAll(line.constData(), size_t(line.size())); }

    [[noreturn]] void failLineTooLong()
    {
        fail(Kind::ProtocolError,
             QStringLiteral("%1 sent a line longer than %2 KiB; the session was ended.")
                 .arg(who())
                 .arg(maxResponseLine / 1024));
    }

    [[noreturn]] void failNoStartTls(const char *command, const QByteArray &answer)
    {
        // Quotes the server's answer with runs of whitespace collapsed, and only when it said
        // something.
        QString words = QString::fromUtf8(answer).simplified();
        if (!words.isEmpty())
            words = QStringLiteral(" The server said: ") + words;
        fail(Kind::TlsFailed,
             QStringLiteral("%1 does not offer to secure the connection (%2); nothing more was "
                            "sent to it.")
                     .arg(who(), QString::fromLatin1(command))
                 + words);
    }

    [[noreturn]] void failGreeting(const QByteArray &greeting)
    {
        fail(Kind::ProtocolError,
             QStringLiteral("%1 did not greet as a %2 server does. The server said: %3")
                 .arg(who(), protocolName(m_settings.protocol),
                      QString::fromUtf8(greeting.left(200)).simplified()));
    }

    // SMTP replies may take several lines ("250-..." then "250 ...").
    QByteArray readSmtpReply()
    {
        // Example: "250-SIZE" has '-' at index 3, so reading goes on; "250 STARTTLS" has a space
        // and ends the reply. Any line shorter than four characters also ends it.
        QByteArray reply;
        for (;;) {
            const QByteArray line = readPlainLine();
            reply += line + "\r\n";
            // The cap applies to the reply as a whole, not only to each line.
            if (reply.size() > maxResponseLine)
                failLineTooLong();
            if (line.size() < 4 || line.at(3) != '-')
                return reply;
        }
    }

    // The protocol's own upgrade, done here so that TLS stays below VMime.
    // VMime then reads the greeting again (the server's own for POP3 and
    // SMTP; a bare one for IMAP, so that it asks for the capabilities anew).
    void negotiateStartTls()
    {
        switch (m_settings.protocol) {
        case Protocol::Imap: {
            const QByteArray greeting = readPlainLine();
            // Accepted case-insensitively; any other greeting ends the session before anything is
            // sent.
            if (!startsWithNoCase(greeting, "* OK"))
                failGreeting(greeting);
            // The tag is fixed; the loop below looks for the same tag in the answer.
            sendPlain("Z0 STARTTLS\r\n");
            for (;;) {
                const QByteArray line = readPlainLine();
                // Untagged lines that come before the tagged answer are skipped.
                if (line.startsWith("* "))
                    continue;
                if (!startsWithNoCase(line, "Z0 OK"))
                    failNoStartTls("STARTTLS", line.mid(3));
                break;
            }
            m_replay = "* OK Ready\r\n";
            break;
        }
        case Protocol::Pop3: {
            const QByteArray greeting = readPlainLine();
            if (!greeting.startsWith("+OK"))
                failGreeting(greeting);
            sendPlain("STLS\r\n");
            const QByteArray answer = readPlainLine();
            if (!answer.startsWith("+OK"))
                failNoStartTls("STLS", answer);
            // readPlainLine strips the line end, so it is added back for VMime to read a complete
            // greeting.
            m_replay = greeting.toStdString() + "\r\n";
            break;
        }
        case Protocol::Smtp: {
            const QByteArray greeting = readSmtpReply();
            if (!greeting.startsWith("220"))
                failGreeting(greeting);
            // The EHLO name is the platform's host name, or "localhost" when that is empty.
            const std::string name = vmime::platform::getHandler()->getHostName();
            sendPlain("EHLO " + QByteArray::fromStdString(name.empty() ? "localhost" : name)
                      + "\r\n");
            const QByteArray hello = readSmtpReply();
            if (!hello.startsWith("250"))
                failNoStartTls("STARTTLS", hello);
            sendPlain("STARTTLS\r\n");
            const QByteArray answer = readSmtpReply();
            if (!answer.startsWith("220"))
                failNoStartTls("STARTTLS", answer);
            // readSmtpReply already ends every line with CRLF, so the reply is replayed as it
            // stands.
            m_replay = greeting.toStdString();
            break;
        }
        }
        // Bytes sent ahead of the handshake would be taken as protected:
        // a known way to inject commands.
        if (!m_plain.isEmpty()) {
            fail(Kind::TlsFailed,
                 QStringLiteral("%1 sent data before the secure connection was set up; the "
                                "session was ended.")
                     .arg(who()));
        }
    }

    // --- TLS ---------------------------------------------------------------

    QString caFile() const
    {
        // Used both for the handshake credentials and for verifyPeer's trust list, so both read
        // the same roots.
        return m_settings.caFile.isEmpty() ? defaultCaFile() : m_settings.caFile;
    }

    void failTls(int code)
    {
        fail(Kind::TlsFailed,
             QStringLiteral("The secure connection with %1 could not be set up: %2")
                 .arg(serverDescription(m_settings), QString::fromUtf8(gnutls_strerror(code))));
    }

    void startTls()
    {
        const QByteArray roots = QFile::encodeName(caFile());
        if (gnutls_certificate_allocate_credentials(&m_credentials) < 0)
            failTls(GNUTLS_E_MEMORY_ERROR);
        // Returns the number of certificates loaded, negative on error; both zero and negative end
        // the session.
        const int loaded = gnutls_certificate_set_x509_trust_file(m_credentials, roots.constData(),
                                                                  GNUTLS_X509_FMT_PEM);
        if (loaded <= 0) {
            fail(Kind::TlsFailed,
                 QStringLiteral("The list of trusted certificates %1 could not be read or holds "
                                "no certificate.")
                     .arg(caFile()));
        }
        // In non-blocking mode the handshake returns GNUTLS_E_AGAIN, and waitFor does the waiting
        // under the deadlines; GNUTLS_NO_SIGNAL keeps writes from raising SIGPIPE.
        int code = gnutls_init(&m_tls, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL);
        if (code < 0) {
            // m_tls is reset so that disconnect does not deinit a session that never started.
            m_tls = nullptr;
            failTls(code);
        }
        // TLS 1.2 or later, and only key exchanges with forward secrecy: a
        // recording of the session must stay unreadable even if the server's
        // key leaks later.
        const char *badPriority = nullptr;
        code = gnutls_priority_set_direct(m_tls, tlsPriority, &badPriority);
        if (code < 0)
            failTls(code);
        gnutls_credentials_set(m_tls, GNUTLS_CRD_CERTIFICATE, m_credentials);
        const QByteArray host = m_settings.host.toUtf8();
        unsigned char numeric[sizeof(in6_addr)];
        // Server name indication carries host names only, so an IPv4 or IPv6 literal is not sent.
        const bool isAddress = ::inet_pton(AF_INET, host.constData(), numeric) == 1
            || ::inet_pton(AF_INET6, host.constData(), numeric) == 1;
        if (!isAddress)
            gnutls_server_name_set(m_tls, GNUTLS_NAME_DNS, host.constData(), size_t(host.size()));
        // GnuTLS reads and writes the raw descriptor itself.
        gnutls_transport_set_int(m_tls, m_fd);
        for (;;) {
            checkDeadlines();
            code = gnutls_handshake(m_tls);
            if (code == GNUTLS_E_SUCCESS)
                break;
            if (code == GNUTLS_E_AGAIN || code == GNUTLS_E_INTERRUPTED
                || (code < 0 && !gnutls_error_is_fatal(code))) {
                // The direction says whether the handshake stalled writing (1) or reading (0), so
                // the wait is for the matching event.
                waitFor(gnutls_record_get_direction(m_tls) ? POLLOUT : POLLIN);
                continue;
            }
            if (code == GNUTLS_E_PREMATURE_TERMINATION || code == GNUTLS_E_PULL_ERROR
                || code == GNUTLS_E_PUSH_ERROR) {
                // A transport error after an abort is reported as a stop, not as a TLS failure.
                if (m_aborted)
                    failLost();
            }
            failTls(code);
        }
        m_lastActivity = m_responseStart = Clock::now();
        // The certificate is checked after the handshake and before any byte reaches VMime.
        verifyPeer();
        // The queued greeting becomes the first thing VMime reads. For Implicit it is empty, and
        // VMime reads the server's greeting from the wire.
        m_pending = std::move(m_replay);
        // A moved-from string has no guaranteed contents; clearing it leaves nothing to replay on
        // a later connect.
        m_replay.clear();
    }

    // The whole chain, checked by GnuTLS against the trusted roots, for the
    // host name the user gave and for a server's use.
    void verifyPeer()
    {
        unsigned int count = 0;
        // peers[0] is the server's own certificate. Its fingerprint goes with every certificate
        // error, so the user can see which certificate was refused.
        const gnutls_datum_t *peers = gnutls_certificate_get_peers(m_tls, &count);
        if (!peers || count == 0) {
            fail(Kind::CertificateUntrusted,
                 QStringLiteral("%1 presented no certificate.").arg(who()));
        }
        const QString fingerprint = fingerprintOf(peers[0]);

        std::vector<gnutls_x509_crt_t> chain;
        // Frees the imported certificates and the trust list on every exit, including the throws
        // from fail.
        struct ChainGuard
        {
            std::vector<gnutls_x509_crt_t> &certs;
            gnutls_x509_trust_list_t list = nullptr;
            ~ChainGuard()
            {
                for (gnutls_x509_crt_t cert : certs)
                    gnutls_x509_crt_deinit(cert);
                if (list)
                    gnutls_x509_trust_list_deinit(list, 1);
            }
        } guard {chain};

        for (unsigned int i = 0; i < count; ++i) {
            gnutls_x509_crt_t cert = nullptr;
            if (gnutls_x509_crt_init(&cert) < 0)
                failTls(GNUTLS_E_MEMORY_ERROR);
            // Added before import, so a certificate that fails to import is still freed by the
            // guard.
            chain.push_back(cert);
            if (gnutls_x509_crt_import(cert, &peers[i], GNUTLS_X509_FMT_DER) < 0) {
                fail(Kind::CertificateUntrusted,
                     QStringLiteral("%1 presented a certificate that cannot be read.").arg(who()),
                     fingerprint);
            }
        }
        const QByteArray roots = QFile::encodeName(caFile());
        // A separate trust list is built from the same roots file, because verify_crt2 checks
        // against a list rather than the handshake credentials.
        if (gnutls_x509_trust_list_init(&guard.list, 0) < 0
            || gnutls_x509_trust_list_add_trust_file(guard.list, roots.constData(), nullptr,
                                                     GNUTLS_X509_FMT_PEM, 0, 0)
                <= 0) {
            fail(Kind::TlsFailed,
                 QStringLiteral("The list of trusted certificates %1 could not be read.")
                     .arg(caFile()));
        }

        QByteArray host = m_settings.host.toUtf8();
        gnutls_typed_vdata_st data[2] {};
        data[0].type = GNUTLS_DT_DNS_HOSTNAME;
        data[0].data = reinterpret_cast<unsigned char *>(host.data());
        data[1].type = GNUTLS_DT_KEY_PURPOSE_OID;
        // Asks GnuTLS to require the TLS server purpose, which GNUTLS_CERT_PURPOSE_MISMATCH below
        // reports.
        data[1].data
            = reinterpret_cast<unsigned char *>(const_cast<char *>(GNUTLS_KP_TLS_WWW_SERVER));
        unsigned int status = 0;
        const int code = gnutls_x509_trust_list_verify_crt2(guard.list, chain.data(), count, data,
                                                            2, 0, &status, nullptr);
        // A negative code means the check itself could not run. Otherwise status holds one bit per
        // problem, and 0 means the chain passed.
        if (code < 0) {
            fail(Kind::CertificateUntrusted,
                 QStringLiteral("%1 presented a certificate that could not be checked: %2")
                     .arg(who(), QString::fromUtf8(gnutls_strerror(code))),
                 fingerprint);
        }
        if (status == 0)
            return;

        // These bits are checked first, so a chain that is both badly signed and expired is
        // reported as untrusted rather than expired.
        constexpr unsigned int untrusted = GNUTLS_CERT_SIGNER_NOT_FOUND
            | GNUTLS_CERT_SIGNATURE_FAILURE | GNUTLS_CERT_SIGNER_NOT_CA
            | GNUTLS_CERT_INSECURE_ALGORITHM | GNUTLS_CERT_SIGNER_CONSTRAINTS_FAILURE
            | GNUTLS_CERT_REVOKED | GNUTLS_CERT_MISMATCH;
        if (status & untrusted) {
            fail(Kind::CertificateUntrusted,
                 QStringLiteral("%1 presented a certificate that is not signed by a trusted "
                                "authority.")
                     .arg(who()),
                 fingerprint);
        }
        if (status & GNUTLS_CERT_EXPIRED) {
            fail(Kind::CertificateUntrusted,
                 QStringLiteral("%1 presented an expired certificate.").arg(who()), fingerprint);
        }
        if (status & GNUTLS_CERT_NOT_ACTIVATED) {
            fail(Kind::CertificateUntrusted,
                 QStringLiteral("%1 presented a certificate that is not valid yet.").arg(who()),
                 fingerprint);
        }
        if (status & GNUTLS_CERT_PURPOSE_MISMATCH) {
            fail(Kind::CertificateUntrusted,
                 QStringLiteral("%1 presented a certificate that is not meant for a server.")
                     .arg(who()),
                 fingerprint);
        }
        // A wrong name is its own kind. Any status bit not matched above falls through to the
        // generic untrusted error.
        if (status & GNUTLS_CERT_UNEXPECTED_OWNER) {
            fail(Kind::CertificateHostMismatch,
                 QStringLiteral("%1 presented a certificate made out to another name than %2.")
                     .arg(who(), m_settings.host),
                 fingerprint);
        }
        fail(Kind::CertificateUntrusted,
             QStringLiteral("%1 presented a certificate that is not signed by a trusted "
                            "authority.")
                 .arg(who()),
             fingerprint);
    }

    // --- What the server says ----------------------------------------------

    void noteCommand(std::string_view command)
    {
        // IMAP: whether the log-in went out, from the command lines sent
        // (VMime sends a line in pieces). Only the verb is kept: a LOGIN
        // line carries the password.
        if (m_settings.protocol == Protocol::Imap && !m_loginSent) {
            // Example: for "a001 LOGIN user pass\r\n" sent in pieces, the first 32 characters are
            // kept; at the line end their upper-case form contains " LOGIN ", so m_loginSent is
            // set and the rest is never scanned.
            for (const char c : command) {
                if (c == '\n') {
                    const QByteArray upper = m_commandHead.toUpper();
                    m_loginSent = upper.contains(" LOGIN ") || upper.contains(" AUTHENTICATE ");
                    m_commandHead.clear();
                    // Once set it stays set for this socket, and the IMAP scan stops for every
                    // later command.
                    if (m_loginSent)
                        break;
                } else if (m_commandHead.size() < 32) {
                    m_commandHead.append(c);
                }
            }
        }
        // POP3: the lines of a message (RETR, TOP) are data, capped as a
        // whole; every other answer is capped line by line. Several commands
        // may go out at once (pipelining): each RETR or TOP among them is one
        // more message to come.
        if (m_settings.protocol == Protocol::Pop3 && command.size() >= 4) {
            int messages = 0;
            // Example: "RETR 1\r\nRETR 2\r\n" gives messages 2. Only the first four bytes of each
            // line are compared, so "TOP " counts through its first three letters.
            for (size_t at = 0; at + 4 <= command.size();) {
                const QByteArray verb = QByteArray(command.data() + at, 4).toUpper();
                messages += verb == "RETR" || verb.startsWith("TOP");
                const size_t end = command.find('\n', at);
                if (end == std::string_view::npos)
                    break;
                at = end + 1;
            }
            // A command that asks for no message, or one sent when no message answer is pending,
            // starts over with a fresh status line. A RETR added while others are pending only
            // raises the count.
            if (messages == 0 || m_pop3MessagesLeft == 0) {
                m_pop3MessagesLeft = 0;
                m_pop3FirstLine = true;
            }
            m_pop3MessagesLeft += messages;
            m_pop3Message = m_pop3MessagesLeft > 0;
        }
    }

    // Every byte handed to VMime passes here, line by line, before VMime
    // reads it: absurd sizes and counts end the session first.
    void inspect(std::string_view data)
    {
        m_responseBytes += qint64(data.size());
        const qint64 responseLimit
            = m_pop3Message ? maxMessageSize + maxResponseLine : qint64(4) * maxMessageSize;
        if (m_responseBytes > responseLimit) {
            fail(Kind::ProtocolError,
                 QStringLiteral("%1 sent an answer of more than %2 MB; the session was ended.")
                     .arg(who())
                     .arg(responseLimit / 1000000));
        }
        size_t at = 0;
        while (at < data.size()) {
            // Bytes inside an IMAP literal count towards the answer's size only, not as text or as
            // part of a line.
            if (m_literalLeft > 0) {
                const size_t skip
                    = size_t(std::min<qint64>(m_literalLeft, qint64(data.size() - at)));
                m_literalLeft -= qint64(skip);
                at += skip;
                continue;
            }
            const size_t end = data.find('\n', at);
            // The piece may be only part of a line; the line's length, head and tail carry over to
            // the next call.
            const size_t stop = end == std::string_view::npos ? data.size() : end + 1;
            const std::string_view piece = data.substr(at, stop - at);
            m_lineLength += qint64(piece.size());
            if (m_settings.protocol == Protocol::Imap)
                countText(qint64(piece.size()));
            // Keeps about lineHeadSize bytes from the start of the line for lineDone, however long
            // the line grows.
            if (m_lineHead.size() < lineHeadSize)
                m_lineHead.append(piece.data(),
                                  qsizetype(std::min(piece.size(), size_t(lineHeadSize))));
            // The last 64 bytes are enough for imapLine to find a literal announcement such as
            // "{50000000+}" at the line end.
            m_lineTail.append(piece.data(), qsizetype(piece.size()));
            if (m_lineTail.size() > 64)
                m_lineTail.remove(0, m_lineTail.size() - 64);
            // After a POP3 message's status line, body lines are not capped one by one; only the
            // answer total applies.
            const bool inMessage = m_pop3Message && !m_pop3FirstLine;
            if (!inMessage && m_lineLength > maxResponseLine)
                failLineTooLong();
            at = stop;
            if (end != std::string_view::npos) {
                lineDone(inMessage);
                m_lineHead.clear();
                m_lineTail.clear();
                m_lineLength = 0;
            }
        }
    }

    void lineDone(bool inMessage)
    {
        // Only the line's head is examined; a line longer than lineHeadSize is judged by its first
        // part.
        QByteArray line = m_lineHead;
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        switch (m_settings.protocol) {
        case Protocol::Imap:
            imapLine(line);
            break;
        case Protocol::Pop3:
            if (m_pop3FirstLine) {
                m_pop3FirstLine = false;
                // A "-ERR" status ends that answer at once, because no body follows it.
                if (!line.startsWith("+OK"))
                    pop3AnswerDone();
            } else if (inMessage && line == ".") {
                pop3AnswerDone();
            }
            // A line reading "STLS" appears in the server's capability list.
            if (!inMessage && line.compare("STLS", Qt::CaseInsensitive) == 0)
                noteStartTlsOffer();
            if (!inMessage && line.startsWith("-ERR") && line.toUpper().contains("[IN-USE]"))
                m_report->maildropInUse = true;
            break;
        case Protocol::Smtp:
            // Matches "250-STARTTLS" and "250 STARTTLS": mid(4) skips the code and the separator.
            if (line.size() > 4 && line.startsWith("250")
                && line.mid(4).trimmed().compare("STARTTLS", Qt::CaseInsensitive) == 0)
                noteStartTlsOffer();
            break;
        }
    }

    // The answer to one message command ended; the next one's first line
    // follows, with caps and answer clock of its own.
    void pop3AnswerDone()
    {
        // Example with two pipelined RETRs: after the first "." one message is left, and the byte
        // count and answer clock restart for it; after the second nothing is left.
        m_pop3MessagesLeft = std::max(0, m_pop3MessagesLeft - 1);
        m_pop3Message = m_pop3MessagesLeft > 0;
        m_pop3FirstLine = true;
        // When no message answer follows, the counters stay as they are until writeAll resets them
        // for the next command.
        if (m_pop3Message) {
            m_responseBytes = 0;
            m_responseStart = Clock::now();
        }
    }

    void imapLine(const QByteArray &line)
    {
        // A literal follows: "... {123}" (or "{123+}") at the end of the line.
        QByteArray tail = m_lineTail;
        while (tail.endsWith('\n') || tail.endsWith('\r'))
            tail.chop(1);
        if (tail.endsWith('}')) {
            const qsizetype open = tail.lastIndexOf('{');
            if (open >= 0) {
                // Takes the text between '{' and '}'. Example: a tail ending in "{1234}" gives
                // "1234", and the next 1234 bytes are skipped as literal data; "{12+}" gives "12".
                QByteArrayView digits(tail.constData() + open + 1, tail.size() - open - 2);
                if (digits.endsWith('+'))
                    digits.chop(1);
                qsizetype used = 0;
                const qint64 size = leadingNumber(digits, maxMessageSize, &used);
                // Only an all-digit announcement counts; something like "{abc}" is treated as
                // plain text.
                if (used > 0 && used == digits.size()) {
                    // leadingNumber saturates at maxMessageSize + 1, so any longer number also
                    // lands here.
                    if (size > maxMessageSize) {
                        fail(Kind::ProtocolError,
                             QStringLiteral("%1 announced %2 bytes in one piece, more than "
                                            "the %3 MB a message may have; the session was "
                                            "ended.")
                                 .arg(who(), QString::fromLatin1(digits.toByteArray()))
                                 .arg(maxMessageSize / 1000000));
                    }
                    m_literalLeft = size;
                }
            }
        }
        // Capabilities are recorded only after the log-in went out, and only when the whole line
        // fitted in the head, so the list is complete.
        if (m_loginSent && m_lineLength <= lineHeadSize)
            noteCapabilities(line);
        if (!line.startsWith("* "))
            return;
        countUntagged();
        qsizetype used = 0;
        const QByteArray rest = line.mid(2);
        // Example: "* 12 EXISTS" gives 12. Any other numbered response, such as "* 5 FETCH",
        // returns without the capability check.
        const qint64 number = leadingNumber(rest, maxMessageCount, &used);
        if (used > 0) {
            const QByteArray word = rest.mid(used).trimmed().toUpper();
            if ((word == "EXISTS" || word == "RECENT") && number > maxMessageCount) {
                fail(Kind::ProtocolError,
                     QStringLiteral("%1 reported %2 messages, more than any mailbox holds; the "
                                    "session was ended.")
                         .arg(who(), QString::fromLatin1(rest.left(used))));
            }
            return;
        }
        const QByteArray upper = line.toUpper();
        // The added space lets STARTTLS match as the last word of the line.
        if ((upper.startsWith("* CAPABILITY ") || upper.contains("[CAPABILITY "))
            && (upper + ' ').contains(" STARTTLS "))
            noteStartTlsOffer();
    }

    // "* CAPABILITY a b c" or "... [CAPABILITY a b c] ...", whole.
    void noteCapabilities(const QByteArray &line)
    {
        const QByteArray upper = line.toUpper();
        QByteArray list;
        if (upper.startsWith("* CAPABILITY ")) {
            // 13 is the length of "* CAPABILITY ".
            list = upper.mid(13);
        } else {
            const qsizetype open = upper.indexOf("[CAPABILITY ");
            const qsizetype close = open < 0 ? -1 : upper.indexOf(']', open);
            if (close < 0)
                return;
            // 12 is the length of "[CAPABILITY "; the list runs up to the first ']' after it.
            list = upper.mid(open + 12, close - open - 12);
        }
        QByteArrayList words = list.simplified().split(' ');
        words.removeAll(QByteArray());
        // An empty list leaves the capabilities recorded earlier in place.
        if (!words.isEmpty())
            m_report->setLoggedInCapabilities(std::move(words));
    }

    // VMime keeps every untagged response to a command until the command
    // ends, at about twenty times its size: their number and the bytes
    // outside literals are capped per command and per session.
    void countText(qint64 bytes)
    {
        m_commandTextBytes += bytes;
        m_sessionTextBytes += bytes;
        // Example: 1000001 bytes of text in answer to one command ends the session; writeAll
        // resets this count for every new command.
        if (m_commandTextBytes > maxCommandTextBytes) {
            fail(Kind::ProtocolError,
                 QStringLiteral("%1 answered one command with more than %2 MB of text; the "
                                "session was ended.")
                     .arg(who())
                     .arg(maxCommandTextBytes / 1000000));
        }
        if (m_sessionTextBytes > maxSessionTextBytes) {
            fail(Kind::ProtocolError,
                 QStringLiteral("%1 sent more than %2 MB of text in one session; the session "
                                "was ended.")
                     .arg(who())
                     .arg(maxSessionTextBytes / 1000000));
        }
    }

    void countUntagged()
    {
        // The per-command count is reset by writeAll; the per-session count is reset only by
        // beginOperation.
        if (++m_commandUntagged > maxCommandUntagged) {
            fail(Kind::ProtocolError,
                 QStringLiteral("%1 answered one command with more than %2 responses; the "
                                "session was ended.")
                     .arg(who())
                     .arg(maxCommandUntagged));
        }
        if (++m_sessionUntagged > maxSessionUntagged) {
            fail(Kind::ProtocolError,
                 QStringLiteral("%1 sent more than %2 responses in one session; the session was "
                                "ended.")
                     .arg(who())
                     .arg(maxSessionUntagged));
        }
    }

    void noteStartTlsOffer()
    {
        // Only offers seen before TLS is up are recorded.
        if (!m_tls)
            m_report->startTlsOffered = true;
    }

    static constexpr qsizetype lineHeadSize = 1024;

    // A copy, so the socket does not depend on the caller's settings staying alive.
    const ServerSettings m_settings;
    const TlsStart m_start;
    const Clock::time_point m_sessionDeadline;
    // Shared with the factory and every socket it creates. Its stopped flag is read on every
    // deadline check.
    const std::shared_ptr<ConnectionReport> m_report;
    vmime::shared_ptr<vmime::net::timeoutHandler> m_timeoutHandler;
    vmime::shared_ptr<vmime::net::tracer> m_tracer;
    qint64 m_idleMs = 30000;
    qint64 m_responseMs = 120000;

    // -1 when closed. Other threads read it only under g_liveMutex, through abort.
    int m_fd = -1;
    std::atomic<bool> m_aborted {false};
    // Set by kill: isConnected turns false, and reads and writes fail at once without waiting.
    bool m_dead = false;
    std::string m_peerAddress;
    gnutls_session_t m_tls = nullptr;
    gnutls_certificate_credentials_t m_credentials = nullptr;

    // Moves on every byte read or written; the idle limit counts from here.
    Clock::time_point m_lastActivity;
    // Restarts with each command, or with each new POP3 message answer; the answer limit counts
    // from here.
    Clock::time_point m_responseStart;
    qint64 m_responseBytes = 0;
    // IMAP: untagged responses, and bytes outside literals.
    qint64 m_commandUntagged = 0;
    qint64 m_commandTextBytes = 0;
    qint64 m_sessionUntagged = 0;
    qint64 m_sessionTextBytes = 0;
    std::optional<Clock::time_point> m_operationDeadline;
    QByteArray m_commandHead; // the start of the command line being sent
    bool m_loginSent = false;
    // When set, receive hands VMime one line at a time and keeps the rest in m_pending.
    bool m_lineAtATime = false;
    int m_operationSeconds = 0;

    QByteArray m_plain; // read ahead during the STARTTLS exchange
    // Filled by negotiateStartTls and moved into m_pending once TLS is up.
    std::string m_replay; // the greeting VMime reads once TLS is up
    std::string m_pending; // bytes VMime has not read yet

    QByteArray m_lineHead;
    // The last 64 bytes of the current line, kept for IMAP literal detection.
    QByteArray m_lineTail;
    // Length of the current line so far, across calls to inspect.
    qint64 m_lineLength = 0;
    // Bytes of an announced IMAP literal still to be skipped by inspect.
    qint64 m_literalLeft = 0;
    bool m_pop3Message = false;
    // True while the next line inspected is a POP3 status line rather than body.
    bool m_pop3FirstLine = true;
    int m_pop3MessagesLeft = 0; // message answers still to come
};

class MailSocketFactory final : public vmime::net::socketFactory
{
public:
    // The deadline is fixed when the factory is made, so every connection VMime opens through it
    // shares one session deadline. With 0 seconds it is simply now, and checkDeadlines ignores it.
    MailSocketFactory(const ServerSettings &settings, std::shared_ptr<ConnectionReport> report)
        : m_settings(settings)
        , m_report(std::move(report))
        , m_deadline(Clock::now() + std::chrono::seconds(qMax(0, settings.sessionDeadlineSeconds)))
    { }

    vmime::shared_ptr<vmime::net::socket> create() override { return create(nullptr); }

    vmime::shared_ptr<vmime::net::socket>
    create(vmime::shared_ptr<vmime::net::timeoutHandler> handler) override
    {
        // Each connection gets its own socket, but all of them share the settings, deadline and
        // report.
        return vmime::make_shared<MailSocket>(m_settings, m_deadline, m_report, handler);
    }

private:
    ServerSettings m_settings;
    std::shared_ptr<ConnectionReport> m_report;
    Clock::time_point m_deadline;
};

} // namespace

QByteArrayList ConnectionReport::loggedInCapabilities() const
{
    // The socket's thread writes the capabilities while other threads may read them, hence the
    // lock.
    std::lock_guard lock(m_mutex);
    return m_loggedInCapabilities;
}

void ConnectionReport::setLoggedInCapabilities(QByteArrayList capabilities)
{
    std::lock_guard lock(m_mutex);
    m_loggedInCapabilities = std::move(capabilities);
}

void abortAllSockets()
{
    std::lock_guard lock(g_liveMutex);
    // Holding g_liveMutex keeps each socket from leaving the set, or closing its descriptor, while
    // it is aborted.
    for (MailSocket *socket : g_live)
        socket->abort();
}

void abortServiceSockets(const ConnectionReport &report)
{
    std::lock_guard lock(g_liveMutex);
    for (MailSocket *socket : g_live) {
        if (socket->belongsTo(report))
            socket->abort();
    }
}

void stopServiceSockets(ConnectionReport &report)
{
    std::lock_guard lock(g_liveMutex);
    // stopped is set under g_liveMutex, so a socket that openTcp adds afterwards sees it and marks
    // itself aborted.
    report.stopped = true;
    for (MailSocket *socket : g_live) {
        if (socket->belongsTo(report))
            socket->abort();
    }
}

void beginServiceOperation(const ConnectionReport &report,
                           std::chrono::steady_clock::time_point deadline, int seconds)
{
    std::lock_guard lock(g_liveMutex);
    // Only sockets already in the set are affected; a connection opened later starts with no
    // operation deadline.
    for (MailSocket *socket : g_live) {
        if (socket->belongsTo(report))
            socket->beginOperation(deadline, seconds);
    }
}

void endServiceOperation(const ConnectionReport &report)
{
    std::lock_guard lock(g_liveMutex);
    for (MailSocket *socket : g_live) {
        if (socket->belongsTo(report))
            socket->endOperation();
    }
}

void setServiceLineAtATime(const ConnectionReport &report, bool on)
{
    std::lock_guard lock(g_liveMutex);
    for (MailSocket *socket : g_live) {
        if (socket->belongsTo(report))
            socket->setLineAtATime(on);
    }
}

bool waitForServiceRead(const ConnectionReport &report, int wakeFd, int msecs)
{
    MailSocket *found = nullptr;
    {
        std::lock_guard lock(g_liveMutex);
        for (MailSocket *socket : g_live) {
            // If several sockets match, the one that comes last in the set's pointer order is
            // used.
            if (socket->belongsTo(report) && socket->isConnected())
                found = socket;
        }
    }
    // Only the thread that owns the connection closes it, and that is the
    // caller: the socket stays alive through the wait.
    return found && found->waitForReadOrWake(wakeFd, msecs);
}

namespace {

MailSocket *openServiceSocket(const ConnectionReport &report)
{
    std::lock_guard lock(g_liveMutex);
    MailSocket *found = nullptr;
    for (MailSocket *socket : g_live) {
        if (socket->belongsTo(report) && socket->isConnected())
            found = socket;
    }
    return found;
}

} // namespace

std::string peekServiceLine(const ConnectionReport &report)
{
    // Only the calling thread closes the connection: the socket stays alive.
    MailSocket *socket = openServiceSocket(report);
    // Returns an empty string when the service has no connected socket.
    return socket ? socket->peekLine() : std::string();
}

void dropServiceLine(const ConnectionReport &report)
{
    if (MailSocket *socket = openServiceSocket(report))
        socket->dropLine();
}

std::shared_ptr<vmime::net::socketFactory>
makeSocketFactory(const ServerSettings &settings, std::shared_ptr<ConnectionReport> report)
{
    // The report is shared by every socket this factory creates, which is how the service
    // functions above find them.
    return std::make_shared<MailSocketFactory>(settings, std::move(report));
}

} // namespace zumbex::mail::detail
