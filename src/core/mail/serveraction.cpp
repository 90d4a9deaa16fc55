#include "core/mail/serveraction.h"

#include "core/mail/imapwire.h"
#include "core/mail/mailerror.h"
#include "core/mail/vmimesupport.h"

#include <vmime/net/imap/IMAPParser.hpp>

#include <QMetaObject>

#include <algorithm>

namespace zumbex::mail {

namespace {

using Kind = MailError::Kind;
using ReportHook = std::function<void(std::shared_ptr<detail::ConnectionReport>)>;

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
// no SASL mechanism.
vmime::shared_ptr<vmime::net::store> logIn(const ServerSettings &settings,
                                           const ReportHook &onReport)
{
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        return connectStore(settings, true, onReport);
    } catch (const vmime::exceptions::authentication_error &error) {
        if (!detail::isNoSaslMechanism(error))
            detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
        elapsed.start();
        try {
            return connectStore(settings, false, onReport);
        } catch (...) {
            detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
        }
    } catch (...) {
        detail::rethrowAsMailError(settings, detail::Stage::Connecting, elapsed);
    }
}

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
    detail::runCommand(connection, "UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)");
    if (detail::hasCapability(connection, report, "UIDPLUS"))
        detail::runCommand(connection, "UID EXPUNGE " + uid);
}

// "name" with the quoting IMAP strings need.
std::string quoted(const std::string &name)
{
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
    const auto response = detail::runCommand(connection, "LIST \"\" \"*\"");
    for (const auto *item : response->continue_req_or_response_data()) {
        const Parser::response_data *data = item->response_data();
        const Parser::mailbox_data *box = data ? data->mailbox_data() : nullptr;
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
    if (detail::hasCapability(connection, report, "MOVE")) {
        detail::runCommand(connection, "UID MOVE " + uid + ' ' + quoted(folder));
        return;
    }
    detail::runCommand(connection, "UID COPY " + uid + ' ' + quoted(folder));
    removeFromInbox(connection, report, uid);
}

void actOnMessage(const ServerSettings &settings, const detail::ImapConnectionPtr &connection,
                  const detail::ConnectionReport *report, const ImapMessageRef &message,
                  ServerAction action)
{
    const detail::ImapMailboxState inbox = message.folder.isEmpty()
        ? detail::openInbox(connection, report, true)
        : detail::openMailbox(connection, report, message.folder.toStdString(), true);
    if (inbox.uidValidity != message.uidValidity) {
        refuse(settings,
               QStringLiteral("the mailbox was renumbered since the message was read, so its "
                              "number may now name another message."));
    }
    const std::string uid = std::to_string(message.uid);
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
        const std::string trash = specialUseFolder(
            connection, vmime::net::imap::IMAPParser::mailbox_flag::SPECIALUSE_TRASH);
        if (trash.empty())
            removeFromInbox(connection, report, uid);
        else
            moveTo(connection, report, uid, trash);
        break;
    }
    case ServerAction::MoveToJunk: {
        const std::string junk = specialUseFolder(
            connection, vmime::net::imap::IMAPParser::mailbox_flag::SPECIALUSE_JUNK);
        if (junk.empty())
            refuse(settings, QStringLiteral("the server names no folder for junk mail."));
        moveTo(connection, report, uid, junk);
        break;
    }
    }
}

void runAction(const ServerSettings &settings, const ImapMessageRef &message, ServerAction action,
               const ReportHook &onReport)
{
    if (settings.protocol != Protocol::Imap)
        throw MailError(Kind::ProtocolError, QStringLiteral("Only an IMAP server can do that."));
    detail::ensureVmime();
    std::shared_ptr<detail::ConnectionReport> report;
    auto store = logIn(settings, [&](std::shared_ptr<detail::ConnectionReport> made) {
        report = made;
        if (onReport)
            onReport(made);
    });
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        const detail::ImapConnectionPtr connection = detail::imapConnection(store);
        actOnMessage(settings, connection, report.get(), message, action);
    } catch (...) {
        store.reset();
        detail::rethrowAsMailError(settings, detail::Stage::Session, elapsed);
    }
    try {
        store->disconnect();
    } catch (...) {
        // Done already; the log-out is a courtesy.
    }
}

} // namespace

void runImapAction(const ServerSettings &settings, const ImapMessageRef &message,
                   ServerAction action)
{
    runAction(settings, message, action, {});
}

struct ServerActionRunner::Job
{
    std::thread thread;
    std::mutex mutex;
    std::shared_ptr<detail::ConnectionReport> report;
    bool stopping = false;
};

ServerActionRunner::ServerActionRunner(QObject *parent)
    : QObject(parent)
{ }

ServerActionRunner::~ServerActionRunner()
{
    for (const std::shared_ptr<Job> &job : m_jobs) {
        const std::lock_guard lock(job->mutex);
        job->stopping = true;
        if (job->report)
            detail::abortServiceSockets(*job->report);
    }
    for (const std::shared_ptr<Job> &job : m_jobs) {
        if (job->thread.joinable())
            job->thread.join();
    }
}

void ServerActionRunner::start(Request request)
{
    auto job = std::make_shared<Job>();
    m_jobs.push_back(job);
    ++m_running;
    // The thread reports through a queued call: a runner destroyed first
    // has joined it, and Qt drops the call with the runner.
    job->thread = std::thread([this, job, request = std::move(request)]() mutable {
        const ReportHook hook = [job](std::shared_ptr<detail::ConnectionReport> report) {
            const std::lock_guard lock(job->mutex);
            job->report = report;
            if (job->stopping)
                detail::abortServiceSockets(*report);
        };
        QString error;
        for (bool renewed = false;; renewed = true) {
            try {
                if (request.signIn)
                    request.signIn(request.settings, renewed);
                runAction(request.settings, request.message, request.action, hook);
                error.clear();
                break;
            } catch (const MailError &failure) {
                error = failure.message();
                // A refused token is renewed once, as a poll does.
                if (renewed || !request.signIn || failure.kind() != Kind::AuthenticationFailed)
                    break;
            } catch (const std::exception &failure) {
                error = QString::fromUtf8(failure.what());
                break;
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, job, account = request.account, action = request.action, error] {
                if (job->thread.joinable())
                    job->thread.join(); // its last step was this call
                std::erase(m_jobs, job);
                --m_running;
                emit finished(account, action, error);
            },
            Qt::QueuedConnection);
    });
}

} // namespace zumbex::mail
