/*
 * Builds the list of OAuth2 providers this program knows, lets the environment redirect each one,
 * and finds a provider by id or by mail host. Each call of providers() starts again from the
 * built-in entries and reapplies the environment, so nothing is kept between lookups.
 * withOwnClient puts a user's own client in place of the build's. isSafeEndpoint decides which
 * addresses tokens may be sent to.
 */
#include "core/auth/providers.h"

#include <QHostAddress>
#include <QRegularExpression>

#ifndef ZUMBEX_GOOGLE_CLIENT_ID
// Builds that define none of these macros get empty strings, and an empty client id leaves the
// provider unusable.
#define ZUMBEX_GOOGLE_CLIENT_ID ""
#endif
#ifndef ZUMBEX_GOOGLE_CLIENT_SECRET
#define ZUMBEX_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef ZUMBEX_MICROSOFT_CLIENT_ID
#define ZUMBEX_MICROSOFT_CLIENT_ID ""
#endif

namespace zumbex::auth {

namespace {

QList<Provider> builtIn()
{
    Provider google;
    google.id = QStringLiteral("google");
    google.name = QStringLiteral("Google");
    google.authorizationUrl = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    google.tokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
    google.scopes = {QStringLiteral("https://mail.google.com/"), QStringLiteral("openid"),
                     QStringLiteral("email")};
    google.clientId = QStringLiteral(ZUMBEX_GOOGLE_CLIENT_ID);
    google.clientSecret = QStringLiteral(ZUMBEX_GOOGLE_CLIENT_SECRET);
    // Microsoft keeps the default false, so withOwnClient never gives it a client secret.
    google.usesClientSecret = true;
    // A refresh token is only handed out with offline access.
    google.authorizationParameters = {{QStringLiteral("access_type"), QStringLiteral("offline")},
                                      {QStringLiteral("prompt"), QStringLiteral("consent")}};
    google.hosts = {QStringLiteral("imap.gmail.com"), QStringLiteral("pop.gmail.com"),
                    QStringLiteral("smtp.gmail.com")};

    Provider microsoft;
    microsoft.id = QStringLiteral("microsoft");
    microsoft.name = QStringLiteral("Microsoft");
    microsoft.authorizationUrl
        = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
    microsoft.tokenUrl
        = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
    microsoft.scopes = {QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All"),
                        QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All"),
                        QStringLiteral("https://outlook.office.com/SMTP.Send"),
                        QStringLiteral("offline_access"),
                        QStringLiteral("openid"),
                        QStringLiteral("email")};
    microsoft.clientId = QStringLiteral(ZUMBEX_MICROSOFT_CLIENT_ID);
    microsoft.hosts
        = {QStringLiteral("outlook.office365.com"), QStringLiteral("smtp.office365.com"),
           QStringLiteral("imap-mail.outlook.com"), QStringLiteral("pop-mail.outlook.com"),
           QStringLiteral("smtp-mail.outlook.com")};
    return {google, microsoft};
}

void applyEnvironment(Provider &provider, const QProcessEnvironment &environment)
{
    // For id "google" the prefix is "ZUMBEX_OAUTH_GOOGLE_".
    const QString prefix = QStringLiteral("ZUMBEX_OAUTH_%1_").arg(provider.id.toUpper());
    auto value = [&](const char *name) {
        return environment.value(prefix + QLatin1String(name)).trimmed();
    };
    // Empty or blank values leave the built-in URL or id as it is.
    if (const QString url = value("AUTHORIZE_URL"); !url.isEmpty())
        provider.authorizationUrl = QUrl(url);
    if (const QString url = value("TOKEN_URL"); !url.isEmpty())
        provider.tokenUrl = QUrl(url);
    if (const QString id = value("CLIENT_ID"); !id.isEmpty())
        provider.clientId = id;
    // Unlike the other variables, a secret that is set but empty does count: it clears the
    // built-in secret.
    if (environment.contains(prefix + QStringLiteral("CLIENT_SECRET")))
        provider.clientSecret = value("CLIENT_SECRET");
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    // Hosts are added to the built-in ones and never replace them. "a.example, b.example" adds two
    // entries, lower-cased so that servesHost matches them.
    for (const QString &host : value("HOSTS").split(separators, Qt::SkipEmptyParts))
        provider.hosts << host.toLower();
}

} // namespace

bool Provider::servesHost(const QString &host) const
{
    // Exact match after trimming and lower-casing, so "IMAP.Gmail.com " matches but a subdomain of
    // a listed host does not.
    return hosts.contains(host.trimmed().toLower());
}

QList<Provider> providers(const QProcessEnvironment &environment)
{
    QList<Provider> list = builtIn();
    for (Provider &provider : list)
        applyEnvironment(provider, environment);
    return list;
}

std::optional<Provider> providerById(const QString &id, const QProcessEnvironment &environment)
{
    // The id is trimmed and compared regardless of case, so "Google" finds the entry stored as
    // "google".
    for (const Provider &provider : providers(environment)) {
        if (provider.id.compare(id.trimmed(), Qt::CaseInsensitive) == 0)
            return provider;
    }
    return std::nullopt;
}

std::optional<Provider> providerForHost(const QString &host, const QProcessEnvironment &environment)
{
    // Providers are searched in list order, Google first, so a host added to both through the
    // environment goes to Google.
    for (const Provider &provider : providers(environment)) {
        if (provider.servesHost(host))
            return provider;
    }
    return std::nullopt;
}

Provider withOwnClient(Provider provider, const QString &clientId, const QString &clientSecret)
{
    const QString id = clientId.trimmed();
    // A blank client id keeps the build's id and secret together.
    if (id.isEmpty())
        return provider;
    // The build's secret belongs to the build's id: never mixed with the
    // user's.
    provider.clientId = id;
    // The user's secret is dropped for a provider that does not use one, even when the user gave
    // it.
    provider.clientSecret = provider.usesClientSecret ? clientSecret.trimmed() : QString();
    return provider;
}

bool isSafeEndpoint(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (url.scheme() == u"https")
        return true;
    return url.scheme() == u"http" && QHostAddress(url.host()).isLoopback();
}

} // namespace zumbex::auth
