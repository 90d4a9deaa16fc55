// Time of the end-of-cycle work: the CORREO rewrite and the history update,
// for growing numbers of found messages and stored rows. The time per item
// should stay about the same from one size to the next.
//
// Usage: bench_seenstate [sizes...]   (default 1000 10000 100000)

#include "core/polling/newmailregister.h"
#include "core/polling/seenstate.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace zumbex;
using namespace zumbex::polling;

namespace {

const QStringList accounts {"UNO", "DOS", "TRES", "CUATRO"};

QString uid(int n)
{
    return QStringLiteral("<%1.%2@mail.example.com>").arg(n).arg(n * 7919 % 100003);
}

// A steady state: the mailboxes hold n messages; CORREO has a row for 90% of
// them (a third seen) plus 10% rows of messages gone from the servers; the
// history already holds n rows.
NewMailRegister prepare(store::Connection &db, int n)
{
    db.execute(QStringLiteral("DELETE FROM CORREO"));
    db.execute(QStringLiteral("DELETE FROM CORREOTOTAL"));
    store::Transaction transaction(db);
    store::RowWriter writer(db);
    NewMailRegister r;
    r.ReachedAccounts = accounts;
    for (int i = 0; i < n; ++i) {
        const QString account = accounts.at(i % accounts.size());
        const bool seen = i % 3 == 0;
        if (i % 10 != 9)
            writer.insert(u"CORREO", {{"UID", uid(i)}, {"CUENTAID", account}, {"VISTO", seen}});
        else
            writer.insert(u"CORREO", {{"UID", uid(n + i)}, {"CUENTAID", account}, {"VISTO", true}});
        writer.insert(u"CORREOTOTAL",
                      {{"UID", uid(i)}, {"CUENTAID", account}, {"REMITENTE", "Ana<ana@x.es>"}});
        r.FoundUids << uid(i);
        r.FoundAccounts << account;
        r.FoundSeenFlags << (seen ? yesText : noText);
        r.HistoryUids << uid(i);
        r.HistoryAccounts << account;
        r.HistorySenders << QStringLiteral("Ana<ana@x.es>");
        r.HistorySubjects << QStringLiteral("Asunto %1").arg(i);
        r.HistoryDates << QStringLiteral("5/3/24 12:07:09");
    }
    transaction.commit();
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (const QString &arg : app.arguments().mid(1))
        sizes << arg.toInt();
    if (sizes.isEmpty())
        sizes = {1000, 10000, 100000};

    QTemporaryDir dir;
    store::DataStore data(dir.path() + QStringLiteral("/bench.DAT"), "573640917756");
    if (const auto error = data.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 1;
    }
    store::Connection &db = data.connection();

    std::printf("%10s %14s %14s %14s %16s\n", "messages", "rewrite ms", "history ms", "total ms",
                "us per message");
    for (int n : sizes) {
        NewMailRegister r = prepare(db, n);
        QElapsedTimer timer;
        timer.start();
        rewriteSeenTable(db, r);
        const double rewriteMs = timer.nsecsElapsed() / 1e6;
        timer.restart();
        updateHistory(db, r);
        const double historyMs = timer.nsecsElapsed() / 1e6;
        const double total = rewriteMs + historyMs;
        std::printf("%10d %14.1f %14.1f %14.1f %16.2f\n", n, rewriteMs, historyMs, total,
                    total * 1000.0 / n);
    }
    return 0;
}
