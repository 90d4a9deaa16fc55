// Whole poll cycles against a local Dovecot, one account at a time, through
// a counting relay: an IMAP mailbox of 1,000 and one of 10,000 messages and a
// POP3 mailbox of 2,000, all of about 8 KB and unread on the server. For each:
// the first cycle (everything new), steady cycles (nothing new; the unread
// messages stay unacknowledged and are announced again), and a cycle after
// one new message. Reports wall time, the CPU time of the cycle's thread
// and where it went (start: seen state, last alert rows, accounts and the
// message cache loaded; server: talking to it, TLS included; capture: the
// new-mail test, alert records and rows; cache: message cache writes; seen:
// the CORREO rewrite; hist: the history update), bytes each way, the
// client's turns (reads of what it sent: pipelined commands count once) and
// connections per cycle; `nocache` runs the same without the message cache.
// Alerts come at the end of a cycle: its wall time is also the time to the
// first alert.
//
// Usage: bench_pollcycle [imap1 messages] [imap2 messages] [pop3 messages]
//                        [steady cycles] [nocache]

#include "benchmessage.h"
#include "core/l10n/texts.h"
#include "core/polling/revisarbuzones.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <vector>

using namespace zumbex;
using namespace zumbex::polling;
using zumbex::test::DovecotServer;

namespace {

const QString password = QStringLiteral("bench-pass");

// CPU time of the calling thread (the cycle runs on it), in milliseconds.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Mailbox
{
    QString name;
    QString user;
    bool imap;
    int count;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int imapSmall = args.size() > 1 ? args[1].toInt() : 1000;
    const int imapLarge = args.size() > 2 ? args[2].toInt() : 10000;
    const int popCount = args.size() > 3 ? args[3].toInt() : 2000;
    const int steadyCycles = args.size() > 4 ? args[4].toInt() : 3;
    const bool cache = !args.contains(QStringLiteral("nocache"));

    DovecotServer server;
    QString error;
    if (!DovecotServer::isInstalled() || !server.start(&error)) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    const std::vector<Mailbox> boxes {
        {QStringLiteral("IMAP %1").arg(imapSmall), QStringLiteral("benchimap1"), true, imapSmall},
        {QStringLiteral("IMAP %1").arg(imapLarge), QStringLiteral("benchimap2"), true, imapLarge},
        {QStringLiteral("POP3 %1").arg(popCount), QStringLiteral("benchpop"), false, popCount},
    };
    QElapsedTimer timer;
    timer.start();
    for (const Mailbox &box : boxes) {
        server.addUser(box.user, password);
        for (int i = 1; i <= box.count; ++i)
            server.deliver(
                box.user,
                bench::message(box.user.toLatin1() + QByteArray::number(i) + "@bench.example.org",
                               8192));
    }
    std::printf("delivered in %lld ms; message cache %s\n", timer.elapsed(), cache ? "on" : "off");
    test::CountingProxy imapProxy(quint16(server.imapsPort()));
    test::CountingProxy popProxy(quint16(server.pop3sPort()));

    std::printf("%-11s %-9s %7s %7s %6s %6s %7s %6s %6s %6s %6s %10s %10s %6s %5s\n", "mailbox",
                "cycle", "wall ms", "cpu ms", "start", "server", "capture", "cache", "seen", "hist",
                "alerts", "to server", "to client", "turns", "conns");
    for (const Mailbox &box : boxes) {
        QTemporaryDir dir;
        store::DataStore data(dir.path() + QStringLiteral("/bench.DAT"), "573640917756");
        if (const auto failure = data.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(*failure));
            return 1;
        }
        store::Connection &db = data.connection();
        test::CountingProxy &proxy = box.imap ? imapProxy : popProxy;
        store::RowWriter(db).insert(u"CUENTAS",
                                    {{"DENOMINACION", box.name},
                                     {"POP", server.host()},
                                     {"PUERTO", proxy.port()},
                                     {"USUARIO", box.user},
                                     {"CLAVE", password},
                                     {"IMAP", box.imap ? "SI" : "NO"},
                                     {"SEG", "SI"}});
        CycleInputs inputs;
        inputs.texts = l10n::programTextsFor(0);
        inputs.caFile = server.caFile();
        inputs.timeoutSeconds = 30;
        inputs.messageCache = cache;
        TlsMemory tls;
        CycleObserver observer;
        for (int cycle = 0; cycle <= steadyCycles + 1; ++cycle) {
            QString label
                = cycle == 0 ? QStringLiteral("all new") : QStringLiteral("steady %1").arg(cycle);
            if (cycle == steadyCycles + 1) {
                server.deliver(
                    box.user, bench::message(box.user.toLatin1() + "-new@bench.example.org", 8192));
                label = QStringLiteral("one new");
            }
            proxy.reset();
            timer.restart();
            CyclePhases phases;
            inputs.phases = &phases;
            const double cpuStart = threadCpuMs();
            const CycleResult result
                = Revisar_Buzones(db, inputs, makeSessionReader, tls, observer);
            const qint64 ms = timer.elapsed();
            const double cpuMs = threadCpuMs() - cpuStart;
            if (result.outcome != CycleOutcome::Completed
                || result.newMail.ReachedAccounts.isEmpty()) {
                std::fprintf(stderr, "cycle failed: %s\n", qPrintable(result.error));
                return 1;
            }
            // Let the relay pass the last bytes of the log-out.
            QThread::msleep(100);
            auto phaseMs = [](qint64 ns) {
                return double(ns) / 1e6;
            };
            std::printf("%-11s %-9s %7lld %7.1f %6.1f %6.1f %7.1f %6.1f %6.1f %6.1f %6lld %10lld "
                        "%10lld %6d %5d\n",
                        qPrintable(box.name), qPrintable(label), ms, cpuMs, phaseMs(phases.start),
                        phaseMs(phases.server), phaseMs(phases.capture),
                        phaseMs(phases.cacheWrites), phaseMs(phases.seenState),
                        phaseMs(phases.history), qint64(result.newMail.Alerts.size()),
                        proxy.bytesToServer(), proxy.bytesToClient(), proxy.clientReads(),
                        proxy.connections());
        }
    }
    server.stop();
    return 0;
}
