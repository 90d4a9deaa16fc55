/*
 * Derives from a server's settings how its session starts TLS, and supplies the trusted-roots
 * file, the mapping from a stored TLS choice to a mode, and a protocol's display name.
 */
#include "core/mail/mailsettings.h"

namespace zumbex::mail {

int standardPlainPort(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Pop3:
        return 110;
    case Protocol::Imap:
        return 143;
    case Protocol::Smtp:
        return 25;
    }
    return 0;
}

TlsStart tlsStartFor(const ServerSettings &settings)
{
    if (settings.tls == TlsMode::None)
        return TlsStart::None;
    // Example with Automatic mode: IMAP on 143 gives StartTls, IMAP on 993 gives Implicit, and
    // SMTP on 587 gives StartTls through the next test.
    if (settings.port == standardPlainPort(settings.protocol))
        return TlsStart::StartTls;
    // Submission: plain connection upgraded with STARTTLS, like port 25.
    if (settings.protocol == Protocol::Smtp && settings.port == 587)
        return TlsStart::StartTls;
    return TlsStart::Implicit;
}

QString defaultCaFile()
{
    // An empty or unset variable falls through to the fixed bundle path.
    const QString fromEnvironment = qEnvironmentVariable("SSL_CERT_FILE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
}

TlsMode tlsModeFromSeg(const QString &seg)
{
    // Only these two exact values mean plain text; comparison is case-sensitive, so "no" gives
    // Automatic.
    if (seg == u"NO" || seg == u"1")
        return TlsMode::None;
    return TlsMode::Automatic;
}

TlsMode tlsModeFromSeg(const QString &seg, TlsMode)
{
    return tlsModeFromSeg(seg);
}

QString protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Pop3:
        return QStringLiteral("POP3");
    case Protocol::Imap:
        return QStringLiteral("IMAP");
    case Protocol::Smtp:
        return QStringLiteral("SMTP");
    }
    return {};
}

} // namespace zumbex::mail
