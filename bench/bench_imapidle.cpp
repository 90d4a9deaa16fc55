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
// "folders" polls as "shared" with three watched folders: INBOX and two
// others of 100 messages each (NOTIFY on the IDLE connection, STATUS of
// each other folder per poll).
//
// Usage: bench_imapidle [messages] [steady polls] [deliveries]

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const int steadyPolls = args.size() > 2 ? args[2].toInt() : 5;
    const int deliveries = args.size() > 3 ? args[3].toInt() : 5;

    DovecotServer server;
    QString error;
    if (!DovecotServer::isInstalled() || !server.start(&error)) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    test::CountingProxy proxy(quint16(server.imapsPort()));
    std::printf("%-7s %-9s %10s %10s %9s %6s %12s\n", "polls", "cycle", "to server", "to client",
                "commands", "conns", "latency ms");

    for (const char *mode : {"own", "shared", "quiet", "folders"}) {
        const bool shared = qstrcmp(mode, "own") != 0;
        const bool folders = qstrcmp(mode, "folders") == 0;
        const QString user = QString::fromLatin1(mode);
        server.addUser(user, password);
        for (int i = 1; i <= count; ++i)
            server.deliver(
                user,
                bench::message(user.toLatin1() + QByteArray::number(i) + "@bench.example.org",
                               8192));
        QTemporaryDir dir;
        store::DataStore data(dir.path() + QStringLiteral("/bench.DAT"), "573640917756");
        if (const auto failure = data.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(*failure));
            return 1;
        }
        store::RowWriter(data.connection())
            .insert(u"CUENTAS",
                    {{"DENOMINACION", user},
                     {"POP", server.host()},
                     {"PUERTO", proxy.port()},
                     {"USUARIO", user},
                     {"CLAVE", password},
                     {"IMAP", "SI"},
                     {"SEG", "SI"}});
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
        if (qstrcmp(mode, "shared") == 0 || folders)
            watcher.quietWindow = std::chrono::milliseconds(0);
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
    server.stop();
    return 0;
}
