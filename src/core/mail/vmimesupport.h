#pragma once

// Internal to the mail layer: the one place that knows how a VMime service is
// set up and how its exceptions read to the user. Include it only from .cpp
// files of src/core/mail; public headers stay free of VMime.

#include "core/mail/mailsettings.h"
#include "core/mail/mailsocket.h"

#include <vmime/vmime.hpp>

#include <QElapsedTimer>

namespace zumbex::mail::detail {

// Installs VMime's POSIX platform handler once per process.
void ensureVmime();

// The service URL for the settings: pop3/pop3s, imap/imaps, smtp/smtps.
vmime::utility::url serviceUrl(const ServerSettings &settings);

// Credentials, sockets (TLS, certificate check, limits) and idle time-out for
// a store or transport created from serviceUrl(settings). Without sasl the
// service logs in with the protocol's plain command (LOGIN, USER/PASS), for
// servers that offer no SASL mechanism. The report fills in as the service's
// connections talk to the server.
std::shared_ptr<ConnectionReport> configureService(vmime::net::service &service,
                                                   const ServerSettings &settings, bool sasl);

// "the IMAP server mail.example.org (port 993)"
QString serverDescription(const ServerSettings &settings);

// Where a failure happened: while connecting and logging in, or later in an
// established session.
enum class Stage { Connecting, Session };

// Call only inside a catch block: throws the exception being handled as a
// MailError worded for the user. elapsed measures the failed operation.
[[noreturn]] void rethrowAsMailError(const ServerSettings &settings, Stage stage,
                                     const QElapsedTimer &elapsed);

// True for the authentication failure VMime raises when the server offers no
// SASL mechanism it can use (as opposed to a rejected password).
bool isNoSaslMechanism(const vmime::exceptions::authentication_error &error);

} // namespace zumbex::mail::detail
