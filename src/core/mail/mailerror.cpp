/*
 * Builds the exception for a failed mail session, which carries a kind, a message for the user and
 * an optional certificate fingerprint, and gives each kind a fixed name spelled like its
 * enumerator.
 */
#include "core/mail/mailerror.h"

namespace zumbex::mail {

// The QString message is converted to UTF-8 for std::runtime_error::what(), and message() decodes
// it back from UTF-8.
MailError::MailError(Kind kind, const QString &message, const QString &certificateFingerprint)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
    , m_fingerprint(certificateFingerprint)
{ }

const char *kindName(MailError::Kind kind)
{
    switch (kind) {
    case MailError::Kind::ConnectionFailed:
        return "ConnectionFailed";
    case MailError::Kind::TlsFailed:
        return "TlsFailed";
    case MailError::Kind::CertificateUntrusted:
        return "CertificateUntrusted";
    case MailError::Kind::CertificateHostMismatch:
        return "CertificateHostMismatch";
    case MailError::Kind::AuthenticationFailed:
        return "AuthenticationFailed";
    case MailError::Kind::TimedOut:
        return "TimedOut";
    case MailError::Kind::ProtocolError:
        return "ProtocolError";
    }
    // Reached only for a value outside the seven enumerators, such as an integer cast to Kind.
    return "";
}

} // namespace zumbex::mail
