#pragma once

#include <QString>

#include <stdexcept>

namespace zumbex::mail {

// Every failure of a mail session. The message is plain English meant for
// the user; it never holds the password.
class MailError : public std::runtime_error
{
public:
    enum class Kind {
        ConnectionFailed, // refused, unreachable, unknown host, connection lost
        TlsFailed, // handshake failed, STARTTLS not offered, unreadable roots
        CertificateUntrusted, // chain not signed by a trusted root, expired
        CertificateHostMismatch, // certificate made out to another name
        AuthenticationFailed, // user name or password rejected
        TimedOut, // the server stayed silent longer than the time-out
        ProtocolError, // anything else the server did or said wrong
    };

    MailError(Kind kind, const QString &message, const QString &certificateFingerprint = {});
    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }
    // The SHA-256 fingerprint of the server's certificate ("AB:CD:…") when the
    // failure is about that certificate; empty otherwise.
    QString certificateFingerprint() const { return m_fingerprint; }

private:
    Kind m_kind;
    QString m_fingerprint;
};

// The server would not open or describe one folder (gone, renamed, not
// allowed): a ProtocolError after which the connection is still good.
class FolderRefused : public MailError
{
public:
    explicit FolderRefused(const QString &message)
        : MailError(Kind::ProtocolError, message)
    { }
};

const char *kindName(MailError::Kind kind);

} // namespace zumbex::mail
