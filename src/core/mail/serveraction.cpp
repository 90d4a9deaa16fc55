/*
 * Carries out one change to a message on the server: mark as read, delete or move to junk over
 * IMAP, or delete over POP3. The change runs either directly through runImapAction or on a worker
 * thread through ServerActionRunner. logIn connects a VMime store, first with SASL and then
 * without it when the server offers no mechanism, and hands each ConnectionReport to a hook. IMAP
 * actions reopen the message's mailbox and check UIDVALIDITY and that the UID is still present
 * before changing anything; Trash and Junk are found by their special-use attributes. POP3
 * deletion finds the message through UIDL and retries while another session holds the maildrop.
 * The runner keeps its jobs so its destructor can stop their sockets and join every thread, and
 * results come back on the runner's thread through queued calls.
 */
#include "core/mail/serveraction.h"

#include "core/mail/imapwire.h"
#include "core/mail/mailerror.h"
#include "core/mail/vmimesupport.h"

#include <vmime/net/imap/IMAPParser.hpp>
#include <vmime/net/pop3/POP3Command.hpp>
#include <vmime/net/pop3/POP3Connection.hpp>
#include <vmime/net/pop3/POP3Response.hpp>
#include <vmime/net/pop3/POP3Store.hpp>

#include <QList>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace zumbex::mail {

namespace {

using Kind = MailError::Kind;
using Clock = std::chrono::steady_clock;
using ReportHook = std::function<void(std::shared_ptr<detail::ConnectionReport>)>;
// Waits the given time unless the action is stopped meanwhile (false).
using Pause = std::function<bool(std::chrono::milliseconds)>;

// Between log-ins to a POP3 maildrop that another session holds.
constexpr std::chrono::milliseconds inUseRetryPause {1000};
// A server may hold a log-in that long while another session has the
// maildrop before it answers [IN-USE] (Dovecot: 10 seconds); a shorter
// time-out would take the wait for a silent server.
constexpr int maildropLockWaitSeconds = 15;

// The maildrop is held by another session: the server said so (RFC 2449's
// [IN-USE]) as it refused the log-in.
struct MaildropInUse
{
};

// Each call makes a fresh session. The report from configureService reaches the hook before
// connect, so a stop can reach the sockets while the connection is still opening.
vmime::shared_ptr<vmime::net::store> connectStore(const ServerSettings &settings, bool sasl,
                                                  const ReportHook &onReport)
{
    auto session = vmime::net::session::create();
    auto store = session->getStore(detail::serviceUrl(settings));
    auto report = detail::configureService(*store, settings, sasl);
    if (onReport)
        onReport(report);
    store->connect();
    return store;
}

// Logged in, with the protocol's own log-in command when the server offers
// no SASL mechanism. A POP3 server that refuses because another session
// holds the maildrop throws MaildropInUse.
vmime::shared_ptr<vmime::net::store> logIn(const ServerSettings &settings,
                                           const ReportHook &onReport)
{
    std::shared_ptr<detail::ConnectionReport> report;
    // Keeps the latest report, so refusedAsInUse reads what the server said during the attempt
    // that just failed.
    const ReportHook noted = [&](std::shared_ptr<detail::ConnectionReport> made) {
        report = made;
        if (onReport)
            onReport(made);
    };
    // VMime words a refused SASL log-in its own way; the server's own words
    // reached the report.
    const auto refusedAsInUse = [&] {
        // Only POP3 maps to MaildropInUse; every other case falls through to the normal error
        // handling.
        if (settings.protocol == Protocol::Pop3 && report && report->maildropInUse)
            throw MaildropInUse();
    };
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        // The first attempt always uses SASL.
        return connectStore(settings, true, noted);
    } catch (const vmime::exceptions::authentication_error &error) {
        refusedAsInUse();
        // Any authentication failure other than the server offering no SASL mechanism is final.
        if (!detail::isNoSaslMechanism(error))
            detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
        // Restarts the timer, so the second attempt is timed from its own start.
        elapsed.start();
        try {
            // The second attempt uses the protocol's own log-in command.
            return connectStore(settings, false, noted);
        } catch (const vmime::exceptions::authentication_error &) {
            refusedAsInUse();
            detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
        } catch (...) {
            detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
        }
    } catch (...) {
        detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
    }
}

// Every call comes before a change is sent to the server, which is why the message says nothing
// was changed.
[[noreturn]] void refuse(const ServerSettings &settings, const QString &why)
{
    throw MailError(Kind::ProtocolError,
                    QStringLiteral("Nothing was changed on %1: %2")
                        .arg(detail::serverDescription(settings), why));
}

// \Deleted, then UID EXPUNGE of this message alone where the server has
// UIDPLUS; a plain EXPUNGE would take every message another program marked.
void removeFromInbox(const detail::ImapConnectionPtr &connection,
                     const detail::ConnectionReport *report, const std::string &uid)
{
    // SILENT keeps the server from echoing the new flags. Without UIDPLUS the message is only
    // flagged \Deleted in the selected mailbox.
    detail::runCommand(connection, "UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)");
    if (detail::hasCapability(connection, report, "UIDPLUS"))
        detail::runCommand(connection, "UID EXPUNGE " + uid);
}

// "name" with the quoting IMAP strings need.
std::string quoted(const std::string &name)
{
    // Example: the name a"b becomes "a\"b", quotes included.
    std::string result = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + '"';
}

// The folder with the special-use attribute, from LIST; empty when none.
std::string specialUseFolder(const detail::ImapConnectionPtr &connection,
                             vmime::net::imap::IMAPParser::mailbox_flag::Type use)
{
    using Parser = vmime::net::imap::IMAPParser;
    // Lists every folder; the first entry carrying the wanted attribute wins.
    const auto response = detail::runCommand(connection, "LIST \"\" \"*\"");
    for (const auto *item : response->continue_req_or_response_data()) {
        const Parser::response_data *data = item->response_data();
        const Parser::mailbox_data *box = data ? data->mailbox_data() : nullptr;
        // Untagged data that is not a LIST entry, and entries with no name or no flags, are passed
        // over.
        if (!box || box->type() != Parser::mailbox_data::LIST || !box->mailbox_list())
            continue;
        const Parser::mailbox_list *entry = box->mailbox_list();
        if (!entry->mailbox() || !entry->mailbox_flag_list())
            continue;
        for (const Parser::mailbox_flag *flag : entry->mailbox_flag_list()->flags()) {
            if (flag->type() == use)
                return entry->mailbox()->name();
        }
    }
    return {};
}

// Moves the message (MOVE, else COPY and then removes it from INBOX).
void moveTo(const detail::ImapConnectionPtr &connection, const detail::ConnectionReport *report,
            const std::string &uid, const std::string &folder)
{
    // MOVE is used only when the server advertises it. Otherwise the message is copied and then
    // removed from the selected mailbox.
    if (detail::hasCapability(connection, report, "MOVE")) {
        detail::runCommand(connection, "UID MOVE " + uid + ' ' + quoted(folder));
        return;
    }
    detail::runCommand(connection, "UID COPY " + uid + ' ' + quoted(folder));
    removeFromInbox(connection, report, uid);
}

void actOnMessage(const ServerSettings &settings, const detail::ImapConnectionPtr &connection,
                  const detail::ConnectionReport *report, const ImapMessageRef &message,
                  ServerAction action, bool permanentDelete)
{
    // An empty folder stands for INBOX.
    const detail::ImapMailboxState inbox = message.folder.isEmpty()
        ? detail::openInbox(connection, report, true)
        : detail::openMailbox(connection, report, message.folder.toStdString(), true);
    // A UID means something only under the UIDVALIDITY it was read with. A change here refuses
    // before any command alters the mailbox.
    if (inbox.uidValidity != message.uidValidity) {
        refuse(settings,
               QStringLiteral("the mailbox was renumbered since the message was read, so its "
                              "number may now name another message."));
    }
    const std::string uid = std::to_string(message.uid);
    // A UID FETCH of a UID that no longer exists returns no matching entry, which leads to the
    // refusal below.
    const auto present = detail::fetch(connection, uid, "(UID)", true);
    if (std::none_of(present.begin(), present.end(),
                     [&](const detail::ImapFetched &m) { return m.uid == message.uid; })) {
        refuse(settings, QStringLiteral("the message is no longer in the mailbox."));
    }
    switch (action) {
    case ServerAction::MarkRead:
        detail::runCommand(connection, "UID STORE " + uid + " +FLAGS.SILENT (\\Seen)");
        break;
    case ServerAction::Delete: {
        // Delete moves the message to the special-use Trash folder. When there is none, the caller
        // must have agreed to a permanent delete.
        const std::string trash = specialUseFolder(
            connection, vmime::net::imap::IMAPParser::mailbox_flag::SPECIALUSE_TRASH);
        if (trash.empty() && !permanentDelete) {
            // This exception has its own type so the runner can ask the user and restart the
            // request with permanentDelete set.
            throw PermanentDeleteNotAllowed(
                Kind::ProtocolError,
                QStringLiteral("Nothing was changed on %1: it has no Trash folder, so the message "
                               "would be deleted for good.")
                    .arg(detail::serverDescription(settings)));
        }
        if (trash.empty())
            removeFromInbox(connection, report, uid);
        else
            moveTo(connection, report, uid, trash);
        break;
    }
    case ServerAction::MoveToJunk: {
        // Junk has no fallback: without a special-use Junk folder, nothing is changed.
        const std::string junk = specialUseFolder(
            connection, vmime::net::imap::IMAPParser::mailbox_flag::SPECIALUSE_JUNK);
        if (junk.empty())
            refuse(settings, QStringLiteral("the server names no folder for junk mail."));
        moveTo(connection, report, uid, junk);
        break;
    }
    }
}

// Does the work on the logged-in store and logs out. A failure drops the
// connection and throws as MailError; the log-out after the work is a
// courtesy (a POP3 server has ended the session at QUIT already).
template<typename Work>
void inSession(const ServerSettings &settings, vmime::shared_ptr<vmime::net::store> store,
               Work &&work)
{
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        work(store);
    } catch (...) {
        // Releases this reference to the store before rethrowing, so no log-out is attempted after
        // a failure.
        store.reset();
        detail::rethrowAsMailError(settings, detail::Stage::Session, elapsed);
    }
    try {
        // Errors from the log-out are ignored because the work has already succeeded.
        store->disconnect();
    } catch (...) { }
}

void runImap(const ServerSettings &settings, const ImapMessageRef &message, ServerAction action,
             bool permanentDelete, const ReportHook &onReport)
{
    // The report is kept so actOnMessage can pass it on to its capability checks.
    std::shared_ptr<detail::ConnectionReport> report;
    auto store = logIn(settings, [&](std::shared_ptr<detail::ConnectionReport> made) {
        report = made;
        if (onReport)
            onReport(made);
    });
    inSession(settings, std::move(store), [&](const vmime::shared_ptr<vmime::net::store> &open) {
        actOnMessage(settings, detail::imapConnection(open), report.get(), message, action,
                     permanentDelete);
    });
}

// One POP3 session: UIDL, DELE of the one number listed with the id, QUIT.
void deletePop3Once(const ServerSettings &settings, const QByteArray &uniqueId,
                    const ReportHook &onReport)
{
    namespace pop3 = vmime::net::pop3;
    inSession(
        settings, logIn(settings, onReport), [&](const vmime::shared_ptr<vmime::net::store> &open) {
            // Talks to the POP3 connection directly with VMime's command and response classes.
            auto connection = vmime::dynamicCast<pop3::POP3Store>(open)->getConnection();
            pop3::POP3Command::UIDL()->send(connection);
            const auto listed = pop3::POP3Response::readMultilineResponse(connection);
            if (!listed->isSuccess())
                refuse(settings, QStringLiteral("it gives no unique ids to tell the message by."));
            int number = 0;
            int matches = 0;
            // Each UIDL line reads "number id", and simplified collapses extra whitespace before
            // the split. Example: "3  abc" gives number 3 when uniqueId is abc. Malformed lines
            // and numbers below 1 are skipped.
            for (size_t i = 0; i < listed->getLineCount(); ++i) {
                const QList<QByteArray> fields
                    = QByteArray::fromStdString(listed->getLineAt(i)).simplified().split(' ');
                bool ok = false;
                const int listedNumber = fields.size() == 2 ? fields[0].toInt(&ok) : 0;
                if (ok && listedNumber >= 1 && fields[1] == uniqueId) {
                    number = listedNumber;
                    ++matches;
                }
            }
            if (matches == 0)
                refuse(settings, QStringLiteral("the message is no longer on the server."));
            // With a duplicate id, the number to delete cannot be told, so nothing is deleted.
            if (matches > 1)
                refuse(settings, QStringLiteral("more than one message there has its unique id."));

            pop3::POP3Command::DELE(static_cast<unsigned long>(number))->send(connection);
            const auto deleted = pop3::POP3Response::readResponse(connection);
            if (!deleted->isSuccess()) {
                throw MailError(Kind::ProtocolError,
                                QStringLiteral("%1 refused to delete the message: %2")
                                    .arg(detail::serverDescription(settings),
                                         QString::fromStdString(deleted->getText())));
            }
            // The deletion takes effect only with a QUIT the server confirms.
            pop3::POP3Command::QUIT()->send(connection);
            const auto quit = pop3::POP3Response::readResponse(connection);
            if (!quit->isSuccess()) {
                throw MailError(
                    Kind::ProtocolError,
                    QStringLiteral("%1 did not remove the message as it ended the session: "
                                   "%2")
                        .arg(detail::serverDescription(settings),
                             QString::fromStdString(quit->getText())));
            }
        });
}

// Repeats whole sessions while the server reports the maildrop in use, within
// sessionDeadlineSeconds when that is positive; zero or less sets no overall limit.
void deletePop3(const ServerSettings &settings, const QByteArray &uniqueId,
                const ReportHook &onReport, const Pause &pause)
{
    using std::chrono::milliseconds;
    const auto start = Clock::now();
    const milliseconds total(qint64(std::max(0, settings.sessionDeadlineSeconds)) * 1000);
    for (;;) {
        ServerSettings attempt = settings;
        // Each attempt's time-out is at least maildropLockWaitSeconds, so a server that holds the
        // log-in is not taken for a silent one.
        attempt.timeoutSeconds = std::max(settings.timeoutSeconds, maildropLockWaitSeconds);
        if (total.count() > 0) {
            const auto left
                = total - std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            // Rounds the time left up to whole seconds, with a minimum of 1. Example: 2500 ms left
            // gives (2500 + 999) / 1000 = 3.
            attempt.sessionDeadlineSeconds = int(std::max<qint64>(1, (left.count() + 999) / 1000));
        }
        try {
            deletePop3Once(attempt, uniqueId, onReport);
            return;
        } catch (const MaildropInUse &) {
            // A poll holds the maildrop: it ends within its own deadline.
            if (total.count() > 0 && Clock::now() + inUseRetryPause - start >= total) {
                throw MailError(Kind::TimedOut,
                                QStringLiteral("The mailbox on %1 stayed in use by another "
                                               "session for %2 seconds; nothing was deleted.")
                                    .arg(detail::serverDescription(settings))
                                    .arg(settings.sessionDeadlineSeconds));
            }
            // pause returns false once the runner is stopping.
            if (!pause(inUseRetryPause)) {
                throw MailError(Kind::ConnectionFailed,
                                QStringLiteral("The deletion on %1 was stopped.")
                                    .arg(detail::serverDescription(settings)));
            }
        }
    }
}

// Dispatches by protocol. POP3 supports only Delete and identifies the message by uniqueId, IMAP
// uses message, and SMTP always throws.
void runAction(const ServerSettings &settings, const QByteArray &uniqueId,
               const ImapMessageRef &message, ServerAction action, bool permanentDelete,
               const ReportHook &onReport, const Pause &pause)
{
    detail::ensureVmime();
    switch (settings.protocol) {
    case Protocol::Imap:
        runImap(settings, message, action, permanentDelete, onReport);
        return;
    case Protocol::Pop3:
        if (action != ServerAction::Delete) {
            throw MailError(Kind::ProtocolError,
                            QStringLiteral("A POP3 server can only delete a message."));
        }
        deletePop3(settings, uniqueId, onReport, pause);
        return;
    case Protocol::Smtp:
        break;
    }
    throw MailError(Kind::ProtocolError, QStringLiteral("An outgoing server holds no messages."));
}

} // namespace

// Synchronous entry point for IMAP only; it runs on the calling thread with no report hook.
void runImapAction(const ServerSettings &settings, const ImapMessageRef &message,
                   ServerAction action, bool permanentDelete)
{
    if (settings.protocol != Protocol::Imap)
        throw MailError(Kind::ProtocolError, QStringLiteral("Only an IMAP server can do that."));
    detail::ensureVmime();
    runImap(settings, message, action, permanentDelete, {});
}

// Shared between the runner and its worker thread. mutex guards report and stopping, and stopped
// wakes a worker waiting in a retry pause.
struct ServerActionRunner::Job
{
    std::thread thread;
    std::mutex mutex;
    std::condition_variable stopped;
    std::shared_ptr<detail::ConnectionReport> report;
    bool stopping = false;
};

ServerActionRunner::ServerActionRunner(QObject *parent)
    : QObject(parent)
{ }

ServerActionRunner::~ServerActionRunner()
{
    // A connection not yet open when the stop comes fails as it opens; one
    // the worker has not yet begun is stopped by its report hook.
    for (const std::shared_ptr<Job> &job : m_jobs) {
        // Setting stopping under the mutex pairs with the report hook: whichever of the two runs
        // second sees the other's write, so the sockets are stopped either way.
        const std::lock_guard lock(job->mutex);
        job->stopping = true;
        if (job->report)
            detail::stopServiceSockets(*job->report);
        // Wakes a POP3 retry pause, so the worker ends without waiting out its full second.
        job->stopped.notify_all();
    }
    // Threads are joined only after every job has been told to stop.
    for (const std::shared_ptr<Job> &job : m_jobs) {
        if (job->thread.joinable())
            job->thread.join();
    }
}

// An unknown or already answered question is ignored. A no drops the request; a yes restarts it
// with permanentDelete set.
void ServerActionRunner::answerPermanentDelete(int question, bool yes)
{
    const auto asked = m_asked.find(question);
    if (asked == m_asked.end())
        return;
    Request request = std::move(asked->second);
    m_asked.erase(asked);
    if (!yes)
        return;
    request.permanentDelete = true;
    start(std::move(request));
}

void ServerActionRunner::start(Request request)
{
    // m_jobs keeps the job reachable for the destructor, while the thread and the queued call each
    // hold their own reference to it.
    auto job = std::make_shared<Job>();
    m_jobs.push_back(job);
    ++m_running;
    // The thread reports through a queued call: a runner destroyed first
    // has joined it, and Qt drops the call with the runner.
    job->thread = std::thread([this, job, request = std::move(request)]() mutable {
        // Runs on the worker thread each time a connection is configured; if a stop was already
        // requested, the new sockets are stopped at once.
        const ReportHook hook = [job](std::shared_ptr<detail::ConnectionReport> report) {
            const std::lock_guard lock(job->mutex);
            job->report = report;
            if (job->stopping)
                detail::stopServiceSockets(*report);
        };
        const Pause pause = [job](std::chrono::milliseconds time) {
            std::unique_lock lock(job->mutex);
            // True when the full time passed, false as soon as stopping is set.
            return !job->stopped.wait_for(lock, time, [&] { return job->stopping; });
        };
        QString error;
        bool asks = false;
        // At most two passes. From the second pass on, renewed is true and signIn is called with
        // it.
        for (bool renewed = false;; renewed = true) {
            try {
                if (request.signIn)
                    request.signIn(request.settings, renewed);
                runAction(request.settings, request.uniqueId, request.message, request.action,
                          request.permanentDelete, hook, pause);
                error.clear();
                break;
            } catch (const PermanentDeleteNotAllowed &failure) {
                error = failure.message();
                asks = true;
                break;
            } catch (const MailError &failure) {
                error = failure.message();
                // A refused token is renewed once, as a poll does.
                if (renewed || !request.signIn || failure.kind() != Kind::AuthenticationFailed)
                    break;
            } catch (const std::exception &failure) {
                error = QString::fromUtf8(failure.what());
                break;
            } catch (...) {
                error = QStringLiteral("The server action failed.");
                break;
            }
        }
        // The call is posted to the runner's thread, so m_jobs, m_running and m_asked are changed
        // only there.
        QMetaObject::invokeMethod(
            this,
            [this, job, request = std::move(request), error, asks]() mutable {
                if (job->thread.joinable())
                    job->thread.join(); // its last step was this call
                std::erase(m_jobs, job);
                --m_running;
                if (asks) {
                    // The request waits in m_asked under a new question number until
                    // answerPermanentDelete takes it.
                    const int question = ++m_lastQuestion;
                    const QString account = request.account;
                    m_asked.emplace(question, std::move(request));
                    emit permanentDeleteAsked(question, account, error);
                    return;
                }
                // An empty error means the action succeeded.
                emit finished(request.account, request.action, error);
            },
            Qt::QueuedConnection);
    });
}

} // namespace zumbex::mail
