/*
 * Builds the OAuth token-endpoint forms, posts them, and turns each answer into a TokenReply.
 * requestTokens does the asynchronous work, and exchangeCode and refreshTokens wrap it in a local
 * event loop through requestAndWait. A reply that is cut short (too large, past its deadline, or
 * quitting) carries an end-reason property, and interpret reads that property before the HTTP
 * status or the JSON body. Live replies sit in a mutex-guarded set so abortAllTokenRequests can
 * end them from any thread. The g_aborts counter lets a TokenRequestScope on the calling thread
 * refuse requests begun after a quit.
 */
#include "core/auth/tokenclient.h"

#include "core/auth/signintexts.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include <mutex>
#include <set>

namespace zumbex::auth {

namespace {

// Why a request was ended before its answer was complete (a property of
// the reply).
constexpr char endReason[] = "zumbexEndReason";
// Stored as an int in the reply's property; a reply that never got the property reads back as 0,
// which is None.
enum class EndReason { None, Deadline, TooLarge, Quit };

// Requests under way, for abortAllTokenRequests(). A reply leaves the set
// when it is destroyed, under the same lock.
std::mutex g_liveMutex;
// Raw pointers: requestTokens inserts them and the reply's destroyed handler erases them, both
// under g_liveMutex, so the set never holds a deleted reply while the lock is held.
std::set<QNetworkReply *> g_live;
// Calls of abortAllTokenRequests() so far, under g_liveMutex.
quint64 g_aborts = 0;
// The aborts counted when the innermost TokenRequestScope of this thread
// began; null outside one.
thread_local const quint64 *t_scopeAborts = nullptr;

// Sets the reason before aborting, so interpret, which runs from the finished signal the abort
// leads to, can tell a deliberate stop from a network error. A reply that has already finished
// keeps its real result: it gets no reason and is not aborted.
void endEarly(QNetworkReply *reply, EndReason reason)
{
    if (reply->isFinished())
        return;
    reply->setProperty(endReason, int(reason));
    reply->abort();
}

// The tokens stay default-constructed, so a failure carries no token data.
TokenReply failure(TokenReply::Outcome outcome, const QString &message)
{
    TokenReply reply;
    reply.outcome = outcome;
    reply.message = message;
    return reply;
}

// Checks run in a fixed order: the TooLarge or Quit end reasons, then cancel or time-out errors,
// then status 0 for no HTTP answer at all, then HTTP or OAuth errors, and only then the token
// fields. A later check can assume that every earlier one passed.
TokenReply interpret(const Provider &provider, QNetworkReply &reply, const TokenSet &previous,
                     int idioma)
{
    const QString who = provider.name;
    const auto text = [idioma](const char *name) {
        return signInText(QString::fromLatin1(name), idioma);
    };
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Reads at most the cap. A reply closed by its abort yields an empty body.
    const QByteArray body = reply.isOpen() ? reply.read(maximumTokenAnswer) : QByteArray();
    switch (EndReason(reply.property(endReason).toInt())) {
    case EndReason::TooLarge:
        return failure(TokenReply::Outcome::Failed, text("TooLargeText").arg(who));
    case EndReason::Quit:
        return failure(TokenReply::Outcome::Failed, text("StoppedText").arg(who));
    case EndReason::Deadline:
    case EndReason::None:
        break;
    }
    // Deadline reaches this check too, because its abort leaves OperationCanceledError.
    if (reply.error() == QNetworkReply::OperationCanceledError
        || reply.error() == QNetworkReply::TimeoutError) {
        return failure(TokenReply::Outcome::Failed, text("NoAnswerText").arg(who));
    }
    // No HTTP status means no answer arrived at all (name lookup, connection or TLS); errorString
    // fills %2.
    if (status == 0) {
        return failure(TokenReply::Outcome::Failed,
                       text("UnreachableText").arg(who, reply.errorString()));
    }
    // A body that is not a JSON object gives an empty object, so the checks below find neither an
    // error nor tokens.
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    // An "error" field fails the answer even when the status is 200.
    if (status >= 400 || !answer.value(QStringLiteral("error")).isUndefined()) {
        const QString error = answer.value(QStringLiteral("error")).toString();
        // Only invalid_grant on a 4xx becomes Refused, which leads callers to drop the sign-in.
        // For example, 400 with invalid_grant is Refused, while 500 with invalid_grant or 400 with
        // invalid_client is Failed.
        if (status >= 400 && status < 500 && error == u"invalid_grant") {
            return failure(TokenReply::Outcome::Refused, text("RefusedGrantText").arg(who));
        }
        // A 503 with no JSON body, for example, reads "HTTP 503".
        QString detail = error.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : error;
        return failure(TokenReply::Outcome::Failed, text("RefusedRequestText").arg(who, detail));
    }
    TokenReply result;
    // Starts from previous so that fields the answer leaves out (refresh token, address) carry
    // over. The provider and client are then overwritten, so the saved set names the client this
    // request used.
    result.tokens = previous;
    result.tokens.provider = provider.id;
    result.tokens.clientId = provider.clientId;
    result.tokens.clientSecret = provider.clientSecret;
    result.tokens.accessToken = answer.value(QStringLiteral("access_token")).toString();
    if (result.tokens.accessToken.isEmpty()) {
        return failure(TokenReply::Outcome::Failed, text("NoAccessTokenText").arg(who));
    }
    // Providers that rotate refresh tokens send a new one; the others keep
    // the old one valid.
    const QString refresh = answer.value(QStringLiteral("refresh_token")).toString();
    if (!refresh.isEmpty())
        result.tokens.refreshToken = refresh;
    // Accepts a JSON number or a numeric string. A missing, zero or negative value leaves
    // expiresAt invalid, which needsRefresh treats as due; 3600 gives now plus one hour.
    const qint64 lifetime = answer.value(QStringLiteral("expires_in")).toVariant().toLongLong();
    result.tokens.expiresAt
        = lifetime > 0 ? QDateTime::currentDateTimeUtc().addSecs(lifetime) : QDateTime();
    const QString address
        = addressFromIdToken(answer.value(QStringLiteral("id_token")).toString().toLatin1());
    if (!address.isEmpty())
        result.tokens.address = address;
    // Checked after the merge, so a code exchange whose answer lacks refresh_token fails, while a
    // refresh keeps the previous token.
    if (result.tokens.refreshToken.isEmpty()) {
        return failure(TokenReply::Outcome::Failed, text("NoRefreshTokenText").arg(who));
    }
    result.outcome = TokenReply::Outcome::Ok;
    return result;
}

} // namespace

// The authorization-code form with its PKCE verifier; requestTokens adds client_id and, when there
// is one, client_secret.
QUrlQuery codeExchangeForm(const QString &code, const QByteArray &verifier,
                           const QString &redirectUri)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
    form.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    return form;
}

QUrlQuery refreshForm(const TokenSet &tokens)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), tokens.refreshToken);
    return form;
}

// Posts the form, registers the reply for quitting, sets the size cap and the deadline, and
// delivers the interpreted result to done on context's thread.
void requestTokens(QNetworkAccessManager &network, const Provider &provider, QUrlQuery form,
                   const TokenSet &previous, QObject *context,
                   std::function<void(const TokenReply &)> done, int timeoutMs, int idioma)
{
    // This failure is queued on context as well, so done never runs before requestTokens returns,
    // just as with a network answer.
    if (!isSafeEndpoint(provider.tokenUrl)) {
        const TokenReply refused
            = failure(TokenReply::Outcome::Failed,
                      signInText(u"InsecureTokenAddressText", idioma).arg(provider.name));
        QMetaObject::invokeMethod(
            context, [done, refused] { done(refused); }, Qt::QueuedConnection);
        return;
    }
    form.addQueryItem(QStringLiteral("client_id"), provider.clientId);
    if (!provider.clientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), provider.clientSecret);
    QNetworkRequest request(provider.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    // Redirects are not followed: a 3xx comes back as that status, and with no access_token in its
    // body interpret fails it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // QUrlQuery leaves '+' alone; in a form body it would read as a blank.
    QByteArray body = form.toString(QUrl::FullyEncoded).toLatin1();
    // A secret "a+b", for example, is sent as "a%2Bb".
    body.replace('+', "%2B");
    QNetworkReply *reply = network.post(request, body);
    {
        // The check and the insert share one lock with abortAllTokenRequests, so either a quit
        // finds this reply in g_live or it has already bumped g_aborts for the scope to see.
        std::lock_guard lock(g_liveMutex);
        if (t_scopeAborts && *t_scopeAborts != g_aborts)
            reply->setProperty(endReason, int(EndReason::Quit));
        else
            g_live.insert(reply);
    }
    // The abort is queued so that it runs after the connections below exist; the finished handler
    // then still runs and done gets StoppedText.
    if (reply->property(endReason).toInt() == int(EndReason::Quit)) {
        // Quitting already: ended before a byte is sent.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    // This handler has no context object, so it runs on whichever thread destroys the reply.
    QObject::connect(reply, &QObject::destroyed, [reply] {
        std::lock_guard lock(g_liveMutex);
        g_live.erase(reply);
    });
    // Answers are read only up to the cap: the reply buffers no more than
    // one byte past it, and is dropped once it holds that byte.
    reply->setReadBufferSize(maximumTokenAnswer + 1);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        // With the cap at 262144, the reply is ended as TooLarge once 262145 bytes are buffered.
        if (reply->bytesAvailable() > maximumTokenAnswer)
            endEarly(reply, EndReason::TooLarge);
    });
    // One deadline for the whole exchange; an idle time-out would start
    // over at every byte of an endpoint that drips its answer.
    auto *deadline = new QTimer(reply);
    // The timer is the reply's child, so it dies with the reply and cannot fire on a deleted one.
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply,
                     [reply] { endEarly(reply, EndReason::Deadline); });
    // The deadline counts from the post, not from the last byte received.
    deadline->start(timeoutMs);
    // Runs on context's thread. deleteLater defers the delete, so interpret can still read the
    // reply. provider and previous are captured by copy, so the caller's objects may be gone by
    // then.
    QObject::connect(reply, &QNetworkReply::finished, context,
                     [reply, provider, previous, idioma, done = std::move(done)] {
                         reply->deleteLater();
                         done(interpret(provider, *reply, previous, idioma));
                     });
}

// Bumps the generation before ending anything, so scopes also see the quit for requests not posted
// yet. It then queues a Quit end on each live reply's own thread.
void abortAllTokenRequests()
{
    std::lock_guard lock(g_liveMutex);
    ++g_aborts;
    for (QNetworkReply *reply : g_live) {
        // A reply is used on its own thread only; a reply gone by then
        // takes the call with it.
        QMetaObject::invokeMethod(
            reply, [reply] { endEarly(reply, EndReason::Quit); }, Qt::QueuedConnection);
    }
}

// Keeps the enclosing scope's pointer so that nesting works, and takes its snapshot of g_aborts
// under the lock.
TokenRequestScope::TokenRequestScope()
    : m_outer(t_scopeAborts)
{
    {
        std::lock_guard lock(g_liveMutex);
        m_generation = g_aborts;
    }
    t_scopeAborts = &m_generation;
}

TokenRequestScope::~TokenRequestScope()
{
    // Restores the outer scope. Scopes on one thread must therefore end in the reverse order of
    // their creation, as stack objects do.
    t_scopeAborts = m_outer;
}

namespace {

// Makes a network manager and an event loop local to the calling thread for each call. The done
// lambda writes result through a reference and quits the loop, so exec returns only after done has
// run.
TokenReply requestAndWait(const Provider &provider, const QUrlQuery &form, const TokenSet &previous,
                          int timeoutMs, int idioma)
{
    QNetworkAccessManager network;
    QEventLoop loop;
    TokenReply result;
    requestTokens(
        network, provider, form, previous, &loop,
        [&](const TokenReply &reply) {
            result = reply;
            loop.quit();
        },
        timeoutMs, idioma);
    loop.exec();
    return result;
}

} // namespace

// previous holds only the provider, so the answer itself must carry a refresh token or the
// exchange fails.
TokenReply exchangeCode(const Provider &provider, const QString &code, const QByteArray &verifier,
                        const QString &redirectUri, int timeoutMs, int idioma)
{
    TokenSet previous;
    previous.provider = provider.id;
    return requestAndWait(provider, codeExchangeForm(code, verifier, redirectUri), previous,
                          timeoutMs, idioma);
}

TokenReply refreshTokens(const Provider &provider, const TokenSet &tokens, int timeoutMs,
                         int idioma)
{
    // Refused without touching the network: with no refresh token there is nothing to renew.
    if (tokens.refreshToken.isEmpty()) {
        return failure(TokenReply::Outcome::Refused,
                       signInText(u"NoSignInText", idioma).arg(provider.name));
    }
    // A refresh token is good only with the client it was given to.
    Provider client = provider;
    // Tokens stored without a client id are renewed under the provider's current client.
    if (!tokens.clientId.isEmpty()) {
        client.clientId = tokens.clientId;
        client.clientSecret = tokens.clientSecret;
    }
    return requestAndWait(client, refreshForm(tokens), tokens, timeoutMs, idioma);
}

} // namespace zumbex::auth
