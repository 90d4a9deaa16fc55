// The poll cycle over in-memory mailboxes: the new-mail test, what a new
// message leaves behind, what is read from each kind of server, unreachable
// accounts, failures, and the worker-thread wrapper.

#include "core/mail/mailerror.h"
#include "core/polling/pollcycle.h"
#include "core/polling/revisarbuzones.h"
#include "core/polling/syncstate.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/alertfields.h"
#include "support/recordingobserver.h"
#include "support/tablerows.h"
#include "support/testenv.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <map>

using namespace zumbex;
using namespace zumbex::polling;

namespace {

// One message as a fake server holds it. fetchFlags reports the flags, fetchHeaders and
// fetchMessage return the fields, and the two numbers reach the cycle only when the owning mailbox
// is keyed.
struct FakeMessage
{
    mail::MessageFlags flags;
    // fetchMessage returns these fields whole. fetchHeaders returns a copy with both bodies
    // cleared and hasBody false, so a body only reaches the cycle through a whole fetch.
    mail::ParsedMessage fields;
    quint64 uid = 0; // IMAP UID (POP3: the UIDL is "u" + uid), for keyed mailboxes
    quint64 modSeq = 0; // with CONDSTORE: the last change of its flags
};

// The state of one fake server. A FakeReader and the tests hold references to it, so whatever a
// test changes between cycles is what the next cycle's reader sees.
struct FakeMailbox
{
    QList<FakeMessage> messages;
    QString openError; // open() fails with it
    // Message numbers start at 1, so the default 0 matches no number and no fetch fails.
    int failOnMessage = 0; // fetchMessage(n) loses the connection
    // Names its messages (IMAP UIDs, POP3 UIDLs), so the cycle caches them.
    bool keyed = false;
    // mailboxState reports this only for a keyed mailbox. A test changes it between cycles to make
    // every cached UID key of this mailbox stale.
    quint64 uidValidity = 1;
    // IMAP CONDSTORE: the mailbox's HIGHESTMODSEQ, raised by every change.
    bool condstore = false;
    // mailboxState reports this only when condstore is also set. The tests raise it by one on
    // every change they make to the mailbox.
    quint64 highestModSeq = 1;
};

// In-memory servers by host name. Every call a reader makes is logged as
// "<host> <call>"; readers may run on any thread.
class FakeServers
{
public:
    // std::map::operator[] creates an empty mailbox for a host not yet named. A test or a reader
    // can therefore name a host before anything is configured for it.
    FakeMailbox &operator[](const QString &host) { return m_boxes[host]; }

    MailboxReaderFactory factory();

    QStringList log() const
    {
        QMutexLocker lock(&m_mutex);
        return m_log;
    }
    // Keeps the matching calls in the order they were made and strips the "<host> " prefix. The
    // trailing space keeps host "uno" from matching the lines of "uno2".
    QStringList logOf(const QString &host) const
    {
        QStringList calls;
        for (const QString &line : log()) {
            if (line.startsWith(host + QLatin1Char(' ')))
                calls << line.mid(host.size() + 1);
        }
        return calls;
    }
    // Holds the settings of every reader made since the last clearLog, in construction order.
    // segMapping compares them position by position with its accounts.
    std::vector<mail::ServerSettings> settings() const
    {
        QMutexLocker lock(&m_mutex);
        return m_settings;
    }
    // Clears the recorded settings as well as the log, so a test sees only the calls and readers
    // of the cycle that follows.
    void clearLog()
    {
        QMutexLocker lock(&m_mutex);
        m_log.clear();
        m_settings.clear();
    }
    // Every FakeReader logs through here under the mutex, because a reader may run on the
    // PollCycle worker thread while the test thread reads the log.
    void add(const QString &line)
    {
        QMutexLocker lock(&m_mutex);
        m_log << line;
    }

    // When set, open() waits for it (released by the test).
    QSemaphore *gate = nullptr;
    // Set by each open() to its calling thread. The worker-thread test uses it to show that
    // servers are contacted off the test's own thread.
    QThread *openThread = nullptr;

private:
    // FakeReader reaches m_boxes and m_mutex directly: the first to bind its mailbox, the second
    // to record its settings.
    friend class FakeReader;
    // std::map is node-based, so a FakeMailbox reference held by a reader or a test stays valid
    // when later hosts are added.
    std::map<QString, FakeMailbox> m_boxes;
    // mutable so that the const log() and settings() can still lock it.
    mutable QMutex m_mutex;
    QStringList m_log;
    std::vector<mail::ServerSettings> m_settings;
};

// A MailboxReader over one FakeMailbox. Every call is logged under the host name, and message
// numbers are 1-based indexes into messages. UIDs, UIDLs, UIDVALIDITY and modseq reach the cycle
// only from a keyed mailbox, so an unkeyed one behaves like a server the cycle cannot cache.
class FakeReader final : public MailboxReader
{
public:
    // Binds the host's mailbox, creating it if needed, and records the settings the cycle built
    // for this account. m_box is initialised from m_settings.host, which depends on m_settings
    // being declared before m_box.
    FakeReader(FakeServers &servers, mail::ServerSettings settings)
        : m_servers(servers)
        , m_settings(std::move(settings))
        , m_box(servers.m_boxes[m_settings.host])
    {
        QMutexLocker lock(&servers.m_mutex);
        servers.m_settings.push_back(m_settings);
    }

    void open() override
    {
        // Logs before anything can fail, so a refused open still shows as "open" in logOf. The
        // cycle still calls close afterwards: CAIDA's log is "open", "close".
        log(QStringLiteral("open"));
        m_servers.openThread = QThread::currentThread();
        // Each open takes one permit. The worker-thread test releases one permit per account it
        // expects to be opened.
        if (m_servers.gate)
            m_servers.gate->acquire();
        // A non-empty openError makes the account unreachable with kind ConnectionFailed. The
        // observer receives that kind and this text.
        if (!m_box.openError.isEmpty())
            throw mail::MailError(mail::MailError::Kind::ConnectionFailed, m_box.openError);
    }
    void close() noexcept override { log(QStringLiteral("close")); }
    int messageCount() override { return int(m_box.messages.size()); }

    // Returns one entry for each number from first to last, inclusive and 1-based, with UID 0
    // unless the mailbox is keyed. For example, "flags 70-120" yields 51 entries.
    std::vector<mail::FlagsEntry> fetchFlags(int first, int last) override
    {
        log(QStringLiteral("flags %1-%2").arg(first).arg(last));
        std::vector<mail::FlagsEntry> entries;
        for (int n = first; n <= last; ++n) {
            const FakeMessage &m = m_box.messages.at(n - 1);
            entries.push_back({n, m.flags, m_box.keyed ? m.uid : 0});
        }
        return entries;
    }

    // An unkeyed mailbox returns a default MailboxState. A keyed one reports its uidValidity, a
    // uidNext at least one past its largest UID (UIDs 1..60 give 61), a size of 100 per message,
    // and highestModSeq only under condstore.
    mail::MailboxState mailboxState() override
    {
        mail::MailboxState state;
        if (!m_box.keyed)
            return state;
        state.uidValidity = m_box.uidValidity;
        for (const FakeMessage &m : m_box.messages)
            state.uidNext = std::max(state.uidNext, m.uid + 1);
        state.totalSize = 100 * m_box.messages.size();
        if (m_box.condstore)
            state.highestModSeq = m_box.highestModSeq;
        return state;
    }

    // Without CONDSTORE this returns nullopt and logs nothing, so the count of "flags of" calls is
    // zero in that case. With CONDSTORE it returns every message whose UID is at least firstUid
    // and whose modSeq is strictly greater, numbered by position.
    std::optional<std::vector<mail::FlagsEntry>> fetchFlagsChangedSince(quint64 firstUid,
                                                                        quint64 modSeq) override
    {
        if (!m_box.condstore)
            return std::nullopt;
        log(QStringLiteral("flags of %1:* since %2").arg(firstUid).arg(modSeq));
        std::vector<mail::FlagsEntry> entries;
        for (qsizetype i = 0; i < m_box.messages.size(); ++i) {
            const FakeMessage &m = m_box.messages.at(i);
            // The comparison is strict. After a poll at modseq 5, a message changed at modseq 6 is
            // reported and one changed at modseq 5 is not.
            if (m.uid >= firstUid && m.modSeq > modSeq)
                entries.push_back({int(i + 1), m.flags, m.uid});
        }
        return entries;
    }

    // Only a keyed mailbox logs "uidl" and returns one "u"+UID per message. An unkeyed mailbox
    // returns an empty list without logging, so its log shows no uidl calls.
    std::vector<QByteArray> fetchUniqueIds() override
    {
        std::vector<QByteArray> ids;
        if (m_box.keyed)
            log(QStringLiteral("uidl"));
        for (const FakeMessage &m : m_box.messages) {
            if (m_box.keyed)
                ids.push_back("u" + QByteArray::number(m.uid));
        }
        return ids;
    }

    // Returns the UIDL of one message number, and an empty value for an unkeyed mailbox. For
    // example, number 3 holding UID 3 gives "u3", logged as "uidl 3".
    QByteArray fetchUniqueId(int number) override
    {
        if (m_box.keyed)
            log(QStringLiteral("uidl %1").arg(number));
        return m_box.keyed ? "u" + QByteArray::number(m_box.messages.at(number - 1).uid)
                           : QByteArray();
    }

    // Returns every asked number with its body stripped and logs one line for the whole batch. The
    // numbers appear in the asked order, joined by commas, for example "headers 3,4".
    std::vector<MailboxMessage> fetchHeaders(const std::vector<int> &numbers) override
    {
        QStringList list;
        std::vector<MailboxMessage> result;
        for (int n : numbers) {
            list << QString::number(n);
            mail::ParsedMessage headers = m_box.messages.at(n - 1).fields;
            headers.htmlBody.clear();
            headers.plainBody.clear();
            headers.hasBody = false;
            result.push_back({n, headers});
        }
        log(QStringLiteral("headers ") + list.join(u','));
        return result;
    }

    // Logs before checking failOnMessage, so the fetch that fails still appears in the log. The
    // error text contains "lost", which serverFailingAfterLogInIsUnreachable looks for in the
    // observer's reasons.
    mail::ParsedMessage fetchMessage(int number) override
    {
        log(QStringLiteral("message %1").arg(number));
        if (number == m_box.failOnMessage)
            throw mail::MailError(mail::MailError::Kind::ConnectionFailed,
                                  QStringLiteral("The connection was lost"));
        return m_box.messages.at(number - 1).fields;
    }

private:
    // The "<host> " prefix is what logOf splits on.
    void log(const QString &call) { m_servers.add(m_settings.host + QLatin1Char(' ') + call); }

    FakeServers &m_servers;
    mail::ServerSettings m_settings;
    FakeMailbox &m_box;
};

// The returned function captures this, so it is only usable while this FakeServers lives. It makes
// a new FakeReader for each account the cycle opens.
MailboxReaderFactory FakeServers::factory()
{
    return [this](const mail::ServerSettings &settings) -> std::unique_ptr<MailboxReader> {
        return std::make_unique<FakeReader>(*this, settings);
    };
}

// The Date of every message. Under the tests' es_ES formatting at the same 3600-second offset it
// reads "5/3/24 12:07:09".
const QDateTime sampleDate(QDate(2024, 3, 5), QTime(12, 7, 9), QTimeZone(3600));

// Builds a message with the name "Ana", the subject "Asunto <id>", the sample date and a plain
// body. An empty id gives a message without a Message-ID. The flags default to none.
FakeMessage message(const QString &id, const QString &from = QStringLiteral("ana@x.es"),
                    mail::MessageFlags flags = {})
{
    FakeMessage m;
    m.flags = flags;
    m.fields.messageId = id;
    m.fields.fromName = QStringLiteral("Ana");
    m.fields.fromAddress = from;
    m.fields.subject = QStringLiteral("Asunto ") + id;
    m.fields.date = sampleDate;
    m.fields.plainBody = QStringLiteral("texto de ") + id;
    m.fields.hasBody = true;
    return m;
}

// Builds count messages with ids prefix1@x through prefixN@x, in that order. Their UIDs stay 0, so
// tests that key a mailbox assign UIDs themselves.
QList<FakeMessage> messages(int count, const QString &prefix = QStringLiteral("m"))
{
    QList<FakeMessage> list;
    for (int n = 1; n <= count; ++n)
        list << message(prefix + QString::number(n) + QStringLiteral("@x"));
    return list;
}

} // namespace

// Each test gets a fresh environment, data store, fake servers and inputs from init, and cleanup
// tears them down. runCycle polls with Revisar_Buzones over the store's connection and whatever
// m_inputs holds at that moment.
class TstPolling : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newMailTest_data();
    void newMailTest();
    void capturedMessage_data();
    void capturedMessage();
    void tagsRestartEachCycleAndMensajesIsEmptied();

    void pop3ReadsHeadersInBatchesAndBodiesOnlyForAnnounced();
    void storeFailureKeepsRecordsAndRowsAlike();
    void imapExaminesTheHighestNumbers_data();
    void imapExaminesTheHighestNumbers();
    void imapFlagsDecideWhatIsRead();

    void accountsWithoutServerOrUnreachable_data();
    void accountsWithoutServerOrUnreachable();
    void segMapping_data();
    void segMapping();

    void serverFailingAfterLogInIsUnreachable();
    void cacheNeverChangesTheOutcome_data();
    void cacheNeverChangesTheOutcome();
    void cachedMessagesAreNotFetchedAgain();
    void syncStateText_data();
    void syncStateText();
    void unchangedAlertRowsAreKept_data();
    void unchangedAlertRowsAreKept();
    void blockListFailureChangesNothing();
    void secondCycleAnnouncesOnlyWhatIsUnseen();
    void cycleOfSomeAccountsCarriesTheOthersOver_data();
    void cycleOfSomeAccountsCarriesTheOthersOver();

    void pollCycleRunsOnItsWorkerThread();

private:
    store::Connection &db() { return m_data->connection(); }
    // An empty host gives an account for which no reader is made (SIN below). The port is 993 for
    // IMAP and 995 otherwise. segMapping checks that the user "u-"+name and the password come
    // through to the reader settings.
    void addAccount(const QString &name, const QString &host, bool imap = false,
                    const QVariant &seg = QStringLiteral("NO"));
    void addCorreo(const QString &uid, const QString &account, bool seen);
    QStringList rows(const QString &sql);
    // Uses a local observer when none is passed, so tests that ignore progress can call it bare.
    CycleResult runCycle(test::RecordingObserver *observer = nullptr);

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_data;
    FakeServers *m_servers = nullptr;
    CycleInputs m_inputs;
    // Passed by reference to every cycle of a test and reset in init, so nothing carries over from
    // one test to the next.
    TlsMemory m_tls;
};

// Fails init unless start() returns a value that tests false.
void TstPolling::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    m_data = std::make_unique<store::DataStore>(m_env->dataHome() + QStringLiteral("/z.DAT"),
                                                "573640917756");
    QVERIFY(!m_data->start());
    // A raw pointer owned by the test object. cleanup deletes it, and each runCycle builds its
    // factory over it again.
    m_servers = new FakeServers;
    m_inputs = CycleInputs {};
    m_inputs.texts = l10n::programTextsFor(0);
    m_inputs.formatting = DateFormatting {QLocale(QStringLiteral("es_ES")), QTimeZone(3600)};
    m_tls = TlsMemory {};
}

// Servers go before the store and the environment. A second call does nothing, because deleting a
// null pointer and resetting empty unique_ptrs have no effect; the tests that call cleanup() and
// init() themselves depend on this.
void TstPolling::cleanup()
{
    delete m_servers;
    m_servers = nullptr;
    m_data.reset();
    m_env.reset();
}

void TstPolling::addAccount(const QString &name, const QString &host, bool imap,
                            const QVariant &seg)
{
    store::RowWriter(db()).insert(u"CUENTAS",
                                  {{"DENOMINACION", name},
                                   {"POP", host},
                                   {"PUERTO", imap ? 993 : 995},
                                   {"USUARIO", QStringLiteral("u-") + name},
                                   {"CLAVE", QStringLiteral("secret")},
                                   {"IMAP", imap ? QStringLiteral("SI") : QStringLiteral("NO")},
                                   {"SEG", seg},
                                   {"FONDO", 16777215},
                                   {"TINTA", 255},
                                   {"NOMBRE_AVISO", QStringLiteral("Azul")}});
}

void TstPolling::addCorreo(const QString &uid, const QString &account, bool seen)
{
    store::RowWriter(db()).insert(u"CORREO",
                                  {{"UID", uid}, {"CUENTAID", account}, {"VISTO", seen}});
}

QStringList TstPolling::rows(const QString &sql)
{
    return test::tableRows(db(), sql);
}

// A new factory is built on every call, so the readers bind the mailboxes as the test has left
// them.
CycleResult TstPolling::runCycle(test::RecordingObserver *observer)
{
    test::RecordingObserver local;
    return Revisar_Buzones(db(), m_inputs, m_servers->factory(), m_tls,
                           observer ? *observer : local);
}

// In each row, the message has the given Message-ID and sender against a set of existing CORREO
// rows and blocked entries. The rows require the following: no Message-ID means no alert, and only
// a seen record in the same account suppresses one. When there are two records for the pair, the
// first inserted decides. Blocking ignores case, and a blocked domain does not cover its
// subdomains.
void TstPolling::newMailTest_data()
{
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QStringList>("correo"); // "uid|account|SI"
    QTest::addColumn<QStringList>("blocked"); // "E:address" or "D:domain"
    QTest::addColumn<bool>("announced");

    const QStringList none;
    QTest::newRow("new") << "a@x"
                         << "ana@x.es" << none << none << true;
    QTest::newRow("no Message-ID") << ""
                                   << "ana@x.es" << none << none << false;
    QTest::newRow("seen in this account")
        << "a@x"
        << "ana@x.es" << QStringList {"a@x|UNO|SI"} << none << false;
    QTest::newRow("known, not seen") << "a@x"
                                     << "ana@x.es" << QStringList {"a@x|UNO|NO"} << none << true;
    QTest::newRow("seen in another account only")
        << "a@x"
        << "ana@x.es" << QStringList {"a@x|DOS|SI"} << none << true;
    QTest::newRow("first record of the pair decides (not seen)")
        << "a@x"
        << "ana@x.es" << QStringList {"a@x|UNO|NO", "a@x|UNO|SI"} << none << true;
    QTest::newRow("first record of the pair decides (seen)")
        << "a@x"
        << "ana@x.es" << QStringList {"a@x|UNO|SI", "a@x|UNO|NO"} << none << false;
    QTest::newRow("blocked sender") << "a@x"
                                    << "Spam@X.es" << none << QStringList {"E:spam@x.es"} << false;
    QTest::newRow("blocked domain, mixed case")
        << "a@x"
        << "joe@SPAM.com" << none << QStringList {"D:Spam.Com"} << false;
    QTest::newRow("subdomain of a blocked domain")
        << "a@x"
        << "joe@mail.spam.com" << none << QStringList {"D:spam.com"} << true;
}

void TstPolling::newMailTest()
{
    QFETCH(QString, messageId);
    QFETCH(QString, sender);
    QFETCH(QStringList, correo);
    QFETCH(QStringList, blocked);
    QFETCH(bool, announced);

    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    // Each "uid|account|SI" row becomes a CORREO row. Anything other than "SI" is stored as not
    // seen.
    for (const QString &row : correo) {
        const QStringList parts = row.split(u'|');
        addCorreo(parts[0], parts[1], parts[2] == u"SI");
    }
    // The single letter before the colon goes to CODIGO and the text after "X:" to PALABRA.
    for (const QString &entry : blocked)
        store::RowWriter(db()).insert(u"BLOQUEADOS",
                                      {{"PALABRA", entry.mid(2)}, {"CODIGO", entry.left(1)}});
    (*m_servers)[QStringLiteral("uno")].messages = {message(messageId, sender)};

    const CycleResult result = runCycle();
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    const NewMailRegister &r = result.newMail;
    // Announced means exactly one alert record and one MENSAJES row. A message that is not
    // announced leaves neither.
    QCOMPARE(test::alertField(r, &alerts::AlertRecord::uid).size(), announced ? 1 : 0);
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID FROM MENSAJES")).size(), announced ? 1 : 0);
    // Whatever the verdict, the message is found and is a history candidate.
    QCOMPARE(r.FoundAccounts, QStringList {"UNO"});
    QCOMPARE(r.HistoryUids, QStringList {messageId});
    QCOMPARE(r.HistorySenders, QStringList {QStringLiteral("Ana<") + sender + u'>'});
    QCOMPARE(rows(QStringLiteral("SELECT UID, CUENTAID FROM CORREOTOTAL")),
             QStringList {messageId + QStringLiteral("|UNO")});
    // The only alert of a cycle is tagged "001".
    QCOMPARE(announced ? QStringList {"001"} : QStringList {}, r.AlertTags());
    // Only an announced message gets its body. A suppressed one stops at its headers, so "message
    // 1" appears in the log exactly when an alert is made.
    const bool fetchedWhole = m_servers->logOf(QStringLiteral("uno")).contains(u"message 1");
    QCOMPARE(fetchedWhole, announced);
}

// The rows require that CUERPO holds the HTML body when there is one, the plain body otherwise,
// and a fixed text when hasBody is false.
void TstPolling::capturedMessage_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<bool>("hasBody");
    QTest::addColumn<QString>("cuerpo");
    QTest::newRow("HTML preferred") << "<p>hola</p>"
                                    << "hola" << true << "<p>hola</p>";
    QTest::newRow("plain only") << ""
                                << "hola" << true << "hola";
    QTest::newRow("no readable body") << ""
                                      << "" << false << "No ha sido posible recuperar mensaje";
}

void TstPolling::capturedMessage()
{
    QFETCH(QString, html);
    QFETCH(QString, plain);
    QFETCH(bool, hasBody);
    QFETCH(QString, cuerpo);

    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    FakeMessage m = message(QStringLiteral("id1@x"), QStringLiteral("ana@x.es"));
    m.fields.fromName = QStringLiteral("Ana Pérez");
    // 250 characters is more than the alert text can hold. ASUNTO keeps the first 200 of them, as
    // the stored row below shows.
    m.fields.subject = QString(250, u's');
    m.fields.to = QStringLiteral("Luis <luis@x.es>, eva@x.es");
    m.fields.cc = QStringLiteral("Pepe <pepe@x.es>");
    m.fields.htmlBody = html;
    m.fields.plainBody = plain;
    m.fields.hasBody = hasBody;
    (*m_servers)[QStringLiteral("uno")].messages = {m};

    const CycleResult result = runCycle();
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    const NewMailRegister &r = result.newMail;
    const QString date = QStringLiteral("5/3/24 12:07:09");
    // The alert text fits its column of 200 characters: the long subject
    // is cut with "…", the sender and the line ends stay.
    const QString head = QStringLiteral(" ID: 001\r Fecha/Hora:  ") + date
        + QStringLiteral("\r Desde: Ana Pérez<ana@x.es>\r Asunto: ");
    const QString text
        = head + QString(200 - head.size() - 2, u's') + QChar(0x2026) + QLatin1Char('\r');
    QCOMPARE(text.size(), 200);
    QCOMPARE(test::alertField(r, &alerts::AlertRecord::text), QStringList {text});
    QCOMPARE(test::alertField(r, &alerts::AlertRecord::sender), QStringList {"ana@x.es"});
    QCOMPARE(test::alertField(r, &alerts::AlertRecord::uid), QStringList {"id1@x"});
    QCOMPARE(test::alertField(r, &alerts::AlertRecord::account), QStringList {"UNO"});
    QCOMPARE(test::alertField(r, &alerts::AlertRecord::date), QStringList {date});
    QCOMPARE(r.HistoryDates, QStringList {date});

    const QStringList stored = rows(QStringLiteral(
        "SELECT MENSAJEID, CUENTA, Estilo, DESDE_NOMBRE, DESDE_EMAIL, PARA, CC, ASUNTO, FECHA, "
        "HTML, MENSAJE_AVISO_CUENTA, MENSAJE_AVISO_COLOR_TINTA, MENSAJE_AVISO_COLOR_FONDO FROM "
        "MENSAJES"));
    // The HTML column is empty in every row, whatever the body. MENSAJE_AVISO_CUENTA takes the
    // account name, and the two colour columns take TINTA and FONDO in that order.
    QCOMPARE(stored,
             QStringList {QStringLiteral("id1@x|UNO|Azul|Ana Pérez|ana@x.es|Luis "
                                         "<luis@x.es>, eva@x.es|Pepe <pepe@x.es>|")
                          + QString(200, u's') + u'|' + date
                          + QStringLiteral("||UNO|255|16777215")});
    // The row keeps the alert text whole, as the register does.
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJE_AVISO FROM MENSAJES")), QStringList {text});
    QCOMPARE(rows(QStringLiteral("SELECT CUERPO FROM MENSAJES")), QStringList {cuerpo});
}

// Tags number the alerts 001, 002, ... across accounts, in account order, and start again each
// cycle. The stale row is gone after the first cycle. In the second, every message is still
// unseen, so the same three rows come back.
void TstPolling::tagsRestartEachCycleAndMensajesIsEmptied()
{
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    addAccount(QStringLiteral("DOS"), QStringLiteral("dos"));
    (*m_servers)[QStringLiteral("uno")].messages = messages(2, QStringLiteral("u"));
    (*m_servers)[QStringLiteral("dos")].messages = messages(1, QStringLiteral("d"));
    store::RowWriter(db()).insert(u"MENSAJES", {{"MENSAJEID", "stale"}});

    for (int cycle = 0; cycle < 2; ++cycle) {
        const CycleResult result = runCycle();
        QCOMPARE(result.newMail.AlertTags(), (QStringList {"001", "002", "003"}));
        QCOMPARE(test::alertField(result.newMail, &alerts::AlertRecord::account),
                 (QStringList {"UNO", "UNO", "DOS"}));
        // Characters 6 to 8 of " ID: 001\r..." are the tag, "001".
        QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID, substr(MENSAJE_AVISO, 6, 3) FROM "
                                     "MENSAJES ORDER BY rowid")),
                 (QStringList {"u1@x|001", "u2@x|002", "d1@x|003"}));
    }
}

// With headerBatch 2, five POP3 messages are read in header batches 1-2, 3-4 and 5. Each batch is
// followed by whole fetches of only its announced messages. m2 and m4 are stored as seen in UNO,
// so they get headers but no body, though they still reach FoundUids and the history.
void TstPolling::pop3ReadsHeadersInBatchesAndBodiesOnlyForAnnounced()
{
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    (*m_servers)[QStringLiteral("uno")].messages = messages(5);
    addCorreo(QStringLiteral("m2@x"), QStringLiteral("UNO"), true);
    addCorreo(QStringLiteral("m4@x"), QStringLiteral("UNO"), true);
    m_inputs.headerBatch = 2;

    const CycleResult result = runCycle();
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QCOMPARE(m_servers->logOf(QStringLiteral("uno")),
             (QStringList {"open", "headers 1,2", "message 1", "headers 3,4", "message 3",
                           "headers 5", "message 5", "close"}));
    QCOMPARE(result.newMail.FoundUids.size(), 5); // blanked by the rewrite, but all there
    QCOMPARE(result.newMail.HistoryUids, (QStringList {"m1@x", "m2@x", "m3@x", "m4@x", "m5@x"}));
    QCOMPARE(test::alertField(result.newMail, &alerts::AlertRecord::uid),
             (QStringList {"m1@x", "m3@x", "m5@x"}));
}

// The trigger aborts the insert of m4@x, which is in the batch read with "headers 3,4". m3@x, in
// the same batch, is not kept either, so the rows of a batch stand or fall together, and the
// register is trimmed to match.
void TstPolling::storeFailureKeepsRecordsAndRowsAlike()
{
    // The second batch's rows are refused: the cycle is abandoned, and the
    // register holds a record for every row kept and for nothing else.
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    (*m_servers)[QStringLiteral("uno")].messages = messages(5);
    m_inputs.headerBatch = 2;
    // RAISE(ABORT) fails the insert statement for that one Message-ID only. Rows for other
    // messages insert normally.
    db().execute(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON MENSAJES "
                       "WHEN NEW.MENSAJEID = 'm4@x' BEGIN SELECT RAISE(ABORT, 'full'); END"));

    const CycleResult result = runCycle();
    QCOMPARE(result.outcome, CycleOutcome::Abandoned);
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID FROM MENSAJES ORDER BY rowid")),
             (QStringList {"m1@x", "m2@x"}));
    QCOMPARE(test::alertField(result.newMail, &alerts::AlertRecord::uid),
             (QStringList {"m1@x", "m2@x"}));
    // alertsStored is true even for an abandoned cycle, because the rows that were kept match the
    // records that were kept.
    QVERIFY(result.newMail.alertsStored);
}

// The rows require an IMAP flags window over the 51 highest numbers. 120 messages give 70-120, and
// 51 or fewer give 1 up to the count. An empty mailbox makes no flags call at all.
void TstPolling::imapExaminesTheHighestNumbers_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("flagsCall");
    QTest::addColumn<int>("first");
    QTest::newRow("120") << 120 << "flags 70-120" << 70;
    QTest::newRow("51") << 51 << "flags 1-51" << 1;
    QTest::newRow("50") << 50 << "flags 1-50" << 1;
    QTest::newRow("1") << 1 << "flags 1-1" << 1;
    QTest::newRow("empty") << 0 << "" << 0;
}

void TstPolling::imapExaminesTheHighestNumbers()
{
    QFETCH(int, count);
    QFETCH(QString, flagsCall);
    QFETCH(int, first);
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"), true);
    (*m_servers)[QStringLiteral("uno")].messages = messages(count);

    const CycleResult result = runCycle();
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    const QStringList calls = m_servers->logOf(QStringLiteral("uno"));
    QStringList flagCalls = calls.filter(QStringLiteral("flags"));
    QCOMPARE(flagCalls, flagsCall.isEmpty() ? QStringList {} : QStringList {flagsCall});
    // All unseen, every message in the window is found: 120 - 70 + 1 = 51 for 120 messages. The
    // first alert is the lowest number in the window, m70@x.
    QCOMPARE(result.newMail.FoundUids.size(), count ? count - first + 1 : 0);
    if (count)
        QCOMPARE(test::alertField(result.newMail, &alerts::AlertRecord::uid).first(),
                 QStringLiteral("m%1@x").arg(first));
}

// Messages 1 and 6 are only Seen, and the test requires that they get neither headers nor body.
// Seen together with Answered or Recent is still read, as are no flags and Recent alone. The four
// read messages share one header call.
void TstPolling::imapFlagsDecideWhatIsRead()
{
    using F = mail::MessageFlag;
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"), true);
    QList<FakeMessage> box = messages(6);
    box[0].flags = F::Seen;
    box[1].flags = F::Seen | F::Answered;
    box[2].flags = {};
    box[3].flags = F::Recent;
    box[4].flags = F::Seen | F::Recent;
    box[5].flags = F::Seen;
    (*m_servers)[QStringLiteral("uno")].messages = box;

    const CycleResult result = runCycle();
    QCOMPARE(m_servers->logOf(QStringLiteral("uno")),
             (QStringList {"open", "flags 1-6", "headers 2,3,4,5", "message 2", "message 3",
                           "message 4", "message 5", "close"}));
    QCOMPARE(test::alertField(result.newMail, &alerts::AlertRecord::uid),
             (QStringList {"m2@x", "m3@x", "m4@x", "m5@x"}));
}

void TstPolling::accountsWithoutServerOrUnreachable_data()
{
    QTest::addColumn<bool>("discreet");
    QTest::newRow("progress shown") << false;
    QTest::newRow("discreet mode") << true;
}

// SIN has no host, CAIDA refuses to connect, and BUENA answers. Each of the three is reported as
// checked unless discreet mode is on. Only CAIDA is reported unreachable, with its reason and
// kind. All three keep their names and colours in the register, but only BUENA counts as reached.
void TstPolling::accountsWithoutServerOrUnreachable()
{
    QFETCH(bool, discreet);
    m_inputs.discreetMode = discreet;
    addAccount(QStringLiteral("SIN"), QString());
    addAccount(QStringLiteral("CAIDA"), QStringLiteral("caida"));
    addAccount(QStringLiteral("BUENA"), QStringLiteral("buena"));
    (*m_servers)[QStringLiteral("caida")].openError = QStringLiteral("Connection refused");
    (*m_servers)[QStringLiteral("caida")].messages = messages(1, QStringLiteral("c"));
    (*m_servers)[QStringLiteral("buena")].messages = messages(1, QStringLiteral("b"));
    addCorreo(QStringLiteral("c1@x"), QStringLiteral("CAIDA"), false);
    addCorreo(QStringLiteral("old@x"), QStringLiteral("CAIDA"), true);
    addCorreo(QStringLiteral("gone@x"), QStringLiteral("BUENA"), true);

    test::RecordingObserver observer;
    const CycleResult result = runCycle(&observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    const QStringList allAccounts {"SIN", "CAIDA", "BUENA"};
    QCOMPARE(observer.checking, discreet ? QStringList() : allAccounts);
    QCOMPARE(observer.unreachable, QStringList {"CAIDA"});
    QVERIFY(observer.reasons.first().contains(u"refused"));
    QCOMPARE(observer.kinds, QList<int> {int(mail::MailError::Kind::ConnectionFailed)});

    const NewMailRegister &r = result.newMail;
    QCOMPARE(r.AccountNames, (QStringList {"SIN", "CAIDA", "BUENA"}));
    QCOMPARE(r.AccountBackColors, (QStringList {"16777215", "16777215", "16777215"}));
    QCOMPARE(r.AccountInkColors, (QStringList {"255", "255", "255"}));
    QCOMPARE(r.ReachedAccounts, QStringList {"BUENA"});
    QCOMPARE(test::alertField(r, &alerts::AlertRecord::uid), QStringList {"b1@x"});
    // Two readers were made, for CAIDA and BUENA.
    QCOMPARE(m_servers->settings().size(), size_t(2)); // nothing made for SIN
    QCOMPARE(m_servers->logOf(QStringLiteral("caida")), (QStringList {"open", "close"}));
    // The unreachable account keeps its rows; the reached one is rewritten.
    QCOMPARE(rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid")),
             (QStringList {"c1@x|CAIDA|0", "old@x|CAIDA|1", "b1@x|BUENA|0"}));
}

// Across the rows, only SEG "NO" and "1" give mode 0. "SI", "0", empty, null, "otro" and lowercase
// "si" all give 1, for either protocol, and a second cycle maps them the same way.
void TstPolling::segMapping_data()
{
    QTest::addColumn<QStringList>("accounts"); // "IMAP|SEG", "-" for a null SEG
    QTest::addColumn<QList<int>>("modes"); // 0 none, 1 automatic
    QTest::addColumn<QList<int>>("modesNextCycle");
    QTest::newRow("yes and no") << QStringList {"NO|SI", "NO|NO", "SI|0", "SI|1"}
                                << QList<int> {1, 0, 1, 0} << QList<int> {1, 0, 1, 0};
    QTest::newRow("anything else is automatic")
        << QStringList {"NO|SI", "NO|", "NO|-", "NO|otro"} << QList<int> {1, 1, 1, 1}
        << QList<int> {1, 1, 1, 1};
    // Plain text only by the user's explicit choice, from the first account on.
    QTest::newRow("automatic before any mode is set")
        << QStringList {"NO|", "SI|-"} << QList<int> {1, 1} << QList<int> {1, 1};
    QTest::newRow("no mode carried from account to account")
        << QStringList {"SI|SI", "NO|", "SI|", "NO|0", "SI|NO", "NO|si"}
        << QList<int> {1, 1, 1, 1, 0, 1} << QList<int> {1, 1, 1, 1, 0, 1};
}

// One host per account (h0, h1, ...) makes settings() list one entry per account in account order.
// Two cycles must give the same modes, so nothing the first cycle leaves behind alters the second.
void TstPolling::segMapping()
{
    QFETCH(QStringList, accounts);
    QFETCH(QList<int>, modes);
    QFETCH(QList<int>, modesNextCycle);
    for (int i = 0; i < accounts.size(); ++i) {
        const QStringList parts = accounts.at(i).split(u'|');
        const QString host = QStringLiteral("h%1").arg(i);
        // "-" gives a null SEG and an empty field gives an empty string. The rows treat both as
        // automatic.
        addAccount(QStringLiteral("C%1").arg(i), host, parts[0] == u"SI",
                   parts[1] == u"-" ? QVariant() : QVariant(parts[1]));
    }
    for (const QList<int> &expected : {modes, modesNextCycle}) {
        m_servers->clearLog();
        runCycle();
        const std::vector<mail::ServerSettings> used = m_servers->settings();
        QCOMPARE(int(used.size()), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(int(used[size_t(i)].tls), expected[i]);
            QCOMPARE(used[size_t(i)].protocol,
                     accounts.at(i).startsWith(u"SI") ? mail::Protocol::Imap
                                                      : mail::Protocol::Pop3);
            QCOMPARE(used[size_t(i)].user, QStringLiteral("u-C%1").arg(i));
            QCOMPARE(used[size_t(i)].password, QStringLiteral("secret"));
        }
    }
}

// DOS, on IMAP, loses its connection on message 2, after message 1 has been fetched. It is then
// treated like an account never reached: whatever it gathered is dropped and its old CORREO and
// CORREOTOTAL rows stay. Tags run 001-003 over UNO and TRES only.
void TstPolling::serverFailingAfterLogInIsUnreachable()
{
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    addAccount(QStringLiteral("DOS"), QStringLiteral("dos"), true);
    addAccount(QStringLiteral("TRES"), QStringLiteral("tres"));
    (*m_servers)[QStringLiteral("uno")].messages = messages(2, QStringLiteral("u"));
    (*m_servers)[QStringLiteral("dos")].messages = messages(3, QStringLiteral("d"));
    (*m_servers)[QStringLiteral("dos")].failOnMessage = 2;
    (*m_servers)[QStringLiteral("tres")].messages = messages(1, QStringLiteral("t"));
    addCorreo(QStringLiteral("d9@x"), QStringLiteral("DOS"), true);
    // An old history row of DOS. It must survive the failed read untouched.
    store::RowWriter(db()).insert(u"CORREOTOTAL", {{"UID", "old@x"}, {"CUENTAID", "DOS"}});

    test::RecordingObserver observer;
    const CycleResult result = runCycle(&observer);
    QCOMPARE(result.outcome, CycleOutcome::Completed);
    QCOMPARE(observer.unreachable, QStringList {"DOS"});
    QVERIFY(observer.reasons.constFirst().contains(u"lost"));
    QCOMPARE(result.newMail.AccountNames, (QStringList {"UNO", "DOS", "TRES"}));
    QCOMPARE(result.newMail.ReachedAccounts, (QStringList {"UNO", "TRES"}));
    // Nothing gathered from the partly read account stays in the register
    // or reaches the seen state and the history; its old rows are kept.
    QCOMPARE(result.newMail.FoundUids, (QStringList {"u1@x", "u2@x", "t1@x"}));
    QCOMPARE(result.newMail.HistoryUids, result.newMail.FoundUids);
    QCOMPARE(result.newMail.AlertTags(), (QStringList {"001", "002", "003"}));
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID FROM MENSAJES ORDER BY rowid")),
             (QStringList {"u1@x", "u2@x", "t1@x"}));
    QCOMPARE(rows(QStringLiteral("SELECT UID FROM CORREO WHERE CUENTAID = 'DOS'")),
             QStringList {"d9@x"});
    QCOMPARE(rows(QStringLiteral("SELECT UID FROM CORREOTOTAL WHERE CUENTAID = 'DOS'")),
             QStringList {"old@x"});
    // TRES still gets its one history row, so the failure of DOS does not stop the accounts after
    // it.
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CORREOTOTAL WHERE CUENTAID = 'TRES'")),
             QStringList {"1"});
    // The reader is closed even after the failure.
    QCOMPARE(m_servers->logOf(QStringLiteral("dos")).constLast(), QStringLiteral("close"));

    // The next cycle reads it whole.
    (*m_servers)[QStringLiteral("dos")].failOnMessage = 0;
    // With the failure removed, DOS is read whole and its three rows sit between UNO's and TRES's,
    // in account order.
    const CycleResult next = runCycle();
    QCOMPARE(next.outcome, CycleOutcome::Completed);
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID FROM MENSAJES ORDER BY rowid")),
             (QStringList {"u1@x", "u2@x", "d1@x", "d2@x", "d3@x", "t1@x"}));
    QCOMPARE(next.newMail.ReachedAccounts, (QStringList {"UNO", "DOS", "TRES"}));
}

// The same mailbox histories with and without the message cache give the
// same register and the same tables after every cycle; with CONDSTORE the
// cached run reads only the flags changed since its last poll where it can.
void TstPolling::cacheNeverChangesTheOutcome_data()
{
    QTest::addColumn<bool>("condstore");
    QTest::newRow("IMAP without CONDSTORE") << false;
    QTest::newRow("IMAP with CONDSTORE") << true;
}

void TstPolling::cacheNeverChangesTheOutcome()
{
    QFETCH(bool, condstore);
    // Flattens the register's lists and the three tables into lines, so a cached run and an
    // uncached run compare line by line, cycle by cycle.
    auto snapshot = [this](const CycleResult &r) {
        const NewMailRegister &m = r.newMail;
        QStringList lines;
        for (const QStringList &list :
             {m.FoundUids, m.FoundAccounts, m.FoundSeenFlags, m.HistoryUids, m.HistorySenders,
              m.HistorySubjects, m.HistoryDates, m.AlertTags(),
              test::alertField(m, &alerts::AlertRecord::uid),
              test::alertField(m, &alerts::AlertRecord::text),
              test::alertField(m, &alerts::AlertRecord::account),
              test::alertField(m, &alerts::AlertRecord::date), m.ReachedAccounts})
            lines << list.join(u'|');
        lines << rows(QStringLiteral("SELECT * FROM MENSAJES ORDER BY rowid"))
              << rows(QStringLiteral("SELECT * FROM CORREO ORDER BY rowid"))
              << rows(QStringLiteral("SELECT * FROM CORREOTOTAL ORDER BY ID"));
        return lines;
    };
    // Gives the messages consecutive UIDs starting at firstUid.
    auto keyed = [](QList<FakeMessage> list, quint64 firstUid) {
        for (FakeMessage &m : list)
            m.uid = firstUid++;
        return list;
    };
    // Adds both accounts itself and then puts the same nine cycles of server changes through them,
    // collecting a snapshot after each. It therefore needs an empty store, and it looks up
    // m_servers afresh every time it runs.
    auto history = [&](bool cache) {
        m_inputs.messageCache = cache;
        addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
        addAccount(QStringLiteral("DOS"), QStringLiteral("dos"), true);
        FakeMailbox &uno = (*m_servers)[QStringLiteral("uno")];
        FakeMailbox &dos = (*m_servers)[QStringLiteral("dos")];
        uno.keyed = dos.keyed = true;
        dos.condstore = condstore;
        // A change on the IMAP server: the message's flags, or a new one.
        auto setFlags = [&dos](int index, mail::MessageFlags flags) {
            dos.messages[index].flags = flags;
            // highestModSeq is raised first and the new value is given to the message, so no
            // message's modseq ever exceeds the mailbox's.
            dos.messages[index].modSeq = ++dos.highestModSeq;
        };
        auto arrive = [&dos, &keyed](const QString &id, quint64 uid) {
            dos.messages << keyed({message(id)}, uid);
            dos.messages.last().modSeq = ++dos.highestModSeq;
        };
        uno.messages = keyed(messages(3, QStringLiteral("p")), 1);
        // 60 IMAP messages are more than the 51-wide flags window, so some changes below fall
        // before the window and some inside it.
        dos.messages = keyed(messages(60, QStringLiteral("i")), 1);
        setFlags(40, mail::MessageFlag::Seen);
        setFlags(41, mail::MessageFlag::Seen | mail::MessageFlag::Answered);
        // The last message has no readable body, so its stored body is the fixed text in both
        // runs.
        dos.messages[59].fields.plainBody.clear();
        dos.messages[59].fields.hasBody = false;
        QStringList steps;
        steps << snapshot(runCycle());
        // Seen from an alert, one message new and one deleted on each server,
        // flags changed elsewhere.
        store::RowWriter(db()).update(u"CORREO", {{"VISTO", true}},
                                      QStringLiteral("UID IN ('p2@x', 'i50@x')"), {});
        uno.messages.removeFirst();
        uno.messages << keyed({message(QStringLiteral("p4@x"))}, 4);
        // Drops message 11 and raises highestModSeq without a flag change, so the mailbox state
        // differs although no remaining message changed.
        dos.messages.removeAt(10);
        ++dos.highestModSeq;
        arrive(QStringLiteral("i61@x"), 61);
        setFlags(44, mail::MessageFlag::Seen);
        setFlags(40, {});
        steps << snapshot(runCycle());
        // Flags changed elsewhere, in the window and before it, and two new
        // messages, nothing expunged; then the same again with nothing new.
        setFlags(45, mail::MessageFlag::Seen);
        setFlags(44, mail::MessageFlag::Seen | mail::MessageFlag::Flagged);
        setFlags(3, mail::MessageFlag::Seen);
        arrive(QStringLiteral("i62@x"), 62);
        arrive(QStringLiteral("i63@x"), 63);
        steps << snapshot(runCycle());
        setFlags(60, mail::MessageFlag::Seen);
        steps << snapshot(runCycle());
        steps << snapshot(runCycle());
        // The IMAP mailbox recreated: new UIDVALIDITY, new UIDs.
        dos.uidValidity = 7;
        for (qsizetype i = 0; i < dos.messages.size(); ++i)
            dos.messages[i].uid = quint64(100 + i);
        steps << snapshot(runCycle());
        // A server failing half-way (on a message neither run has read), then
        // whole again.
        uno.messages << keyed({message(QStringLiteral("p5@x"))}, 5);
        // Fails on p5@x, the newest message, which neither run has read before.
        uno.failOnMessage = int(uno.messages.size());
        steps << snapshot(runCycle());
        uno.failOnMessage = 0;
        steps << snapshot(runCycle());
        steps << snapshot(runCycle());
        return steps;
    };

    const QStringList cached = history(true);
    // The cached run must really have used the cache, or the comparison would prove nothing.
    QVERIFY(rows(QStringLiteral("SELECT count(*) FROM CACHE_CORREO")).constFirst().toInt() > 0);
    const QStringList calls = m_servers->logOf(QStringLiteral("dos"));
    const auto changedSince = std::count_if(calls.cbegin(), calls.cend(), [](const QString &call) {
        return call.startsWith(u"flags of ");
    });
    // With CONDSTORE the cached run must take the changed-since path exactly three times. Without
    // it that call returns nothing and is never logged.
    QCOMPARE(changedSince, condstore ? 3 : 0);
    // A fresh store and fresh servers for the uncached run. QtTest's own cleanup after the test
    // then finds the new objects.
    cleanup();
    init();
    const QStringList uncached = history(false);
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CACHE_CORREO")), QStringList {"0"});
    QCOMPARE(cached.size(), uncached.size());
    for (qsizetype i = 0; i < cached.size(); ++i)
        QCOMPARE(cached.at(i), uncached.at(i));
}

// What a cycle asks the servers for once the cache holds their messages, and
// what the cache keeps: only messages still on the server, under the
// current UIDVALIDITY.
void TstPolling::cachedMessagesAreNotFetchedAgain()
{
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    addAccount(QStringLiteral("DOS"), QStringLiteral("dos"), true);
    FakeMailbox &uno = (*m_servers)[QStringLiteral("uno")];
    FakeMailbox &dos = (*m_servers)[QStringLiteral("dos")];
    uno.keyed = dos.keyed = true;
    uno.messages = messages(3, QStringLiteral("p"));
    dos.messages = messages(3, QStringLiteral("i"));
    // UIDs 1-3 in both mailboxes, so the POP3 keys are u1-u3 and the IMAP keys are UIDVALIDITY 1
    // with UIDs 1-3.
    for (int i = 0; i < 3; ++i)
        uno.messages[i].uid = dos.messages[i].uid = quint64(i + 1);
    QCOMPARE(runCycle().newMail.AlertTags().size(), 6);
    // The UIDL (POP3) or UIDVALIDITY and UID (IMAP) ending each key.
    auto keys = [this](const QString &account) {
        QStringList list = rows(QStringLiteral("SELECT CLAVE, LEIDO FROM CACHE_CORREO WHERE "
                                               "CUENTAID = '%1' AND CLAVE <> '' ORDER BY CLAVE")
                                    .arg(account));
        for (QString &key : list)
            key = key.section(u' ', account == u"UNO" ? -1 : -2);
        return list;
    };
    QCOMPARE(keys(QStringLiteral("UNO")), (QStringList {"u1|1", "u2|1", "u3|1"}));
    QCOMPARE(keys(QStringLiteral("DOS")), (QStringList {"1 1|1", "1 2|1", "1 3|1"}));

    // Nothing changed: POP3 asks for one UIDL, IMAP for the flags (the fake
    // has no CONDSTORE), and neither for headers or bodies.
    m_servers->clearLog();
    const CycleResult steady = runCycle();
    QCOMPARE(steady.newMail.AlertTags().size(), 6);
    // Unchanged, POP3 asks only the UIDL of the last message, and IMAP only the flags. Neither
    // asks for headers or bodies.
    QCOMPARE(m_servers->logOf(QStringLiteral("uno")), (QStringList {"open", "uidl 3", "close"}));
    QCOMPARE(m_servers->logOf(QStringLiteral("dos")), (QStringList {"open", "flags 1-3", "close"}));

    // One new message each, one gone, and a new UIDVALIDITY on the IMAP side.
    uno.messages.removeFirst();
    uno.messages << message(QStringLiteral("p4@x"));
    uno.messages.last().uid = 4;
    dos.uidValidity = 9;
    m_servers->clearLog();
    QCOMPARE(runCycle().newMail.AlertTags().size(), 6);
    // "uidl 3" no longer matches, so all UIDLs are fetched. Only number 3, p4@x with UIDL u4, is
    // new, and only it is read.
    QCOMPARE(m_servers->logOf(QStringLiteral("uno")),
             (QStringList {"open", "uidl 3", "uidl", "headers 3", "message 3", "close"}));
    // UIDVALIDITY 9 invalidates every cached IMAP entry, so all three messages are read again and
    // then keyed under 9.
    QCOMPARE(m_servers->logOf(QStringLiteral("dos")),
             (QStringList {"open", "flags 1-3", "headers 1,2,3", "message 1", "message 2",
                           "message 3", "close"}));
    // u1 is no longer on the server, so its entry goes.
    QCOMPARE(keys(QStringLiteral("UNO")), (QStringList {"u2|1", "u3|1", "u4|1"}));
    QCOMPARE(keys(QStringLiteral("DOS")), (QStringList {"9 1|1", "9 2|1", "9 3|1"}));

    // A server failing half-way leaves the cache as it was.
    uno.messages << message(QStringLiteral("p5@x"));
    uno.messages.last().uid = 5;
    uno.messages.removeFirst();
    uno.failOnMessage = 3;
    runCycle();
    // The cycle fails on number 3, and the first cached key is still u2, as it was before that
    // cycle.
    QCOMPARE(keys(QStringLiteral("UNO")).first(), QStringLiteral("u2|1"));

    // A few messages added after the last one known: only their UIDLs.
    uno.failOnMessage = 0;
    // Nine messages with UIDs 20-28 replace the old ones. The next cycle reads them all and caches
    // them.
    uno.messages = messages(9, QStringLiteral("q"));
    for (int i = 0; i < 9; ++i)
        uno.messages[i].uid = quint64(20 + i);
    runCycle();
    uno.messages << message(QStringLiteral("q10@x"));
    uno.messages.last().uid = 29;
    m_servers->clearLog();
    runCycle();
    // "uidl 9" still matches the last known message, so only the UIDL of the added number 10 is
    // asked for, and only that message is read.
    QCOMPARE(m_servers->logOf(QStringLiteral("uno")),
             (QStringList {"open", "uidl 9", "uidl 10", "headers 10", "message 10", "close"}));
    QCOMPARE(keys(QStringLiteral("UNO")).size(), 10);

    // A removed account's entries go.
    store::RowWriter(db()).remove(u"CUENTAS", QStringLiteral("DENOMINACION = 'DOS'"), {});
    runCycle();
    QVERIFY(keys(QStringLiteral("DOS")).isEmpty());
}

// The sync states are stored as text in the message cache: the text written
// by earlier versions still reads, and what is not a state reads as none.
void TstPolling::syncStateText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("POP3") << "pop3 3 300|u1 u2 u3" << true;
    QTest::newRow("POP3 empty") << "pop3 0 0|" << true;
    QTest::newRow("POP3, ids missing") << "pop3 3 300|u1 u2" << false;
    QTest::newRow("POP3 without bar") << "pop3 3 300" << false;
    QTest::newRow("IMAP") << "imap 7 62 90 61|11/51/0,12/52/8" << true;
    QTest::newRow("IMAP, empty window") << "imap 7 1 0 0|" << true;
    QTest::newRow("IMAP, damaged entry") << "imap 7 62 90 61|11/51" << false;
    QTest::newRow("IMAP, short head") << "imap 7 62 90|" << false;
    QTest::newRow("other protocol") << "smtp 1 2|" << false;
    QTest::newRow("empty") << "" << false;
}

// Each text is offered to both parsers. "valid" means at least one of them accepts it, and an
// accepted text must write back unchanged. For the IMAP row with entries, the last entry's third
// field, 8, must give MessageFlags::fromInt(8). sameAs must hold for the head's own values and
// fail when the third value is one more.
void TstPolling::syncStateText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto pop3 = Pop3SyncState::fromText(text);
    const auto imap = ImapSyncState::fromText(text);
    QCOMPARE(bool(pop3) || bool(imap), valid);
    if (pop3)
        QCOMPARE(pop3->toText(), text);
    if (imap)
        QCOMPARE(imap->toText(), text);
    if (imap && !imap->window.empty()) {
        QCOMPARE(imap->window.back().flags, mail::MessageFlags::fromInt(8));
        QVERIFY(imap->sameAs({7, 62, 90, -1}, 61));
        QVERIFY(!imap->sameAs({7, 62, 91, -1}, 61));
    }
}

// A cycle that would write a MENSAJES row exactly as the last one did keeps
// that row; from the first row that differs on, rows are written anew, so
// the table always reads as a cycle from nothing would have left it.
void TstPolling::unchangedAlertRowsAreKept_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("rowsKept"); // of the five, from the first
    QTest::newRow("nothing") << "" << 5;
    QTest::newRow("second account's colour") << "colour" << 3;
    QTest::newRow("first account's alert style") << "style" << 0;
    QTest::newRow("one seen from its alert") << "seen" << 1;
    QTest::newRow("one new on the first server") << "new" << 3;
    QTest::newRow("store refusing a row") << "refuse" << 1;
}

// Five alerts come from two keyed accounts: u1-u3 on UNO, then d1-d2 on DOS. rowsKept counts the
// rows from the first one that keep their rowid. A change to DOS keeps UNO's three rows. A change
// to UNO's style keeps none. u2 seen, or d1 refused after it, keeps only u1. A new u4 after UNO's
// three rows keeps three.
void TstPolling::unchangedAlertRowsAreKept()
{
    QFETCH(QString, change);
    QFETCH(int, rowsKept);
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    addAccount(QStringLiteral("DOS"), QStringLiteral("dos"));
    FakeMailbox &uno = (*m_servers)[QStringLiteral("uno")];
    FakeMailbox &dos = (*m_servers)[QStringLiteral("dos")];
    uno.keyed = dos.keyed = true;
    uno.messages = messages(3, QStringLiteral("u"));
    dos.messages = messages(2, QStringLiteral("d"));
    for (qsizetype i = 0; i < uno.messages.size(); ++i)
        uno.messages[i].uid = quint64(i + 1);
    for (qsizetype i = 0; i < dos.messages.size(); ++i)
        dos.messages[i].uid = quint64(i + 1);
    QCOMPARE(runCycle().newMail.Alerts.size(), size_t(5));
    const QString table = QStringLiteral("SELECT * FROM MENSAJES ORDER BY rowid");
    const QStringList before = rows(QStringLiteral("SELECT rowid FROM MENSAJES ORDER BY rowid"));

    if (change == u"colour") {
        store::RowWriter(db()).update(u"CUENTAS", {{"FONDO", 4096}}, "DENOMINACION = 'DOS'", {});
    } else if (change == u"style") {
        store::RowWriter(db()).update(u"CUENTAS", {{"NOMBRE_AVISO", "Rojo"}},
                                      "DENOMINACION = 'UNO'", {});
    } else if (change == u"seen") {
        // As closing an alert as seen does.
        store::RowWriter(db()).update(u"CORREO", {{"VISTO", true}}, "UID = 'u2@x'", {});
        // The alert's MENSAJES row is removed along with marking it seen. The next cycle must then
        // neither announce u2 nor bring its row back.
        store::RowWriter(db()).remove(u"MENSAJES", "MENSAJEID = 'u2@x'", {});
    } else if (change == u"new") {
        uno.messages << message(QStringLiteral("u4@x"));
        uno.messages.last().uid = 4;
    } else if (change == u"refuse") {
        store::RowWriter(db()).update(u"CORREO", {{"VISTO", true}}, "UID = 'u2@x'", {});
        store::RowWriter(db()).remove(u"MENSAJES", "MENSAJEID = 'u2@x'", {});
        // This refusal hits d1@x, the first DOS row, so the cycle ends Abandoned with only u1
        // kept.
        db().execute(
            QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON MENSAJES "
                           "WHEN NEW.MENSAJEID = 'd1@x' BEGIN SELECT RAISE(ABORT, 'full'); END"));
    }
    m_servers->clearLog();
    const CycleResult result = runCycle();
    const QStringList after = rows(QStringLiteral("SELECT rowid FROM MENSAJES ORDER BY rowid"));
    // The register and the table agree, the rows in the order of the records.
    QVERIFY(result.newMail.alertsStored);
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID, substr(MENSAJE_AVISO, 6, 3) FROM MENSAJES "
                                 "ORDER BY rowid")),
             [&] {
                 QStringList records;
                 for (const alerts::AlertRecord &record : result.newMail.Alerts)
                     records << record.uid + QLatin1Char('|') + record.tag;
                 return records;
             }());
    // The kept rows keep their rowids. Every row after them has a rowid greater than any from
    // before, so it was inserted anew.
    QCOMPARE(after.mid(0, rowsKept), before.mid(0, rowsKept));
    for (const QString &rowid : after.mid(rowsKept))
        QVERIFY2(rowid.toLongLong() > before.constLast().toLongLong(), qPrintable(rowid));
    // With nothing changed and a keyed server, the cycle fetches no whole message from uno.
    if (change == u"nothing")
        QVERIFY(!m_servers->logOf(QStringLiteral("uno")).join(u',').contains(u"message"));
    if (change == u"refuse") {
        QCOMPARE(result.outcome, CycleOutcome::Abandoned);
        return;
    }
    // Kept or not, the rows are those a cycle from nothing writes.
    const QStringList kept = rows(table);
    db().execute(QStringLiteral("DELETE FROM MENSAJES"));
    runCycle();
    QCOMPARE(kept, rows(table));
}

// Dropping BLOQUEADOS makes the block list unreadable. The cycle must stop with BlockListFailed
// and an error text before contacting any server, leaving MENSAJES as it was.
void TstPolling::blockListFailureChangesNothing()
{
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    (*m_servers)[QStringLiteral("uno")].messages = messages(1);
    store::RowWriter(db()).insert(u"MENSAJES", {{"MENSAJEID", "kept"}});
    db().execute(QStringLiteral("DROP TABLE BLOQUEADOS"));

    const CycleResult result = runCycle();
    QCOMPARE(result.outcome, CycleOutcome::BlockListFailed);
    QVERIFY(!result.error.isEmpty());
    QVERIFY(m_servers->log().isEmpty());
    QCOMPARE(rows(QStringLiteral("SELECT MENSAJEID FROM MENSAJES")), QStringList {"kept"});
}

void TstPolling::secondCycleAnnouncesOnlyWhatIsUnseen()
{
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    addAccount(QStringLiteral("DOS"), QStringLiteral("dos"), true);
    QList<FakeMessage> uno = messages(3, QStringLiteral("u"));
    // A message without a Message-ID, and shared@x, which is also on DOS, so the same message
    // lives in two accounts.
    uno << message(QString()) << message(QStringLiteral("shared@x"));
    (*m_servers)[QStringLiteral("uno")].messages = uno;
    (*m_servers)[QStringLiteral("dos")].messages = {message(QStringLiteral("shared@x"))};

    // The first cycle announces everything except the message without a Message-ID, including
    // shared@x once per account.
    const CycleResult first = runCycle();
    QCOMPARE(test::alertField(first.newMail, &alerts::AlertRecord::uid),
             (QStringList {"u1@x", "u2@x", "u3@x", "shared@x", "shared@x"}));
    QCOMPARE(rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY rowid")),
             (QStringList {"u1@x|UNO|0", "u2@x|UNO|0", "u3@x|UNO|0", "shared@x|UNO|0",
                           "shared@x|DOS|0"}));
    // The history takes every message of the first cycle, the one without
    // Message-ID included (the table was empty).
    QCOMPARE(
        rows(QStringLiteral("SELECT UID, CUENTAID FROM CORREOTOTAL ORDER BY ID")),
        (QStringList {"u1@x|UNO", "u2@x|UNO", "u3@x|UNO", "|UNO", "shared@x|UNO", "shared@x|DOS"}));

    // The user marks two messages seen, one of them in one account only.
    store::RowWriter(db()).update(u"CORREO", {{"VISTO", true}}, "UID = ? AND CUENTAID = ?",
                                  {"u2@x", "UNO"});
    store::RowWriter(db()).update(u"CORREO", {{"VISTO", true}}, "UID = ? AND CUENTAID = ?",
                                  {"shared@x", "UNO"});
    // Seen in one account, shared@x is still announced for DOS. u2 is seen in UNO and is not
    // announced. The CORREO rows keep their seen values, and the history stays at six rows with no
    // duplicates.
    const CycleResult second = runCycle();
    QCOMPARE(test::alertField(second.newMail, &alerts::AlertRecord::uid),
             (QStringList {"u1@x", "u3@x", "shared@x"}));
    QCOMPARE(test::alertField(second.newMail, &alerts::AlertRecord::account),
             (QStringList {"UNO", "UNO", "DOS"}));
    QCOMPARE(rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY UID, CUENTAID")),
             (QStringList {"shared@x|DOS|0", "shared@x|UNO|1", "u1@x|UNO|0", "u2@x|UNO|1",
                           "u3@x|UNO|0"}));
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM CORREOTOTAL")), QStringList {"6"});

    // A third cycle changes nothing; a message that arrived meanwhile is the
    // only one found new (the alerts show it first).
    uno << message(QStringLiteral("u4@x"));
    (*m_servers)[QStringLiteral("uno")].messages = uno;
    // u4 is placed after u3, in UNO's order and before DOS's alert.
    const CycleResult third = runCycle();
    QCOMPARE(test::alertField(third.newMail, &alerts::AlertRecord::uid),
             (QStringList {"u1@x", "u3@x", "u4@x", "shared@x"}));
    auto firstSeen = [](const CycleResult &cycle) {
        QList<bool> flags;
        for (const alerts::AlertRecord &record : cycle.newMail.Alerts)
            flags << record.firstSeen;
        return flags;
    };
    // firstSeen is true only for an alert whose message no earlier cycle had recorded: all of them
    // in the first cycle, none in the second, and only u4 in the third.
    QCOMPARE(firstSeen(first), QList<bool>({true, true, true, true, true}));
    QCOMPARE(firstSeen(second), QList<bool>({false, false, false}));
    QCOMPARE(firstSeen(third), QList<bool>({false, false, true, false}));
    QVERIFY(third.newMail.alertsStored);
    QCOMPARE(rows(QStringLiteral("SELECT UID, CUENTAID, VISTO FROM CORREO ORDER BY UID, CUENTAID")),
             (QStringList {"shared@x|DOS|0", "shared@x|UNO|1", "u1@x|UNO|0", "u2@x|UNO|1",
                           "u3@x|UNO|0", "u4@x|UNO|0"}));
}

void TstPolling::cycleOfSomeAccountsCarriesTheOthersOver_data()
{
    QTest::addColumn<bool>("condstore");
    QTest::newRow("IMAP without CONDSTORE") << false;
    QTest::newRow("IMAP with CONDSTORE") << true;
}

// A check set off by one account's news reads that account alone; every
// other one comes out as a whole cycle over its unchanged server would make
// it, without a word to that server, and one unreachable stays so unheard.
void TstPolling::cycleOfSomeAccountsCarriesTheOthersOver()
{
    QFETCH(bool, condstore);
    // Gives the messages UIDs 1, 2, ... in list order.
    auto keyed = [](QList<FakeMessage> list) {
        quint64 uid = 1;
        for (FakeMessage &m : list)
            m.uid = uid++;
        return list;
    };
    // Like the snapshot of cacheNeverChangesTheOutcome, with HistoryAccounts, AccountNames and the
    // cache table added, since a carried cycle must also rebuild those.
    auto snapshot = [this](const CycleResult &r) {
        const NewMailRegister &m = r.newMail;
        QStringList lines;
        for (const QStringList &list :
             {m.FoundUids, m.FoundAccounts, m.FoundSeenFlags, m.HistoryUids, m.HistoryAccounts,
              m.AlertTags(), test::alertField(m, &alerts::AlertRecord::uid),
              test::alertField(m, &alerts::AlertRecord::text), m.AccountNames, m.ReachedAccounts})
            lines << list.join(u'|');
        lines << rows(QStringLiteral("SELECT * FROM MENSAJES ORDER BY rowid"))
              << rows(QStringLiteral("SELECT * FROM CORREO ORDER BY rowid"))
              << rows(QStringLiteral("SELECT * FROM CORREOTOTAL ORDER BY ID"))
              << rows(QStringLiteral("SELECT * FROM CACHE_CORREO ORDER BY CUENTAID, CLAVE"));
        return lines;
    };
    // Builds the CarryOver for a cycle that reads only the named account. It takes from the last
    // result the servers each account used and the set of accounts that were reached.
    auto carryOver = [](const CycleResult &last, const QString &read) {
        CarryOver carry;
        carry.read = {read};
        carry.lastServers = last.accountServers;
        const QStringList &reached = last.newMail.ReachedAccounts;
        carry.lastReached = QSet<QString>(reached.begin(), reached.end());
        return carry;
    };
    // UNO's rows come before TRES's, so they are the rows a carried cycle must leave untouched.
    const QString firstRows = QStringLiteral("SELECT rowid FROM MENSAJES WHERE CUENTA = 'UNO'");

    // A whole cycle; then one alert dismissed as seen, a message for TRES,
    // and the unreachable server back; then TRES's news checked alone, or
    // (what it must come to) a whole cycle while CAIDA still refused.
    CycleResult whole;
    QStringList unoRows;
    test::RecordingObserver observer;
    // Resets everything and runs a whole cycle over four accounts, with CAIDA refusing to connect.
    // It then marks i60 seen, adds t2 on TRES and runs a second cycle. With carry false that cycle
    // is whole and CAIDA still refuses. With carry true it reads TRES alone, and CAIDA's server
    // would now answer.
    auto twoCycles = [&](bool carry, QStringList &tables) {
        cleanup();
        init();
        addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
        addAccount(QStringLiteral("TRES"), QStringLiteral("tres"), true);
        addAccount(QStringLiteral("DOS"), QStringLiteral("dos"), true);
        addAccount(QStringLiteral("CAIDA"), QStringLiteral("caida"));
        FakeMailbox &uno = (*m_servers)[QStringLiteral("uno")];
        FakeMailbox &dos = (*m_servers)[QStringLiteral("dos")];
        FakeMailbox &tres = (*m_servers)[QStringLiteral("tres")];
        FakeMailbox &caida = (*m_servers)[QStringLiteral("caida")];
        uno.keyed = dos.keyed = tres.keyed = caida.keyed = true;
        dos.condstore = tres.condstore = condstore;
        uno.messages = keyed(messages(3, QStringLiteral("p")));
        dos.messages = keyed(messages(60, QStringLiteral("i")));
        dos.messages[55].flags = mail::MessageFlag::Seen;
        dos.messages[56].flags = mail::MessageFlag::Seen | mail::MessageFlag::Flagged;
        tres.messages = keyed(messages(1, QStringLiteral("t")));
        caida.messages = keyed(messages(1, QStringLiteral("c")));
        caida.openError = QStringLiteral("refused");

        whole = runCycle();
        unoRows = rows(firstRows);
        store::RowWriter(db()).update(u"CORREO", {{"VISTO", true}}, QStringLiteral("UID = 'i60@x'"),
                                      {});
        // keyed(messages(2)).last() is t2@x with UID 2. Setting highestModSeq changes TRES's
        // mailbox state.
        tres.messages << keyed(messages(2, QStringLiteral("t"))).last();
        tres.highestModSeq = 2;
        if (carry)
            caida.openError.clear();
        m_servers->clearLog();
        if (carry)
            m_inputs.carryOver = carryOver(whole, QStringLiteral("TRES"));
        // A fresh observer, so only the second cycle's progress is recorded.
        observer = {};
        const CycleResult second = runCycle(&observer);
        // Cleared so that no later cycle is carried by mistake.
        m_inputs.carryOver.reset();
        QCOMPARE(second.outcome, CycleOutcome::Completed);
        tables = snapshot(second);
    };

    QStringList expected;
    twoCycles(false, expected);
    // CAIDA was not reached in the whole cycle. The carried cycle must keep it unreached without
    // asking its server again.
    QCOMPARE(whole.newMail.ReachedAccounts, (QStringList {"UNO", "TRES", "DOS"}));
    QCOMPARE(unoRows.size(), 3);
    QStringList carried;
    twoCycles(true, carried);
    QCOMPARE(carried, expected);
    // In the carried cycle every server call went to tres. The other accounts are rebuilt without
    // any contact.
    for (const QString &call : m_servers->log())
        QVERIFY2(call.startsWith(QLatin1String("tres ")), qPrintable(call));
    QVERIFY(m_servers->log().contains(QStringLiteral("tres open")));
    QCOMPARE(observer.checking, QStringList {"TRES"});
    QCOMPARE(observer.unreachable, QStringList {});
    // The rows of the accounts before the one read are kept as they were.
    QCOMPARE(rows(firstRows), unoRows);

    // An account moved to another server since, or added since, is read.
    (*m_servers)[QStringLiteral("uno2")] = (*m_servers)[QStringLiteral("uno")];
    store::RowWriter(db()).update(u"CUENTAS", {{"POP", QStringLiteral("uno2")}},
                                  QStringLiteral("DENOMINACION = 'UNO'"), {});
    addAccount(QStringLiteral("CINCO"), QStringLiteral("cinco"));
    m_servers->clearLog();
    m_inputs.carryOver = carryOver(whole, QStringLiteral("TRES"));
    runCycle();
    m_inputs.carryOver.reset();
    const QStringList calls = m_servers->log();
    QVERIFY(calls.contains(QStringLiteral("uno2 open")));
    QVERIFY(calls.contains(QStringLiteral("cinco open")));
    for (const QString &host : {QStringLiteral("dos "), QStringLiteral("caida ")})
        QVERIFY(std::none_of(calls.begin(), calls.end(),
                             [&](const QString &call) { return call.startsWith(host); }));
}

// Each open() waits on the gate, which lets the test watch the cycle while it runs. start returns
// at once and a second start is refused while the cycle runs. accountChecking arrives while the
// worker waits at UNO's open. Every signal is handled on the test's thread, and open ran on
// another thread.
void TstPolling::pollCycleRunsOnItsWorkerThread()
{
    addAccount(QStringLiteral("UNO"), QStringLiteral("uno"));
    addAccount(QStringLiteral("CAIDA"), QStringLiteral("caida"));
    (*m_servers)[QStringLiteral("uno")].messages = messages(2);
    (*m_servers)[QStringLiteral("caida")].openError = QStringLiteral("refused");
    QSemaphore gate;
    m_servers->gate = &gate;

    PollCycle cycle(*m_data);
    cycle.setReaderFactory(m_servers->factory());
    // QSignalSpy and the lambdas are connected on the test thread. Signals emitted from the worker
    // are therefore queued to it and handled only while the test spins the event loop.
    QSignalSpy checking(&cycle, &PollCycle::accountChecking);
    QSignalSpy unreachable(&cycle, &PollCycle::accountUnreachable);
    QSignalSpy finished(&cycle, &PollCycle::finished);
    QList<QThread *> signalThreads;
    connect(&cycle, &PollCycle::accountChecking, this,
            [&] { signalThreads << QThread::currentThread(); });
    connect(&cycle, &PollCycle::finished, this, [&] { signalThreads << QThread::currentThread(); });

    CycleInputs inputs = m_inputs;
    QVERIFY(cycle.start(inputs));
    QVERIFY(cycle.isRunning());
    QVERIFY(!cycle.start(inputs)); // one at a time
    // QTRY_COMPARE spins the event loop until the queued signal arrives. Meanwhile the worker is
    // blocked in UNO's open.
    QTRY_COMPARE(checking.size(), 1); // the UI thread is free while the server is waited for
    QCOMPARE(finished.size(), 0);
    // One permit for each of the two accounts' opens.
    gate.release(2);

    QVERIFY(finished.wait(5000));
    // finished carries true and an empty error text for a completed cycle.
    QCOMPARE(finished.first(), (QVariantList {true, QString()}));
    QVERIFY(!cycle.isRunning());
    QCOMPARE(checking.size(), 2);
    QCOMPARE(unreachable.size(), 1);
    QCOMPARE(unreachable.first().first().toString(), QStringLiteral("CAIDA"));
    QVERIFY(m_servers->openThread != QThread::currentThread());
    for (QThread *thread : signalThreads)
        QCOMPARE(thread, QThread::currentThread());

    std::optional<NewMailRegister> taken = cycle.takeRegister();
    QVERIFY(taken);
    QCOMPARE(test::alertField(*taken, &alerts::AlertRecord::uid), (QStringList {"m1@x", "m2@x"}));
    // The register can be taken only once. A second take yields nothing.
    QVERIFY(!cycle.takeRegister());
    QCOMPARE(cycle.outcome(), CycleOutcome::Completed);

    // The worker's own connection wrote the rows.
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM MENSAJES")), QStringList {"2"});
    // Permits for the second cycle's two opens are released before it starts, so it runs to the
    // end without the test releasing anything more.
    gate.release(2);
    QVERIFY(cycle.start(inputs));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.size(), 2);
}

QTEST_GUILESS_MAIN(TstPolling)
#include "tst_polling.moc"
