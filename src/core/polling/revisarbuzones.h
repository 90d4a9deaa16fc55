#pragma once

#include "core/auth/tokenstore.h"
#include "core/l10n/texts.h"
#include "core/mail/mailsettings.h"
#include "core/polling/capture.h"
#include "core/polling/mailboxreader.h"
#include "core/polling/newmailregister.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace zumbex::store {
class Connection;
}

namespace zumbex::polling {

// IMAP looks at the messages from count - imapWindow to count.
inline constexpr int imapWindow = 50;

// Where the CPU time of a cycle's thread went, in nanoseconds, for the
// benchmarks (the program counts nothing).
struct CyclePhases
{
    qint64 start = 0; // seen state, last alert rows, accounts, message caches loaded
    qint64 server = 0; // talking to the servers, TLS included
    qint64 capture = 0; // new-mail test, alert records and their rows
    qint64 cacheWrites = 0; // message cache brought up to date
    qint64 seenState = 0; // CORREO rewrite
    qint64 history = 0; // CORREOTOTAL update
};

// What identifies an account's mailbox: its protocol, server, user and way in.
QString accountServer(const AccountRow &account);

// A check of some accounts only (their server reported news): every other
// account is carried over from the last completed cycle, with no word to its
// server, as that cycle left it. One reached then is read again from what its
// message cache kept (so its alerts, found messages and history come out as
// a poll of an unchanged mailbox would make them); one unreachable then stays
// so, without being reported again. An account the last cycle did not have,
// or had on another server, or whose cache keeps no state, is read from its
// server.
struct CarryOver
{
    QSet<QString> read; // the accounts read from their servers
    // Every account of the last cycle: its accountServer().
    QHash<QString, QString> lastServers;
    QSet<QString> lastReached;
};

// What a cycle takes from the program when it starts: copies, so the worker
// thread never reads the UI thread's state.
struct CycleInputs
{
    bool discreetMode = false; // Modo_discreto: no balloon while an account is checked
    l10n::ProgramTexts texts;
    DateFormatting formatting;
    // Idle time-out of every server operation.
    int timeoutSeconds = 30;
    // Trusted roots; empty: $SSL_CERT_FILE, else the system bundle.
    QString caFile;
    // Messages whose headers are fetched in one request.
    int headerBatch = 500;
    // Work from the message cache (CACHE_CORREO) and ask the servers only
    // for what it lacks. Off, every cycle reads everything again (the
    // outcome is the same either way).
    bool messageCache = true;
    // A usable access token for an account that signs in with its provider
    // (account name, provider id); called on the cycle's thread. Unset: such
    // accounts need signing in.
    auth::AccessTokenSource accessTokens;
    // Counts where the cycle's time goes when set (benchmarks).
    CyclePhases *phases = nullptr;
    // Set: only some accounts are read (needs the message cache).
    std::optional<CarryOver> carryOver;
};

// The TLS mode each protocol used last; an account whose SEG names no mode
// connects with it. Lives as long as the program's poll cycle does.
struct TlsMemory
{
    mail::TlsMode pop3 = mail::TlsMode::None;
    mail::TlsMode imap = mail::TlsMode::None;
};

// Progress of a running cycle, called on the cycle's thread.
// The failure kind of an account that failed without a word from its server
// (no access token for its sign-in).
constexpr int noMailError = -1;
// The failure kind of a signed-in account whose token could not be read
// because the keyring did not answer (the sign-in is kept).
constexpr int keyringSilentError = -2;

class CycleObserver
{
public:
    virtual ~CycleObserver() = default;
    // An account is about to be checked (not called in discreet mode).
    virtual void accountChecking(const QString &account) { Q_UNUSED(account); }
    // The provider refused the account's sign-in: the user must sign in
    // again (the account is reported unreachable as well).
    virtual void accountNeedsSignIn(const QString &account) { Q_UNUSED(account); }
    // An account's server could not be reached, or refused the connection,
    // the certificate or the log-in, or failed after the log-in (the
    // account is then left out of the cycle's results and the cycle goes on
    // with the next one). `reason` is for diagnostics; `kind` is the
    // mail::MailError::Kind of a server's failure, or noMailError.
    virtual void accountUnreachable(const QString &account, const QString &reason, int kind)
    {
        Q_UNUSED(account);
        Q_UNUSED(reason);
        Q_UNUSED(kind);
    }
    // Polled between messages and accounts; true abandons the cycle.
    virtual bool stopRequested() const { return false; }
};

enum class CycleOutcome {
    Completed,
    // The block list could not be loaded: nothing was changed and the
    // register of the previous cycle stays (the caller reports the error).
    BlockListFailed,
    // A database error or a stop request: the rest of the cycle was
    // skipped, CORREO and the history are as before, MENSAJES keeps the rows
    // already written or kept (the last cycle's others go), and the register
    // holds what had been added until then. No alerts are shown for it. (A server that fails after
    // the log-in only makes its account unreachable.)
    Abandoned,
};

struct CycleResult
{
    CycleOutcome outcome = CycleOutcome::Completed;
    QString error;
    NewMailRegister newMail;
    // Every account of the cycle: its accountServer() (for the next cycle's
    // carry-over).
    QHash<QString, QString> accountServers;
};

// One poll cycle over every CUENTAS row, in table order: loads the block
// list and the seen state, reads each account's mailbox, captures every new
// message (MENSAJES ends up holding one row per alert, the last cycle's
// rows kept where unchanged), and at the end rewrites CORREO for the
// reached accounts and updates the history. Blocking; runs on a worker
// thread with that thread's connection.
CycleResult Revisar_Buzones(store::Connection &connection, const CycleInputs &inputs,
                            const MailboxReaderFactory &readers, TlsMemory &tlsMemory,
                            CycleObserver &observer);

} // namespace zumbex::polling
