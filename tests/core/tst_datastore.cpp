#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "core/store/schema.h"
#include "core/version.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtTest>

using namespace zumbex::store;

namespace {

const QByteArray key = "573640917756";

QStringList columnsOf(Connection &connection, const QString &table)
{
    QStringList names;
    Statement info = connection.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (info.next())
        names << info.text(1) + QLatin1Char(' ') + info.text(2);
    return names;
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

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

private:
    QString dbPath(const zumbex::test::TestEnvironment &env) const
    {
        return env.dataHome() + QStringLiteral("/zumbex/DataCheck/Zumbex.DAT");
    }
};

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
                                             "AUTENTICACION VARCHAR(15)"};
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
                                                 "ID INTEGER"};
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
}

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
        for (const char *uid : {"c@x", "a@x", "b@x"}) {
            old->execute(QStringLiteral("INSERT INTO CORREOTOTAL (UID, CUENTAID, ASUNTO) "
                                        "VALUES ('%1', 'WORK', 'subject %1')")
                             .arg(QLatin1String(uid)));
        }
    }

    DataStore store(dbPath(env), key);
    QVERIFY(!store.start().has_value());
    Connection &connection = store.connection();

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
                            "ID_AVISO INTEGER,NOMBRE_AVISO VARCHAR(50),AUTENTICACION VARCHAR(15)"));
    Statement account = connection.prepare(
        QStringLiteral("SELECT DENOMINACION, POP, PUERTO, NOMBRE_EMAIL, EMAIL FROM CUENTAS"));
    QVERIFY(account.next());
    QCOMPARE(account.text(0), QStringLiteral("WORK"));
    QCOMPARE(account.text(1), QStringLiteral("mail.example.org"));
    QCOMPARE(account.integer(2), 993);
    QVERIFY(account.isNull(3));
    QVERIFY(account.isNull(4));

    // The history gains its key, rows numbered in their stored order.
    QCOMPARE(columnsOf(connection, QStringLiteral("CORREOTOTAL")).last(),
             QStringLiteral("ID INTEGER"));
    Statement history
        = connection.prepare(QStringLiteral("SELECT UID, ID FROM CORREOTOTAL ORDER BY ID"));
    QStringList order;
    qint64 previous = 0;
    while (history.next()) {
        order << history.text(0);
        QVERIFY(history.integer(1) > previous);
        previous = history.integer(1);
    }
    QCOMPARE(order, (QStringList {"c@x", "a@x", "b@x"}));
    // New rows are numbered after the old ones.
    const qint64 id = RowWriter(connection).insert(u"CORREOTOTAL", {{"UID", "d@x"}});
    QVERIFY(id > previous);
    // The other tables were created.
    QCOMPARE(columnsOf(connection, QStringLiteral("BLOQUEADOS")).size(), 2);
}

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

    const QString subject = QString(249, QChar(u'ñ')) + QStringLiteral("Z");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    const QString account = emoji.repeated(31);
    const qint64 id = writer.insert(u"CORREOTOTAL", {{"ASUNTO", subject}, {"CUENTAID", account}});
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
    QCOMPARE(zumbex::Versionletra(), QStringLiteral(" Version : 1.1.0.11"));
}

QTEST_GUILESS_MAIN(TestDataStore)
#include "tst_datastore.moc"
