/*
 * Qt Test cases for an encrypted SQLite store and the code around it. They cover how
 * DataStore::start creates or upgrades the schema, how RowWriter cuts values to column widths and
 * refuses unknown names, and file modes and keys. They also cover commits that sit in the log
 * after a crash, disk failures reported through StoreHealth, waiting on another connection's lock,
 * and rekeying. Each test builds its own TestEnvironment and opens a DataStore at dbPath; start()
 * returns an empty optional on success and an error text otherwise. Writes then go through
 * RowWriter on store.connection(). Inner scopes destroy a store so its connection is closed before
 * the file is read, copied or opened again.
 */
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "core/store/schema.h"
#include "core/store/storehealth.h"
#include "core/version.h"
#include "support/testenv.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <sys/mount.h>

#include <thread>

using namespace zumbex::store;

namespace {

// Opening key shared by every test. The wrong-key cases pass other byte strings, and one test
// checks that error texts never repeat this value.
const QByteArray key = "573640917756";

QStringList columnsOf(Connection &connection, const QString &table)
{
    QStringList names;
    Statement info = connection.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (info.next())
        names << info.text(1) + QLatin1Char(' ') + info.text(2);
    return names;
}

// Returns an empty array when the file cannot be opened, so callers can tell a missing file from a
// real SHA-256 digest.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Names and sizes of every file in a folder, and the hashes of the data
// (not of the -shm index, which every reader rewrites).
QStringList folderListing(const QString &folder)
{
    // Each row is "name size hash", sorted, so two listings of the same folder compare equal
    // whatever order the iterator yields. Hidden and System are included so files such as -wal and
    // -shm are not skipped.
    QStringList rows;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (files.hasNext()) {
        const QString path = files.next();
        rows << QFileInfo(path).fileName() + QLatin1Char(' ')
                + QString::number(QFileInfo(path).size()) + QLatin1Char(' ')
                + QString::fromLatin1(
                    path.endsWith(QLatin1String("-shm")) ? QByteArray() : fileHash(path).toHex());
    }
    rows.sort();
    return rows;
}

// Returns -1 when the count query yields no row, a value no real table count can take.
int rowCount(Connection &connection, const QString &table)
{
    Statement count = connection.prepare(QStringLiteral("SELECT count(*) FROM %1").arg(table));
    return count.next() ? int(count.integer(0)) : -1;
}

// QFileInfo::permissions also sets the ReadUser/WriteUser/ExeUser flags for the current user.
// Masking down to the nine owner/group/other bits lets the result equal privateFile or
// privateFolder exactly.
QFile::Permissions modeOf(const QString &path)
{
    return QFileInfo(path).permissions()
        & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
           | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
           | QFile::ExeOther);
}

// rw for the owner only (0600); privateFolder adds search rights for the owner (0700).
constexpr QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions privateFolder = privateFile | QFile::ExeOwner;

// A small tmpfs of its own (root only), for a disk that fills up or turns
// read-only on demand.
class SmallDisk
{
public:
    // Mounts a 512 KiB tmpfs over a fresh temporary directory. This only succeeds with mount
    // rights, and mounted() tells callers whether it did.
    SmallDisk()
    {
        m_mounted
            = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, "size=512k")
            == 0;
    }
    // MNT_DETACH unmounts lazily, so teardown works even while a file on the disk is still open.
    // The body runs before m_dir is destroyed, so the mount is gone before the directory is
    // removed.
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    // Fills every free byte with a file of its own.
    void fill()
    {
        QFile filler(path() + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Append));
        const QByteArray block(4096, 'x');
        // QFile buffers writes, so a block can be accepted into the buffer and only fail at flush.
        // The loop ends on the first short write or failed flush, which is when the tmpfs has no
        // room left.
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    void unfill() { QFile::remove(path() + QStringLiteral("/filler")); }
    bool setReadOnly(bool readOnly)
    {
        // MS_REMOUNT changes the flags of the existing mount in place; leaving out MS_RDONLY makes
        // it writable again. The size option is passed again with the same value.
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", flags,
                       "size=512k")
            == 0;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// Lists every sqlite_master entry (tables and indexes) with its CREATE text, sorted by name so two
// dumps of the same schema are equal text.
QString schemaDump(Connection &connection)
{
    QStringList rows;
    Statement query = connection.prepare(
        QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));
    while (query.next())
        rows << query.text(0) + QLatin1Char('|') + query.text(1) + QLatin1Char('|') + query.text(2);
    return rows.join(QLatin1Char('\n'));
}

} // namespace

// Each slot ending in _data fills the rows for the slot of the same name without that suffix,
// which QFETCH then reads row by row.
class TestDataStore : public QObject
{
    Q_OBJECT

private slots:
    void newDatabaseHasEveryTableAndColumnInOrder_data();
    void newDatabaseHasEveryTableAndColumnInOrder();
    void uniqueIndexesRefuseDuplicates();
    void fileHoldsNoPlaintext();
    void olderLayoutIsUpgradedKeepingRows();
    void secondStartChangesNothing();
    void wrongKeyOrDamagedFileLeavesFileUntouched_data();
    void wrongKeyOrDamagedFileLeavesFileUntouched();
    void valuesAreCutToColumnWidthInCharacters();
    void unknownColumnsAreRefused();
    void versionText();
    void filesArePrivate_data();
    void filesArePrivate();
    void copyOfFileAloneHoldsEveryCommittedWrite();
    void wrongKeyLeavesFileAndLogUntouched();
    void fileFailureReachesUserOnceAndLosesNothing_data();
    void fileFailureReachesUserOnceAndLosesNothing();
    void rekeyKeepsRowsAndDropsBackup();
    void openWaitsForAnotherConnectionsLock();

private:
    // Where the store file lives inside the per-test data home; every test except the copy and
    // crash cases uses this path.
    QString dbPath(const zumbex::test::TestEnvironment &env) const
    {
        return env.dataHome() + QStringLiteral("/zumbex/DataCheck/Zumbex.DAT");
    }
};

// Column lists of a freshly created database in declared order. The CUENTAS order here differs
// from what olderLayoutIsUpgradedKeepingRows expects, because an upgrade appends columns instead
// of rebuilding the table.
void TestDataStore::newDatabaseHasEveryTableAndColumnInOrder_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("CUENTAS") << "CUENTAS"
                             << QStringList {"DENOMINACION VARCHAR(30)",
                                             "NOMBRE_EMAIL VARCHAR(50)",
                                             "EMAIL VARCHAR(50)",
                                             "POP VARCHAR(40)",
                                             "PUERTO INTEGER",
                                             "USUARIO VARCHAR(50)",
                                             "IMAP VARCHAR(15)",
                                             "SEG VARCHAR(15)",
                                             "SEG2 VARCHAR(15)",
                                             "CLAVE VARCHAR(30)",
                                             "SMTP VARCHAR(30)",
                                             "PUERTO_SMTP INTEGER",
                                             "USUARIO_SMTP VARCHAR(50)",
                                             "CLAVE_SMTP VARCHAR(30)",
                                             "SEG3 VARCHAR(15)",
                                             "SEG4 VARCHAR(15)",
                                             "AVISOS INTEGER",
                                             "SONIDO VARCHAR(50)",
                                             "FONDO INTEGER",
                                             "TINTA INTEGER",
                                             "ID_AVISO INTEGER",
                                             "NOMBRE_AVISO VARCHAR(50)",
                                             "AUTENTICACION VARCHAR(15)",
                                             "OAUTH_CLIENT_ID VARCHAR(200)",
                                             "OAUTH_CLIENT_SECRET VARCHAR(100)",
                                             "ACCIONES_SERVIDOR INTEGER",
                                             "BORRADO_DEFINITIVO INTEGER"};
    QTest::newRow("MENSAJES") << "MENSAJES"
                              << QStringList {"MENSAJEID VARCHAR(200)",
                                              "CUENTA VARCHAR(30)",
                                              "Estilo VARCHAR(30)",
                                              "DESDE_NOMBRE VARCHAR(70)",
                                              "DESDE_EMAIL VARCHAR(50)",
                                              "PARA VARCHAR(50)",
                                              "CC VARCHAR(50)",
                                              "ASUNTO VARCHAR(200)",
                                              "FECHA VARCHAR(30)",
                                              "HTML VARCHAR(10)",
                                              "CUERPO TEXT",
                                              "MENSAJE_AVISO_CUENTA VARCHAR(100)",
                                              "MENSAJE_AVISO VARCHAR(200)",
                                              "MENSAJE_AVISO_COLOR_TINTA VARCHAR(50)",
                                              "MENSAJE_AVISO_COLOR_FONDO VARCHAR(50)"};
    QTest::newRow("CORREO") << "CORREO"
                            << QStringList {"UID VARCHAR(200)", "CUENTAID VARCHAR(30)",
                                            "VISTO BOOLEAN"};
    QTest::newRow("CORREOTOTAL") << "CORREOTOTAL"
                                 << QStringList {"UID VARCHAR(200)",    "CUENTAID VARCHAR(30)",
                                                 "VISTO BOOLEAN",       "REMITENTE VARCHAR(200)",
                                                 "ASUNTO VARCHAR(200)", "FECHA VARCHAR(100)",
                                                 "ID INTEGER",          "CARPETA VARCHAR(100)"};
    QTest::newRow("CUMPLEANOS") << "CUMPLEANOS"
                                << QStringList {"NOMBRE VARCHAR(200)", "EMAIL VARCHAR(100)",
                                                "FECHA DATE", "FECHA_AVISO DATE"};
    QTest::newRow("CALENDARIO") << "CALENDARIO"
                                << QStringList {"FECHAINICIO DATE", "FECHAFINAL DATE",
                                                "ASUNTO VARCHAR(200)", "CUERPO VARCHAR(200)",
                                                "FECHA_AVISO DATE"};
    QTest::newRow("BLOQUEADOS") << "BLOQUEADOS"
                                << QStringList {"PALABRA VARCHAR(200)", "CODIGO VARCHAR(1)"};
    QTest::newRow("OAUTH_TOKENS") << "OAUTH_TOKENS"
                                  << QStringList {"CUENTA VARCHAR(30)", "DATOS TEXT"};
    QTest::newRow("CARPETAS") << "CARPETAS"
                              << QStringList {"CUENTAID VARCHAR(30)", "CARPETA VARCHAR(200)"};
}

// One run per table row: a new store's start() must create the file and give that table exactly
// the listed columns and widths.
void TestDataStore::newDatabaseHasEveryTableAndColumnInOrder()
{
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    zumbex::test::TestEnvironment env;
    DataStore store(dbPath(env), key);
    QVERIFY(!store.start().has_value());
    QVERIFY(QFile::exists(dbPath(env)));
    QCOMPARE(columnsOf(store.connection(), table), columns);
}

// The first CUMPLEANOS pair differs only in FECHA and is still refused, and the two CALENDARIO
// rows differ in every date but share ASUNTO. So a name or subject alone is enough to clash.
void TestDataStore::uniqueIndexesRefuseDuplicates()
{
    zumbex::test::TestEnvironment env;
    DataStore store(dbPath(env), key);
    QVERIFY(!store.start().has_value());
    RowWriter writer(store.connection());
    writer.insert(u"CUMPLEANOS", {{"NOMBRE", "Ana"}, {"FECHA", QDate(1990, 5, 1)}});
    QVERIFY_THROWS_EXCEPTION(
        StoreError,
        writer.insert(u"CUMPLEANOS", {{"NOMBRE", "Ana"}, {"FECHA", QDate(1991, 1, 1)}}));
    // The first CALENDARIO row must succeed before the duplicate check means anything.
    writer.insert(u"CALENDARIO",
                  {{"FECHAINICIO", QDate(2026, 1, 1)},
                   {"FECHAFINAL", QDate(2026, 1, 2)},
                   {"ASUNTO", "Dentist"}});
    QVERIFY_THROWS_EXCEPTION(StoreError,
                             writer.insert(u"CALENDARIO",
                                           {{"FECHAINICIO", QDate(2026, 2, 1)},
                                            {"FECHAFINAL", QDate(2026, 2, 2)},
                                            {"ASUNTO", "Dentist"}}));
    // Column values of other rows stay unique per table only.
    writer.insert(u"CUMPLEANOS", {{"NOMBRE", "Dentist"}, {"FECHA", QDate(1990, 5, 1)}});
}

// The store is closed in the inner scope before the file is read, so its rows are in the main
// file. None of the SQLite header text, the table name or the written values may appear anywhere
// in the bytes on disk.
void TestDataStore::fileHoldsNoPlaintext()
{
    zumbex::test::TestEnvironment env;
    {
        DataStore store(dbPath(env), key);
        QVERIFY(!store.start().has_value());
        RowWriter(store.connection())
            .insert(u"CUENTAS", {{"DENOMINACION", "PLAINTEXTMARKER"}, {"CLAVE", "s3cretpass"}});
    }
    QFile file(dbPath(env));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.contains("SQLite format 3"));
    QVERIFY(!bytes.contains("CUENTAS"));
    QVERIFY(!bytes.contains("PLAINTEXTMARKER"));
    QVERIFY(!bytes.contains("s3cretpass"));
}

void TestDataStore::olderLayoutIsUpgradedKeepingRows()
{
    zumbex::test::TestEnvironment env;
    QDir().mkpath(QFileInfo(dbPath(env)).absolutePath());
    {
        // Builds a pre-upgrade file directly through Connection, keyed with the same key, so
        // DataStore::start meets existing tables with fewer columns and rows already in them.
        auto old = Connection::open(dbPath(env), key);
        old->execute(QStringLiteral(
            "CREATE TABLE CUENTAS (DENOMINACION VARCHAR(30), POP VARCHAR(40), PUERTO INTEGER, "
            "USUARIO VARCHAR(50), IMAP VARCHAR(15), SEG VARCHAR(15), SEG2 VARCHAR(15), "
            "CLAVE VARCHAR(30), AVISOS INTEGER, SONIDO VARCHAR(50))"));
        old->execute(QStringLiteral("INSERT INTO CUENTAS (DENOMINACION, POP, PUERTO) "
                                    "VALUES ('WORK', 'mail.example.org', 993)"));
        old->execute(QStringLiteral(
            "CREATE TABLE CORREOTOTAL (UID VARCHAR(200), CUENTAID VARCHAR(30), VISTO BOOLEAN, "
            "REMITENTE VARCHAR(200), ASUNTO VARCHAR(200), FECHA VARCHAR(100))"));
        // UIDs are inserted out of alphabetical order so the check below can tell numbering by
        // stored order from numbering by UID.
        for (const char *uid : {"c@x", "a@x", "b@x"}) {
            old->execute(QStringLiteral("INSERT INTO CORREOTOTAL (UID, CUENTAID, ASUNTO) "
                                        "VALUES ('%1', 'WORK', 'subject %1')")
                             .arg(QLatin1String(uid)));
        }
        // Without the alert columns, which the indexes of the table cover.
        old->execute(QStringLiteral(
            "CREATE TABLE MENSAJES (MENSAJEID VARCHAR(200), CUENTA VARCHAR(30), "
            "Estilo VARCHAR(30), DESDE_NOMBRE VARCHAR(70), DESDE_EMAIL VARCHAR(50), "
            "PARA VARCHAR(50), CC VARCHAR(50), ASUNTO VARCHAR(200), FECHA VARCHAR(30), "
            "HTML VARCHAR(10), CUERPO TEXT)"));
        old->execute(QStringLiteral(
            "INSERT INTO MENSAJES (MENSAJEID, CUENTA, CUERPO) VALUES ('m@x', 'WORK', 'body')"));
    }

    DataStore store(dbPath(env), key);
    QVERIFY(!store.start().has_value());
    Connection &connection = store.connection();

    // The first ten columns must keep their old order. The seventeen added ones follow after them,
    // so NOMBRE_EMAIL ends up twelfth instead of second as in a new file.
    const QStringList cuentas = columnsOf(connection, QStringLiteral("CUENTAS"));
    QCOMPARE(
        cuentas.mid(0, 10).join(','),
        QStringLiteral("DENOMINACION VARCHAR(30),POP VARCHAR(40),PUERTO INTEGER,"
                       "USUARIO VARCHAR(50),IMAP VARCHAR(15),SEG VARCHAR(15),"
                       "SEG2 VARCHAR(15),CLAVE VARCHAR(30),AVISOS INTEGER,SONIDO VARCHAR(50)"));
    // The additions are appended in their own order.
    QCOMPARE(cuentas.mid(10).join(','),
             QStringLiteral("SMTP VARCHAR(30),PUERTO_SMTP INTEGER,NOMBRE_EMAIL VARCHAR(50),"
                            "EMAIL VARCHAR(50),USUARIO_SMTP VARCHAR(50),CLAVE_SMTP VARCHAR(30),"
                            "SEG3 VARCHAR(15),SEG4 VARCHAR(15),FONDO INTEGER,TINTA INTEGER,"
                            "ID_AVISO INTEGER,NOMBRE_AVISO VARCHAR(50),AUTENTICACION VARCHAR(15),"
                            "OAUTH_CLIENT_ID VARCHAR(200),OAUTH_CLIENT_SECRET VARCHAR(100),"
                            "ACCIONES_SERVIDOR INTEGER,BORRADO_DEFINITIVO INTEGER"));
    // The old row keeps its values, and columns added by the upgrade read as NULL for it.
    Statement account = connection.prepare(
        QStringLiteral("SELECT DENOMINACION, POP, PUERTO, NOMBRE_EMAIL, EMAIL FROM CUENTAS"));
    QVERIFY(account.next());
    QCOMPARE(account.text(0), QStringLiteral("WORK"));
    QCOMPARE(account.text(1), QStringLiteral("mail.example.org"));
    QCOMPARE(account.integer(2), 993);
    QVERIFY(account.isNull(3));
    QVERIFY(account.isNull(4));

    // The history gains its key, rows numbered in their stored order, then
    // the folder (null for the rows it had).
    QCOMPARE(columnsOf(connection, QStringLiteral("CORREOTOTAL")).mid(6),
             (QStringList {"ID INTEGER", "CARPETA VARCHAR(100)"}));
    Statement folders = connection.prepare(
        QStringLiteral("SELECT COUNT(*) FROM CORREOTOTAL WHERE CARPETA IS NULL"));
    QVERIFY(folders.next());
    QCOMPARE(folders.integer(0), 3);
    Statement history
        = connection.prepare(QStringLiteral("SELECT UID, ID FROM CORREOTOTAL ORDER BY ID"));
    QStringList order;
    qint64 previous = 0;
    // Reading by ID must give c@x, a@x, b@x, the insert order, with strictly rising IDs; sorting
    // by UID would have given a, b, c.
    while (history.next()) {
        order << history.text(0);
        QVERIFY(history.integer(1) > previous);
        previous = history.integer(1);
    }
    QCOMPARE(order, (QStringList {"c@x", "a@x", "b@x"}));
    // New rows are numbered after the old ones.
    const qint64 id = RowWriter(connection).insert(u"CORREOTOTAL", {{"UID", "d@x"}});
    QVERIFY(id > previous);
    // The other tables were created, the watched folders' last, empty: every
    // account watches INBOX alone, as before.
    QCOMPARE(columnsOf(connection, QStringLiteral("BLOQUEADOS")).size(), 2);
    // sqlite_master rows are read newest first, so the first table name is the last table created.
    Statement last = connection.prepare(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid DESC"));
    QVERIFY(last.next());
    QCOMPARE(last.text(0), QStringLiteral("CARPETAS"));
    Statement watched = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM CARPETAS"));
    QVERIFY(watched.next());
    QCOMPARE(watched.integer(0), 0);

    // The alert columns are appended, then indexed.
    QCOMPARE(columnsOf(connection, QStringLiteral("MENSAJES")).size(), 15);
    // INDEXED BY makes SQLite refuse to prepare the query if MENSAJES_IndexName does not exist, so
    // a result here shows the index was built after the alert columns were added.
    Statement message = connection.prepare(
        QStringLiteral("SELECT MENSAJEID, CUERPO, MENSAJE_AVISO FROM MENSAJES "
                       "INDEXED BY MENSAJES_IndexName WHERE MENSAJEID = 'm@x'"));
    QVERIFY(message.next());
    QCOMPARE(message.text(1), QStringLiteral("body"));
    QVERIFY(message.isNull(2));
}

// Comparing only the schema dump would miss a second start that rewrites pages without changing
// the schema. The file hash, taken after each store is closed, catches any byte that changed.
void TestDataStore::secondStartChangesNothing()
{
    zumbex::test::TestEnvironment env;
    QString schemaBefore;
    {
        DataStore store(dbPath(env), key);
        QVERIFY(!store.start().has_value());
        schemaBefore = schemaDump(store.connection());
    }
    const QByteArray before = fileHash(dbPath(env));
    // An empty hash would mean the file could not be read, which would make the final comparison
    // pass vacuously.
    QVERIFY(!before.isEmpty());
    {
        DataStore store(dbPath(env), key);
        QVERIFY(!store.start().has_value());
        QCOMPARE(schemaDump(store.connection()), schemaBefore);
    }
    QCOMPARE(fileHash(dbPath(env)), before);
}

void TestDataStore::wrongKeyOrDamagedFileLeavesFileUntouched_data()
{
    QTest::addColumn<bool>("damage");
    QTest::newRow("wrong key") << false;
    QTest::newRow("damaged file") << true;
}

// Two ways to fail opening: the right key on a file whose first 64 bytes were overwritten, or a
// different key on a good file. Both must give the same message.
void TestDataStore::wrongKeyOrDamagedFileLeavesFileUntouched()
{
    QFETCH(bool, damage);
    zumbex::test::TestEnvironment env;
    {
        DataStore store(dbPath(env), key);
        QVERIFY(!store.start().has_value());
        RowWriter(store.connection()).insert(u"CUENTAS", {{"DENOMINACION", "HOME"}});
    }
    if (damage) {
        QFile file(dbPath(env));
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(0);
        file.write(QByteArray(64, '\x5a'));
    }
    const QByteArray before = fileHash(dbPath(env));
    const qint64 sizeBefore = QFileInfo(dbPath(env)).size();

    DataStore store(dbPath(env), damage ? key : QByteArray("000000000000"));
    const auto error = store.start();
    QVERIFY(error.has_value());
    // The error must name the path and the shared message but not repeat the configured key. The
    // file must keep its bytes and size, and no -wal file may appear beside it.
    QVERIFY2(error->contains(QLatin1String("wrong key or damaged file")), qPrintable(*error));
    QVERIFY(error->contains(dbPath(env)));
    QVERIFY(!error->contains(QLatin1String("573640917756")));
    QCOMPARE(fileHash(dbPath(env)), before);
    QCOMPARE(QFileInfo(dbPath(env)).size(), sizeBefore);
    QVERIFY(!QFile::exists(dbPath(env) + QStringLiteral("-wal")));
}

void TestDataStore::valuesAreCutToColumnWidthInCharacters()
{
    zumbex::test::TestEnvironment env;
    DataStore store(dbPath(env), key);
    QVERIFY(!store.start().has_value());
    RowWriter writer(store.connection());

    // 249 'ñ' plus 'Z' is 250 characters. ASUNTO is VARCHAR(200), so only 200 'ñ' (400 UTF-8
    // bytes) are kept and the 'Z' is dropped, which shows the width counts characters rather than
    // bytes.
    const QString subject = QString(249, QChar(u'ñ')) + QStringLiteral("Z");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // 31 characters are 62 UTF-16 units. CUENTAID is VARCHAR(30), so 30 emoji must remain; cutting
    // by UTF-16 units would keep only 15.
    const QString account = emoji.repeated(31);
    const qint64 id = writer.insert(u"CORREOTOTAL", {{"ASUNTO", subject}, {"CUENTAID", account}});
    // CODIGO is VARCHAR(1), so "DE" becomes "D".
    writer.insert(u"BLOQUEADOS", {{"PALABRA", "x"}, {"CODIGO", "DE"}});
    writer.insert(u"MENSAJES", {{"ESTILO", "METROPOLIS UI BLACK"}, {"CUERPO", "123"}});

    Statement row = store.connection().prepare(
        QStringLiteral("SELECT ASUNTO, CUENTAID FROM CORREOTOTAL WHERE ID = ?"));
    row.bind(1, id);
    QVERIFY(row.next());
    QCOMPARE(row.text(0), QString(200, QChar(u'ñ')));
    QCOMPARE(row.text(1), emoji.repeated(30));

    Statement code = store.connection().prepare(QStringLiteral("SELECT CODIGO FROM BLOQUEADOS"));
    QVERIFY(code.next());
    QCOMPARE(code.text(0), QStringLiteral("D"));

    // A body of digits stays text; the mixed-case column name finds Estilo.
    Statement body
        = store.connection().prepare(QStringLiteral("SELECT typeof(CUERPO), Estilo FROM MENSAJES"));
    QVERIFY(body.next());
    QCOMPARE(body.text(0), QStringLiteral("text"));
    QCOMPARE(body.text(1), QStringLiteral("METROPOLIS UI BLACK"));

    // Updates are cut the same way.
    writer.update(u"CORREOTOTAL", {{"REMITENTE", QString(300, QChar(u'x'))}},
                  QStringLiteral("ID = ?"), {id});
    Statement sender = store.connection().prepare(
        QStringLiteral("SELECT length(REMITENTE) FROM CORREOTOTAL WHERE ID = ?"));
    sender.bind(1, id);
    QVERIFY(sender.next());
    QCOMPARE(sender.integer(0), 200);
}

// Column and table names are checked against the known schema before any SQL is built. A name
// holding statement text and a table that does not exist both throw StoreError.
void TestDataStore::unknownColumnsAreRefused()
{
    zumbex::test::TestEnvironment env;
    DataStore store(dbPath(env), key);
    QVERIFY(!store.start().has_value());
    RowWriter writer(store.connection());
    QVERIFY_THROWS_EXCEPTION(
        StoreError, writer.insert(u"CUENTAS", {{"POP) VALUES (1); DROP TABLE CUENTAS; --", "x"}}));
    QVERIFY_THROWS_EXCEPTION(StoreError, writer.insert(u"NOPE", {{"A", "x"}}));
}

void TestDataStore::versionText()
{
    // The leading space and the spacing around the colon are part of the expected text.
    QCOMPARE(zumbex::Versionletra(), QStringLiteral(" Version : 1.1.0.11"));
}

// Builds main() around a QCoreApplication. The moc include supplies the meta-object code for
// TestDataStore, whose slots are all declared in the class even though some are defined below.
QTEST_GUILESS_MAIN(TestDataStore)
#include "tst_datastore.moc"

void TestDataStore::filesArePrivate_data()
{
    // "nothing" starts from an empty data home. "open modes" starts from a store whose folder and
    // file were widened to group/other access. "dangling link" starts with dbPath as a symlink to
    // a file that does not exist yet.
    QTest::addColumn<QString>("before");
    QTest::newRow("new file") << "nothing";
    QTest::newRow("older open modes repaired") << "open modes";
    // The file made where a link that led nowhere points.
    QTest::newRow("new file through a dangling link") << "dangling link";
}

void TestDataStore::filesArePrivate()
{
    QFETCH(QString, before);
    zumbex::test::TestEnvironment env;
    const QString folder = QFileInfo(dbPath(env)).absolutePath();
    if (before == u"open modes") {
        {
            DataStore store(dbPath(env), key);
            QVERIFY(!store.start().has_value());
        }
        // 0644 for the file and 0755 for the folder: readable by group and others, which start()
        // must narrow again.
        const QFile::Permissions open
            = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(folder,
                                      open | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(dbPath(env), open));
    } else if (before == u"dangling link") {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(folder + QStringLiteral("/elsewhere.DAT"), dbPath(env)));
    }
    DataStore store(dbPath(env), key);
    QVERIFY(!store.start().has_value());
    // A write is made so the -wal and -shm files exist and their modes can be checked too.
    RowWriter(store.connection()).insert(u"CUENTAS", {{"DENOMINACION", "HOME"}});
    QCOMPARE(modeOf(folder), privateFolder);
    // The canonical path follows the link, so in the dangling-link row the checks apply to
    // elsewhere.DAT and the log files beside it.
    const QString file = QFileInfo(dbPath(env)).canonicalFilePath();
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString path = file + QLatin1String(suffix);
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(modeOf(path), privateFile);
    }
}

void TestDataStore::copyOfFileAloneHoldsEveryCommittedWrite()
{
    zumbex::test::TestEnvironment env;
    DataStore store(dbPath(env), key);
    QVERIFY(!store.start().has_value());
    // One write on its own, one transaction of several, while the
    // connection stays open (as during a run).
    RowWriter(store.connection()).insert(u"CUENTAS", {{"DENOMINACION", "HOME"}});
    {
        Transaction transaction(store.connection());
        for (int i = 0; i < 50; ++i)
            RowWriter(store.connection()).insert(u"CORREOTOTAL", {{"UID", QString::number(i)}});
        transaction.commit();
    }
    // The log is empty after both the single write and the 50-row transaction, so each commit has
    // already been moved into the main file. That is why copying the main file alone, with the
    // connection still open, is enough.
    QCOMPARE(QFileInfo(dbPath(env) + QStringLiteral("-wal")).size(), 0);

    const QString copy = env.root() + QStringLiteral("/copy/Zumbex.DAT");
    QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
    QVERIFY(QFile::copy(dbPath(env), copy));
    {
        // Opening the copy in another folder must find one account and all 50 history rows, with
        // no log copied alongside.
        DataStore backup(copy, key);
        QVERIFY(!backup.start().has_value());
        QCOMPARE(rowCount(backup.connection(), QStringLiteral("CUENTAS")), 1);
        QCOMPARE(rowCount(backup.connection(), QStringLiteral("CORREOTOTAL")), 50);
    }
    // Closing the last connection leaves the file alone in its folder.
    store.closeConnection();
    QVERIFY(!QFile::exists(dbPath(env) + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(dbPath(env) + QStringLiteral("-shm")));
}

void TestDataStore::wrongKeyLeavesFileAndLogUntouched()
{
    // A run that ended without closing (a crash): committed rows still in
    // the log beside the file.
    zumbex::test::TestEnvironment env;
    const QString crashed = env.root() + QStringLiteral("/crashed");
    QVERIFY(QDir().mkpath(crashed));
    const QString file = crashed + QStringLiteral("/Zumbex.DAT");
    {
        DataStore store(dbPath(env), key);
        QVERIFY(!store.start().has_value());
        // Replacing the WAL hook with none also turns off SQLite's automatic checkpoint. The row
        // written next therefore stays in the -wal file, which the size check confirms.
        sqlite3_wal_hook(store.connection().handle(), nullptr, nullptr);
        RowWriter(store.connection()).insert(u"CUENTAS", {{"DENOMINACION", "HOME"}});
        QVERIFY(QFileInfo(dbPath(env) + QStringLiteral("-wal")).size() > 0);
        // The three files are copied while the connection is still open, giving the state a
        // crashed run leaves: committed rows only in the log.
        for (const char *suffix : {"", "-wal", "-shm"})
            QVERIFY(QFile::copy(dbPath(env) + QLatin1String(suffix), file + QLatin1String(suffix)));
    }
    const QStringList before = folderListing(crashed);

    // A twelve-character key and a one-character key are both refused. After each attempt the
    // listing (names, sizes, and hashes of everything but -shm) must equal the one taken before,
    // so the log was neither replayed nor removed.
    for (const QByteArray &wrongKey : {QByteArray("000000000000"), QByteArray("x")}) {
        DataStore store(file, wrongKey);
        const auto error = store.start();
        QVERIFY(error.has_value());
        QVERIFY2(error->contains(QLatin1String("wrong key or damaged file")), qPrintable(*error));
        QCOMPARE(folderListing(crashed), before);
    }
    // The right key still finds the rows of the log.
    DataStore store(file, key);
    QVERIFY(!store.start().has_value());
    QCOMPARE(rowCount(store.connection(), QStringLiteral("CUENTAS")), 1);
}

void TestDataStore::fileFailureReachesUserOnceAndLosesNothing_data()
{
    // The disk-full row fills the tmpfs; the other remounts it read-only. reason is the text
    // expected both in the signal argument and in the start() error.
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << false << "The disk is full";
    QTest::newRow("read-only file system") << true << "cannot be written";
}

void TestDataStore::fileFailureReachesUserOnceAndLosesNothing()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, reason);
    zumbex::test::TestEnvironment env;
    SmallDisk disk;
    // Without mount rights the row is skipped, not failed.
    if (!disk.mounted())
        QSKIP("mounting a tmpfs needs root");
    const QString file = disk.path() + QStringLiteral("/DataCheck/Zumbex.DAT");
    StoreHealth::instance().reportWriteSucceeded(); // what earlier tests left is no news
    // The spy is attached after the reset, so it counts only signals raised by this row.
    QSignalSpy failures(&StoreHealth::instance(), &StoreHealth::failure);
    const auto fault = [&] {
        if (readOnly)
            QVERIFY(disk.setReadOnly(true));
        else
            disk.fill();
    };
    const auto mend = [&] {
        if (readOnly)
            QVERIFY(disk.setReadOnly(false));
        else
            disk.unfill();
    };
    const auto insert = [](DataStore &store, int number) {
        RowWriter(store.connection()).insert(u"CORREOTOTAL", {{"UID", QString::number(number)}});
    };

    DataStore store(file, key);
    QVERIFY(!store.start().has_value());
    // Twenty rows written before the fault; after mending, exactly these must remain.
    for (int i = 0; i < 20; ++i)
        insert(store, i);
    if (readOnly)
        store.closeConnection(); // the connection of a run that started before
    fault();
    // Every write fails; the user hears of it once.
    for (int i = 100; i < 105; ++i)
        QVERIFY_THROWS_EXCEPTION(StoreError, insert(store, i));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.at(0).at(0).toString().contains(reason),
             qPrintable(failures.at(0).at(0).toString()));
    // A start in that state says what is wrong, and nothing new reaches the
    // user for the same failure.
    store.closeConnection();
    {
        // A second store opened on the faulty disk reports reason through start(). That is not a
        // new failure, so the spy count stays at 1.
        DataStore again(file, key);
        const auto error = again.start();
        QVERIFY(error.has_value());
        QVERIFY2(error->contains(reason), qPrintable(*error));
    }
    QCOMPARE(failures.size(), 1);

    // Once the disk is mended every earlier row is there and writes go on;
    // the same failure later is news again.
    mend();
    // After mending, start() succeeds and the count is still 20: the failed inserts added nothing
    // and lost nothing.
    QVERIFY(!store.start().has_value());
    QCOMPARE(rowCount(store.connection(), QStringLiteral("CORREOTOTAL")), 20);
    // This successful write comes between the two faults. A later failure of the same kind must
    // therefore raise a second signal.
    insert(store, 20);
    store.closeConnection();
    fault();
    QVERIFY_THROWS_EXCEPTION(StoreError, insert(store, 21));
    QCOMPARE(failures.size(), 2);
    store.closeConnection();
    // Leaves the disk writable, and without the filler, before SmallDisk is destroyed.
    mend();
}

// Another connection holds the file for a moment (another process opening
// or recovering the log does the same): the open waits for it instead of
// calling a good file with the right key damaged.
void TestDataStore::openWaitsForAnotherConnectionsLock()
{
    zumbex::test::TestEnvironment env;
    {
        DataStore store(dbPath(env), key);
        QVERIFY(!store.start().has_value());
        RowWriter(store.connection()).insert(u"CUENTAS", {{"DENOMINACION", "HOME"}});
    }
    // A raw SQLite handle on the same file, keyed with the same key, acts as the other connection.
    sqlite3 *holder = nullptr;
    QCOMPARE(
        sqlite3_open_v2(dbPath(env).toUtf8().constData(), &holder, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    QCOMPARE(sqlite3_key(holder, key.constData(), key.size()), SQLITE_OK);
    // In EXCLUSIVE locking mode the lock taken by BEGIN EXCLUSIVE is kept after COMMIT until the
    // handle is closed, so the file stays locked until the thread below runs.
    QCOMPARE(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT", nullptr,
                          nullptr, nullptr),
             SQLITE_OK);

    // Releases the lock after about 300 ms. Connection::open has to keep waiting at least that
    // long instead of failing at once.
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_close(holder);
    });
    std::unique_ptr<Connection> opened;
    QString failure;
    // The StoreError text is kept so a failed open shows why in the QVERIFY2 message.
    try {
        opened = Connection::open(dbPath(env), key);
    } catch (const StoreError &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Joined before any check can return, so the thread and its handle are finished whatever the
    // outcome.
    release.join();
    QVERIFY2(opened, qPrintable(failure));
    QCOMPARE(rowCount(*opened, QStringLiteral("CUENTAS")), 1);
}

void TestDataStore::rekeyKeepsRowsAndDropsBackup()
{
    zumbex::test::TestEnvironment env;
    // Replacement key for the rekey; only its difference from key matters here.
    const QByteArray newKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
    {
        DataStore store(dbPath(env), key);
        QVERIFY(!store.start().has_value());
        RowWriter(store.connection()).insert(u"CUENTAS", {{"DENOMINACION", "HOME"}});
    }
    // keyFits tries a key without starting the store: Opens before the rekey, then Refused for the
    // old key and Opens for the new one.
    QCOMPARE(DataStore::keyFits(dbPath(env), key), DataStore::KeyFit::Opens);
    QVERIFY(!DataStore::rekey(dbPath(env), key, newKey).has_value());
    QCOMPARE(DataStore::keyFits(dbPath(env), key), DataStore::KeyFit::Refused);
    QCOMPARE(DataStore::keyFits(dbPath(env), newKey), DataStore::KeyFit::Opens);
    // After the rekey the folder holds a single file, so no backup copy, -wal or -shm is left
    // behind.
    QCOMPARE(folderListing(QFileInfo(dbPath(env)).absolutePath()).size(), 1);
    DataStore store(dbPath(env), newKey);
    QVERIFY(!store.start().has_value());
    QCOMPARE(rowCount(store.connection(), QStringLiteral("CUENTAS")), 1);
    // A file that opens with neither key is left alone.
    store.closeConnection();
    // The old key no longer opens the file, so rekey returns an error and the file still opens
    // with newKey.
    QVERIFY(DataStore::rekey(dbPath(env), key, "other").has_value());
    QCOMPARE(DataStore::keyFits(dbPath(env), newKey), DataStore::KeyFit::Opens);
}
