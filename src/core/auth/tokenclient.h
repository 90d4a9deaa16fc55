#pragma once

#include "core/auth/providers.h"
#include "core/auth/tokens.h"

#include <QString>

#include <functional>

class QNetworkAccessManager;
class QObject;
class QUrlQuery;

namespace zumbex::auth {

// The answer of a provider's token endpoint.
struct TokenReply
{
    enum class Outcome {
        Ok, // tokens hold the new tokens
        Refused, // invalid_grant: revoked or expired grant, the user must sign in again
        Failed, // anything else: unreachable, time-out, server error, bad answer
    };
    Outcome outcome = Outcome::Failed;
    TokenSet tokens;
    QString message; // for the user, when not Ok; never holds a token
};

// The longest a whole exchange with a token endpoint may take, from the
// request to the last byte of the answer, however steadily it trickles in.
constexpr int tokenTimeoutMs = 30000;
// A token answer is small; one larger than this is dropped unread.
constexpr qint64 maximumTokenAnswer = 256 * 1024;

// Posts `form` (client id and secret are added) to the provider's token
// endpoint through `network` and calls `done` on `context`'s thread.
// `previous` fills what the answer leaves out (refresh token, address).
// The message of a failure is in the language `idioma` (0 Spanish, else
// English).
void requestTokens(QNetworkAccessManager &network, const Provider &provider, QUrlQuery form,
                   const TokenSet &previous, QObject *context,
                   std::function<void(const TokenReply &)> done, int timeoutMs = tokenTimeoutMs,
                   int idioma = 1);

// Blocking forms for worker threads (they run a local event loop).
TokenReply exchangeCode(const Provider &provider, const QString &code, const QByteArray &verifier,
                        const QString &redirectUri, int timeoutMs = tokenTimeoutMs, int idioma = 1);
TokenReply refreshTokens(const Provider &provider, const TokenSet &tokens,
                         int timeoutMs = tokenTimeoutMs, int idioma = 1);

// From any thread: every token request under way in the process ends at
// once as failed (its caller is told). Used when the program quits.
void abortAllTokenRequests();

// While one lives, a token request made on its thread fails at once if
// abortAllTokenRequests() was called since the scope began: a caller that
// waited for its turn (behind another account's refresh, or for the keyring)
// while the program was quitting starts nothing new.
class TokenRequestScope
{
public:
    TokenRequestScope();
    ~TokenRequestScope();
    TokenRequestScope(const TokenRequestScope &) = delete;
    TokenRequestScope &operator=(const TokenRequestScope &) = delete;

private:
    quint64 m_generation;
    const quint64 *m_outer;
};

QUrlQuery codeExchangeForm(const QString &code, const QByteArray &verifier,
                           const QString &redirectUri);
QUrlQuery refreshForm(const TokenSet &tokens);

} // namespace zumbex::auth
