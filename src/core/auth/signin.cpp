/*
 * Runs one browser sign-in through a short-lived HTTP listener on the loopback address. start()
 * checks the provider, opens the listener and builds the authorization URL with a fresh PKCE pair
 * and state. Each browser connection is read until its headers end, and its target is handed to
 * handleRedirect, which checks the state and then exchanges the code for tokens. finish() is the
 * single exit: it acts at most once, stops the timer and the listener, and emits finished(). Every
 * page sent back goes through answer(), which detaches the socket so it can outlive the SignIn.
 */
#include "core/auth/signin.h"

#include "core/auth/signintexts.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace zumbex::auth {

namespace {

// A browser's request line and headers; anything longer is not one.
constexpr qint64 maximumRequest = 16 * 1024;
// Five minutes for the user to finish in the browser, and ten seconds for an answer page to be
// delivered.
constexpr int defaultTimeoutMs = 5 * 60 * 1000;
constexpr int answerLingerMs = 10 * 1000;

void answer(QTcpSocket *socket, const QByteArray &status, const QString &text)
{
    const QByteArray body = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                           "<title>Zumbex</title></head><body><p>%1</p></body>"
                                           "</html>")
                                .arg(text.toHtmlEscaped())
                                .toUtf8();
    // Content-Length counts the UTF-8 bytes of the body. The text is HTML-escaped, so it cannot
    // break the page.
    socket->write("HTTP/1.1 " + status
                  + "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                    "Cache-Control: no-store\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // The page must reach the browser even when the sign-in ends with this
    // answer and its owner deletes it (and the listener with its sockets)
    // at once: the socket goes its own way, for a few seconds at most.
    socket->setParent(nullptr);
    // The timer is tied to the socket, so it goes with the socket if the disconnected connection
    // made in acceptConnection deletes it earlier.
    QTimer::singleShot(answerLingerMs, socket, &QObject::deleteLater);
    // Sends what was written before closing; the disconnected signal then deletes the socket.
    socket->disconnectFromHost();
}

} // namespace

SignIn::SignIn(Provider provider, QString loginHint, QObject *parent)
    : QObject(parent)
    , m_provider(std::move(provider))
    , m_loginHint(std::move(loginHint))
{
    // Single-shot: the time-out ends the sign-in as Failed once, through finish().
    m_timer.setSingleShot(true);
    m_timer.setInterval(defaultTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { finish(Outcome::Failed, text("TimedOutText").arg(m_provider.name)); });
    connect(&m_server, &QTcpServer::newConnection, this, &SignIn::acceptConnection);
}

SignIn::~SignIn() = default;

QString SignIn::text(const char *name) const
{
    return signInText(QString::fromLatin1(name), m_language);
}

QString SignIn::redirectUri() const
{
    return m_redirectUri;
}

bool SignIn::start()
{
    if (!m_provider.isUsable()) {
        m_error = text("NoClientText").arg(m_provider.name);
        return false;
    }
    if (!isSafeEndpoint(m_provider.authorizationUrl) || !isSafeEndpoint(m_provider.tokenUrl)) {
        m_error = text("InsecureAddressText").arg(m_provider.name);
        return false;
    }
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        m_error = text("NoPortText").arg(m_server.errorString());
        return false;
    }
    m_redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
    m_pkce = Pkce::create();
    // 16 random bytes give a 22-character state.
    m_state = randomToken(16);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), m_provider.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri());
    query.addQueryItem(QStringLiteral("scope"), m_provider.scopes.join(QLatin1Char(' ')));
    query.addQueryItem(QStringLiteral("state"), QString::fromLatin1(m_state));
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(m_pkce.challenge));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    if (!m_loginHint.isEmpty())
        query.addQueryItem(QStringLiteral("login_hint"), m_loginHint);
    for (const auto &[name, value] : m_provider.authorizationParameters)
        query.addQueryItem(name, value);
    m_authorizationUrl = m_provider.authorizationUrl;
    // Parameters already in the provider's URL, such as ones given through the environment, are
    // kept, and the sign-in's own are appended after them.
    QUrlQuery merged(m_authorizationUrl);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        merged.addQueryItem(item.first, item.second);
    QString encoded = merged.toString(QUrl::FullyEncoded);
    // Encoded as %2B so that a "+" in a value, in a login hint say, is not read as a space by the
    // provider's form decoding.
    encoded.replace(QLatin1Char('+'), QStringLiteral("%2B"));
    m_authorizationUrl.setQuery(encoded, QUrl::StrictMode);
    // The time-out starts before the URL is handed out, so a browser that never comes back still
    // ends the sign-in.
    m_timer.start();
    emit openUrl(m_authorizationUrl);
    return true;
}

void SignIn::cancel()
{
    // Has no effect once the sign-in has finished.
    finish(Outcome::Cancelled, text("CancelledText"));
}

void SignIn::acceptConnection()
{
    // Drains every pending connection. The readyRead lambda has this object as its context, so the
    // connection is dropped when the SignIn goes.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    }
}

void SignIn::readRequest(QTcpSocket *socket)
{
    // Data that arrives in pieces is gathered in the socket's "request" property until the blank
    // line ending the headers comes.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    // The limit counts everything gathered so far, so a client that never ends its headers is cut
    // off at 16 KiB.
    if (request.size() > maximumRequest) {
        answer(socket, "400 Bad Request", text("PageTooLarge"));
        return;
    }
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("request", request);
        return;
    }
    socket->setProperty("request", QByteArray());
    // Cuts only this object's connections. Later data is ignored, while the
    // disconnected-to-deleteLater link, whose receiver is the socket itself, stays.
    socket->disconnect(this);
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    // A request line is "GET <target> HTTP/1.1": exactly three parts separated by spaces.
    if (requestLine.size() != 3 || requestLine[0] != "GET") {
        answer(socket, "405 Method Not Allowed", text("PageNotAnAnswer"));
        return;
    }
    handleRedirect(socket, QUrl(QString::fromLatin1(requestLine[1])));
}

void SignIn::handleRedirect(QTcpSocket *socket, const QUrl &target)
{
    // Other paths, such as a browser's favicon request, get a 404, and so does any request after a
    // code was accepted or the sign-in ended.
    if (target.path() != u"/" || m_done || m_exchanging) {
        answer(socket, "404 Not Found", text("PageNothingHere"));
        return;
    }
    // A missing state parameter reads as empty, so it fails the check below just as a wrong one
    // does.
    const QUrlQuery query(target);
    // Only the browser this sign-in opened knows the state: anything else
    // reaching the port is turned away, and the sign-in goes on waiting.
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toLatin1() != m_state) {
        answer(socket, "400 Bad Request", text("PageOtherSignIn"));
        return;
    }
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (!error.isEmpty() || code.isEmpty()) {
        // The page is written before finish(), because finish() may lead the owner to delete this
        // object at once.
        answer(socket, "200 OK", text("PageNotCompleted"));
        if (error == u"access_denied") {
            finish(Outcome::Failed, text("NotGrantedText").arg(m_provider.name));
        } else {
            finish(Outcome::Failed,
                   text("NotSignedInText")
                       .arg(m_provider.name, error.isEmpty() ? text("NoCodeReason") : error));
        }
        return;
    }
    answer(socket, "200 OK", text("PageSignedIn"));
    // Set, with the listener closed, so that no second redirect can start another exchange while
    // this one is under way.
    m_exchanging = true;
    m_server.close();
    TokenSet previous;
    previous.provider = m_provider.id;
    requestTokens(
        m_network, m_provider, codeExchangeForm(code, m_pkce.verifier, redirectUri()), previous,
        this,
        [this](const TokenReply &reply) {
            // Cleared before finish() on both paths.
            m_exchanging = false;
            if (reply.outcome != TokenReply::Outcome::Ok) {
                finish(Outcome::Failed, reply.message);
                return;
            }
            m_tokens = reply.tokens;
            finish(Outcome::SignedIn);
        },
        tokenTimeoutMs, m_language);
}

void SignIn::finish(Outcome outcome, const QString &error)
{
    // A second call, whether from the timer, cancel() or the token reply, returns here, so
    // finished() is emitted only once.
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    m_server.close();
    // For SignedIn the error is the default empty string, which clears any earlier one.
    m_outcome = outcome;
    m_error = error;
    emit finished(outcome);
}

} // namespace zumbex::auth
