#pragma once

#include "core/auth/providers.h"
#include "core/auth/tokens.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zumbex::secrets {
class SecretStore;
}
namespace zumbex::store {
class DataStore;
}

namespace zumbex::auth {

// Where an account's sign-in is kept: in the desktop's keyring, one entry
// per account; without a usable keyring, in the OAUTH_TOKENS table of the
// encrypted data file when that file has a private key; else only in memory
// for as long as the program runs (the built-in key is published, so the
// file would be no safer than plain text). The keyring may be null (none at
// all). Blocking: use it off the UI thread, like the keyring itself.
class TokenStore
{
public:
    enum class Place { Keyring, DataFile, Memory };

    TokenStore(secrets::SecretStore *keyring, store::DataStore &data);

    // `keyringSilent` (when given) tells whether nothing was found because
    // the keyring did not answer, which is not the same as no sign-in.
    std::optional<TokenSet> load(const QString &account, bool *keyringSilent = nullptr);
    // Throws store::StoreError when neither place takes it.
    Place save(const QString &account, const TokenSet &tokens);
    void remove(const QString &account);
    // Moves the sign-in of `from` to `to` (an account renamed before it was
    // stored). Returns whether there was one to move.
    bool rename(const QString &from, const QString &to);

    // Closes the calling thread's connection to the data file.
    void releaseConnection();

    static QString keyringName(const QString &account);
    // A store that owns its keyring (null: none).
    static std::shared_ptr<TokenStore> create(std::unique_ptr<secrets::SecretStore> keyring,
                                              store::DataStore &data);

private:
    secrets::SecretStore *m_keyring;
    store::DataStore &m_data;
};

// A usable access token for a signed-in account, refreshed first when it
// is about to run out (the new tokens are stored).
struct AccessToken
{
    enum class State {
        Ready, // token holds the access token
        NeedsSignIn, // no sign-in, or the provider refused the refresh
        Unavailable, // the provider could not be asked now; try again later
        KeyringSilent, // the keyring did not answer; the sign-in is kept, try again later
    };
    State state = State::Unavailable;
    QString token;
    QString address; // the signed-in address, when known
    QString message; // for the user, when not Ready
};

// After a refused refresh the stored sign-in is dropped, so that later polls
// report NeedsSignIn without asking the provider again. The message is in the
// language `idioma` (0 Spanish, else English).
AccessToken accessTokenFor(TokenStore &store, const QString &account, const Provider &provider,
                           const QDateTime &now = QDateTime::currentDateTimeUtc(),
                           bool renew = false, int idioma = 1);

// Where the poll cycle and the account check get access tokens: account
// name, provider id and `renew` (the server refused the current token: get
// a new one even if it has not run out) in, a usable token out.
using AccessTokenSource
    = std::function<AccessToken(const QString &account, const QString &provider, bool renew)>;

// The source that reads, refreshes and stores through `store`; its messages
// are in the interface language of the moment.
AccessTokenSource accessTokenSource(std::shared_ptr<TokenStore> store);
// The same, for threads that come and go (the IDLE connections'): the
// calling thread's data file connection is closed after each call, so none
// is left behind when the thread ends.
AccessTokenSource accessTokenSourceForPassingThreads(std::shared_ptr<TokenStore> store);

} // namespace zumbex::auth
