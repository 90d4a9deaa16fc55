#include "core/polling/revisarbuzones.h"

#include "core/mail/mailerror.h"
#include "core/polling/blocklist.h"
#include "core/polling/seenstate.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace zumbex::polling {

namespace {

class CycleStopped : public std::runtime_error
{
public:
    CycleStopped()
        : std::runtime_error("The poll cycle was stopped")
    { }
};

std::vector<AccountRow> loadAccounts(store::Connection &connection)
{
    std::vector<AccountRow> accounts;
    store::Statement query = connection.prepare(
        QStringLiteral("SELECT DENOMINACION, POP, PUERTO, USUARIO, CLAVE, IMAP, SEG, FONDO, TINTA, "
                       "NOMBRE_AVISO, AUTENTICACION FROM CUENTAS ORDER BY rowid"));
    while (query.next()) {
        AccountRow row;
        row.DENOMINACION = query.text(0);
        row.POP = query.text(1);
        row.PUERTO = int(query.integer(2));
        row.USUARIO = query.text(3);
        row.CLAVE = query.text(4);
        row.IMAP = query.text(5);
        row.SEG = query.text(6);
        row.FONDO = query.text(7);
        row.TINTA = query.text(8);
        row.NOMBRE_AVISO = query.text(9);
        row.AUTENTICACION = query.text(10);
        accounts.push_back(std::move(row));
    }
    return accounts;
}

mail::ServerSettings serverSettings(const AccountRow &account, const CycleInputs &inputs,
                                    TlsMemory &tlsMemory)
{
    mail::ServerSettings settings;
    settings.protocol = account.IMAP == yesText ? mail::Protocol::Imap : mail::Protocol::Pop3;
    settings.host = account.POP;
    settings.port = account.PUERTO;
    settings.user = account.USUARIO;
    settings.password = account.CLAVE;
    mail::TlsMode &last
        = settings.protocol == mail::Protocol::Imap ? tlsMemory.imap : tlsMemory.pop3;
    last = mail::tlsModeFromSeg(account.SEG, last);
    settings.tls = last;
    settings.timeoutSeconds = inputs.timeoutSeconds;
    settings.caFile = inputs.caFile;
    return settings;
}

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// Closes the reader however the account's check ends.
struct ReaderCloser
{
    MailboxReader *reader;
    ~ReaderCloser() { reader->close(); }
};

class CycleRun
{
public:
    CycleRun(store::Connection &connection, const CycleInputs &inputs,
             const MailboxReaderFactory &readers, TlsMemory &tlsMemory, CycleObserver &observer,
             NewMailRegister &newMail)
        : m_connection(connection)
        , m_inputs(inputs)
        , m_readers(readers)
        , m_tlsMemory(tlsMemory)
        , m_observer(observer)
        , m_newMail(newMail)
    { }

    void run()
    {
        loadSeenMirror(m_connection, m_newMail);
        store::RowWriter(m_connection).remove(u"MENSAJES", QString(), {});
        const std::vector<AccountRow> accounts = loadAccounts(m_connection);

        MessageCapture capture(m_connection, m_newMail, m_inputs.texts, m_inputs.formatting);
        bool reached = false;
        for (const AccountRow &account : accounts) {
            checkStop();
            const qsizetype firstFound = m_newMail.FoundUids.size();
            reached = checkAccount(account, capture) || reached;
            capture.refreshSeenFlags(firstFound);
        }

        checkStop();
        if (reached)
            rewriteSeenTable(m_connection, m_newMail);
        updateHistory(m_connection, m_newMail);
    }

private:
    void checkStop() const
    {
        if (m_observer.stopRequested())
            throw CycleStopped();
    }

    // Returns whether the account was reached.
    bool checkAccount(const AccountRow &account, MessageCapture &capture)
    {
        if (!m_inputs.Modo_discreto)
            m_observer.accountChecking(account.DENOMINACION);
        m_newMail.AccountNames.append(account.DENOMINACION);
        m_newMail.AccountBackColors.append(account.FONDO);
        m_newMail.AccountInkColors.append(account.TINTA);
        if (account.POP.isEmpty())
            return false;

        mail::ServerSettings settings = serverSettings(account, m_inputs, m_tlsMemory);
        if (!account.AUTENTICACION.isEmpty() && !useSignIn(account, settings, false))
            return false;
        std::unique_ptr<MailboxReader> reader = openReader(account, settings);
        if (!reader)
            return false;
        ReaderCloser closer {reader.get()};

        m_newMail.ReachedAccounts.append(account.DENOMINACION);
        readMailbox(*reader, settings.protocol, account, capture);
        return true;
    }

    // An account signed in with its provider logs in with a fresh access
    // token. Without one it is unreachable this cycle; a sign-in the
    // provider refused is also reported, for the "sign in again" balloon.
    bool useSignIn(const AccountRow &account, mail::ServerSettings &settings, bool renew)
    {
        auth::AccessToken token;
        token.state = auth::AccessToken::State::NeedsSignIn;
        if (m_inputs.accessTokens)
            token = m_inputs.accessTokens(account.DENOMINACION, account.AUTENTICACION, renew);
        if (token.state == auth::AccessToken::State::Ready) {
            settings.password.clear();
            settings.accessToken = token.token;
            return true;
        }
        if (token.state == auth::AccessToken::State::NeedsSignIn)
            m_observer.accountNeedsSignIn(account.DENOMINACION);
        m_observer.accountUnreachable(account.DENOMINACION, token.message);
        return false;
    }

    // The account's mailbox, opened; null (reported) when it cannot be
    // reached. A token the server refuses (revoked, or ended early) is
    // renewed once.
    std::unique_ptr<MailboxReader> openReader(const AccountRow &account,
                                              mail::ServerSettings &settings)
    {
        for (bool renewed = false;; renewed = true) {
            std::unique_ptr<MailboxReader> reader = m_readers(settings);
            try {
                reader->open();
                return reader;
            } catch (const std::exception &error) {
                reader->close();
                const auto *mailError = dynamic_cast<const mail::MailError *>(&error);
                const bool refusedToken = !renewed && !settings.accessToken.isEmpty() && mailError
                    && mailError->kind() == mail::MailError::Kind::AuthenticationFailed;
                if (!refusedToken) {
                    m_observer.accountUnreachable(account.DENOMINACION, describe(error));
                    return nullptr;
                }
                if (!useSignIn(account, settings, true))
                    return nullptr;
            }
        }
    }

    void readMailbox(MailboxReader &reader, mail::Protocol protocol, const AccountRow &account,
                     MessageCapture &capture)
    {
        const int count = reader.messageCount();
        std::vector<int> numbers;
        if (protocol == mail::Protocol::Imap) {
            const int first = count > imapWindow ? count - imapWindow : 1;
            if (count > 0) {
                std::vector<mail::FlagsEntry> flags = reader.fetchFlags(first, count);
                std::sort(flags.begin(), flags.end(),
                          [](const auto &a, const auto &b) { return a.number < b.number; });
                for (const mail::FlagsEntry &entry : flags) {
                    if (entry.flags != mail::MessageFlag::Seen)
                        numbers.push_back(entry.number);
                }
            }
        } else {
            numbers.reserve(size_t(std::max(count, 0)));
            for (int n = 1; n <= count; ++n)
                numbers.push_back(n);
        }

        const size_t batch = size_t(std::max(m_inputs.headerBatch, 1));
        for (size_t start = 0; start < numbers.size(); start += batch) {
            checkStop();
            const std::vector<int> part(numbers.begin() + qsizetype(start),
                                        numbers.begin()
                                            + qsizetype(std::min(start + batch, numbers.size())));
            for (const MailboxMessage &message : reader.fetchHeaders(part)) {
                checkStop();
                if (capture.recordFound(account, message.fields))
                    capture.captureAlert(account, m_newMail.FoundUids.constLast(),
                                         reader.fetchMessage(message.number));
            }
        }
    }

    store::Connection &m_connection;
    const CycleInputs &m_inputs;
    const MailboxReaderFactory &m_readers;
    TlsMemory &m_tlsMemory;
    CycleObserver &m_observer;
    NewMailRegister &m_newMail;
};

} // namespace

CycleResult Revisar_Buzones(store::Connection &connection, const CycleInputs &inputs,
                            const MailboxReaderFactory &readers, TlsMemory &tlsMemory,
                            CycleObserver &observer)
{
    CycleResult result;
    try {
        CARGAR_BLOQUEADOS(connection, result.newMail);
    } catch (const std::exception &error) {
        result.outcome = CycleOutcome::BlockListFailed;
        result.error = describe(error);
        return result;
    }

    try {
        CycleRun(connection, inputs, readers, tlsMemory, observer, result.newMail).run();
    } catch (const std::exception &error) {
        result.outcome = CycleOutcome::Abandoned;
        result.error = describe(error);
    }
    return result;
}

QString checkingBalloonText(const QString &account)
{
    return QStringLiteral("Revisando <") + account + QLatin1Char('>');
}

QString unreachableBalloonText(const l10n::ProgramTexts &texts, const QString &account)
{
    return texts.ConnectFailedText + account + QLatin1Char('>');
}

} // namespace zumbex::polling
