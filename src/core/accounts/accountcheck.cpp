/*
 * Checks an account in two stages. First, requiredFieldGaps lists the empty required columns,
 * which anomaliesText turns into a message. Then connectionPlan turns the row into an incoming
 * server and an SMTP server, and AccountCheckRunner logs in to them on a worker thread. runPlan
 * works through the servers in order, stops at the first failure and reports each step through a
 * CheckReporter whose signals the runner forwards. A plan with a sign-in provider first swaps the
 * passwords for an access token, and the other functions build the localized status, warning and
 * failure texts.
 */
#include "core/accounts/accountcheck.h"

#include "core/accounts/accountcatalog.h"
#include "core/accounts/rowtablemodel.h"
#include "core/auth/signintexts.h"
#include "core/l10n/texts.h"
#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"

#include <QThread>

namespace zumbex::accounts {

namespace {

// One required field: the CUENTAS column to test, the message key to show when it is empty, and
// the objectName of the edit to mark, where an empty objectName means there is nothing to mark.
struct RequiredField
{
    const char *column; // nullptr: the style list's shown text
    const char *message; // name in the message texts
    const char *control;
};

// This order is the order of the anomaly lines. The two entries whose column starts with CLAVE are
// skipped for accounts signed in with a provider, and the one null column is tested against the
// style text instead of the row.
constexpr RequiredField kRequiredFields[] = {
    {"DENOMINACION", "GapName", ""},
    {"NOMBRE_EMAIL", "GapDisplayName", "DBEdit9"},
    {"EMAIL", "GapEmail", "DBEdit10"},
    {nullptr, "GapStyle", "DBComboBox1"},
    {"POP", "GapPop", "DBEdit1"},
    {"PUERTO", "GapPort", "DBEdit2"},
    {"USUARIO", "GapUser", "DBEdit3"},
    {"CLAVE", "GapPassword", "DBAdvMaskEdit1"},
    {"SMTP", "GapSmtp", "DBEdit5"},
    {"PUERTO_SMTP", "GapSmtpPort", "DBEdit6"},
    {"USUARIO_SMTP", "GapSmtpUser", "DBEdit7"},
    {"CLAVE_SMTP", "GapSmtpPassword", "DBAdvMaskEdit2"},
};

// Reads a column as text; any value that isEmptyValue accepts gives an empty string, and so does a
// column the model lacks, since value() then returns an invalid QVariant.
QString text(const RowTableModel &accounts, int row, const char *column)
{
    const QVariant v = accounts.value(row, QString::fromLatin1(column));
    return RowTableModel::isEmptyValue(v) ? QString() : v.toString();
}

using auth::AccessTokenSource;

// The plan's log-ins with the account's access token; false (reported) when
// there is none.
bool useSignIn(CheckPlan &plan, const AccessTokenSource &accessTokens, CheckReporter &reporter)
{
    // Starting as NeedsSignIn means that, when no token source is set, the plan fails with the
    // not-signed-in text instead of calling an empty std::function.
    auth::AccessToken token;
    token.state = auth::AccessToken::State::NeedsSignIn;
    if (accessTokens)
        token = accessTokens(plan.account, plan.signInProvider, false);
    // The protocol reported with a failure is that of the first server, which is the incoming one
    // in a connectionPlan, or 0 when there are no servers.
    const int protocol = plan.servers.empty() ? 0 : int(plan.servers.front().protocol);
    if (token.state != auth::AccessToken::State::Ready) {
        // In the window's language where the state says it all; a provider's
        // failure keeps its own words.
        QString reason = token.message;
        if (token.state == auth::AccessToken::State::NeedsSignIn)
            reason = auth::signInText(u"CheckNotSignedInText", plan.idioma);
        else if (token.state == auth::AccessToken::State::KeyringSilent)
            reason = auth::signInText(u"CheckKeyringSilentText", plan.idioma);
        // Reported as an authentication failure with no fingerprint, so failureReasonText gives
        // its authentication reason, while the status tooltip keeps the more specific reason.
        emit reporter.failed(protocol, reason, int(mail::MailError::Kind::AuthenticationFailed),
                             QString());
        return false;
    }
    // Every server, SMTP included, drops its password and carries the same token.
    for (mail::ServerSettings &server : plan.servers) {
        server.password.clear();
        server.accessToken = token.token;
    }
    // When the provider gives no address, the line falls back to the incoming server's user name.
    const QString address = token.address.isEmpty() && !plan.servers.empty()
        ? plan.servers.front().user
        : token.address;
    emit reporter.status(signedInLine(address, plan.idioma));
    return true;
}

// Runs on the worker thread with its own copy of the plan, because useSignIn rewrites the servers'
// credentials. Each server gets a Trying line, and then either a failure report that ends the run,
// or a Connected line, optional plain-text warnings and a connected signal. succeeded is sent only
// after every server has passed.
void runPlan(CheckPlan plan, const AccountCheckRunner::LoginFunction &login,
             const AccessTokenSource &accessTokens, CheckReporter &reporter)
{
    if (!plan.signInProvider.isEmpty() && !useSignIn(plan, accessTokens, reporter))
        return;
    for (const mail::ServerSettings &server : plan.servers) {
        const int protocol = int(server.protocol);
        emit reporter.status(checkStatusLine(server.protocol, CheckPhase::Trying, server.host,
                                             server.port, plan.idioma));
        // failed starts true, so only a login call that returns normally clears it; kind stays -1
        // for exceptions that are not a MailError.
        bool failed = true;
        QString reason;
        mail::LoginReport report;
        QString fingerprint;
        int kind = -1;
        try {
            report = login(server);
            failed = false;
        } catch (const mail::MailError &error) {
            reason = error.message();
            kind = int(error.kind());
            fingerprint = error.certificateFingerprint();
        } catch (const std::exception &error) {
            reason = QString::fromUtf8(error.what());
        }
        if (failed) {
            emit reporter.failed(protocol, reason, kind, fingerprint);
            return;
        }
        emit reporter.status(checkStatusLine(server.protocol, CheckPhase::Connected, server.host,
                                             server.port, plan.idioma));
        // The warning lines appear only when the login report says the connection was not secured.
        if (!report.secured) {
            for (const QString &line : plainTextWarningLines(server.protocol, server.host,
                                                             report.startTlsOffered, plan.idioma))
                emit reporter.status(line);
        }
        emit reporter.connected(protocol);
    }
    emit reporter.succeeded();
}

} // namespace

// Walks kRequiredFields in order and adds one gap per empty value. Any non-empty AUTENTICACION
// marks a provider sign-in and drops both password fields. For example, a signed-in row missing
// only EMAIL and CLAVE gives one gap: GapEmail, with control DBEdit10.
std::vector<FieldGap> requiredFieldGaps(const RowTableModel &accounts, int row,
                                        const QString &styleText, int idioma)
{
    std::vector<FieldGap> gaps;
    // An account signed in with its provider has no passwords.
    const bool signedIn = !RowTableModel::isEmptyValue(accounts.value(row, u"AUTENTICACION"));
    for (const RequiredField &field : kRequiredFields) {
        if (signedIn && field.column && QByteArray(field.column).startsWith("CLAVE"))
            continue;
        // The style entry has no column, so it is judged by the text the caller passes from the
        // style list.
        const bool empty = field.column
            ? RowTableModel::isEmptyValue(accounts.value(row, QString::fromLatin1(field.column)))
            : styleText.isEmpty();
        if (empty)
            gaps.push_back({l10n::message(QString::fromLatin1(field.message), idioma),
                            QString::fromLatin1(field.control)});
    }
    return gaps;
}

QString anomaliesText(const std::vector<FieldGap> &gaps, int idioma)
{
    // The title always comes first, so an empty gap list still gives the title and a blank line.
    QString result = l10n::message(u"AnomaliesTitle", idioma) + QStringLiteral("\n\n");
    for (const FieldGap &gap : gaps)
        result += gap.message + QLatin1Char('\n');
    return result;
}

CheckPlan connectionPlan(const RowTableModel &accounts, int row)
{
    CheckPlan plan;
    // The name is upper-cased for the messages, while account (set below) keeps the stored
    // spelling for the token lookup.
    plan.name = text(accounts, row, "DENOMINACION").toUpper();

    mail::ServerSettings incoming;
    // IMAP set to "SI" or "0" picks IMAP; any other value, empty included, means POP3.
    incoming.protocol
        = isYesForCheck(text(accounts, row, "IMAP")) ? mail::Protocol::Imap : mail::Protocol::Pop3;
    incoming.host = text(accounts, row, "POP");
    // toInt gives 0 for an empty or non-numeric port.
    incoming.port = accounts.value(row, u"PUERTO").toInt();
    incoming.user = text(accounts, row, "USUARIO");
    incoming.password = text(accounts, row, "CLAVE");
    // SEG2 (never written by the editor) wins over SEG when it says yes.
    incoming.tls
        = isYesForCheck(text(accounts, row, "SEG2")) || isYesForCheck(text(accounts, row, "SEG"))
        ? mail::TlsMode::Automatic
        : mail::TlsMode::None;

    mail::ServerSettings outgoing;
    outgoing.protocol = mail::Protocol::Smtp;
    outgoing.host = text(accounts, row, "SMTP");
    outgoing.port = accounts.value(row, u"PUERTO_SMTP").toInt();
    outgoing.user = text(accounts, row, "USUARIO_SMTP");
    outgoing.password = text(accounts, row, "CLAVE_SMTP");
    outgoing.tls = isYesForCheck(text(accounts, row, "SEG3")) ? mail::TlsMode::Automatic
                                                              : mail::TlsMode::None;

    // Incoming comes first, then SMTP. runPlan follows this order and stops at the first failure,
    // so SMTP is never tried when the incoming log-in fails.
    plan.servers = {incoming, outgoing};
    plan.signInProvider = text(accounts, row, "AUTENTICACION");
    plan.account = text(accounts, row, "DENOMINACION");
    return plan;
}

QString checkStatusLine(mail::Protocol protocol, CheckPhase phase, const QString &host, int port,
                        int idioma)
{
    const QString server = protocol == mail::Protocol::Pop3 ? QStringLiteral("POP")
        : protocol == mail::Protocol::Imap                  ? QStringLiteral("IMAP")
                                                            : QStringLiteral("SMTP");
    QString start;
    switch (phase) {
    case CheckPhase::Trying:
        // Trying lines use one message per protocol with no argument, while the other two phases
        // share a message that takes the server label.
        start = l10n::message(protocol == mail::Protocol::Pop3       ? u"TryingPop"
                                  : protocol == mail::Protocol::Imap ? u"TryingImap"
                                                                     : u"TryingSmtp",
                              idioma);
        break;
    case CheckPhase::Connected:
        start = l10n::message(u"ConnectedServer", idioma).arg(server);
        break;
    case CheckPhase::Failed:
        start = l10n::message(u"FailedServer", idioma).arg(server);
        break;
    }
    // For example, SMTP on port 465 gives the phase text, then the host, then the OnPort text,
    // then "465".
    return start + host + l10n::message(u"OnPort", idioma) + QString::number(port);
}

QString signedInLine(const QString &address, int idioma)
{
    return (l10n::isSpanish(idioma) ? QStringLiteral("Sesion iniciada como ")
                                    : QStringLiteral("Signed in as "))
        + address;
}

QStringList plainTextWarningLines(mail::Protocol protocol, const QString &host,
                                  bool startTlsOffered, int idioma)
{
    const bool spanish = l10n::isSpanish(idioma);
    const QString server = protocol == mail::Protocol::Pop3 ? QStringLiteral("POP")
        : protocol == mail::Protocol::Imap                  ? QStringLiteral("IMAP")
                                                            : QStringLiteral("SMTP");
    QStringList lines;
    lines << (spanish ? QStringLiteral("Atención: la contraseña de Servidor %1 <%2> viaja sin "
                                       "cifrar")
                      : QStringLiteral("Warning: the password for %1 server <%2> travels "
                                       "unencrypted"))
                 .arg(server, host);
    // The second line depends on whether the server offered STARTTLS: if it did, the user is told
    // to turn on TLS for this account.
    if (startTlsOffered) {
        lines << (spanish ? QStringLiteral("El servidor ofrece STARTTLS: active la conexión "
                                           "segura (SSL/TLS) de esta cuenta")
                          : QStringLiteral("The server offers STARTTLS: turn on the secure "
                                           "connection (SSL/TLS) for this account"));
    } else {
        lines << (spanish ? QStringLiteral("El servidor no ofrece STARTTLS")
                          : QStringLiteral("The server does not offer STARTTLS"));
    }
    return lines;
}

QString checkSuccessLine(const QString &name, int idioma)
{
    return l10n::message(u"VerifiedText", idioma).arg(name);
}

QString checkFailureText(mail::Protocol protocol, const QString &name, int idioma)
{
    const l10n::ProgramTexts texts = l10n::programTextsFor(idioma);
    const QString &lead
        = protocol == mail::Protocol::Pop3 ? texts.PopFailedText : texts.VerifyFailedText;
    return lead + name + QLatin1Char('>');
}

QString failureReasonText(int kind, const QString &fingerprint, int idioma)
{
    using Kind = mail::MailError::Kind;
    // kind arrives as an int; -1 and any value not listed fall to the generic protocol reason.
    // Only the two certificate cases add the fingerprint, under its own heading line.
    switch (kind) {
    case int(Kind::AuthenticationFailed):
        return l10n::message(u"ReasonAuthentication", idioma);
    case int(Kind::CertificateUntrusted): {
        QString text = l10n::message(u"ReasonCertificate", idioma);
        if (!fingerprint.isEmpty())
            text += QLatin1Char('\n') + l10n::message(u"ReasonFingerprint", idioma)
                + QLatin1Char('\n') + fingerprint;
        return text;
    }
    case int(Kind::CertificateHostMismatch): {
        QString text = l10n::message(u"ReasonHostMismatch", idioma);
        if (!fingerprint.isEmpty())
            text += QLatin1Char('\n') + l10n::message(u"ReasonFingerprint", idioma)
                + QLatin1Char('\n') + fingerprint;
        return text;
    }
    case int(Kind::TimedOut):
        return l10n::message(u"ReasonTimedOut", idioma);
    case int(Kind::ConnectionFailed):
        return l10n::message(u"ReasonConnection", idioma);
    case int(Kind::TlsFailed):
        return l10n::message(u"ReasonTls", idioma);
    default:
        return l10n::message(u"ReasonProtocol", idioma);
    }
}

// Uses mail::verifyLogin as the login.
AccountCheckRunner::AccountCheckRunner(QObject *parent)
    : AccountCheckRunner(LoginFunction(&mail::verifyLogin), parent)
{ }

AccountCheckRunner::AccountCheckRunner(LoginFunction login, QObject *parent)
    : QObject(parent)
    , m_login(std::move(login))
{ }

// Adapts a login that returns nothing: a failure still arrives as an exception, and a success
// yields a fixed report.
AccountCheckRunner::AccountCheckRunner(SimpleLoginFunction login, QObject *parent)
    : AccountCheckRunner(
        LoginFunction([login = std::move(login)](const mail::ServerSettings &server) {
            login(server);
            // Nothing known about the connection: no lines about it.
            return mail::LoginReport {true, false};
        }),
        parent)
{ }

AccountCheckRunner::~AccountCheckRunner() = default;

bool AccountCheckRunner::start(const CheckPlan &plan)
{
    // Refuses a second check. m_running is cleared only by the failed and succeeded handlers,
    // which run on this object's thread.
    if (m_running)
        return false;
    m_running = true;

    // The reporter lives on the worker thread and signals this object through
    // queued connections; they vanish with this object when it goes first.
    auto *reporter = new CheckReporter;
    // status and connected pass straight through as statusChanged and serverConnected. The two
    // final signals also clear m_running, then emit checkFailed or checkSucceeded, then finished.
    connect(reporter, &CheckReporter::status, this, &AccountCheckRunner::statusChanged);
    connect(reporter, &CheckReporter::connected, this, &AccountCheckRunner::serverConnected);
    connect(reporter, &CheckReporter::failed, this,
            [this](int protocol, const QString &reason, int kind, const QString &fingerprint) {
                m_running = false;
                emit checkFailed(protocol, reason, kind, fingerprint);
                emit finished();
            });
    connect(reporter, &CheckReporter::succeeded, this, [this]() {
        m_running = false;
        emit checkSucceeded();
        emit finished();
    });

    // The lambda captures copies of the login and the token source, so the worker never reads this
    // object's members, which may be gone while it runs.
    const LoginFunction login = m_login;
    const AccessTokenSource accessTokens = m_accessTokens;
    QThread *thread = QThread::create([plan, login, accessTokens, reporter]() {
        runPlan(plan, login, accessTokens, *reporter);
        // The reporter is deleted on the worker thread after runPlan returns, so every signal it
        // emits has already been posted.
        delete reporter;
    });
    // This must happen before start, so that the reporter belongs to the worker thread whenever it
    // emits.
    reporter->moveToThread(thread);
    // The thread deletes itself after its function returns; nothing else keeps a pointer to it.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

} // namespace zumbex::accounts
