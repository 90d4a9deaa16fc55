#pragma once

#include <QString>

namespace zumbex::mail {

enum class Protocol { Pop3, Imap, Smtp };

// None: plain text throughout. Automatic: on the protocol's standard plain
// port (110, 143, 25 and also 587 for SMTP) the session is upgraded with
// STLS/STARTTLS before anything else, and fails when the server does not
// offer it; on any other port TLS starts with the first byte.
enum class TlsMode { None, Automatic };

struct ServerSettings
{
    Protocol protocol = Protocol::Imap;
    QString host;
    int port = 0;
    QString user;
    QString password;
    // Set for an account signed in with its provider (OAuth2): the log-in
    // sends this token (SASL XOAUTH2 or OAUTHBEARER, over TLS only) instead
    // of the password.
    QString accessToken;
    TlsMode tls = TlsMode::None;
    // Idle time-out: the longest wait for the server's next bytes.
    int timeoutSeconds = 30;
    // Trusted roots (PEM, any number of certificates). Empty: $SSL_CERT_FILE
    // when set, else the system bundle.
    QString caFile;
};

// How a session starts TLS, worked out from the protocol, port and mode.
enum class TlsStart { None, StartTls, Implicit };
TlsStart tlsStartFor(const ServerSettings &settings);

// 110, 143 or 25.
int standardPlainPort(Protocol protocol);

// The trusted-roots file used when ServerSettings::caFile is empty.
QString defaultCaFile();

// Maps an account's stored TLS choice to a mode: "SI" or "0" give
// Automatic, "NO" or "1" give None, anything else (empty or null included)
// keeps the mode last used for the same protocol (None at first).
TlsMode tlsModeFromSeg(const QString &seg, TlsMode lastUsed);

QString protocolName(Protocol protocol);

} // namespace zumbex::mail
