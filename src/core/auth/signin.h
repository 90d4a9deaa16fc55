#pragma once

#include "core/auth/pkce.h"
#include "core/auth/providers.h"
#include "core/auth/tokenclient.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

namespace zumbex::auth {

// One interactive sign-in: listens on 127.0.0.1 (a free port), asks for the
// provider's consent page to be opened in the browser (openUrl), waits for
// the redirect without blocking, checks its `state`, exchanges the code
// with the PKCE verifier and reports once through finished(). A redirect
// with another `state` is answered with an error page and ignored; the
// sign-in goes on waiting until the right one, cancel() or the time-out.
class SignIn : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { SignedIn, Cancelled, Failed };

    SignIn(Provider provider, QString loginHint, QObject *parent = nullptr);
    ~SignIn() override;

    // Starts listening and emits openUrl; false (with error()) when the
    // provider cannot be used or no port could be had.
    bool start();
    void cancel();
    // The longest wait for the browser's redirect.
    void setTimeoutMs(int ms) { m_timer.setInterval(ms); }
    // The language of error() and of the pages the browser is shown
    // (idioma: 0 Spanish, else English).
    void setLanguage(int idioma) { m_language = idioma; }

    QUrl authorizationUrl() const { return m_authorizationUrl; }
    QString redirectUri() const;
    Outcome outcome() const { return m_outcome; }
    QString error() const { return m_error; }
    TokenSet tokens() const { return m_tokens; }

signals:
    void openUrl(const QUrl &url);
    void finished(zumbex::auth::SignIn::Outcome outcome);

private:
    void acceptConnection();
    void readRequest(QTcpSocket *socket);
    void handleRedirect(QTcpSocket *socket, const QUrl &target);
    void finish(Outcome outcome, const QString &error = {});
    QString text(const char *name) const;

    Provider m_provider;
    QString m_loginHint;
    Pkce m_pkce;
    QByteArray m_state;
    QTcpServer m_server;
    QNetworkAccessManager m_network;
    QTimer m_timer;
    QUrl m_authorizationUrl;
    QString m_redirectUri;
    int m_language = 1;
    bool m_exchanging = false;
    bool m_done = false;
    Outcome m_outcome = Outcome::Failed;
    QString m_error;
    TokenSet m_tokens;
};

} // namespace zumbex::auth
