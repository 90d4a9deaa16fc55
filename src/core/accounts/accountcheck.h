#pragma once

#include "core/auth/tokenstore.h"
#include "core/mail/mailboxsession.h"
#include "core/mail/mailsettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace zumbex::accounts {

class RowTableModel;

// Stage 1 of the account check: one gap per required field that has no
// value, in the order the user reads them, with the objectName of the edit
// to mark (empty for the account name, which has no edit to mark).
struct FieldGap
{
    QString message;
    QString control;
};
std::vector<FieldGap> requiredFieldGaps(const RowTableModel &accounts, int row,
                                        const QString &styleText, int idioma = 0);
// "ANOMALIAS DETECTADAS" (in the language), a blank line, then one line per gap.
QString anomaliesText(const std::vector<FieldGap> &gaps, int idioma = 0);

// Stage 2: the servers to log in to, in order (incoming POP3 or IMAP, then
// SMTP), with the account's name in capitals.
struct CheckPlan
{
    QString name;
    std::vector<mail::ServerSettings> servers;
    int idioma = 0; // language of the status lines
    // An account signed in with its provider (AUTENTICACION): the log-ins
    // use an access token for `account` instead of the passwords.
    QString signInProvider;
    QString account;
};
CheckPlan connectionPlan(const RowTableModel &accounts, int row);

enum class CheckPhase { Trying, Connected, Failed };
// The status-bar line of one phase of one server, e.g.
// "Conectando a Servidor POP <host> en puerto 995" (in the language).
QString checkStatusLine(mail::Protocol protocol, CheckPhase phase, const QString &host, int port,
                        int idioma = 0);
// "Signed in as <address>" (in the language): the account check's line for
// an account signed in with its provider.
QString signedInLine(const QString &address, int idioma = 0);
// The lines that follow a log-in without TLS: the password travelled in
// clear, and whether the server offered STARTTLS (so TLS could be turned on).
QStringList plainTextWarningLines(mail::Protocol protocol, const QString &host,
                                  bool startTlsOffered, int idioma);
// "Cuenta <NAME> Verificada y Validada correctamente" (in the language).
QString checkSuccessLine(const QString &name, int idioma = 0);
// The message box of a failed server: PopFailedText for POP3,
// VerifyFailedText otherwise, then the name and ">".
QString checkFailureText(mail::Protocol protocol, const QString &name, int idioma);
// Why a server failed, in the language: a mail::MailError::Kind as int (-1
// for a failure of another kind), with the certificate's SHA-256 fingerprint
// under a certificate failure when the mail layer gave one.
QString failureReasonText(int kind, const QString &fingerprint, int idioma);

// Carries a running check's reports from its worker thread.
class CheckReporter : public QObject
{
    Q_OBJECT

signals:
    void status(const QString &line);
    void connected(int protocol);
    void failed(int protocol, const QString &reason, int kind, const QString &fingerprint);
    void succeeded();
};

// Runs the log-ins of a plan on a worker thread, one after the other, and
// reports on the thread that made it. Only one check runs at a time. The
// runner may be destroyed while a check runs: the worker then finishes on its
// own (bounded by the sessions' time-outs) and reports to nobody.
class AccountCheckRunner : public QObject
{
    Q_OBJECT

public:
    using LoginFunction = std::function<mail::LoginReport(const mail::ServerSettings &)>;
    using SimpleLoginFunction = std::function<void(const mail::ServerSettings &)>;
    // The default logs in through the mail sessions of the poll cycle.
    explicit AccountCheckRunner(QObject *parent = nullptr);
    AccountCheckRunner(LoginFunction login, QObject *parent);
    // A log-in that reports nothing about the connection.
    AccountCheckRunner(SimpleLoginFunction login, QObject *parent);
    ~AccountCheckRunner() override;

    bool isRunning() const { return m_running; }
    // False (and nothing starts) while a check runs.
    bool start(const CheckPlan &plan);
    // Where a plan with a sign-in provider gets its access token (on the
    // worker thread); unset, such a plan fails at once.
    void setAccessTokenSource(auth::AccessTokenSource source)
    {
        m_accessTokens = std::move(source);
    }

signals:
    void statusChanged(const QString &line);
    // After each successful log-in (the window stores its preferences then).
    void serverConnected(int protocol);
    // `reason` is the mail layer's own explanation (for the status line's
    // tooltip); `kind` a mail::MailError::Kind as int, -1 when the failure
    // was no MailError; `fingerprint` the certificate's SHA-256 fingerprint
    // when the failure is about it.
    void checkFailed(int protocol, const QString &reason, int kind, const QString &fingerprint);
    void checkSucceeded();
    // After checkFailed or checkSucceeded.
    void finished();

private:
    LoginFunction m_login;
    auth::AccessTokenSource m_accessTokens;
    bool m_running = false;
};

} // namespace zumbex::accounts
