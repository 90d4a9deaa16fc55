#pragma once

#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zumbex::auth {

// A mail provider that signs its users in through OAuth2 (authorization
// code with PKCE through a loopback redirect).
struct Provider
{
    QString id; // stored with the account: "google", "microsoft"
    QString name; // shown to the user
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QStringList scopes;
    // Registered by whoever builds the program; empty: this build cannot
    // sign in with the provider.
    QString clientId;
    // Installed applications get a "secret" that is not one (every copy of
    // the program holds it); some providers still ask for it.
    QString clientSecret;
    // Whether the provider hands installed applications such a secret (a
    // public client of the other kind is refused when it sends one).
    bool usesClientSecret = false;
    // Extra parameters of the authorization request.
    QList<QPair<QString, QString>> authorizationParameters;
    // Mail servers of the provider (lower case).
    QStringList hosts;

    bool isUsable() const { return !clientId.isEmpty(); }
    bool servesHost(const QString &host) const;
};

// The providers this build knows. Each entry may be pointed elsewhere (a
// local test provider, say) through the environment, where <ID> is the
// provider's id in capitals:
//   ZUMBEX_OAUTH_<ID>_AUTHORIZE_URL, ZUMBEX_OAUTH_<ID>_TOKEN_URL,
//   ZUMBEX_OAUTH_<ID>_CLIENT_ID, ZUMBEX_OAUTH_<ID>_CLIENT_SECRET,
//   ZUMBEX_OAUTH_<ID>_HOSTS (more mail hosts, separated by blanks or commas).
QList<Provider> providers(const QProcessEnvironment &environment
                          = QProcessEnvironment::systemEnvironment());

std::optional<Provider> providerById(const QString &id,
                                     const QProcessEnvironment &environment
                                     = QProcessEnvironment::systemEnvironment());
std::optional<Provider> providerForHost(const QString &host,
                                        const QProcessEnvironment &environment
                                        = QProcessEnvironment::systemEnvironment());

// The provider as the user registered it for themselves: a client id of
// their own (and its secret, where the provider uses one) takes the place
// of the build's, which stays the default when they gave none.
Provider withOwnClient(Provider provider, const QString &clientId, const QString &clientSecret);

// True for an endpoint a token may be sent to: https, or http on a loopback
// address (a local test provider).
bool isSafeEndpoint(const QUrl &url);

} // namespace zumbex::auth
