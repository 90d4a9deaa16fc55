// Whole poll cycles against a local Dovecot: a POP3 mailbox of 2,000 messages
// of about 8 KB and an IMAP mailbox of 10,000. The first cycle finds every
// message new; then every message is marked seen and the steady-state cycles
// follow. Reports wall time and the bytes the server sent after log-in
// (Dovecot's rawlog), per cycle and per examined message.
//
// Usage: bench_pollcycle [pop3 messages] [imap messages] [steady cycles]

#include "core/l10n/texts.h"
#include "core/polling/revisarbuzones.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace zumbex;
using namespace zumbex::polling;
using zumbex::test::DovecotServer;

namespace {

const QString password = QStringLiteral("bench-pass");

QByteArray message(const QByteArray &id, int size)
{
    QByteArray raw = "From: Ann Example <ann@example.org>\r\n"
                     "To: Bob <bob@example.org>\r\n"
                     "Subject: Benchmark message "
        + id
        + "\r\n"
          "Message-ID: <"
        + id
        + ">\r\n"
          "Date: Tue, 16 Dec 2025 10:00:00 +0100\r\n"
          "MIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n"
          "\r\n";
    const QByteArray line
        = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\r\n";
    while (raw.size() + line.size() <= size)
        raw += line;
    return raw;
}

qint64 bytesSent(const DovecotServer &server, const QString &user)
{
    qint64 total = 0;
    const QDir dir(server.root() + QStringLiteral("/rawlog/") + user);
    for (const QFileInfo &file : dir.entryInfoList({QStringLiteral("*.out")}, QDir::Files))
        total += file.size();
    return total;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int popCount = args.size() > 1 ? args[1].toInt() : 2000;
    const int imapCount = args.size() > 2 ? args[2].toInt() : 10000;
    const int steadyCycles = args.size() > 3 ? args[3].toInt() : 3;

    DovecotServer server;
    QString error;
    if (!DovecotServer::isInstalled() || !server.start(&error)) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(error));
        return 1;
    }
    const QString popUser = QStringLiteral("benchpop"), imapUser = QStringLiteral("benchimap");
    server.addUser(popUser, password);
    server.addUser(imapUser, password);
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= popCount; ++i)
        server.deliver(popUser, message("p" + QByteArray::number(i) + "@bench.example.org", 8192));
    for (int i = 1; i <= imapCount; ++i)
        server.deliver(imapUser, message("i" + QByteArray::number(i) + "@bench.example.org", 2048));
    std::printf("delivered %d POP3 and %d IMAP messages in %lld ms\n", popCount, imapCount,
                timer.elapsed());

    QTemporaryDir dir;
    store::DataStore data(dir.path() + QStringLiteral("/bench.DAT"), "573640917756");
    if (const auto failure = data.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(*failure));
        return 1;
    }
    store::Connection &db = data.connection();
    store::RowWriter writer(db);
    writer.insert(u"CUENTAS",
                  {{"DENOMINACION", "POP"},
                   {"POP", server.host()},
                   {"PUERTO", server.pop3sPort()},
                   {"USUARIO", popUser},
                   {"CLAVE", password},
                   {"IMAP", "NO"},
                   {"SEG", "SI"}});
    writer.insert(u"CUENTAS",
                  {{"DENOMINACION", "IMAP"},
                   {"POP", server.host()},
                   {"PUERTO", server.imapsPort()},
                   {"USUARIO", imapUser},
                   {"CLAVE", password},
                   {"IMAP", "SI"},
                   {"SEG", "SI"}});

    CycleInputs inputs;
    inputs.texts = l10n::programTextsFor(0);
    inputs.caFile = server.caFile();
    inputs.timeoutSeconds = 30;
    TlsMemory tls;
    CycleObserver observer;
    const int examined = popCount + std::min(imapCount, imapWindow + 1);

    std::printf("%-14s %10s %8s %12s %12s %14s %12s\n", "cycle", "wall ms", "alerts", "POP3 bytes",
                "IMAP bytes", "bytes/message", "found");
    for (int cycle = 0; cycle <= steadyCycles; ++cycle) {
        if (cycle == 1)
            db.execute(QStringLiteral("UPDATE CORREO SET VISTO = 1"));
        server.clearCommandLog(popUser);
        server.clearCommandLog(imapUser);
        timer.restart();
        const CycleResult result = Revisar_Buzones(db, inputs, makeSessionReader, tls, observer);
        const qint64 ms = timer.elapsed();
        if (result.outcome != CycleOutcome::Completed) {
            std::fprintf(stderr, "cycle failed: %s\n", qPrintable(result.error));
            return 1;
        }
        const qint64 popBytes = bytesSent(server, popUser);
        const qint64 imapBytes = bytesSent(server, imapUser);
        std::printf("%-14s %10lld %8lld %12lld %12lld %14.0f %12lld\n",
                    cycle == 0 ? "all new" : qPrintable(QStringLiteral("steady %1").arg(cycle)), ms,
                    qint64(result.newMail.AlertTags.size()), popBytes, imapBytes,
                    double(popBytes + imapBytes) / examined,
                    qint64(result.newMail.HistoryUids.size()));
    }
    server.stop();
    return 0;
}
