/*
 * Keeps each account's TokenSet in one of three places: the keyring, the data file's OAUTH_TOKENS
 * table, or a process-wide map in memory. save tries the keyring first, then memory when the data
 * file has no private key, and otherwise the data file. load looks in memory and the data file
 * before the keyring. accessTokenFor hands out access tokens and refreshes them through the token
 * client. accessTokenSource wraps each call in a TokenRequestScope and one process-wide mutex, so
 * refreshes of all accounts happen one at a time.
 */
#include "core/auth/tokenstore.h"

#include "core/auth/signintexts.h"
#include "core/auth/tokenclient.h"
#include "core/secrets/secretstore.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"

#include <QScopeGuard>

#include <QMap>

#include <mutex>

namespace zumbex::auth {

namespace {

using Status = secrets::SecretStore::Status;

// No row gives nullopt, and so does a row whose JSON fails deserialize.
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

// Sign-ins kept for this run only, by data file and account; never written
// anywhere.
struct SessionTokens
{
    std::mutex mutex;
    QMap<QString, TokenSet> tokens;
};

SessionTokens &sessionTokens()
{
    static SessionTokens kept;
    return kept;
}

// The newline keeps the data file's path apart from the account, so the same account under two
// data files gets two entries.
QString sessionKey(const store::DataStore &data, const QString &account)
{
    return data.path() + QLatin1Char('\n') + account;
}

std::optional<TokenSet> loadFromSession(const store::DataStore &data, const QString &account)
{
    SessionTokens &kept = sessionTokens();
    std::lock_guard lock(kept.mutex);
    const auto found = kept.tokens.constFind(sessionKey(data, account));
    if (found == kept.tokens.cend())
        return std::nullopt;
    return *found;
}

void removeFromSession(const store::DataStore &data, const QString &account)
{
    SessionTokens &kept = sessionTokens();
    std::lock_guard lock(kept.mutex);
    kept.tokens.remove(sessionKey(data, account));
}

} // namespace

TokenStore::TokenStore(secrets::SecretStore *keyring, store::DataStore &data)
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

// The aliasing shared_ptr points at the store but keeps the whole Owner, and with it the keyring,
// alive. keyring is declared before store, so it is built first and keyring.get() is already set.
std::shared_ptr<TokenStore> TokenStore::create(std::unique_ptr<secrets::SecretStore> keyring,
                                               store::DataStore &data)
{
    struct Owner
    {
        Owner(std::unique_ptr<secrets::SecretStore> ownKeyring, store::DataStore &dataStore)
            : keyring(std::move(ownKeyring))
            , store(keyring.get(), dataStore)
        { }
        std::unique_ptr<secrets::SecretStore> keyring;
        TokenStore store;
    };
    auto owner = std::make_shared<Owner>(std::move(keyring), data);
    return std::shared_ptr<TokenStore>(owner, &owner->store);
}

// A copy kept in memory or in the data file was made when the keyring did
// not take it, so it is newer than whatever the keyring still holds (a
// refresh token rotated since, say): it is looked at first.
std::optional<TokenSet> TokenStore::load(const QString &account, bool *keyringSilent)
{
    if (keyringSilent)
        *keyringSilent = false;
    if (auto tokens = loadFromSession(m_data, account))
        return tokens;
    if (auto tokens = loadFromDataFile(m_data, account))
        return tokens;
    // With no keyring, nothing kept elsewhere means not signed in.
    if (!m_keyring)
        return std::nullopt;
    QByteArray stored;
    switch (m_keyring->read(keyringName(account), &stored)) {
    case Status::Ok:
        // Keyring data that fails deserialize gives nullopt without setting keyringSilent.
        return TokenSet::deserialize(stored);
    // Only Unavailable counts as a silent keyring; NotFound, Missing and Failed read as signed
    // out.
    case Status::Unavailable:
        if (keyringSilent)
            *keyringSilent = true;
        break;
    case Status::NotFound:
    case Status::Missing:
    case Status::Failed:
        break;
    }
    return std::nullopt;
}

TokenStore::Place TokenStore::save(const QString &account, const TokenSet &tokens)
{
    // Once the keyring holds the tokens, the other copies are deleted; load checks memory and the
    // data file first and would otherwise return a stale copy.
    if (m_keyring && m_keyring->write(keyringName(account), tokens.serialize()) == Status::Ok) {
        removeFromSession(m_data, account);
        removeFromDataFile(m_data, account);
        return Place::Keyring;
    }
    // Without a private key the tokens stay in memory only, and are lost when the program ends.
    if (!m_data.hasPrivateKey()) {
        {
            SessionTokens &kept = sessionTokens();
            std::lock_guard lock(kept.mutex);
            kept.tokens.insert(sessionKey(m_data, account), tokens);
        }
        // An older copy under the published key goes.
        removeFromDataFile(m_data, account);
        return Place::Memory;
    }
    removeFromSession(m_data, account);
    store::Connection &connection = m_data.connection();
    // The delete and the insert commit together, so the account keeps exactly one row.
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
    removeFromSession(m_data, account);
    if (m_keyring)
        m_keyring->remove(keyringName(account));
    removeFromDataFile(m_data, account);
}

// Returns false when the names match or from has no tokens. The copy is saved under the new name
// before the old one is removed from every place.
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
                           const QDateTime &now, bool renew, int idioma)
{
    AccessToken result;
    bool keyringSilent = false;
    std::optional<TokenSet> tokens = store.load(account, &keyringSilent);
    // Nothing was found in memory or in the data file, and the keyring did not answer.
    if (!tokens && keyringSilent) {
        // Not "signed out": the sign-in is most likely still there.
        result.state = AccessToken::State::KeyringSilent;
        result.message = signInText(u"AccountKeyringSilentText", idioma).arg(account);
        return result;
    }
    // Tokens from another provider count as no sign-in for this one.
    if (!tokens || tokens->provider != provider.id) {
        result.state = AccessToken::State::NeedsSignIn;
        result.message = signInText(u"AccountNotSignedInText", idioma).arg(account, provider.name);
        return result;
    }
    result.address = tokens->address;
    // renew forces a refresh even when the current token is still good.
    if (!renew && !tokens->needsRefresh(now)) {
        result.state = AccessToken::State::Ready;
        result.token = tokens->accessToken;
        return result;
    }
    const TokenReply reply = refreshTokens(provider, *tokens, tokenTimeoutMs, idioma);
    switch (reply.outcome) {
    case TokenReply::Outcome::Ok:
        // The save's Place is not reported; the new tokens go wherever save puts them.
        store.save(account, reply.tokens);
        result.state = AccessToken::State::Ready;
        result.token = reply.tokens.accessToken;
        result.address = reply.tokens.address;
        return result;
    case TokenReply::Outcome::Refused:
        // A refused grant drops the sign-in from every place, so later calls ask for a new sign-in
        // without a network round trip.
        store.remove(account);
        result.state = AccessToken::State::NeedsSignIn;
        result.message = reply.message;
        return result;
    case TokenReply::Outcome::Failed:
        break;
    }
    // Failed keeps the stored tokens, so the next call tries the refresh again.
    result.state = AccessToken::State::Unavailable;
    result.message = reply.message;
    return result;
}

AccessTokenSource accessTokenSource(std::shared_ptr<TokenStore> store)
{
    return [store](const QString &account, const QString &providerId, bool renew) {
        // Begun before the wait for its turn: a quit meanwhile ends this
        // call's refresh too.
        const TokenRequestScope scope;
        // The poll cycle, the IDLE connections and the account check may
        // want the same account's token at once. Refresh tokens rotate: two
        // refreshes with the same one would have the provider refuse the
        // second and the sign-in dropped. One at a time, the second finds
        // the first one's fresh token.
        static std::mutex oneAtATime;
        const std::lock_guard lock(oneAtATime);
        // Read under the lock on each call, so a language change applies to the next message.
        const int idioma = settings::currentLanguage();
        const std::optional<Provider> provider = providerById(providerId);
        if (!provider) {
            AccessToken unknown;
            unknown.state = AccessToken::State::NeedsSignIn;
            unknown.message = signInText(u"UnknownProviderText", idioma).arg(account, providerId);
            return unknown;
        }
        return accessTokenFor(*store, account, *provider, QDateTime::currentDateTimeUtc(), renew,
                              idioma);
    };
}

AccessTokenSource accessTokenSourceForPassingThreads(std::shared_ptr<TokenStore> store)
{
    return [store, source = accessTokenSource(store)](const QString &account,
                                                      const QString &providerId, bool renew) {
        // The guard closes the data file's connection when the call returns or throws.
        const auto release = qScopeGuard([&store] { store->releaseConnection(); });
        return source(account, providerId, renew);
    };
}

} // namespace zumbex::auth
