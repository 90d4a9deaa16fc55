#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace zumbex::auth {

// What a sign-in leaves behind for one account.
struct TokenSet
{
    QString provider; // Provider::id
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt; // of the access token (UTC); invalid: unknown
    QString address; // the signed-in address, when the provider told it
    // The client the tokens were given to: a refresh token is bound to it,
    // so renewals go out under the same one whatever the build or the
    // account says later. Empty (tokens of an older version): the build's.
    QString clientId;
    QString clientSecret;

    // True when the access token is missing or runs out within two minutes:
    // a poll or check must refresh it first.
    bool needsRefresh(const QDateTime &now) const;

    // Compact JSON, for the keyring or the data file (never for a log).
    QByteArray serialize() const;
    static std::optional<TokenSet> deserialize(const QByteArray &data);
};

// The address an OpenID Connect id_token names ("email", else
// "preferred_username"), read without checking its signature: it came
// straight from the token endpoint and serves only to show and fill in the
// user name. Empty when there is none.
QString addressFromIdToken(const QByteArray &idToken);

} // namespace zumbex::auth
