/*
 * Describes one account's tokens: needsRefresh decides when the access token must be renewed,
 * serialize and deserialize map a TokenSet to compact JSON with short keys, and addressFromIdToken
 * takes a display address from an id_token's payload.
 */
#include "core/auth/tokens.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace zumbex::auth {

bool TokenSet::needsRefresh(const QDateTime &now) const
{
    // An expiry 100 seconds ahead gives 100 < 120, so it is due; an expiry already past gives a
    // negative count.
    return accessToken.isEmpty() || !expiresAt.isValid() || now.secsTo(expiresAt) < 120;
}

QByteArray TokenSet::serialize() const
{
    QJsonObject object {
        {QStringLiteral("provider"), provider},
        {QStringLiteral("access"), accessToken},
        {QStringLiteral("refresh"), refreshToken},
        {QStringLiteral("address"), address},
    };
    // Optional fields are left out when empty or invalid, and deserialize reads an absent key as
    // empty or invalid.
    if (expiresAt.isValid())
        object.insert(QStringLiteral("expires"), expiresAt.toSecsSinceEpoch());
    if (!clientId.isEmpty())
        object.insert(QStringLiteral("client"), clientId);
    if (!clientSecret.isEmpty())
        object.insert(QStringLiteral("clientSecret"), clientSecret);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<TokenSet> TokenSet::deserialize(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    TokenSet tokens;
    tokens.provider = object.value(QStringLiteral("provider")).toString();
    tokens.accessToken = object.value(QStringLiteral("access")).toString();
    tokens.refreshToken = object.value(QStringLiteral("refresh")).toString();
    tokens.address = object.value(QStringLiteral("address")).toString();
    tokens.clientId = object.value(QStringLiteral("client")).toString();
    tokens.clientSecret = object.value(QStringLiteral("clientSecret")).toString();
    const QJsonValue expires = object.value(QStringLiteral("expires"));
    // Only a JSON number counts as seconds since the epoch; any other value leaves expiresAt
    // invalid, which needsRefresh treats as due.
    if (expires.isDouble())
        tokens.expiresAt = QDateTime::fromSecsSinceEpoch(qint64(expires.toDouble()), Qt::UTC);
    // A set with no provider or no refresh token is treated as absent; a missing access token is
    // accepted and just forces a refresh.
    if (tokens.provider.isEmpty() || tokens.refreshToken.isEmpty())
        return std::nullopt;
    return tokens;
}

QString addressFromIdToken(const QByteArray &idToken)
{
    // Expects header, payload and signature; "a.b", for example, gives an empty address.
    const QList<QByteArray> parts = idToken.split('.');
    if (parts.size() != 3)
        return {};
    // Base64url with abort on error: a bad character gives an empty optional instead of partial
    // data.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QJsonObject claims = QJsonDocument::fromJson(*decoded).object();
    for (const char *claim : {"email", "preferred_username"}) {
        const QString value = claims.value(QLatin1String(claim)).toString().trimmed();
        // A claim without '@' is skipped, so preferred_username "jdoe" gives nothing and the next
        // claim, or an empty result, follows.
        if (value.contains(QLatin1Char('@')))
            return value;
    }
    return {};
}

} // namespace zumbex::auth
