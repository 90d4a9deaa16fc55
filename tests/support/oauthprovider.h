#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace zumbex::test {

// The tests' own OAuth2 provider (oauthprovider.py) on 127.0.0.1: consent
// is given at once for `user`, codes need the PKCE verifier, refresh tokens
// rotate, and Dovecot can introspect the access tokens.
class OAuthTestProvider
{
public:
    explicit OAuthTestProvider(QString user = QStringLiteral("alice@test"));
    // One that knows only this client (and, when given, takes token
    // requests only with this secret).
    OAuthTestProvider(QString user, QString clientId, QString clientSecret = {});
    ~OAuthTestProvider();

    bool start(QString *error = nullptr);
    quint16 port() const { return m_port; }
    QUrl url(const QString &path) const;
    QString clientId() const { return m_clientId; }

    // Points the provider with this id ("google", "microsoft") at this one
    // through the environment, for the rest of the test program; with
    // `withClientId` false the program is left without a client id for it,
    // as a build without one.
    void installAs(const QString &providerId, bool withClientId = true) const;

    void revoke(const QString &user);
    // Every access token given so far stops working; refresh tokens still do.
    void expireAccessTokens();
    // The grant types asked for at the token endpoint, in order.
    QStringList grantRequests();

private:
    QString m_user;
    QString m_clientId = QStringLiteral("zumbex-test");
    QString m_clientSecret;
    QProcess m_process;
    quint16 m_port = 0;
};

// Plays the browser: fetches `url` and follows the redirect it answers with,
// passed through `rewrite` first when given. Returns the HTTP status of the
// last answer (0 when nothing answered). Runs the event loop meanwhile.
int followLikeBrowser(const QUrl &url, const std::function<QUrl(const QUrl &)> &rewrite = {});

} // namespace zumbex::test
