// An IMAP account with instant alerts against a local Dovecot, through a
// counting relay: a mailbox of 10,000 messages of about 8 KB, all unread, an
// IDLE watcher on it, and poll cycles run three ways: "own" opens a
// connection (TLS and log-in) for every poll beside the IDLE one, "shared"
// polls over the IDLE connection (out of IDLE and back, as a timer poll
// minutes after the last one does), "quiet" polls within a minute of the
// server's last answer (as a check started by another account's news). For
// each: bytes each way, commands the server read
// (its round trips) and connections opened per steady poll, and the time
// from a delivery to the end of the cycle that announces it (IDLE signal,
// then the cycle; the watcher's pause between reports is set to none).
// "reidle" is "shared" with the connection going back into IDLE at once
// after a report (no grace for the check it starts: DONE before the poll).
// "folders" polls as "shared" with three watched folders: INBOX and two
// others of 100 messages each (NOTIFY on the IDLE connection, STATUS of
// each other folder per poll).
//
// Twenty accounts: the watched one of `messages` and 19 more of 100
// messages each (their own connections), a delivery to the watched one
// checked two ways: "whole" reads every account, "alone" reads the watched
// one and carries the others over from the last cycle.
//
// Idle: bytes each way while the connection waits in IDLE, on a server
// that sends "* OK Still here" every 2 s, and per restart of IDLE (the
// watcher's reissue interval set to 2 s on a server that sends none);
// given per hour at Dovecot's default keep-alive interval (2 min) and the
// watcher's restart every 25 minutes.
//
// Usage: bench_imapidle [messages] [steady polls] [deliveries] [idle seconds]

#include "benchmessage.h"
#include "core/l10n/texts.h"
#include "core/polling/idlewatcher.h"
#include "core/polling/revisarbuzones.h"
#include "core/polling/watchedfolders.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zumbex;
using namespace zumbex::polling;
using zumbex::test::DovecotServer;

namespace {

const QString password = QStringLiteral("bench-pass");

// Runs the event loop until `done` or the deadline; false on time-out.
template<typename Done>
bool waitFor(Done done, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

qint64 idles(const DovecotServer &server, const QString &user)
{
    const QByteArrayList log = server.commandLog(user);
    return std::count_if(log.begin(), log.end(),
                         [](const QByteArray &line) { return line.endsWith(" IDLE"); });
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Fills a mailbox with `count` unread messages of about 8 KB.
void fill(DovecotServer &server, const QString &user, int count)
{
    server.addUser(user, password);
    for (int i = 1; i <= count; ++i)
        server.deliver(
            user,
            bench::message(user.toLatin1() + QByteArray::number(i) + "@bench.example.org", 8192));
}

void addImapAccount(store::DataStore &data, const QString &name, const QString &host, int port)
{
    store::RowWriter(data.connection())
        .insert(u"CUENTAS",
                {{"DENOMINACION", name},
                 {"POP", host},
                 {"PUERTO", port},
                 {"USUARIO", name},
                 {"CLAVE", password},
                 {"IMAP", "SI"},
                 {"SEG", "SI"}});
}

bool twentyAccounts(DovecotServer &server, test::CountingProxy &proxy, int count, int deliveries)
{
    const QString watchedUser = QStringLiteral("twenty");
    fill(server, watchedUser, count);
    QTemporaryDir dir;
    store::DataStore data(dir.path() + QStringLiteral("/bench.DAT"), "573640917756");
    if (const auto failure = data.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(*failure));
        return false;
    }
    addImapAccount(data, watchedUser, server.host(), proxy.port());
    for (int n = 1; n <= 19; ++n) {
        const QString user = QStringLiteral("other%1").arg(n);
        fill(server, user, 100);
        addImapAccount(data, user, server.host(), proxy.port());
    }
    CycleInputs inputs;
    inputs.texts = l10n::programTextsFor(0);
    inputs.caFile = server.caFile();
    TlsMemory tls;
    CycleObserver observer;
    IdleWatcher watcher;
    watcher.minChangeInterval = std::chrono::milliseconds(0);
    QStringList changes;
    QObject::connect(&watcher, &IdleWatcher::mailboxChanged,
                     [&changes](const QString &account) { changes << account; });
    std::vector<WatchedAccount> watched
        = imapAccountsToWatch(data.connection(), 30, server.caFile());
    watched.resize(1); // the first account alone has instant alerts
    watcher.setAccounts(watched);
    if (!waitFor([&] { return idles(server, watchedUser) >= 1; })) {
        std::fprintf(stderr, "the account never went into IDLE\n");
        return false;
    }
    const MailboxReaderFactory readers = watcher.readers();
    CycleResult last;
    auto cycle = [&](bool alone) {
        if (alone) {
            CarryOver &carry = inputs.carryOver.emplace();
            carry.read = {watchedUser};
            carry.lastServers = last.accountServers;
            const QStringList &reached = last.newMail.ReachedAccounts;
            carry.lastReached = QSet<QString>(reached.begin(), reached.end());
        }
        last = Revisar_Buzones(data.connection(), inputs, readers, tls, observer);
        inputs.carryOver.reset();
        return last.outcome == CycleOutcome::Completed && last.newMail.ReachedAccounts.size() == 20;
    };
    if (!cycle(false) || !cycle(false)) {
        std::fprintf(stderr, "cycle failed: %s\n", qPrintable(last.error));
        return false;
    }
    int delivered = 0;
    for (const bool alone : {false, true}) {
        const char *way = alone ? "alone" : "whole";
        std::vector<double> latencies;
        for (int delivery = 1; delivery <= deliveries; ++delivery) {
            waitFor([&] { return false; }, 200);
            changes.clear();
            QElapsedTimer timer;
            timer.start();
            server.deliver(watchedUser,
                           bench::message("twenty-new" + QByteArray::number(++delivered)
                                              + "@bench.example.org",
                                          8192));
            if (!waitFor([&] { return !changes.isEmpty(); })) {
                std::fprintf(stderr, "no IDLE signal for a delivery\n");
                return false;
            }
            const qint64 signalled = timer.elapsed();
            proxy.reset();
            if (!cycle(alone)) {
                std::fprintf(stderr, "cycle failed: %s\n", qPrintable(last.error));
                return false;
            }
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            latencies.push_back(ms);
            std::printf("%-7s %-9s %10lld %10lld %9s %6d %7.1f (%lld)\n", "20 acc",
                        qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(way)).arg(delivery)),
                        proxy.bytesToServer(), proxy.bytesToClient(), "", proxy.connections(), ms,
                        signalled);
        }
        std::printf("20 acc  %s: delivery to announcing cycle, median of %d: %.1f ms\n", way,
                    deliveries, median(latencies));
    }
    watcher.stopAll();
    return true;
}

// Bytes while one watched connection waits: over `seconds` on a server that
// sends a keep-alive every 2 s, and over as long with IDLE restarted every
// 2 s on a server that sends none.
bool idleBytes(DovecotServer &quiet, int seconds)
{
    DovecotServer chatty;
    chatty.setIdleNotifyInterval(2);
    QString error;
    if (!chatty.start(&error)) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(error));
        return false;
    }
    double perHour = 0;
    for (const bool keepAlives : {true, false}) {
        DovecotServer &server = keepAlives ? chatty : quiet;
        const QString user = keepAlives ? QStringLiteral("idle-chatty") : QStringLiteral("idle");
        fill(server, user, 10);
        test::CountingProxy proxy(quint16(server.imapsPort()));
        WatchedAccount account;
        account.name = user;
        account.settings.protocol = mail::Protocol::Imap;
        account.settings.host = server.host();
        account.settings.port = proxy.port();
        account.settings.user = user;
        account.settings.password = password;
        account.settings.tls = mail::TlsMode::Automatic;
        account.settings.caFile = server.caFile();
        IdleWatcher watcher;
        if (!keepAlives)
            watcher.reissueInterval = std::chrono::seconds(2);
        watcher.setAccounts({account});
        if (!waitFor([&] { return idles(server, user) >= 1; })) {
            std::fprintf(stderr, "the account never went into IDLE\n");
            return false;
        }
        waitFor([&] { return false; }, 300);
        proxy.reset();
        const qint64 idlesBefore = idles(server, user);
        waitFor([&] { return false; }, seconds * 1000);
        const qint64 restarts = idles(server, user) - idlesBefore;
        const qint64 bytes = proxy.bytesToServer() + proxy.bytesToClient();
        // Per hour: 30 keep-alives (every 2 min), or 60 / 25 restarts.
        const double periods = keepAlives ? seconds / 2.0 : double(std::max<qint64>(restarts, 1));
        const double hourly = bytes / periods * (keepAlives ? 30.0 : 60.0 / 25.0);
        perHour += hourly;
        std::printf("idle    %-9s %10lld %10lld %9lld %6d  %.0f B per %s, %.0f B/h\n",
                    keepAlives ? "keepalive" : "restart", proxy.bytesToServer(),
                    proxy.bytesToClient(), restarts, proxy.connections(), bytes / periods,
                    keepAlives ? "keep-alive" : "restart", hourly);
        watcher.stopAll();
    }
    std::printf("idle    bytes per hour in IDLE (keep-alive every 2 min, restart every 25 min): "
                "%.0f\n",
                perHour);
    chatty.stop();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const int steadyPolls = args.size() > 2 ? args[2].toInt() : 5;
    const int deliveries = args.size() > 3 ? args[3].toInt() : 5;
    const int idleSeconds = args.size() > 4 ? args[4].toInt() : 20;

    DovecotServer server;
    QString error;
    if (!DovecotServer::isInstalled() || !server.start(&error)) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    test::CountingProxy proxy(quint16(server.imapsPort()));
    std::printf("%-7s %-9s %10s %10s %9s %6s %12s\n", "polls", "cycle", "to server", "to client",
                "commands", "conns", "latency ms");

    for (const char *mode : {"own", "shared", "reidle", "quiet", "folders"}) {
        const bool shared = qstrcmp(mode, "own") != 0;
        const bool folders = qstrcmp(mode, "folders") == 0;
        const QString user = QString::fromLatin1(mode);
        fill(server, user, count);
        QTemporaryDir dir;
        store::DataStore data(dir.path() + QStringLiteral("/bench.DAT"), "573640917756");
        if (const auto failure = data.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(*failure));
            return 1;
        }
        addImapAccount(data, user, server.host(), proxy.port());
        if (folders) {
            const QStringList others {QStringLiteral("Lists"), QStringLiteral("Projects")};
            for (const QString &folder : others) {
                for (int i = 1; i <= 100; ++i)
                    server.deliver(user,
                                   bench::message(folder.toLatin1() + QByteArray::number(i)
                                                      + "@bench.example.org",
                                                  8192),
                                   false, folder);
            }
            saveWatchedFolders(data.connection(), user,
                               QStringList {QStringLiteral("INBOX")} + others);
        }
        CycleInputs inputs;
        inputs.texts = l10n::programTextsFor(0);
        inputs.caFile = server.caFile();
        TlsMemory tls;
        CycleObserver observer;

        IdleWatcher watcher;
        watcher.minChangeInterval = std::chrono::milliseconds(0);
        if (qstrcmp(mode, "shared") == 0 || qstrcmp(mode, "reidle") == 0 || folders)
            watcher.quietWindow = std::chrono::milliseconds(0);
        if (qstrcmp(mode, "reidle") == 0)
            watcher.pollGrace = std::chrono::milliseconds(0);
        QStringList changes;
        QObject::connect(&watcher, &IdleWatcher::mailboxChanged,
                         [&changes](const QString &account) { changes << account; });
        std::vector<WatchedAccount> accounts
            = imapAccountsToWatch(data.connection(), 30, server.caFile());
        watcher.setAccounts(accounts);
        if (!waitFor([&] { return idles(server, user) >= 1; })) {
            std::fprintf(stderr, "the account never went into IDLE\n");
            return 1;
        }
        const MailboxReaderFactory readers
            = shared ? watcher.readers() : MailboxReaderFactory(makeSessionReader);
        auto cycle = [&] {
            const CycleResult result
                = Revisar_Buzones(data.connection(), inputs, readers, tls, observer);
            if (result.outcome != CycleOutcome::Completed
                || result.newMail.ReachedAccounts.isEmpty()) {
                std::fprintf(stderr, "cycle failed: %s\n", qPrintable(result.error));
                std::exit(1);
            }
            return result;
        };

        cycle(); // everything new
        // Twice: the first steady poll after one that read messages may
        // examine the mailbox again.
        cycle();
        for (int poll = 1; poll <= steadyPolls; ++poll) {
            // Back in IDLE before counting, so that nothing of the last
            // poll is counted in this one.
            waitFor([&] { return false; }, 100);
            proxy.reset();
            const qsizetype commandsBefore = server.commandLog(user).size();
            cycle();
            waitFor([&] { return false; }, 100);
            std::printf("%-7s %-9s %10lld %10lld %9lld %6d %12s\n", mode,
                        qPrintable(QStringLiteral("steady %1").arg(poll)), proxy.bytesToServer(),
                        proxy.bytesToClient(),
                        qint64(server.commandLog(user).size() - commandsBefore),
                        proxy.connections(), "");
        }

        std::vector<double> latencies;
        for (int delivery = 1; delivery <= deliveries; ++delivery) {
            changes.clear();
            QElapsedTimer timer;
            timer.start();
            server.deliver(user,
                           bench::message(user.toLatin1() + "-new" + QByteArray::number(delivery)
                                              + "@bench.example.org",
                                          8192));
            if (!waitFor([&] { return !changes.isEmpty(); })) {
                std::fprintf(stderr, "no IDLE signal for a delivery\n");
                return 1;
            }
            const qint64 signalled = timer.elapsed();
            proxy.reset();
            cycle();
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            latencies.push_back(ms);
            std::printf("%-7s %-9s %10lld %10lld %9s %6d %7.1f (%lld)\n", mode,
                        qPrintable(QStringLiteral("new %1").arg(delivery)), proxy.bytesToServer(),
                        proxy.bytesToClient(), "", proxy.connections(), ms, signalled);
            waitFor([&] { return false; }, 200);
        }
        std::printf("%-7s delivery to announcing cycle, median of %d: %.1f ms\n", mode, deliveries,
                    median(latencies));
        watcher.stopAll();
    }

    if (!twentyAccounts(server, proxy, count, deliveries) || !idleBytes(server, idleSeconds))
        return 1;
    server.stop();
    return 0;
}
