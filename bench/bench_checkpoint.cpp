// Cost of keeping the data file whole: a write-ahead-log checkpoint after
// every commit (what the store does) against SQLite's own automatic one,
// for single-row writes (a captured message) and for one transaction of many
// rows (a seen-state rewrite). Times per commit and per row.
//
// Usage: bench_checkpoint [rows]   (default 500)

#include "core/store/datastore.h"
#include "core/store/rowwriter.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace zumbex;

namespace {

double singleRows(store::Connection &db, int rows)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rows; ++i)
        store::RowWriter(db).insert(
            u"MENSAJES",
            {{"MENSAJEID", QString::number(i)}, {"CUERPO", QString(2000, QLatin1Char('x'))}});
    return double(timer.nsecsElapsed()) / 1e6;
}

double oneTransaction(store::Connection &db, int rows)
{
    QElapsedTimer timer;
    timer.start();
    store::Transaction transaction(db);
    for (int i = 0; i < rows; ++i)
        store::RowWriter(db).insert(u"CORREOTOTAL", {{"UID", QString::number(i)}});
    transaction.commit();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    for (const bool perCommit : {false, true}) {
        // In the current folder: a real disk, where fsync costs what it costs.
        QTemporaryDir dir(QStringLiteral("bench-checkpoint-XXXXXX"));
        store::DataStore data(dir.filePath(QStringLiteral("Zumbex.DAT")), store::builtInDataKey);
        if (const auto error = data.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(*error));
            return 1;
        }
        if (!perCommit)
            sqlite3_wal_autocheckpoint(data.connection().handle(), 1000); // SQLite's default
        const double single = singleRows(data.connection(), rows);
        const double batch = oneTransaction(data.connection(), rows * 10);
        std::printf("%-28s %d single-row commits: %8.3f ms/commit; one commit of %d rows: %8.1f ms "
                    "(%.4f ms/row)\n",
                    perCommit ? "checkpoint after each commit" : "SQLite's automatic checkpoint",
                    rows, single / rows, rows * 10, batch, batch / (rows * 10));
    }
    return 0;
}
