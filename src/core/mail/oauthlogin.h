#pragma once

// Internal to the mail layer: log-in with an OAuth2 access token (SASL
// XOAUTH2, else OAUTHBEARER). Include it only from .cpp files of
// src/core/mail.

#include "core/mail/mailsettings.h"

#include <vmime/vmime.hpp>

namespace zumbex::mail::detail {

// Makes `service` log in with settings.accessToken instead of a password.
// The token only ever travels over TLS: throws MailError for a session
// without TLS, and for a log-in without SASL (no token can be sent then).
void configureTokenLogin(vmime::net::service &service, const ServerSettings &settings, bool sasl);

} // namespace zumbex::mail::detail
