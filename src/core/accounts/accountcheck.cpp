#include "core/accounts/accountcheck.h"

#include "core/accounts/accountcatalog.h"
#include "core/accounts/rowtablemodel.h"
#include "core/l10n/texts.h"
#include "core/mail/mailboxsession.h"
#include "core/mail/mailerror.h"

#include <QThread>

namespace zumbex::accounts {

namespace {

struct RequiredField
{
    const char *column; // nullptr: the style list's shown text
    const char *message;
    const char *control;
};

constexpr RequiredField kRequiredFields[] = {
    {"DENOMINACION", "- Es necesario darle un nombre a esta CUENTA.", ""},
    {"NOMBRE_EMAIL", "- Es necesario asignar un NOMBRE para mostrar en el Email.", "DBEdit9"},
    {"EMAIL", "- Es necesario asignar un EMAIL a esta cuenta.", "DBEdit10"},
    {nullptr, "- Es necesario asignar un ASPECTO VISUAL a esta cuenta.", "DBComboBox1"},
    {"POP", "- Es necesario asignar un SERVIDOR POP/IMAP.", "DBEdit1"},
    {"PUERTO", "- Es necesario asignar un PUERTO POP/IMAP.", "DBEdit2"},
    {"USUARIO", "- Es necesario asignar un USUARIO POP/IMAP.", "DBEdit3"},
    {"CLAVE", "- Es necesario asignar un PASSWORD POP/IMAP.", "DBAdvMaskEdit1"},
    {"SMTP", "- Es necesario asignar un SERVIDOR SMTP.", "DBEdit5"},
    {"PUERTO_SMTP", "- Es necesario asignar un PUERTO SMTP.", "DBEdit6"},
    {"USUARIO_SMTP", "- Es necesario asignar un USUARIO SMTP.", "DBEdit7"},
    {"CLAVE_SMTP", "- Es necesario asignar un PASSWORD SMTP.", "DBAdvMaskEdit2"},
};

QString text(const RowTableModel &accounts, int row, const char *column)
{
    const QVariant v = accounts.value(row, QString::fromLatin1(column));
    return RowTableModel::isEmptyValue(v) ? QString() : v.toString();
}

using AccessTokenSource = std::function<auth::AccessToken(const QString &, const QString &)>;

// The plan's log-ins with the account's access token; false (reported) when
// there is none.
bool useSignIn(CheckPlan &plan, const AccessTokenSource &accessTokens, CheckReporter &reporter)
{
    auth::AccessToken token;
    token.message = QStringLiteral("This account is not signed in with its provider.");
    if (accessTokens)
        token = accessTokens(plan.account, plan.signInProvider);
    const int protocol = plan.servers.empty() ? 0 : int(plan.servers.front().protocol);
    if (token.state != auth::AccessToken::State::Ready) {
        emit reporter.failed(protocol, token.message);
        return false;
    }
    for (mail::ServerSettings &server : plan.servers) {
        server.password.clear();
        server.accessToken = token.token;
    }
    const QString address = token.address.isEmpty() && !plan.servers.empty()
        ? plan.servers.front().user
        : token.address;
    emit reporter.status(signedInLine(address));
    return true;
}

void runPlan(CheckPlan plan, const AccountCheckRunner::LoginFunction &login,
             const AccessTokenSource &accessTokens, CheckReporter &reporter)
{
    if (!plan.signInProvider.isEmpty() && !useSignIn(plan, accessTokens, reporter))
        return;
    for (const mail::ServerSettings &server : plan.servers) {
        const int protocol = int(server.protocol);
        emit reporter.status(
            checkStatusLine(server.protocol, CheckPhase::Trying, server.host, server.port));
        bool failed = true;
        QString reason;
        try {
            login(server);
            failed = false;
        } catch (const mail::MailError &error) {
            reason = error.message();
        } catch (const std::exception &error) {
            reason = QString::fromUtf8(error.what());
        }
        if (failed) {
            emit reporter.failed(protocol, reason);
            return;
        }
        emit reporter.status(
            checkStatusLine(server.protocol, CheckPhase::Connected, server.host, server.port));
        emit reporter.connected(protocol);
    }
    emit reporter.succeeded();
}

} // namespace

std::vector<FieldGap> requiredFieldGaps(const RowTableModel &accounts, int row,
                                        const QString &styleText)
{
    std::vector<FieldGap> gaps;
    // An account signed in with its provider has no passwords.
    const bool signedIn = !RowTableModel::isEmptyValue(accounts.value(row, u"AUTENTICACION"));
    for (const RequiredField &field : kRequiredFields) {
        if (signedIn && field.column && QByteArray(field.column).startsWith("CLAVE"))
            continue;
        const bool empty = field.column
            ? RowTableModel::isEmptyValue(accounts.value(row, QString::fromLatin1(field.column)))
            : styleText.isEmpty();
        if (empty)
            gaps.push_back({QString::fromUtf8(field.message), QString::fromLatin1(field.control)});
    }
    return gaps;
}

QString anomaliesText(const std::vector<FieldGap> &gaps)
{
    QString result = QStringLiteral("ANOMALIAS DETECTADAS\n\n");
    for (const FieldGap &gap : gaps)
        result += gap.message + QLatin1Char('\n');
    return result;
}

CheckPlan connectionPlan(const RowTableModel &accounts, int row)
{
    CheckPlan plan;
    plan.name = text(accounts, row, "DENOMINACION").toUpper();

    mail::ServerSettings incoming;
    incoming.protocol
        = isYesForCheck(text(accounts, row, "IMAP")) ? mail::Protocol::Imap : mail::Protocol::Pop3;
    incoming.host = text(accounts, row, "POP");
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

    plan.servers = {incoming, outgoing};
    plan.signInProvider = text(accounts, row, "AUTENTICACION");
    plan.account = text(accounts, row, "DENOMINACION");
    return plan;
}

QString checkStatusLine(mail::Protocol protocol, CheckPhase phase, const QString &host, int port)
{
    QString start;
    switch (phase) {
    case CheckPhase::Trying:
        switch (protocol) {
        case mail::Protocol::Pop3:
            start = QStringLiteral("Conectando a Servidor POP <");
            break;
        case mail::Protocol::Imap:
            start = QStringLiteral("Comprobando Servidor IMAP <");
            break;
        case mail::Protocol::Smtp:
            start = QStringLiteral("Conectando a Servidor SMTP <");
            break;
        }
        break;
    case CheckPhase::Connected:
        start = QStringLiteral("Conectado correctamente a Servidor %1 <");
        break;
    case CheckPhase::Failed:
        start = QStringLiteral("Error en Servidor %1 <");
        break;
    }
    if (phase != CheckPhase::Trying) {
        start = start.arg(protocol == mail::Protocol::Pop3       ? QStringLiteral("POP")
                              : protocol == mail::Protocol::Imap ? QStringLiteral("IMAP")
                                                                 : QStringLiteral("SMTP"));
    }
    return start + host + QStringLiteral("> en puerto ") + QString::number(port);
}

QString signedInLine(const QString &address)
{
    return QStringLiteral("Signed in as ") + address;
}

QString checkSuccessLine(const QString &name)
{
    return QStringLiteral("Cuenta <") + name
        + QStringLiteral("> Verificada y Validada correctamente");
}

QString checkFailureText(mail::Protocol protocol, const QString &name, int idioma)
{
    const l10n::ProgramTexts texts = l10n::programTextsFor(idioma);
    const QString &lead
        = protocol == mail::Protocol::Pop3 ? texts.PopFailedText : texts.VerifyFailedText;
    return lead + name + QLatin1Char('>');
}

AccountCheckRunner::AccountCheckRunner(QObject *parent)
    : AccountCheckRunner(&mail::verifyLogin, parent)
{ }

AccountCheckRunner::AccountCheckRunner(LoginFunction login, QObject *parent)
    : QObject(parent)
    , m_login(std::move(login))
{ }

AccountCheckRunner::~AccountCheckRunner() = default;

bool AccountCheckRunner::start(const CheckPlan &plan)
{
    if (m_running)
        return false;
    m_running = true;

    // The reporter lives on the worker thread and signals this object through
    // queued connections; they vanish with this object when it goes first.
    auto *reporter = new CheckReporter;
    connect(reporter, &CheckReporter::status, this, &AccountCheckRunner::statusChanged);
    connect(reporter, &CheckReporter::connected, this, &AccountCheckRunner::serverConnected);
    connect(reporter, &CheckReporter::failed, this, [this](int protocol, const QString &reason) {
        m_running = false;
        emit checkFailed(protocol, reason);
        emit finished();
    });
    connect(reporter, &CheckReporter::succeeded, this, [this]() {
        m_running = false;
        emit checkSucceeded();
        emit finished();
    });

    const LoginFunction login = m_login;
    const AccessTokenSource accessTokens = m_accessTokens;
    QThread *thread = QThread::create([plan, login, accessTokens, reporter]() {
        runPlan(plan, login, accessTokens, *reporter);
        delete reporter;
    });
    reporter->moveToThread(thread);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

} // namespace zumbex::accounts
