/*
 * Sends IMAP commands on the connection an IMAP store already logged in with and turns VMime's
 * parsed answers into plain structs: counts and UIDs from SELECT, EXAMINE and STATUS, and
 * per-message attributes from FETCH. Every command passes through runCommand, which throws
 * command_error for anything but a tagged OK and then scans the untagged data for changes the
 * command did not ask about. That scan writes through a thread-local pointer that
 * UnaskedChangesScope sets and restores, so scopes on one thread nest and other threads are
 * unaffected. Answers without a message count, or with one above maxImapMessageCount, are refused
 * the same way.
 */
#include "core/mail/imapwire.h"

#include <vmime/net/imap/IMAPCommand.hpp>
#include <vmime/net/imap/IMAPParser.hpp>
#include <vmime/net/imap/IMAPStore.hpp>
#include <vmime/net/message.hpp>

#include <algorithm>
#include <cctype>

namespace zumbex::mail::detail {

namespace {

using Parser = vmime::net::imap::IMAPParser;

// Maps the IMAP system flags of a FETCH FLAGS list to VMime's FLAG_* bits. A null list gives 0, as
// for a message with no flags. For example, (\Seen \Answered) gives FLAG_SEEN | FLAG_REPLIED.
int flagBits(const Parser::flag_list *list)
{
    int bits = 0;
    if (!list)
        return bits;
    for (const Parser::flag *flag : list->flags()) {
        switch (flag->type()) {
        case Parser::flag::ANSWERED:
            bits |= vmime::net::message::FLAG_REPLIED;
            break;
        case Parser::flag::FLAGGED:
            bits |= vmime::net::message::FLAG_MARKED;
            break;
        case Parser::flag::DELETED:
            bits |= vmime::net::message::FLAG_DELETED;
            break;
        case Parser::flag::SEEN:
            bits |= vmime::net::message::FLAG_SEEN;
            break;
        case Parser::flag::DRAFT:
            bits |= vmime::net::message::FLAG_DRAFT;
            break;
        default:
            // \Recent (session state, not the user's) and keywords are not
            // flags the program looks at.
            break;
        }
    }
    return bits;
}

// Every refusal in this file raises command_error, so a caller that catches it sees refused
// answers, impossible counts and folder names no command can carry in the same way.
[[noreturn]] void refuse(const std::string &command, const std::string &response,
                         const std::string &why)
{
    throw vmime::exceptions::command_error(command, response, why);
}

void checkCount(quint64 count, const std::string &command)
{
    // The count is checked as quint64 before anything narrows it. The response text is built from
    // the count, so 20000000 is reported as "20000000 EXISTS".
    if (count > maxImapMessageCount)
        refuse(command, std::to_string(count) + " EXISTS", "impossible message count");
}

// An answer that gave no message count, or an impossible one, is refused.
void checkCounted(bool counted, quint64 count, const std::string &command,
                  const Parser::response &response)
{
    if (!counted)
        refuse(command, response.getErrorLog(), "no message count in the answer");
    checkCount(count, command);
}

// Points at the bool of the innermost UnaskedChangesScope on this thread, or is null when none is
// active. runCommand notes changes only while it is set.
thread_local bool *t_unaskedChanges = nullptr;

// Whether the command is the STATUS that asked for this STATUS line.
bool isStatusOf(const std::string &command, const Parser::mailbox_data &box)
{
    // This prefix check comes first, so mailboxArgument is never called for a command that is not
    // STATUS.
    if (!box.mailbox() || command.rfind("STATUS ", 0) != 0)
        return false;
    try {
        // Matches only a STATUS for this very name, encoded as mailboxStatus encodes it. A STATUS
        // for "Work" therefore still counts an untagged STATUS line for "Sent" as unasked.
        return command.rfind("STATUS " + mailboxArgument(box.mailbox()->name()) + ' ', 0) == 0;
    } catch (const vmime::exceptions::command_error &) {
        // A name that mailboxArgument refuses cannot be the one this command asked for, so the
        // line counts as unasked.
        return false;
    }
}

void noteUnaskedChanges(const Parser::response &response, const std::string &command)
{
    // With no scope active nothing is noted. EXISTS and EXPUNGE are the expected content of an
    // EXAMINE answer, so they are not news after one.
    if (!t_unaskedChanges || command.rfind("EXAMINE", 0) == 0)
        return;
    // Flags come unasked too when another program changes them.
    const bool flagsAsked = command.find("FLAGS") != std::string::npos;
    for (const auto *item : response.continue_req_or_response_data()) {
        const Parser::response_data *data = item->response_data();
        if (!data)
            continue;
        const Parser::message_data *message = data->message_data();
        const Parser::mailbox_data *box = data->mailbox_data();
        // The flag is only ever set to true here; clearing it is up to the code that owns the
        // bool.
        if ((message && message->type() == Parser::message_data::EXPUNGE)
            || (box && box->type() == Parser::mailbox_data::EXISTS))
            *t_unaskedChanges = true;
        // A folder's news (NOTIFY), unless this STATUS asked for that folder.
        if (box && box->type() == Parser::mailbox_data::STATUS && !isStatusOf(command, *box))
            *t_unaskedChanges = true;
        // For example, a FETCH of RFC822.SIZE whose answer also carries FLAGS for some message
        // marks a change.
        if (message && message->type() == Parser::message_data::FETCH && !flagsAsked
            && message->msg_att()) {
            const auto &items = message->msg_att()->items();
            if (std::any_of(items.begin(), items.end(), [](const Parser::msg_att_item *a) {
                    return a->type() == Parser::msg_att_item::FLAGS;
                }))
                *t_unaskedChanges = true;
        }
    }
}

} // namespace

// Saves the enclosing scope's target on this thread and redirects notes to `changed`, which must
// outlive the scope.
UnaskedChangesScope::UnaskedChangesScope(bool &changed)
    : m_previous(t_unaskedChanges)
{
    t_unaskedChanges = &changed;
}

UnaskedChangesScope::~UnaskedChangesScope()
{
    // Restores the enclosing target, so scopes must end on the thread that made them, in reverse
    // order of creation.
    t_unaskedChanges = m_previous;
}

ImapConnectionPtr imapConnection(const vmime::shared_ptr<vmime::net::store> &store)
{
    // A store that is not IMAP fails the cast and, like a disconnected one, gets not_connected
    // instead of a null connection.
    auto imap = vmime::dynamicCast<vmime::net::imap::IMAPStore>(store);
    if (!imap || !imap->isConnected())
        throw vmime::exceptions::not_connected();
    return imap->getConnection();
}

std::unique_ptr<Parser::response> runCommand(const ImapConnectionPtr &connection,
                                             const std::string &command)
{
    // The command text is sent as given, so callers quote their own arguments, for example with
    // mailboxArgument.
    connection->sendCommand(vmime::net::imap::IMAPCommand::createCommand(command));
    std::unique_ptr<Parser::response> response(connection->readResponse());
    // Refuses a missing response, a BAD, or a tagged completion whose status is not OK.
    if (!response || !response->response_done() || !response->response_done()->response_tagged()
        || response->isBad()
        || response->response_done()->response_tagged()->resp_cond_state()->status()
            != Parser::resp_cond_state::OK) {
        const std::string text = response ? response->getErrorLog() : std::string();
        refuse(command, text, "the server refused the command");
    }
    // Changes are noted only once the answer is known to be OK, so a refused command notes
    // nothing.
    noteUnaskedChanges(*response, command);
    return response;
}

bool hasCapability(const ImapConnectionPtr &connection, const ConnectionReport *report,
                   const char *capability)
{
    // The list given at log-in takes precedence. An empty list, from no report or from a server
    // that gave none, falls back to asking the connection.
    const QByteArrayList known = report ? report->loggedInCapabilities() : QByteArrayList();
    if (!known.isEmpty())
        return known.contains(QByteArray(capability).toUpper());
    return connection->hasCapability(capability);
}

ImapMailboxState examineInbox(const ImapConnectionPtr &connection, const ConnectionReport *report)
{
    // Both this and openInbox end in openMailbox with "INBOX", so the CONDSTORE choice and the
    // count checks are shared.
    return openInbox(connection, report, false);
}

ImapMailboxState openInbox(const ImapConnectionPtr &connection, const ConnectionReport *report,
                           bool writable)
{
    return openMailbox(connection, report, "INBOX", writable);
}

std::string mailboxArgument(const std::string &mailbox)
{
    // Any casing of INBOX is sent as the bare atom. Every other name is quoted, with a backslash
    // before each quote or backslash: a"b becomes "a\"b".
    if (isInboxName(mailbox))
        return "INBOX";
    std::string quoted = "\"";
    for (const char c : mailbox) {
        // CR, LF and NUL cannot appear in a quoted string. The refusal names SELECT whatever
        // command the caller is building.
        if (c == '\r' || c == '\n' || c == '\0')
            refuse("SELECT", mailbox, "a folder name no command can carry");
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

bool isInboxName(const std::string &mailbox)
{
    // The length check keeps std::equal within the five letters of the literal. Each byte is
    // upper-cased before the comparison, so "Inbox" matches.
    return mailbox.size() == 5
        && std::equal(mailbox.begin(), mailbox.end(), "INBOX", [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

ImapMailboxState mailboxStatus(const ImapConnectionPtr &connection, const ConnectionReport *report,
                               const std::string &mailbox)
{
    // HIGHESTMODSEQ is asked for only when CONDSTORE is advertised; otherwise highestModSeq stays
    // 0.
    const bool condstore = hasCapability(connection, report, "CONDSTORE");
    const std::string command = "STATUS " + mailboxArgument(mailbox)
        + (condstore ? " (MESSAGES UIDNEXT UIDVALIDITY UNSEEN HIGHESTMODSEQ)"
                     : " (MESSAGES UIDNEXT UIDVALIDITY UNSEEN)");
    const auto response = runCommand(connection, command);
    ImapMailboxState state;
    bool counted = false;
    for (const auto *item : response->continue_req_or_response_data()) {
        const Parser::response_data *data = item->response_data();
        const Parser::mailbox_data *box = data ? data->mailbox_data() : nullptr;
        if (!box || box->type() != Parser::mailbox_data::STATUS || !box->status_att_list())
            continue;
        for (const Parser::status_att_val *value : box->status_att_list()->values()) {
            // An attribute that is missing, or not sent as a number, leaves its field at 0.
            const Parser::number *number = value->value_as_number();
            switch (value->type()) {
            case Parser::status_att_val::MESSAGES:
                if (number) {
                    state.count = number->value();
                    counted = true;
                }
                break;
            case Parser::status_att_val::UIDNEXT:
                if (number)
                    state.uidNext = number->value();
                break;
            case Parser::status_att_val::UIDVALIDITY:
                if (number)
                    state.uidValidity = number->value();
                break;
            case Parser::status_att_val::HIGHESTMODSEQ:
                if (const auto *modSeq = value->value_as_mod_sequence_value())
                    state.highestModSeq = modSeq->value();
                break;
            default:
                break;
            }
        }
    }
    // A STATUS answer without MESSAGES is refused even when the other attributes arrived.
    checkCounted(counted, state.count, command, *response);
    return state;
}

ImapMailboxState openMailbox(const ImapConnectionPtr &connection, const ConnectionReport *report,
                             const std::string &mailbox, bool writable)
{
    const bool condstore = hasCapability(connection, report, "CONDSTORE");
    // SELECT opens the mailbox read-write and EXAMINE opens it read-only. "(CONDSTORE)" asks the
    // server to report HIGHESTMODSEQ.
    const std::string command = std::string(writable ? "SELECT " : "EXAMINE ")
        + mailboxArgument(mailbox) + (condstore ? " (CONDSTORE)" : "");
    const auto response = runCommand(connection, command);
    ImapMailboxState state;
    bool counted = false;
    for (const auto *item : response->continue_req_or_response_data()) {
        const Parser::response_data *data = item->response_data();
        if (!data)
            continue;
        if (const Parser::mailbox_data *box = data->mailbox_data()) {
            // A later EXISTS overwrites an earlier one: EXISTS 12 followed by EXISTS 13 gives a
            // count of 13.
            if (box->type() == Parser::mailbox_data::EXISTS && box->number()) {
                state.count = box->number()->value();
                counted = true;
            }
        }
        // UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ arrive as response codes of untagged OK lines,
        // not as mailbox data.
        const Parser::resp_cond_state *cond = data->resp_cond_state();
        const Parser::resp_text_code *code
            = cond && cond->resp_text() ? cond->resp_text()->resp_text_code() : nullptr;
        if (!code)
            continue;
        switch (code->type()) {
        case Parser::resp_text_code::UIDVALIDITY:
            if (code->nz_number())
                state.uidValidity = code->nz_number()->value();
            break;
        case Parser::resp_text_code::UIDNEXT:
            if (code->nz_number())
                state.uidNext = code->nz_number()->value();
            break;
        case Parser::resp_text_code::HIGHESTMODSEQ:
            if (code->mod_sequence_value())
                state.highestModSeq = code->mod_sequence_value()->value();
            break;
        default:
            break;
        }
    }
    checkCounted(counted, state.count, command, *response);
    return state;
}

std::vector<ImapFetched> fetch(const ImapConnectionPtr &connection, const std::string &set,
                               const std::string &items, bool byUid)
{
    // `set` and `items` go into the command unchecked. Callers build them, for example from
    // sequenceSet and "(UID FLAGS)".
    const std::string command = std::string(byUid ? "UID FETCH " : "FETCH ") + set + ' ' + items;
    const auto response = runCommand(connection, command);
    std::vector<ImapFetched> result;
    for (const auto *item : response->continue_req_or_response_data()) {
        const Parser::response_data *data = item->response_data();
        const Parser::message_data *message = data ? data->message_data() : nullptr;
        // Other untagged lines in the same answer are skipped here, after runCommand has already
        // noted them.
        if (!message || message->type() != Parser::message_data::FETCH || !message->msg_att())
            continue;
        ImapFetched fetched;
        // Each FETCH line makes its own entry, so two lines for one message give two entries with
        // the same number.
        fetched.number = message->number();
        for (const Parser::msg_att_item *attribute : message->msg_att()->items()) {
            switch (attribute->type()) {
            case Parser::msg_att_item::UID:
                if (attribute->unique_id())
                    fetched.uid = attribute->unique_id()->value();
                break;
            case Parser::msg_att_item::FLAGS:
                // A later FLAGS item in the same line replaces an earlier one.
                fetched.flags = flagBits(attribute->flag_list());
                break;
            case Parser::msg_att_item::RFC822_SIZE:
                if (attribute->number())
                    fetched.size = qint64(attribute->number()->value());
                break;
            case Parser::msg_att_item::BODY_SECTION:
            case Parser::msg_att_item::RFC822:
            case Parser::msg_att_item::RFC822_HEADER:
                // A NIL value leaves hasSection false, so callers can tell it from an empty
                // section. Of several section items, the last one is kept.
                if (attribute->nstring()) {
                    const std::string &value = attribute->nstring()->value();
                    // Copies by length, so NUL bytes in the message survive.
                    fetched.section = QByteArray(value.data(), qsizetype(value.size()));
                    fetched.hasSection = true;
                }
                break;
            default:
                break;
            }
        }
        result.push_back(std::move(fetched));
    }
    return result;
}

// Collapses runs of consecutive numbers into ranges. For {1,3,4,5,9}: 1 stands alone, j advances
// from 3 to 5 and gives "3:5", then 9, so the result is "1,3:5,9". An empty vector gives an empty
// string.
std::string sequenceSet(const std::vector<int> &numbers)
{
    std::string set;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (!set.empty())
            set += ',';
        set += std::to_string(numbers[i]);
        if (j > i)
            set += ':' + std::to_string(numbers[j]);
        // Resuming after the run's end visits each number once.
        i = j + 1;
    }
    return set;
}

} // namespace zumbex::mail::detail
