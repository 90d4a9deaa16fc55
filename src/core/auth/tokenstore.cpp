#include "core/auth/tokenstore.h"

#include "core/auth/tokenclient.h"
#include "core/store/datastore.h"
#include "platform/secretstore.h"

#include <QScopeGuard>

#include <mutex>

namespace zumbex::auth {

namespace {

using Status = platform::SecretStore::Status;

std::optional<TokenSet> loadFromDataFile(store::DataStore &data, const QString &account)
{
    store::Statement query = data.connection().prepare(
        QStringLiteral("SELECT DATOS FROM OAUTH_TOKENS WHERE CUENTA = ?"));
    query.bind(1, account);
    if (!query.next())
        return std::nullopt;
    return TokenSet::deserialize(query.text(0).toUtf8());
}

void removeFromDataFile(store::DataStore &data, const QString &account)
{
    store::Statement remove
        = data.connection().prepare(QStringLiteral("DELETE FROM OAUTH_TOKENS WHERE CUENTA = ?"));
    remove.bind(1, account);
    remove.exec();
}

} // namespace

TokenStore::TokenStore(platform::SecretStore *keyring, store::DataStore &data)
    : m_keyring(keyring)
    , m_data(data)
{ }

void TokenStore::releaseConnection()
{
    m_data.closeConnection();
}

QString TokenStore::keyringName(const QString &account)
{
    return QStringLiteral("oauth2/%1").arg(account);
}

std::shared_ptr<TokenStore> TokenStore::create(std::unique_ptr<platform::SecretStore> keyring,
                                               store::DataStore &data)
{
    struct Owner
    {
        Owner(std::unique_ptr<platform::SecretStore> ownKeyring, store::DataStore &dataStore)
            : keyring(std::move(ownKeyring))
            , store(keyring.get(), dataStore)
        { }
        std::unique_ptr<platform::SecretStore> keyring;
        TokenStore store;
    };
    auto owner = std::make_shared<Owner>(std::move(keyring), data);
    return std::shared_ptr<TokenStore>(owner, &owner->store);
}

std::optional<TokenSet> TokenStore::load(const QString &account)
{
    if (m_keyring) {
        QByteArray stored;
        if (m_keyring->read(keyringName(account), &stored) == Status::Ok) {
            if (auto tokens = TokenSet::deserialize(stored))
                return tokens;
        }
    }
    return loadFromDataFile(m_data, account);
}

TokenStore::Place TokenStore::save(const QString &account, const TokenSet &tokens)
{
    if (m_keyring && m_keyring->write(keyringName(account), tokens.serialize()) == Status::Ok) {
        removeFromDataFile(m_data, account);
        return Place::Keyring;
    }
    store::Connection &connection = m_data.connection();
    store::Transaction transaction(connection);
    removeFromDataFile(m_data, account);
    store::Statement insert = connection.prepare(
        QStringLiteral("INSERT INTO OAUTH_TOKENS (CUENTA, DATOS) VALUES (?, ?)"));
    insert.bind(1, account);
    insert.bind(2, QString::fromUtf8(tokens.serialize()));
    insert.exec();
    transaction.commit();
    return Place::DataFile;
}

void TokenStore::remove(const QString &account)
{
    if (m_keyring)
        m_keyring->remove(keyringName(account));
    removeFromDataFile(m_data, account);
}

bool TokenStore::rename(const QString &from, const QString &to)
{
    if (from == to)
        return false;
    const std::optional<TokenSet> tokens = load(from);
    if (!tokens)
        return false;
    save(to, *tokens);
    remove(from);
    return true;
}

AccessToken accessTokenFor(TokenStore &store, const QString &account, const Provider &provider,
                           const QDateTime &now, bool renew)
{
    AccessToken result;
    std::optional<TokenSet> tokens = store.load(account);
    if (!tokens || tokens->provider != provider.id) {
        result.state = AccessToken::State::NeedsSignIn;
        result.message = QStringLiteral("The account %1 is not signed in with %2.")
                             .arg(account, provider.name);
        return result;
    }
    result.address = tokens->address;
    if (!renew && !tokens->needsRefresh(now)) {
        result.state = AccessToken::State::Ready;
        result.token = tokens->accessToken;
        return result;
    }
    const TokenReply reply = refreshTokens(provider, *tokens);
    switch (reply.outcome) {
    case TokenReply::Outcome::Ok:
        store.save(account, reply.tokens);
        result.state = AccessToken::State::Ready;
        result.token = reply.tokens.accessToken;
        result.address = reply.tokens.address;
        return result;
    case TokenReply::Outcome::Refused:
        store.remove(account);
        result.state = AccessToken::State::NeedsSignIn;
        result.message = reply.message;
        return result;
    case TokenReply::Outcome::Failed:
        break;
    }
    result.state = AccessToken::State::Unavailable;
    result.message = reply.message;
    return result;
}

AccessTokenSource accessTokenSource(std::shared_ptr<TokenStore> store)
{
    return [store](const QString &account, const QString &providerId, bool renew) {
        // The poll cycle, the IDLE connections and the account check may
        // want the same account's token at once. Refresh tokens rotate: two
        // refreshes with the same one would have the provider refuse the
        // second and the sign-in dropped. One at a time, the second finds
        // the first one's fresh token.
        static std::mutex oneAtATime;
        const std::lock_guard lock(oneAtATime);
        const std::optional<Provider> provider = providerById(providerId);
        if (!provider) {
            AccessToken unknown;
            unknown.state = AccessToken::State::NeedsSignIn;
            unknown.message
                = QStringLiteral("The account %1 signs in with an unknown provider (%2).")
                      .arg(account, providerId);
            return unknown;
        }
        return accessTokenFor(*store, account, *provider, QDateTime::currentDateTimeUtc(), renew);
    };
}

AccessTokenSource accessTokenSourceForPassingThreads(std::shared_ptr<TokenStore> store)
{
    return [store, source = accessTokenSource(store)](const QString &account,
                                                      const QString &providerId, bool renew) {
        const auto release = qScopeGuard([&store] { store->releaseConnection(); });
        return source(account, providerId, renew);
    };
}

} // namespace zumbex::auth
