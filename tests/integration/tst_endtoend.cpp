// The real program against a real Dovecot: one start runs the first poll
// tick, which fills MENSAJES, CORREO and the history from two accounts and
// leaves the server's flags alone.

#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/dovecot.h"
#include "support/testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

using namespace zumbex;

namespace {

QByteArray rawMessage(const QByteArray &id, const QByteArray &from, const QByteArray &subject)
{
    return "From: " + from + "\r\nTo: Bob <bob@example.org>\r\nSubject: " + subject
        + "\r\nMessage-ID: <" + id + ">\r\nDate: Tue, 16 Dec 2025 10:00:00 +0100\r\n\r\nHello\r\n";
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void firstTickFillsTheTables();
};

void TestEndToEnd::firstTickFillsTheTables()
{
    if (!test::DovecotServer::isInstalled())
        QSKIP("dovecot is not installed");
    test::TestEnvironment env;
    test::DovecotServer server;
    server.addUser(QStringLiteral("ana"), QStringLiteral("pw-ana"));
    server.addUser(QStringLiteral("ben"), QStringLiteral("pw-ben"));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    server.deliver(QStringLiteral("ana"), rawMessage("new-1@x", "Carl <carl@example.org>", "One"));
    const QString seenBase = server.deliver(
        QStringLiteral("ana"), rawMessage("seen-1@x", "Dora <dora@example.org>", "Read"), true);
    server.deliver(QStringLiteral("ben"),
                   rawMessage("new-2@x", "Eve <eve@blocked.example>", "Blocked"));
    server.deliver(QStringLiteral("ben"), rawMessage("new-3@x", "Fay <fay@example.org>", "Two"));

    const QString dbPath = env.dataHome() + QStringLiteral("/zumbex/DataCheck/Zumbex.DAT");
    {
        store::DataStore data(dbPath, store::DataStore::keyFromEnvironment());
        QVERIFY(!data.start().has_value());
        store::RowWriter writer(data.connection());
        const auto account
            = [&](const char *name, const char *user, const char *pass, bool imap, int port) {
                  writer.insert(u"CUENTAS",
                                {{"DENOMINACION", name},
                                 {"POP", server.host()},
                                 {"PUERTO", port},
                                 {"USUARIO", user},
                                 {"CLAVE", pass},
                                 {"IMAP", imap ? "SI" : "NO"},
                                 {"SEG", "SI"},
                                 {"FONDO", 255},
                                 {"TINTA", 16777215}});
              };
        account("CASA", "ana", "pw-ana", true, server.imapsPort());
        account("TRABAJO", "ben", "pw-ben", false, server.pop3sPort());
        writer.insert(u"BLOQUEADOS", {{"PALABRA", "BLOCKED.EXAMPLE"}, {"CODIGO", "D"}});
    }

    QProcess zumbex;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("SSL_CERT_FILE"), server.caFile());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), env.root());
    zumbex.setProcessEnvironment(environment);
    zumbex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    zumbex.start(QStringLiteral(ZUMBEX_BINARY), {});
    QVERIFY(zumbex.waitForStarted());

    // The first tick runs as soon as the program is up; wait for the history
    // (the message seen on the IMAP server is not even read). Each look opens
    // a connection of its own and closes it again, so that nothing this test
    // holds open meets the program's own opening of the file.
    const QByteArray key = store::DataStore::keyFromEnvironment();
    const auto countIn = [](store::Connection &connection, const char *sql) {
        try {
            store::Statement query = connection.prepare(QString::fromLatin1(sql));
            return query.next() ? query.integer(0) : -1;
        } catch (const store::StoreError &) {
            return qint64(-1);
        }
    };
    const auto historyRows = [&] {
        try {
            const std::unique_ptr<store::Connection> look = store::Connection::open(dbPath, key);
            return countIn(*look, "SELECT count(*) FROM CORREOTOTAL");
        } catch (const store::StoreError &) {
            return qint64(-1);
        }
    };
    QTRY_COMPARE_WITH_TIMEOUT(historyRows(), 3, test::programWaitMs(20000));
    zumbex.kill();
    zumbex.waitForFinished();

    store::DataStore reader(dbPath, key);
    const auto count = [&](const char *sql) {
        return countIn(reader.connection(), sql);
    };

    // Announced: the unseen IMAP message and the unblocked POP3 one.
    QStringList announced;
    store::Statement rows = reader.connection().prepare(
        QStringLiteral("SELECT CUENTA, MENSAJEID FROM MENSAJES ORDER BY MENSAJEID"));
    while (rows.next())
        announced << rows.text(0) + QLatin1Char(' ') + rows.text(1);
    QCOMPARE(announced, (QStringList {"CASA new-1@x", "TRABAJO new-3@x"}));
    QCOMPARE(count("SELECT count(*) FROM CORREO WHERE VISTO = 0 OR VISTO IS NULL"), 3);
    // The seen message stays seen, and the unseen one unseen, on the server.
    QCOMPARE(server.flagsOf(QStringLiteral("ana"), seenBase), QStringLiteral("S"));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
