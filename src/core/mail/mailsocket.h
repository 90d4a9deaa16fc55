#pragma once

// Internal to the mail layer: the sockets every mail session uses in place of
// VMime's own. They carry TLS themselves (implicit, or after the protocol's
// STARTTLS/STLS exchange), verify the server's certificate chain with GnuTLS,
// set TCP_NODELAY, and hold the server to the limits of ServerSettings: total
// deadlines, capped lines and messages, checked message counts. VMime sees a
// plain connection. Include only from .cpp files of src/core/mail.

#include "core/mail/mailsettings.h"

#include <vmime/vmime.hpp>

#include <atomic>
#include <memory>

namespace zumbex::mail::detail {

// What the connections of one service learnt about the server.
struct ConnectionReport
{
    // The server offered STARTTLS/STLS in a capability list it sent over a
    // plain connection.
    std::atomic<bool> startTlsOffered {false};
    // TLS protected the connection (implicit or after STARTTLS).
    std::atomic<bool> secured {false};
};

// Creates the sockets of one service. Its session deadline starts when the
// factory is made, and binds every connection the service opens.
std::shared_ptr<vmime::net::socketFactory>
makeSocketFactory(const ServerSettings &settings, std::shared_ptr<ConnectionReport> report);

// Shuts down every mail socket open in the process (any thread).
void abortAllSockets();

// Shuts down one socket made by makeSocketFactory (any thread; the caller
// keeps it alive meanwhile): a read or wait on it ends at once.
void abortSocket(vmime::net::socket &socket);

} // namespace zumbex::mail::detail
