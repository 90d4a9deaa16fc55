// The UI thread at the end of a poll cycle that announced many messages: the
// cycle's capture step stores N messages of about 8 KB (2,000 by default, as
// a POP3 mailbox of unacknowledged mail gives), then the UI thread installs
// the register and runs the notification summary (VER_NOTIFICACIONES), as it
// does when a cycle finishes. Reports, over several rounds, how long the
// summary call blocks and the longest gap between two ticks of a 1 ms timer
// from the cycle's end until the first alerts are on screen and half a second
// after (the longest UI-thread stall).
//
// With `store`, the summary has no cycle's records in hand (a double-click
// on the tray before the first cycle of a run ends) and reads MENSAJES.
//
// Usage: bench_alertfeed [messages] [rounds] [store]

#include "core/l10n/texts.h"
#include "core/mail/parsedmessage.h"
#include "core/polling/capture.h"
#include "core/polling/newmailregister.h"
#include "core/settings/variables.h"
#include "core/store/datastore.h"
#include "support/testenv.h"
#include "ui/alerts/alertcenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace zumbex;

namespace {

mail::ParsedMessage message(int number)
{
    mail::ParsedMessage parsed;
    parsed.messageId = QStringLiteral("bench%1@bench.example.org").arg(number);
    parsed.fromName = QStringLiteral("Ann Example");
    parsed.fromAddress = QStringLiteral("ann@example.org");
    parsed.to = QStringLiteral("Bob <bob@example.org>");
    parsed.subject = QStringLiteral("Benchmark message %1").arg(number);
    parsed.date = QDateTime(QDate(2025, 12, 16), QTime(10, 0), Qt::UTC).addSecs(number);
    const QString line = QStringLiteral(
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\r\n");
    while (parsed.plainBody.size() + line.size() <= 8192)
        parsed.plainBody += line;
    parsed.hasBody = true;
    return parsed;
}

// Longest gap between two ticks of a 1 ms timer while `work` runs on the
// event loop and for `afterMs` after it.
qint64 longestStall(const std::function<void()> &work, int afterMs)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QTimer::singleShot(5, [&] {
        work();
        QTimer::singleShot(afterMs, &loop, &QEventLoop::quit);
    });
    clock.start();
    probe.start();
    loop.exec();
    return longest / 1000000;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::quietOffscreenPlatform();
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 2000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    const bool fromStore = args.contains(QStringLiteral("store"));

    test::TestEnvironment environment;
    store::DataStore data(environment.dataHome() + QStringLiteral("/bench.DAT"), "573640917756");
    if (const auto failure = data.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(*failure));
        return 1;
    }
    LoadedPreferences &p = variables().preferences;
    p.SEGUNDOS_AVISO = 60000;
    p.Sonido_Aviso = false;
    variables().texts = l10n::programTextsFor(0);

    polling::NewMailRegister newMail;
    polling::AccountRow account;
    account.DENOMINACION = QStringLiteral("POP3 BENCH");
    account.FONDO = QStringLiteral("1710618");
    account.TINTA = QStringLiteral("16777215");
    newMail.AccountNames << account.DENOMINACION;
    newMail.AccountBackColors << account.FONDO;
    newMail.AccountInkColors << account.TINTA;
    newMail.alertsStored = !fromStore; // as a cycle does once it has emptied MENSAJES
    {
        polling::MessageCapture capture(data.connection(), newMail, variables().texts, {});
        store::Transaction transaction(data.connection());
        for (int i = 1; i <= count; ++i) {
            const mail::ParsedMessage parsed = message(i);
            if (capture.recordFound(account, parsed))
                capture.captureAlert(account, newMail.FoundUids.constLast(), parsed);
        }
        transaction.commit();
    }

    ui::AlertCenter center(data);
    center.setScreenGeometry(QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080));
    center.setAnimationMs(0);

    std::printf("%d waiting messages, %d rounds, alerts from %s\n", count, rounds,
                fromStore ? "MENSAJES" : "the cycle's records");
    std::printf("%-6s %12s %12s %9s\n", "round", "summary ms", "stall ms", "windows");
    qint64 worstSummary = 0;
    qint64 worstStall = 0;
    for (int round = 1; round <= rounds; ++round) {
        // The poll tick before the cycle: the alerts on screen close and a
        // fresh manager is made.
        center.destroyManager();
        center.Crear_Alerta();
        qint64 summaryMs = 0;
        const qint64 stall = longestStall(
            [&] {
                QElapsedTimer timer;
                timer.start();
                center.setRegister(newMail);
                center.VER_NOTIFICACIONES();
                summaryMs = timer.elapsed();
            },
            500);
        worstSummary = std::max(worstSummary, summaryMs);
        worstStall = std::max(worstStall, stall);
        std::printf("%-6d %12lld %12lld %9lld\n", round, summaryMs, stall,
                    qint64(center.Aviso()->windows().size()));
    }
    std::printf("worst: summary %lld ms, longest UI-thread stall %lld ms\n", worstSummary,
                worstStall);
    return 0;
}
