#include "core/polling/revisarbuzones.h"

#include "core/logcategories.h"
#include "core/mail/mailerror.h"
#include "core/polling/blocklist.h"
#include "core/polling/carriedreader.h"
#include "core/polling/messagecache.h"
#include "core/polling/seenstate.h"
#include "core/polling/syncstate.h"
#include "core/polling/watchedfolders.h"
#include "core/store/rowwriter.h"
#include "core/store/sqlite.h"

#include <QSet>

#include <ctime>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zumbex::polling {

namespace {

qint64 threadCpuNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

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
        row.accountName = query.text(0);
        row.incomingHost = query.text(1);
        row.port = int(query.integer(2));
        row.user = query.text(3);
        row.password = query.text(4);
        row.imap = query.text(5) == yesText;
        row.tls = mail::tlsModeFromSeg(query.text(6));
        if (!query.isNull(7))
            row.backColor = query.integer(7);
        if (!query.isNull(8))
            row.inkColor = query.integer(8);
        row.alertStyle = query.text(9);
        row.signInProvider = query.text(10);
        accounts.push_back(std::move(row));
    }
    const QHash<QString, QStringList> folders = loadWatchedFolders(connection);
    if (!folders.isEmpty()) {
        for (AccountRow &row : accounts) {
            if (row.imap)
                row.folders = folders.value(store::leftCharacters(row.accountName, 30));
        }
    }
    return accounts;
}

mail::ServerSettings serverSettings(const AccountRow &account, const CycleInputs &inputs,
                                    TlsMemory &tlsMemory)
{
    mail::ServerSettings settings;
    settings.protocol = account.imap ? mail::Protocol::Imap : mail::Protocol::Pop3;
    settings.host = account.incomingHost;
    settings.port = account.port;
    settings.user = account.user;
    settings.password = account.password;
    mail::TlsMode &last
        = settings.protocol == mail::Protocol::Imap ? tlsMemory.imap : tlsMemory.pop3;
    last = account.tls;
    settings.tls = last;
    settings.timeoutSeconds = inputs.timeoutSeconds;
    settings.caFile = inputs.caFile;
    return settings;
}

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The mail::MailError::Kind behind a failure, or noMailError.
int kindOf(const std::exception &error)
{
    const auto *mailError = dynamic_cast<const mail::MailError *>(&error);
    return mailError ? int(mailError->kind()) : noMailError;
}

// The sizes of the register's found-message and history groups, to drop
// what a failed account added.
struct FoundMark
{
    qsizetype found = 0;
    qsizetype history = 0;

    static FoundMark of(const NewMailRegister &r)
    {
        return {r.FoundUids.size(), r.HistoryUids.size()};
    }

    void restore(NewMailRegister &r) const
    {
        for (QStringList *list : {&r.FoundUids, &r.FoundAccounts, &r.FoundSeenFlags})
            list->resize(found);
        for (QStringList *list : {&r.HistoryUids, &r.HistoryAccounts, &r.HistorySenders,
                                  &r.HistorySubjects, &r.HistoryDates, &r.HistoryFolders})
            list->resize(history);
    }
};

// One message of the mailbox the cycle reads: its number and, when the
// cache is in use, its key.
struct MailboxItem
{
    int number = 0;
    QString key;
};

// The window of a mailbox of `count` messages, from the last poll's and the
// flags changed since (CHANGEDSINCE from the first UID of that window).
// Only when nothing was expunged since: then the old messages keep their
// numbers and the new ones follow them, so every message of the new window
// is either in the old one or among the changes. Anything else (an expunge,
// an answer that does not fit) gives nothing, and the flags are read whole.
std::optional<std::vector<mail::FlagsEntry>>
windowFromChanges(const ImapSyncState &last, int count,
                  const std::vector<mail::FlagsEntry> &changes)
{
    if (last.window.empty() || count < last.count)
        return std::nullopt;
    const quint64 firstUid = last.window.front().uid;
    std::map<int, mail::FlagsEntry> byNumber;
    std::map<quint64, int> numberOfUid;
    for (const mail::FlagsEntry &entry : last.window) {
        byNumber[entry.number] = entry;
        numberOfUid[entry.uid] = entry.number;
    }
    int arrived = 0;
    for (const mail::FlagsEntry &change : changes) {
        if (change.uid < firstUid)
            continue; // "first:*" names the last message when none is above
        if (change.uid >= last.uidNext) {
            if (change.number <= last.count || byNumber.count(change.number))
                return std::nullopt;
            ++arrived;
            byNumber[change.number] = change;
            continue;
        }
        const auto known = numberOfUid.find(change.uid);
        if (known == numberOfUid.end() || known->second != change.number)
            return std::nullopt; // the numbers moved: something was expunged
        byNumber[change.number].flags = change.flags;
    }
    if (last.count + arrived != count)
        return std::nullopt;
    std::vector<mail::FlagsEntry> window;
    for (int number = count > imapWindow ? count - imapWindow : 1; number <= count; ++number) {
        const auto entry = byNumber.find(number);
        if (entry == byNumber.end())
            return std::nullopt;
        window.push_back(entry->second);
    }
    return window;
}

// Adds the thread's CPU time from its making to its end to one phase of
// `phases` (when there are any to count).
class PhaseClock
{
public:
    PhaseClock(CyclePhases *phases, qint64 CyclePhases::*phase)
        : m_phases(phases)
        , m_phase(phase)
        , m_start(phases ? threadCpuNanoseconds() : 0)
    { }
    ~PhaseClock()
    {
        if (m_phases)
            m_phases->*m_phase += threadCpuNanoseconds() - m_start;
    }
    PhaseClock(const PhaseClock &) = delete;
    PhaseClock &operator=(const PhaseClock &) = delete;

private:
    CyclePhases *m_phases;
    qint64 CyclePhases::*m_phase;
    qint64 m_start;
};

// A folder whose STATUS showed it unchanged, read from the last poll's
// window: it is examined only when a message must be fetched after all. When
// it changed in between, its numbers may name other messages: nothing is
// fetched then, and changed() tells the poll not to keep its state.
class FolderOnDemand final : public MailboxReader
{
public:
    FolderOnDemand(MailboxReader &inner, QString folder, const mail::MailboxState &expected,
                   int count)
        : m_inner(inner)
        , m_folder(std::move(folder))
        , m_expected(expected)
        , m_count(count)
    { }

    void open() override { }
    void close() noexcept override { }
    int messageCount() override { return m_count; }
    std::vector<mail::FlagsEntry> fetchFlags(int first, int last) override
    {
        return examined() ? m_inner.fetchFlags(first, last) : std::vector<mail::FlagsEntry> {};
    }
    std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        return examined() ? m_inner.fetchHeaders(numbers) : std::vector<MailboxMessage> {};
    }
    std::vector<MailboxMessage> fetchMessages(const std::vector<int> &numbers) override
    {
        return examined() ? m_inner.fetchMessages(numbers) : std::vector<MailboxMessage> {};
    }
    mail::ParsedMessage fetchMessage(int number) override
    {
        if (!examined()) {
            throw mail::MailError(
                mail::MailError::Kind::ProtocolError,
                QStringLiteral("The folder %1 changed during the poll.").arg(m_folder));
        }
        return m_inner.fetchMessage(number);
    }

    bool changed() const { return m_examined && !m_same; }

private:
    bool examined()
    {
        if (!m_examined) {
            m_inner.selectFolder(m_folder);
            m_examined = true;
            const mail::MailboxState now = m_inner.mailboxState();
            m_same = now.uidValidity == m_expected.uidValidity && now.uidNext == m_expected.uidNext
                && now.highestModSeq == m_expected.highestModSeq
                && m_inner.messageCount() == m_count;
        }
        return m_same;
    }

    MailboxReader &m_inner;
    QString m_folder;
    mail::MailboxState m_expected;
    int m_count;
    bool m_examined = false;
    bool m_same = false;
};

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
             CycleResult &result)
        : m_connection(connection)
        , m_inputs(inputs)
        , m_readers(readers)
        , m_tlsMemory(tlsMemory)
        , m_observer(observer)
        , m_newMail(result.newMail)
        , m_servers(result.accountServers)
    { }

    void run()
    {
        std::optional<MessageCapture> capture;
        std::vector<AccountRow> accounts;
        {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::start);
            loadSeenMirror(m_connection, m_newMail);
            capture.emplace(m_connection, m_newMail, m_inputs.texts, m_inputs.formatting);
            goOnPastStoreFailure([&] {
                try {
                    capture->loadStoredAlerts();
                } catch (const store::StoreError &) {
                    // Without the last rows to compare with, they all go.
                    store::RowWriter(m_connection).remove(u"MENSAJES", QString(), {});
                    throw;
                }
            });
            m_newMail.alertsStored = true;
            accounts = loadAccounts(m_connection);
            for (const AccountRow &account : accounts)
                m_servers.insert(account.accountName, accountServer(account));
            if (m_inputs.messageCache)
                MessageCache::dropRemovedAccounts(m_connection);
        }

        bool reached = false;
        try {
            for (const AccountRow &account : accounts) {
                checkStop();
                const qsizetype firstFound = m_newMail.FoundUids.size();
                reached = checkAccount(account, *capture) || reached;
                capture->refreshSeenFlags(firstFound);
            }
            checkStop();
        } catch (...) {
            settleAlertRows(*capture);
            throw;
        }
        settleAlertRows(*capture);

        if (reached) {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::seenState);
            goOnPastStoreFailure([this] { rewriteSeenTable(m_connection, m_newMail); });
        }
        const PhaseClock clock(m_inputs.phases, &CyclePhases::history);
        goOnPastStoreFailure([this] { updateHistory(m_connection, m_newMail); });
    }

private:
    // A write the cycle's alerts do not depend on. When the data file fails
    // there (a damaged page, a full disk), the user has been told already
    // (once, by the store), and what was found is still announced rather
    // than the whole cycle dropped. Each of these steps is one transaction:
    // a failure leaves the previous rows.
    template<typename Step>
    void goOnPastStoreFailure(Step step)
    {
        try {
            step();
        } catch (const store::StoreError &error) {
            if (error.problem() == store::StoreProblem::None)
                throw;
            qCWarning(zumbexPoll, "the cycle goes on past a failure of the data file: %s",
                      qPrintable(error.message()));
        }
    }

    // The last cycle's MENSAJES rows that no record of this one kept go,
    // however the cycle ends. When they cannot, the records no longer say
    // what the table holds.
    void settleAlertRows(MessageCapture &capture) noexcept
    {
        const PhaseClock clock(m_inputs.phases, &CyclePhases::capture);
        try {
            capture.dropStaleAlertRows();
        } catch (const std::exception &error) {
            m_newMail.alertsStored = false;
            qCWarning(zumbexPoll, "the last cycle's alert rows could not be removed: %s",
                      error.what());
        }
    }

    void checkStop() const
    {
        if (m_observer.stopRequested())
            throw CycleStopped();
    }

    enum class Carry { Read, Reached, Unreached };

    // Whether the account is read from its server or carried over from the
    // last cycle, and as what.
    Carry carryOf(const AccountRow &account) const
    {
        const std::optional<CarryOver> &carry = m_inputs.carryOver;
        if (!carry || !m_inputs.messageCache || carry->read.contains(account.accountName))
            return Carry::Read;
        const auto last = carry->lastServers.constFind(account.accountName);
        if (last == carry->lastServers.constEnd() || *last != accountServer(account))
            return Carry::Read;
        // What is kept stands for INBOX alone: an account that watches other
        // folders is read from its server.
        if (account.imap && foldersToRead(account.folders).size() > 1)
            return Carry::Read;
        return carry->lastReached.contains(account.accountName) ? Carry::Reached : Carry::Unreached;
    }

    // Returns whether the account was reached.
    bool checkAccount(const AccountRow &account, MessageCapture &capture)
    {
        const Carry carry = carryOf(account);
        if (!m_inputs.discreetMode && carry == Carry::Read)
            m_observer.accountChecking(account.accountName);
        m_newMail.AccountNames.append(account.accountName);
        m_newMail.AccountBackColors.append(colourText(account.backColor));
        m_newMail.AccountInkColors.append(colourText(account.inkColor));
        if (account.incomingHost.isEmpty() || carry == Carry::Unreached)
            return false;

        mail::ServerSettings settings = serverSettings(account, m_inputs, m_tlsMemory);
        if (carry == Carry::Reached) {
            std::optional<MessageCache> cache;
            {
                const PhaseClock clock(m_inputs.phases, &CyclePhases::start);
                cache.emplace(m_connection, account.accountName);
            }
            if (const auto kept = makeCarriedReader(cache->state(), account.imap)) {
                m_newMail.ReachedAccounts.append(account.accountName);
                readMailbox(*kept, settings, account, capture, &*cache);
                return true;
            }
            // Nothing kept stands for the mailbox: it is read after all.
            if (!m_inputs.discreetMode)
                m_observer.accountChecking(account.accountName);
        }
        if (!account.signInProvider.isEmpty() && !useSignIn(account, settings, false))
            return false;
        std::unique_ptr<MailboxReader> reader = openReader(account, settings);
        if (!reader)
            return false;
        ReaderCloser closer {reader.get()};

        // From here on a failure of the server makes the account unreachable
        // for this cycle: what was gathered from it is dropped (no seen-state
        // or history rows come from a partly read mailbox; MENSAJES rows
        // already written stay) and the cycle goes on with the next account.
        m_newMail.ReachedAccounts.append(account.accountName);
        const FoundMark mark = FoundMark::of(m_newMail);
        try {
            readMailbox(*reader, settings, account, capture);
        } catch (const mail::MailError &error) {
            mark.restore(m_newMail);
            m_newMail.ReachedAccounts.removeLast();
            m_observer.accountUnreachable(account.accountName, describe(error), int(error.kind()));
            return false;
        }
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
            token = m_inputs.accessTokens(account.accountName, account.signInProvider, renew);
        if (token.state == auth::AccessToken::State::Ready) {
            settings.password.clear();
            settings.accessToken = token.token;
            return true;
        }
        if (token.state == auth::AccessToken::State::NeedsSignIn)
            m_observer.accountNeedsSignIn(account.accountName);
        m_observer.accountUnreachable(account.accountName, token.message,
                                      token.state == auth::AccessToken::State::KeyringSilent
                                          ? keyringSilentError
                                          : noMailError);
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
                    m_observer.accountUnreachable(account.accountName, describe(error),
                                                  kindOf(error));
                    return nullptr;
                }
                if (!useSignIn(account, settings, true))
                    return nullptr;
            }
        }
    }

    // `carried`: the account's cache, read by a reader that answers from it;
    // nothing new is learnt of the mailbox, so the cache is left as it is.
    void readMailbox(MailboxReader &reader, const mail::ServerSettings &settings,
                     const AccountRow &account, MessageCapture &capture,
                     MessageCache *carried = nullptr)
    {
        std::optional<MessageCache> own;
        if (m_inputs.messageCache && !carried) {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::start);
            own.emplace(m_connection, account.accountName);
        }
        MessageCache *const cache = carried ? carried : own ? &*own : nullptr;
        const QStringList folders = settings.protocol == mail::Protocol::Imap
            ? foldersToRead(account.folders)
            : QStringList {QString()};
        QSet<QString> present;
        std::vector<std::pair<QString, QString>> states; // by folder
        bool wholeAccount = true;
        for (const QString &folder : folders) {
            QString state = readFolder(reader, settings, account, folder, cache, capture, present);
            if (state.isEmpty())
                wholeAccount = false;
            else
                states.emplace_back(folder, std::move(state));
        }
        capture.setFolder({});

        // Only a mailbox read to the end tells which messages are gone.
        if (cache && !carried && !states.empty()) {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::cacheWrites);
            store::Transaction transaction(m_connection);
            if (wholeAccount) {
                cache->keepOnly(present);
                cache->keepFolderStates(folders);
            }
            for (const auto &[folder, state] : states)
                cache->setState(state, folder);
            transaction.commit();
        }
    }

    // Reads one folder of the account (the POP3 maildrop: an empty name) and
    // returns its state for the cache, empty when it was not read to the
    // end. A folder other than INBOX whose STATUS is the one of the last
    // poll keeps that poll's window and is not examined at all, unless a
    // message must be fetched after all.
    QString readFolder(MailboxReader &reader, const mail::ServerSettings &settings,
                       const AccountRow &account, const QString &folder, MessageCache *cache,
                       MessageCapture &capture, QSet<QString> &present)
    {
        capture.setFolder(folder);
        QString state;
        std::vector<MailboxItem> items;
        std::optional<FolderOnDemand> onDemand;
        {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::server);
            if (settings.protocol != mail::Protocol::Imap) {
                items = pop3Items(reader, settings, cache, state);
            } else if (mail::isInbox(folder)) {
                reader.selectFolder(folder);
                items = imapItems(reader, settings, cache, folder, state);
            } else {
                // A folder deleted or renamed on the server refuses STATUS
                // and EXAMINE: the account's other folders are read all the
                // same.
                try {
                    if (auto steady = unchangedFolder(reader, cache, folder)) {
                        items = windowItems(steady->window, settings, steady->uidValidity, folder);
                        state = steady->toText();
                        mail::MailboxState expected;
                        expected.uidValidity = steady->uidValidity;
                        expected.uidNext = steady->uidNext;
                        expected.highestModSeq = steady->highestModSeq;
                        onDemand.emplace(reader, folder, expected, steady->count);
                    } else {
                        reader.selectFolder(folder);
                        items = imapItems(reader, settings, cache, folder, state);
                    }
                } catch (const mail::FolderRefused &error) {
                    qCWarning(zumbexPoll, "a watched folder of %s was left out: %s",
                              qPrintable(account.accountName), error.what());
                    return {};
                }
            }
        }
        MailboxReader &source = onDemand ? static_cast<MailboxReader &>(*onDemand) : reader;

        for (const MailboxItem &item : items) {
            if (!item.key.isEmpty())
                present.insert(item.key);
        }
        const size_t batch = size_t(std::max(m_inputs.headerBatch, 1));
        for (size_t start = 0; start < items.size(); start += batch) {
            checkStop();
            const std::vector<MailboxItem> part(
                items.begin() + qsizetype(start),
                items.begin() + qsizetype(std::min(start + batch, items.size())));
            readBatch(source, account, part, cache, capture);
        }
        // Changed between its STATUS and its examination: read anew next time.
        if (onDemand && onDemand->changed())
            state.clear();
        return state;
    }

    // The last poll's view of a folder not open, when its STATUS (one
    // command) shows nothing arrived, went or changed since (HIGHESTMODSEQ
    // is needed to know flags unchanged).
    static std::optional<ImapSyncState>
    unchangedFolder(MailboxReader &reader, const MessageCache *cache, const QString &folder)
    {
        if (!cache)
            return std::nullopt;
        const std::optional<mail::FolderStatus> status = reader.folderStatus(folder);
        if (!status || status->mailbox.uidValidity == 0 || status->mailbox.highestModSeq == 0)
            return std::nullopt;
        std::optional<ImapSyncState> last = ImapSyncState::fromText(cache->state(folder));
        if (!last || !last->sameAs(status->mailbox, status->count))
            return std::nullopt;
        return last;
    }

    // IMAP reads the window of the last imapWindow + 1 messages, all but
    // those whose only flag is \Seen. With CONDSTORE, a mailbox whose
    // UIDVALIDITY, UIDNEXT, count and HIGHESTMODSEQ are those of the last
    // poll has the window it had then, flags included; one whose UIDVALIDITY
    // is the same has that window with the flags changed since applied
    // (CHANGEDSINCE), unless something was expunged.
    std::vector<MailboxItem> imapItems(MailboxReader &reader, const mail::ServerSettings &settings,
                                       const MessageCache *cache, const QString &folder,
                                       QString &state)
    {
        const int count = reader.messageCount();
        std::vector<MailboxItem> items;
        if (count <= 0 && !cache)
            return items;
        const mail::MailboxState mailbox = cache ? reader.mailboxState() : mail::MailboxState {};
        const bool keyed = mailbox.uidValidity != 0;
        std::vector<mail::FlagsEntry> window;
        std::optional<std::vector<mail::FlagsEntry>> known;
        std::optional<ImapSyncState> last;
        if (keyed && mailbox.highestModSeq != 0)
            last = ImapSyncState::fromText(cache->state(folder));
        if (last && last->sameAs(mailbox, count))
            known = last->window;
        // Fewer messages than then: something was expunged for sure.
        if (!known && last && count > 0 && last->uidValidity == mailbox.uidValidity
            && last->highestModSeq != 0 && !last->window.empty() && count >= last->count) {
            if (const auto changes
                = reader.fetchFlagsChangedSince(last->window.front().uid, last->highestModSeq))
                known = windowFromChanges(*last, count, *changes);
        }
        if (known) {
            window = std::move(*known);
        } else if (count > 0) {
            const int first = count > imapWindow ? count - imapWindow : 1;
            window = reader.fetchFlags(first, count);
            std::sort(window.begin(), window.end(),
                      [](const auto &a, const auto &b) { return a.number < b.number; });
        }
        const bool everyUid = keyed
            && std::all_of(window.begin(), window.end(),
                           [](const mail::FlagsEntry &entry) { return entry.uid != 0; });
        items = windowItems(window, settings, keyed ? mailbox.uidValidity : 0, folder);
        if (everyUid) {
            ImapSyncState seen {mailbox.uidValidity, mailbox.uidNext, mailbox.highestModSeq, count,
                                std::move(window)};
            state = seen.toText();
        }
        return items;
    }

    // The messages of an IMAP window worth reading (all but those whose only
    // flag is \\Seen), keyed for the cache when the UIDVALIDITY is known.
    static std::vector<MailboxItem> windowItems(const std::vector<mail::FlagsEntry> &window,
                                                const mail::ServerSettings &settings,
                                                quint64 uidValidity, const QString &folder)
    {
        std::vector<MailboxItem> items;
        for (const mail::FlagsEntry &entry : window) {
            if (entry.flags == mail::MessageFlag::Seen)
                continue;
            MailboxItem item {entry.number, {}};
            if (uidValidity != 0 && entry.uid != 0)
                item.key = MessageCache::imapKey(settings.host, settings.user, uidValidity,
                                                 entry.uid, folder);
            items.push_back(std::move(item));
        }
        return items;
    }

    // POP3 reads every message. The UIDL list of the last poll serves while
    // the maildrop's count and size are the same and its last message is
    // the one it was; when a few messages were added after the last one
    // known, only theirs are asked for; otherwise the whole list.
    std::vector<MailboxItem> pop3Items(MailboxReader &reader, const mail::ServerSettings &settings,
                                       const MessageCache *cache, QString &state)
    {
        const int count = reader.messageCount();
        std::vector<MailboxItem> items;
        items.reserve(size_t(std::max(count, 0)));
        for (int n = 1; n <= count; ++n)
            items.push_back({n, {}});
        if (!cache)
            return items;

        const mail::MailboxState mailbox = reader.mailboxState();
        std::vector<QByteArray> ids;
        std::optional<Pop3SyncState> last;
        if (mailbox.totalSize >= 0)
            last = Pop3SyncState::fromText(cache->state());
        const int knownCount = last ? last->count : 0;
        if (knownCount > 0 && count == knownCount && mailbox.totalSize == last->totalSize) {
            if (last->uniqueIds.constLast() == reader.fetchUniqueId(count))
                ids.assign(last->uniqueIds.begin(), last->uniqueIds.end());
        } else if (knownCount > 0 && count > knownCount
                   && size_t(count - knownCount) * 8 < size_t(count)) {
            // A few messages added: the last one known still in its place
            // means nothing before it went (unique ids are unique), so only
            // the new ones are asked for.
            if (last->uniqueIds.constLast() == reader.fetchUniqueId(knownCount)) {
                ids.assign(last->uniqueIds.begin(), last->uniqueIds.end());
                for (int n = knownCount + 1; n <= count && !ids.empty(); ++n) {
                    ids.push_back(reader.fetchUniqueId(n));
                    if (ids.back().isEmpty())
                        ids.clear();
                }
            }
        }
        if (ids.empty() && count > 0)
            ids = reader.fetchUniqueIds();
        if (count > 0 && ids.size() != size_t(count))
            return items; // no UIDL: read without the cache

        Pop3SyncState seen {count, mailbox.totalSize, {}};
        seen.uniqueIds.reserve(count);
        for (int n = 1; n <= count; ++n) {
            items[size_t(n - 1)].key
                = MessageCache::pop3Key(settings.host, settings.user, ids[size_t(n - 1)]);
            seen.uniqueIds << ids[size_t(n - 1)];
        }
        if (mailbox.totalSize >= 0)
            state = seen.toText();
        return items;
    }

    // Reads one batch: the headers the cache lacks in one request, the
    // new-mail test for each message in order, then the bodies of the
    // announced ones the cache lacks in one request.
    void readBatch(MailboxReader &reader, const AccountRow &account,
                   const std::vector<MailboxItem> &part, MessageCache *cache,
                   MessageCapture &capture)
    {
        std::vector<int> missing;
        for (const MailboxItem &item : part) {
            if (!cache || item.key.isEmpty() || !cache->find(item.key))
                missing.push_back(item.number);
        }
        QHash<int, CachedMessage> read;
        if (!missing.empty()) {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::server);
            for (MailboxMessage &message : reader.fetchHeaders(missing))
                read.insert(message.number,
                            {std::move(message.fields), message.whole, message.size});
        }
        if (cache && !read.isEmpty()) {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::cacheWrites);
            store::Transaction transaction(m_connection);
            for (const MailboxItem &item : part) {
                const auto it = read.constFind(item.number);
                if (!item.key.isEmpty() && it != read.constEnd())
                    cache->put(item.key, *it);
            }
            transaction.commit();
        }
        // The message's header fields (its whole fields when read whole in
        // this cycle); from the cache, without the body.
        auto known = [&](const MailboxItem &item) -> const CachedMessage * {
            const auto it = read.constFind(item.number);
            if (it != read.constEnd())
                return &*it;
            return cache && !item.key.isEmpty() ? cache->find(item.key) : nullptr;
        };

        struct Announced
        {
            const MailboxItem *item;
            QString identity;
        };
        std::vector<Announced> announced;
        std::vector<int> bodiesWanted;
        {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::capture);
            for (const MailboxItem &item : part) {
                checkStop();
                const CachedMessage *message = known(item);
                if (!message)
                    continue; // the server sent nothing for it
                if (capture.recordFound(account, message->fields)) {
                    announced.push_back({&item, m_newMail.FoundUids.constLast()});
                    if (!message->whole)
                        bodiesWanted.push_back(item.number);
                }
            }
        }
        if (announced.empty())
            return;

        QHash<int, CachedMessage> bodies;
        if (!bodiesWanted.empty()) {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::server);
            for (MailboxMessage &message : reader.fetchMessages(bodiesWanted))
                bodies.insert(message.number, {std::move(message.fields), true, message.size});
        }
        if (cache && !bodies.isEmpty()) {
            const PhaseClock clock(m_inputs.phases, &CyclePhases::cacheWrites);
            store::Transaction transaction(m_connection);
            for (const Announced &entry : announced) {
                const auto it = bodies.constFind(entry.item->number);
                if (!entry.item->key.isEmpty() && it != bodies.constEnd()) {
                    CachedMessage whole = *it;
                    if (whole.size < 0)
                        whole.size = known(*entry.item)->size;
                    cache->put(entry.item->key, whole);
                }
            }
            transaction.commit();
        }
        // The batch's MENSAJES rows in one transaction: nothing waits on the
        // server meanwhile.
        const PhaseClock clock(m_inputs.phases, &CyclePhases::capture);
        const qsizetype firstAlert = qsizetype(m_newMail.Alerts.size());
        try {
            store::Transaction transaction(m_connection);
            for (const Announced &entry : announced) {
                const MailboxItem &item = *entry.item;
                if (const auto body = bodies.constFind(item.number); body != bodies.constEnd()) {
                    capture.captureAlert(account, entry.identity, body->fields);
                    continue;
                }
                const CachedMessage *message = known(item);
                if (read.contains(item.number) || !cache) {
                    // Whole already, or the server sent no body: the headers
                    // read carry what there is.
                    capture.captureAlert(account, entry.identity, message->fields);
                    continue;
                }
                // From the cache: its body is read from the store only when
                // the alert's row has to be written.
                auto withBody = [cache, &item, message] {
                    mail::ParsedMessage fields = message->fields;
                    cache->loadBody(item.key, fields);
                    return fields;
                };
                if (!message->whole) {
                    capture.captureAlert(account, entry.identity, withBody());
                    continue;
                }
                capture.captureAlert(account, entry.identity, message->fields, [&withBody] {
                    const mail::ParsedMessage fields = withBody();
                    return fields.hasBody ? fields.body() : unreadableBodyText;
                });
            }
            transaction.commit();
        } catch (...) {
            capture.dropAlertsFrom(firstAlert); // their rows went with the transaction
            throw;
        }
    }

    store::Connection &m_connection;
    const CycleInputs &m_inputs;
    const MailboxReaderFactory &m_readers;
    TlsMemory &m_tlsMemory;
    CycleObserver &m_observer;
    NewMailRegister &m_newMail;
    QHash<QString, QString> &m_servers;
};

} // namespace

QString accountServer(const AccountRow &account)
{
    return QStringList {account.imap ? QStringLiteral("imap") : QStringLiteral("pop3"),
                        account.incomingHost.toLower(),
                        QString::number(account.port),
                        QString::number(int(account.tls)),
                        account.signInProvider,
                        account.user}
        .join(u'|');
}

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
        CycleRun(connection, inputs, readers, tlsMemory, observer, result).run();
    } catch (const std::exception &error) {
        result.outcome = CycleOutcome::Abandoned;
        result.error = describe(error);
    }
    connection.releaseMemory();
    return result;
}

} // namespace zumbex::polling
