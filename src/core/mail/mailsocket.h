#pragma once

// Internal to the mail layer: the sockets every mail session uses in place of
// VMime's own. They carry TLS themselves (implicit, or after the protocol's
// STARTTLS/STLS exchange), verify the server's certificate chain with GnuTLS,
// set TCP_NODELAY, and hold the server to the limits of ServerSettings: total
// deadlines, capped lines and messages, checked message counts. VMime sees a
// plain connection. Include only from .cpp files of src/core/mail.

#include "core/mail/mailsettings.h"

#include <vmime/vmime.hpp>

#include <QByteArrayList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace zumbex::mail::detail {

// What the connections of one service learnt about the server.
struct ConnectionReport
{
    // The server offered STARTTLS/STLS in a capability list it sent over a
    // plain connection.
    std::atomic<bool> startTlsOffered {false};
    // TLS protected the connection (implicit or after STARTTLS).
    std::atomic<bool> secured {false};
    // Set by stopServiceSockets: every connection of the service, open or
    // still to come, fails at once.
    std::atomic<bool> stopped {false};
    // POP3: the server refused something because another session holds
    // the maildrop ("-ERR [IN-USE]", RFC 2449).
    std::atomic<bool> maildropInUse {false};

    // IMAP: the capabilities the server listed once the log-in was sent (in
    // the log-in's answer, as most servers do, or later); empty while it
    // has listed none.
    QByteArrayList loggedInCapabilities() const;
    void setLoggedInCapabilities(QByteArrayList capabilities);

private:
    mutable std::mutex m_mutex;
    QByteArrayList m_loggedInCapabilities;
};

// Creates the sockets of one service. Its session deadline starts when the
// factory is made, and binds every connection the service opens.
std::shared_ptr<vmime::net::socketFactory>
makeSocketFactory(const ServerSettings &settings, std::shared_ptr<ConnectionReport> report);

// Shuts down every mail socket open in the process (any thread).
void abortAllSockets();

// Shuts down every open socket of the service whose connections fill in
// `report` (any thread): a read or wait on one ends at once. The sockets
// are found by their report because VMime hands its protocols a wrapper of
// the socket once a SASL log-in has succeeded.
void abortServiceSockets(const ConnectionReport &report);
// The same for good: a connection the service opens later, or is opening
// now, fails at once too, so a stop cannot slip in before a socket exists.
void stopServiceSockets(ConnectionReport &report);

// A connection kept open across polls: from begin to end, one poll over the
// service's open connections lasts at most until `deadline` (`seconds` for
// the message), and the caps on what the server sends count afresh.
void beginServiceOperation(const ConnectionReport &report,
                           std::chrono::steady_clock::time_point deadline, int seconds);
void endServiceOperation(const ConnectionReport &report);

// On: the service's sockets hand VMime one line at a time, so that what the
// server sent after the line VMime waited for stays visible to
// waitForServiceRead (news right after IDLE's continuation). Call only from
// the thread that owns the connection.
void setServiceLineAtATime(const ConnectionReport &report, bool on);

// Waits until the service's open connection has bytes to read (true), or
// until wakeFd is readable or msecs have passed (false). Call only from the
// thread that owns the connection.
bool waitForServiceRead(const ConnectionReport &report, int wakeFd, int msecs);

// The next whole line the service's open connection holds or is receiving,
// line end included, read without answering to anything (the server spoke
// on its own, as in IDLE): it stays for VMime to read unless
// dropServiceLine() follows. Empty when no connection is open. Throws
// MailError as a read does. Call only from the thread that owns the
// connection, while VMime reads nothing.
std::string peekServiceLine(const ConnectionReport &report);
// Consumes the line peekServiceLine() returned.
void dropServiceLine(const ConnectionReport &report);

} // namespace zumbex::mail::detail
