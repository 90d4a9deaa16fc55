/*
 * Runs a test OAuth2 provider as a Python child process and drives it over HTTP on loopback. start
 * launches the script with the user and client credentials and reads the port it announces; url
 * builds addresses on that port, installAs points the ZUMBEX_OAUTH_<ID>_ environment variables at
 * it, and the admin calls revoke a user's tokens, expire access tokens or list the grant requests
 * seen. Each request runs synchronously through fetch. A running process is killed when the object
 * is destroyed.
 */
#include "support/oauthprovider.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

namespace zumbex::test {

namespace {

// status stays 0 when no HTTP status came back, as when the connection is refused or times out.
struct Answer
{
    int status = 0;
    QByteArray body;
    QUrl location;
};

Answer fetch(const QUrl &url, const QByteArray *postBody = nullptr)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Redirects are not followed, so a redirect answer comes back with its Location, which
    // followLikeBrowser needs.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // A hung provider ends the wait with an error after 10 seconds instead of blocking the test.
    request.setTransferTimeout(10000);
    QNetworkReply *reply = nullptr;
    if (postBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = network.post(request, *postBody);
    } else {
        reply = network.get(request);
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks until the reply finishes; the nested loop still processes other events meanwhile.
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.location = reply->header(QNetworkRequest::LocationHeader).toUrl();
    delete reply;
    return answer;
}

} // namespace

OAuthTestProvider::OAuthTestProvider(QString user)
    : m_user(std::move(user))
{ }

OAuthTestProvider::OAuthTestProvider(QString user, QString clientId, QString clientSecret)
    : m_user(std::move(user))
    , m_clientId(std::move(clientId))
    , m_clientSecret(std::move(clientSecret))
{ }

OAuthTestProvider::~OAuthTestProvider()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool OAuthTestProvider::start(QString *error)
{
    // The script's standard error goes to the test's own, leaving standard output for the port
    // line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments {QStringLiteral(ZUMBEX_OAUTH_PROVIDER_SCRIPT), m_user, m_clientId};
    if (!m_clientSecret.isEmpty())
        arguments << m_clientSecret;
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    QByteArray line;
    // Gathers output until a whole line arrives or 10 seconds pass without data; "PORT 41733\n"
    // gives port 41733.
    while (m_process.waitForReadyRead(10000)) {
        line += m_process.readLine();
        if (line.endsWith('\n'))
            break;
    }
    if (!line.startsWith("PORT ")) {
        if (error)
            *error = QStringLiteral("The test OAuth2 provider did not start: %1")
                         .arg(QString::fromUtf8(line + m_process.errorString().toUtf8()));
        return false;
    }
    // A number that does not parse gives 0, which makes start return false.
    m_port = quint16(line.mid(5).trimmed().toUInt());
    return m_port != 0;
}

QUrl OAuthTestProvider::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void OAuthTestProvider::installAs(const QString &providerId, bool withClientId) const
{
    // providerId "test" gives the prefix ZUMBEX_OAUTH_TEST_.
    const QByteArray prefix = "ZUMBEX_OAUTH_" + providerId.toUpper().toLatin1() + '_';
    qputenv(prefix + "AUTHORIZE_URL", url(QStringLiteral("/authorize")).toEncoded());
    qputenv(prefix + "TOKEN_URL", url(QStringLiteral("/token")).toEncoded());
    // Without withClientId the variable is removed, so a client id set by an earlier test does not
    // carry over.
    if (withClientId)
        qputenv(prefix + "CLIENT_ID", clientId().toLatin1());
    else
        qunsetenv(prefix + "CLIENT_ID");
    qputenv(prefix + "HOSTS", "127.0.0.1");
}

void OAuthTestProvider::revoke(const QString &user)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("user"), user);
    // The form "user=<name>" is percent-encoded; the provider's answer is ignored.
    const QByteArray body = form.toString(QUrl::FullyEncoded).toLatin1();
    fetch(url(QStringLiteral("/admin/revoke")), &body);
}

void OAuthTestProvider::expireAccessTokens()
{
    // An empty body still makes fetch post, because a non-null pointer selects POST.
    const QByteArray body;
    fetch(url(QStringLiteral("/admin/expire")), &body);
}

QStringList OAuthTestProvider::grantRequests()
{
    QStringList grants;
    // A body that is not a JSON array yields an empty list; elements that are not strings become
    // empty strings.
    const QJsonArray list
        = QJsonDocument::fromJson(fetch(url(QStringLiteral("/admin/requests"))).body).array();
    for (const QJsonValue &grant : list)
        grants << grant.toString();
    return grants;
}

// Plays the browser at the consent step: one fetch of url, and when the answer carries a Location,
// one fetch of it (after rewrite, when given), returning that status. With no Location, the first
// status is returned.
int followLikeBrowser(const QUrl &url, const std::function<QUrl(const QUrl &)> &rewrite)
{
    const Answer consent = fetch(url);
    if (!consent.location.isValid())
        return consent.status;
    const QUrl redirect = rewrite ? rewrite(consent.location) : consent.location;
    return fetch(redirect).status;
}

} // namespace zumbex::test
