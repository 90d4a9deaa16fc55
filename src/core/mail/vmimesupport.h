#pragma once

// Internal to the mail layer: the one place that knows how a VMime service is
// set up and how its exceptions read to the user. Include it only from .cpp
// files of src/core/mail; public headers stay free of VMime.

#include "core/mail/mailsettings.h"

#include <vmime/vmime.hpp>

#include <QElapsedTimer>

namespace zumbex::mail::detail {

// Installs VMime's POSIX platform handler once per process.
void ensureVmime();

// The service URL for the settings: pop3/pop3s, imap/imaps, smtp/smtps.
vmime::utility::url serviceUrl(const ServerSettings &settings);

// Credentials, TLS properties, certificate verifier and idle time-out for a
// store or transport created from serviceUrl(settings). Without sasl the
// service logs in with the protocol's plain command (LOGIN, USER/PASS), for
// servers that offer no SASL mechanism. Throws MailError when the trusted
// roots cannot be read.
void configureService(vmime::net::service &service, const ServerSettings &settings, bool sasl);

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
