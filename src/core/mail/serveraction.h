#pragma once

#include "core/mail/mailerror.h"
#include "core/mail/mailsettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zumbex::mail {

// What an alert may ask of the server its message lies on.
enum class ServerAction {
    MarkRead, // set \Seen
    // To the special-use \Trash folder; without one, \Deleted and UID
    // EXPUNGE of that message alone (UIDPLUS), else \Deleted only.
    Delete,
    // To the special-use \Junk folder; refused without one.
    MoveToJunk,
};

// One message in an IMAP account's INBOX (or another folder): its UID under
// the UIDVALIDITY the mailbox had when the message was read.
struct ImapMessageRef
{
    ImapMessageRef() = default;
    ImapMessageRef(quint64 validity, quint64 id, QString inFolder = {})
        : uidValidity(validity)
        , uid(id)
        , folder(std::move(inFolder))
    { }

    quint64 uidValidity = 0;
    quint64 uid = 0;
    QString folder; // as LIST names it; empty for INBOX
};

// A Delete on a server without a Trash folder, asked without leave to
// remove the message for good: nothing was changed.
class PermanentDeleteNotAllowed : public MailError
{
public:
    using MailError::MailError;
};

// Connects, logs in, selects the message's folder and applies the action to
// the one message. Nothing is changed when the folder's UIDVALIDITY is no longer the
// message's or the UID is gone: the UID may name another message by now.
// Without permanentDelete, a Delete on a server with no Trash folder throws
// PermanentDeleteNotAllowed instead of removing the message for good.
// Blocking; the whole session is bound by settings.sessionDeadlineSeconds.
// Throws MailError.
void runImapAction(const ServerSettings &settings, const ImapMessageRef &message,
                   ServerAction action, bool permanentDelete = true);

// Runs server actions on worker threads, one thread each, and reports each
// outcome on the thread that owns the runner. Its destructor cuts the
// connections of actions still running and waits for their threads.
class ServerActionRunner : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString account;
        ServerSettings settings;
        ImapMessageRef message; // IMAP
        // POP3, which can only Delete: the message's unique id (UIDL). The
        // session deletes the one number listed with it, then QUITs; a
        // maildrop another session holds ([IN-USE]) is tried again each
        // second within the deadline.
        QByteArray uniqueId;
        ServerAction action = ServerAction::MarkRead;
        // A Delete may remove the message for good when the server has no
        // Trash folder; without it the runner asks (permanentDeleteAsked).
        bool permanentDelete = false;
        // Called on the worker before connecting, for an account signed in
        // with its provider: fills in settings.accessToken (renew: the
        // server refused the last one) or throws MailError. Empty for a
        // password.
        std::function<void(ServerSettings &settings, bool renew)> signIn;
    };

    explicit ServerActionRunner(QObject *parent = nullptr);
    // Stops every action at once, a connection still being opened included.
    ~ServerActionRunner() override;

    void start(Request request);
    // Actions started and not yet reported.
    int running() const { return m_running; }
    // The answer to permanentDeleteAsked: yes starts the Delete again with
    // leave to remove the message for good; no drops it.
    void answerPermanentDelete(int question, bool yes);

signals:
    // error is empty when the action was done.
    void finished(const QString &account, zumbex::mail::ServerAction action, const QString &error);
    // A Delete found no Trash folder on the account's server and changed
    // nothing (why says so); it waits for answerPermanentDelete(question, ...).
    void permanentDeleteAsked(int question, const QString &account, const QString &why);

private:
    struct Job;
    std::vector<std::shared_ptr<Job>> m_jobs;
    std::map<int, Request> m_asked;
    int m_lastQuestion = 0;
    int m_running = 0;
};

} // namespace zumbex::mail
