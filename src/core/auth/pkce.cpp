/*
 * Makes PKCE verifiers, their S256 challenges, and random URL-safe tokens drawn from the system's
 * random source.
 */
#include "core/auth/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace zumbex::auth {

namespace {

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

QByteArray randomToken(int bytes)
{
    // Left uninitialized because every byte is set in the loop below.
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator *source = QRandomGenerator::system();
    for (char &byte : raw)
        byte = static_cast<char>(source->bounded(256));
    // Dropping the trailing "=" padding turns 32 bytes into 43 characters and 16 bytes into 22.
    return base64Url(raw);
}

Pkce Pkce::create()
{
    Pkce pkce;
    pkce.verifier = randomToken(32);
    pkce.challenge = challengeFor(pkce.verifier);
    return pkce;
}

QByteArray Pkce::challengeFor(const QByteArray &verifier)
{
    // Hashes the verifier's base64url text, not the raw random bytes it was made from.
    return base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
}

} // namespace zumbex::auth
