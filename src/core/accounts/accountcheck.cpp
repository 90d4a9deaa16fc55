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

void runPlan(const CheckPlan &plan, const AccountCheckRunner::LoginFunction &login,
             CheckReporter &reporter)
{
    for (const mail::ServerSettings &server : plan.servers) {
        const int protocol = int(server.protocol);
        emit reporter.status(
            checkStatusLine(server.protocol, CheckPhase::Trying, server.host, server.port));
        bool failed = true;
        QString reason;
        mail::LoginReport report;
        try {
            report = login(server);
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

std::vector<FieldGap> requiredFieldGaps(const RowTableModel &accounts, int row,
                                        const QString &styleText)
{
    std::vector<FieldGap> gaps;
    for (const RequiredField &field : kRequiredFields) {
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
    : AccountCheckRunner(LoginFunction(&mail::verifyLogin), parent)
{ }

AccountCheckRunner::AccountCheckRunner(LoginFunction login, QObject *parent)
    : QObject(parent)
    , m_login(std::move(login))
{ }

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
    QThread *thread = QThread::create([plan, login, reporter]() {
        runPlan(plan, login, *reporter);
        delete reporter;
    });
    reporter->moveToThread(thread);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

} // namespace zumbex::accounts
