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
    // The longest a single answer may take, however steadily its bytes
    // trickle in; 0: four times timeoutSeconds.
    int responseDeadlineSeconds = 0;
    // The longest a whole session (log-in to log-out, every connection of
    // it) may last; 0: no limit (for a connection that waits on purpose).
    int sessionDeadlineSeconds = 120;
    // Trusted roots (PEM, any number of certificates). Empty: $SSL_CERT_FILE
    // when set, else the system bundle.
    QString caFile;
};

// What a server may send at most: a longer line, a bigger message or a
// larger message count ends the session with a ProtocolError.
inline constexpr qsizetype maxResponseLine = 64 * 1024;
inline constexpr qint64 maxMessageSize = 50 * 1000 * 1000;
inline constexpr qint64 maxMessageCount = 10 * 1000 * 1000;

// How a session starts TLS, worked out from the protocol, port and mode.
enum class TlsStart { None, StartTls, Implicit };
TlsStart tlsStartFor(const ServerSettings &settings);

// 110, 143 or 25.
int standardPlainPort(Protocol protocol);

// The trusted-roots file used when ServerSettings::caFile is empty.
QString defaultCaFile();

// Maps an account's stored TLS choice to a mode: "NO" or "1" give None (the
// user's explicit choice of plain text); "SI", "0" and anything else, empty
// or null included, give Automatic.
TlsMode tlsModeFromSeg(const QString &seg);
// The same; lastUsed no longer matters (kept for older callers).
TlsMode tlsModeFromSeg(const QString &seg, TlsMode lastUsed);

QString protocolName(Protocol protocol);

} // namespace zumbex::mail
