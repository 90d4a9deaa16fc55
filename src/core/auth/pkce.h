#pragma once

#include <QByteArray>

namespace zumbex::auth {

// Proof key for the code exchange (S256): a fresh random verifier for each
// sign-in, and the challenge the authorization request carries.
struct Pkce
{
    QByteArray verifier; // 43 characters of base64url
    QByteArray challenge; // base64url(SHA-256(verifier)), no padding

    static Pkce create();
    static QByteArray challengeFor(const QByteArray &verifier);
};

// base64url without padding of `bytes` random bytes from the system source:
// for the verifier and the `state` that ties the redirect to its request.
QByteArray randomToken(int bytes);

} // namespace zumbex::auth
