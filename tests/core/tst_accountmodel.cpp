/*
 * Exercises the account model, the required-field, plan and text helpers, and the account check
 * runner against a data store that init() builds fresh for each test and cleanup() tears down.
 * Rows are seeded into CUENTAS with RowWriter and read into AccountModel by reload(). They are
 * then edited with setValue(), and only submitRow() or removeRowAt() reach the table. The gap,
 * plan and text helpers take a model row or plain values. The runner is driven through a lambda
 * that serves as its per-server check, and its signals are collected by QSignalSpy.
 */
#include "core/accounts/accountcatalog.h"
#include "core/accounts/accountcheck.h"
#include "core/accounts/accountmodel.h"
#include "core/mail/mailerror.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace zumbex;
using namespace zumbex::accounts;

namespace {

// The 22 columns of an account row that the tests walk one by one; AUTENTICACION is set in one
// test but is not in this list, so those walks never look at it.
const QStringList allColumns
    = {"DENOMINACION", "NOMBRE_EMAIL", "EMAIL",    "POP",         "PUERTO", "USUARIO",
       "IMAP",         "SEG",          "SEG2",     "CLAVE",       "SMTP",   "PUERTO_SMTP",
       "USUARIO_SMTP", "CLAVE_SMTP",   "SEG3",     "SEG4",        "AVISOS", "SONIDO",
       "FONDO",        "TINTA",        "ID_AVISO", "NOMBRE_AVISO"};

// Counts rows straight from the connection, bypassing the model, so a test can tell rows written
// to the table from rows only held in the model. The table name is joined into the SQL text, and
// only fixed names are passed here.
int countRows(store::Connection &connection, const QString &table)
{
    store::Statement statement
        = connection.prepare(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    // COUNT(*) always yields exactly one row, so a single next() reaches it.
    statement.next();
    return int(statement.integer(0));
}

// A complete, checkable account.
store::ColumnValues fullAccount(const QString &name)
{
    // Every value the required-field check asks for is present, with IMAP, SEG and SEG3 at "SI",
    // so a plan built from this row uses IMAP with TLS both ways; SEG2, SEG4, AVISOS and SONIDO
    // are left out and stay empty.
    return {{"DENOMINACION", name},
            {"NOMBRE_EMAIL", "Ana"},
            {"EMAIL", "ana@example.org"},
            {"POP", "mail.example.org"},
            {"PUERTO", 993},
            {"USUARIO", "ana"},
            {"IMAP", "SI"},
            {"SEG", "SI"},
            {"CLAVE", "secret"},
            {"SMTP", "smtp.example.org"},
            {"PUERTO_SMTP", 465},
            {"USUARIO_SMTP", "ana"},
            {"CLAVE_SMTP", "secret"},
            {"SEG3", "SI"},
            {"NOMBRE_AVISO", "METROPOLIS UI BLUE"},
            {"FONDO", 11105043},
            {"TINTA", 16777215},
            {"ID_AVISO", 0}};
}

} // namespace

// Qt Test runs each private slot as a test, calling init() before and cleanup() after every one;
// each _data slot feeds its same-named test one row at a time.
class TestAccountModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newAccountHasItsDefaultsAndIsNotStored();
    void displayNameFillsTheDefaultStyleOnce();
    void pickingAStyleStoresItsColours_data();
    void pickingAStyleStoresItsColours();
    void presetsFillExactlyTheSevenServerColumns_data();
    void presetsFillExactlyTheSevenServerColumns();
    void credentialsCopyIncludesEmptyPassword();
    void submitWritesPendingChangesCutToWidth();
    void removeDeletesAtOnce();
    void changesAreToldApartAndReverted();

    void emptyAccountListsTwelveGaps();
    void onlyMissingSmtpPasswordIsOneGap();
    void tlsChoices_data();
    void tlsChoices();
    void statusAndFailureTexts();
    void failureReasons_data();
    void failureReasons();
    void runnerReportsInOrderAndStopsAtFirstFailure();

private:
    // Holds the temporary folders for one test; it is released after the store that lives in them.
    std::unique_ptr<test::TestEnvironment> m_env;
    // The store opened on the environment's data home for the current test.
    std::unique_ptr<store::DataStore> m_store;
};

void TestAccountModel::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    // The store file goes under this test's own data home, so no test sees another's rows.
    m_store = std::make_unique<store::DataStore>(m_env->dataHome() + "/Zumbex.DAT", "test-key");
    // start() returns an error text on failure and nothing on success, so an empty optional means
    // the tables are ready.
    QVERIFY(!m_store->start().has_value());
}

void TestAccountModel::cleanup()
{
    // The store is released before the environment whose data home holds its file.
    m_store.reset();
    m_env.reset();
}

void TestAccountModel::newAccountHasItsDefaultsAndIsNotStored()
{
    store::Connection &db = m_store->connection();
    store::RowWriter writer(db);
    // Three stored rows, so the new row lands at index 3, after them.
    for (const char *name : {"UNO", "DOS", "TRES"})
        writer.insert(u"CUENTAS", fullAccount(QString::fromLatin1(name)));
    {
        // The model lives only inside this block, so the row count after it checks what the
        // model's destruction left in the table.
        AccountModel model(db);
        model.reload();
        // addAccount() appends a row in memory only and returns its index.
        const int row = model.addAccount();
        QCOMPARE(row, 3);
        QCOMPARE(model.rowCount(), 4);
        QVERIFY(!model.isStored(row));
        // Every column of the new row must be empty except the four defaults singled out below.
        for (const QString &column : allColumns) {
            const QVariant value = model.value(row, column);
            // TLS on from the start; IMAP off.
            if (column == "SEG" || column == "SEG3")
                QCOMPARE(value.toString(), QStringLiteral("SI"));
            else if (column == "IMAP")
                QCOMPARE(value.toString(), QStringLiteral("NO"));
            else if (column == "ID_AVISO")
                QCOMPARE(value.toInt(), 0);
            else
                QVERIFY2(RowTableModel::isEmptyValue(value), qPrintable(column));
        }
        // Edits that are never submitted, made so that the row is no longer blank when the model
        // goes away.
        model.setValue(row, u"DENOMINACION", "NUEVA");
        model.setValue(row, u"NOMBRE_EMAIL", "Ana");
    }
    // Dropped with the model: the table is as before.
    QCOMPARE(countRows(db, "CUENTAS"), 3);
}

// A new row starts without a style: applyDefaultStyle() fills the name and both colours and
// returns true, but once a style name is present it returns false and leaves the row as it is.
void TestAccountModel::displayNameFillsTheDefaultStyleOnce()
{
    AccountModel model(m_store->connection());
    model.reload();
    const int row = model.addAccount();
    QVERIFY(model.applyDefaultStyle(row));
    QCOMPARE(model.value(row, u"NOMBRE_AVISO").toString(), QStringLiteral("METROPOLIS UI BLACK"));
    QCOMPARE(model.value(row, u"FONDO").toInt(), 1710618);
    QCOMPARE(model.value(row, u"TINTA").toInt(), 16777215);
    // The style is no longer empty: nothing more changes.
    model.applyStyle(row, 3);
    // Called after index 3 was applied, so the check below proves index 3's name was not
    // overwritten by the default.
    QVERIFY(!model.applyDefaultStyle(row));
    QCOMPARE(model.value(row, u"NOMBRE_AVISO").toString(), QStringLiteral("METROPOLIS UI GREEN"));
}

// Each row gives a style index, the name it stores and the FONDO and TINTA numbers applyStyle()
// must write; the indexes tried are 5, 1 and 6.
void TestAccountModel::pickingAStyleStoresItsColours_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fondo");
    QTest::addColumn<int>("tinta");
    QTest::newRow("yellow") << 5 << "METROPOLIS UI YELLOW" << 3725823 << 0;
    QTest::newRow("blue") << 1 << "METROPOLIS UI BLUE" << 11105043 << 16777215;
    QTest::newRow("maroon") << 6 << "METROPOLIS UI MAROON" << 3698175 << 0;
}

void TestAccountModel::pickingAStyleStoresItsColours()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, fondo);
    QFETCH(int, tinta);
    // The RowWriter is a temporary, and the row is written before the model is built and reads the
    // table.
    store::RowWriter(m_store->connection()).insert(u"CUENTAS", fullAccount("UNO"));
    AccountModel model(m_store->connection());
    model.reload();
    // ID_AVISO is set first, so the check after the round trip proves applyStyle() does not touch
    // it.
    model.setValue(0, u"ID_AVISO", 2);
    model.applyStyle(0, index);
    // submitRow() followed by reload() makes the comparisons read what the table holds, not the
    // model's unsaved copy.
    model.submitRow(0);
    model.reload();
    QCOMPARE(model.value(0, u"NOMBRE_AVISO").toString(), name);
    QCOMPARE(model.value(0, u"FONDO").toInt(), fondo);
    QCOMPARE(model.value(0, u"TINTA").toInt(), tinta);
    QCOMPARE(model.value(0, u"ID_AVISO").toInt(), 2); // a choice leaves it alone
}

// Each row is a preset index into serverPresets() with the incoming host, port, IMAP flag, SMTP
// host and SMTP port it writes; SEG and SEG3 are expected at "SI" for all four.
void TestAccountModel::presetsFillExactlyTheSevenServerColumns_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("pop");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("imap");
    QTest::addColumn<QString>("smtp");
    QTest::addColumn<int>("smtpPort");
    QTest::newRow("GMAIL POP") << 0 << "pop.gmail.com" << 995 << "NO"
                               << "smtp.gmail.com" << 465;
    QTest::newRow("GMAIL IMAP") << 1 << "imap.gmail.com" << 993 << "SI"
                                << "smtp.gmail.com" << 465;
    QTest::newRow("OUTLOOK POP") << 2 << "outlook.office365.com" << 995 << "NO"
                                 << "smtp-mail.outlook.com" << 587;
    QTest::newRow("OUTLOOK IMAP") << 3 << "outlook.office365.com" << 993 << "SI"
                                  << "smtp-mail.outlook.com" << 587;
}

void TestAccountModel::presetsFillExactlyTheSevenServerColumns()
{
    QFETCH(int, preset);
    QFETCH(QString, pop);
    QFETCH(int, port);
    QFETCH(QString, imap);
    QFETCH(QString, smtp);
    QFETCH(int, smtpPort);
    // The stored row gets TLS off both ways, so the preset's switching SEG and SEG3 to "SI" shows
    // in the result.
    store::ColumnValues values = fullAccount("UNO");
    values.push_back({"SEG", "NO"});
    values.push_back({"SEG3", "NO"});
    store::RowWriter(m_store->connection()).insert(u"CUENTAS", values);
    AccountModel model(m_store->connection());
    model.reload();
    // Snapshot of all 22 values before the preset, compared column by column afterwards.
    QVariantList before;
    for (const QString &column : allColumns)
        before << model.value(0, column);
    model.applyPreset(0, serverPresets()[preset]);

    // The only columns the preset may change; every other column must still equal its snapshot.
    const QStringList server = {"POP", "PUERTO", "SEG", "IMAP", "SMTP", "PUERTO_SMTP", "SEG3"};
    for (int c = 0; c < allColumns.size(); ++c) {
        if (!server.contains(allColumns[c]))
            QCOMPARE(model.value(0, allColumns[c]), before[c]);
    }
    QCOMPARE(model.value(0, u"POP").toString(), pop);
    QCOMPARE(model.value(0, u"PUERTO").toInt(), port);
    QCOMPARE(model.value(0, u"SEG").toString(), QStringLiteral("SI"));
    QCOMPARE(model.value(0, u"IMAP").toString(), imap);
    QCOMPARE(model.value(0, u"SMTP").toString(), smtp);
    QCOMPARE(model.value(0, u"PUERTO_SMTP").toInt(), smtpPort);
    QCOMPARE(model.value(0, u"SEG3").toString(), QStringLiteral("SI"));
    // The preset edits the model only, so the row stays pending until submitRow().
    QVERIFY(model.isPending(0));
}

// copyCredentials() copies USUARIO and CLAVE into USUARIO_SMTP and CLAVE_SMTP; an empty CLAVE
// still overwrites the stored CLAVE_SMTP, which held a password before.
void TestAccountModel::credentialsCopyIncludesEmptyPassword()
{
    store::RowWriter(m_store->connection()).insert(u"CUENTAS", fullAccount("UNO"));
    AccountModel model(m_store->connection());
    model.reload();
    model.setValue(0, u"USUARIO", "ana.incoming");
    model.setValue(0, u"CLAVE", QString());
    model.copyCredentials(0);
    QCOMPARE(model.value(0, u"USUARIO_SMTP").toString(), QStringLiteral("ana.incoming"));
    QVERIFY(RowTableModel::isEmptyValue(model.value(0, u"CLAVE_SMTP")));
}

// Checks that submitRow() writes one row at a time, that text longer than its column is cut, and
// that a new row's defaults are written with it.
void TestAccountModel::submitWritesPendingChangesCutToWidth()
{
    store::Connection &db = m_store->connection();
    store::RowWriter(db).insert(u"CUENTAS", fullAccount("UNO"));
    AccountModel model(db);
    model.reload();
    model.setValue(0, u"PUERTO", 1993);
    // 40 characters, where the table keeps 30, as the later read shows.
    model.setValue(0, u"DENOMINACION", QString(40, QLatin1Char('N')));
    const int added = model.addAccount();
    model.setValue(added, u"DENOMINACION", "DOS");
    model.submitRow(0);
    QCOMPARE(countRows(db, "CUENTAS"), 1); // the new row is still pending
    model.submitRow(added);

    // A second model sees only what the table holds, so the cut name and the new row's SEG default
    // must have come from the store.
    AccountModel fresh(db);
    fresh.reload();
    // The row stored first comes first and the added row second.
    QCOMPARE(fresh.rowCount(), 2);
    QCOMPARE(fresh.value(0, u"PUERTO").toInt(), 1993);
    QCOMPARE(fresh.value(0, u"DENOMINACION").toString(), QString(30, QLatin1Char('N')));
    QCOMPARE(fresh.value(1, u"DENOMINACION").toString(), QStringLiteral("DOS"));
    QCOMPARE(fresh.value(1, u"SEG").toString(), QStringLiteral("SI"));
}

// removeRowAt() deletes a stored row from the table at once, with no submitRow(), and the rows
// after it move up.
void TestAccountModel::removeDeletesAtOnce()
{
    store::Connection &db = m_store->connection();
    store::RowWriter(db).insert(u"CUENTAS", fullAccount("UNO"));
    store::RowWriter(db).insert(u"CUENTAS", fullAccount("DOS"));
    AccountModel model(db);
    model.reload();
    model.removeRowAt(0);
    QCOMPARE(countRows(db, "CUENTAS"), 1);
    QCOMPARE(model.value(0, u"DENOMINACION").toString(), QStringLiteral("DOS"));
    // A row never stored is just dropped.
    model.removeRowAt(model.addAccount());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(countRows(db, "CUENTAS"), 1);
}

// What the editor asks about: changes of the user's, not values written back
// as they were; "discard" puts the stored values back or drops a new row.
void TestAccountModel::changesAreToldApartAndReverted()
{
    store::RowWriter(m_store->connection()).insert(u"CUENTAS", fullAccount("UNO"));
    AccountModel model(m_store->connection());
    model.reload();
    QVERIFY(!model.hasChanges(0));
    model.setValue(0, u"PUERTO", 993); // the stored value again
    // The same text as stored; together with the port, this shows hasChanges() compares values
    // rather than counting setValue() calls.
    model.setValue(0, u"POP", QStringLiteral("mail.example.org"));
    QVERIFY(!model.hasChanges(0));
    model.setValue(0, u"PUERTO", 995);
    QVERIFY(model.hasChanges(0));
    // revertRow() restores the stored values, as the port check shows.
    model.revertRow(0);
    QVERIFY(!model.hasChanges(0));
    QCOMPARE(model.value(0, u"PUERTO").toInt(), 993);
    // Emptying a field is a change; after a write there is none left.
    model.setValue(0, u"USUARIO", QString());
    QVERIFY(model.hasChanges(0));
    // Once submitRow() writes the row, the written values become the row's original.
    model.submitRow(0);
    QVERIFY(!model.hasChanges(0));
    // Values taken as the original no longer count, yet are written.
    model.setValue(0, u"NOMBRE_AVISO", QStringLiteral("METROPOLIS UI BLUE"));
    // acceptAsOriginal() takes NOMBRE_AVISO's new value as the original, so hasChanges() is false
    // while isPending() still reports it unwritten.
    model.acceptAsOriginal(0, {QStringLiteral("NOMBRE_AVISO")});
    QVERIFY(!model.hasChanges(0));
    QVERIFY(model.isPending(0));

    // A new row counts as changed once something is typed into it.
    const int added = model.addAccount();
    QVERIFY(!model.hasChanges(added));
    model.setValue(added, u"DENOMINACION", QStringLiteral("NUEVA"));
    QVERIFY(model.hasChanges(added));
    // Reverting a row that was never stored removes it, bringing the count back to 1.
    model.revertRow(added);
    QCOMPARE(model.rowCount(), 1);
}

// An empty new row with no style name yields all twelve required-field gaps, in a fixed order
// pinned down by the messages and control names.
void TestAccountModel::emptyAccountListsTwelveGaps()
{
    AccountModel model(m_store->connection());
    model.reload();
    const int row = model.addAccount();
    // The third argument is the style name; an empty one is what produces the style gap at index
    // 3.
    const auto gaps = requiredFieldGaps(model, row, QString());
    QCOMPARE(int(gaps.size()), 12);
    QCOMPARE(gaps.front().message, QStringLiteral("- Es necesario darle un nombre a esta CUENTA."));
    QVERIFY(gaps.front().control.isEmpty());
    QCOMPARE(gaps[3].message,
             QStringLiteral("- Es necesario asignar un ASPECTO VISUAL a esta cuenta."));
    QCOMPARE(gaps.back().message, QStringLiteral("- Es necesario asignar un PASSWORD SMTP."));
    QStringList controls;
    for (const FieldGap &gap : gaps) {
        if (!gap.control.isEmpty())
            controls << gap.control;
    }
    // Eleven names for twelve gaps: gaps[0] is the only one without a control, so gaps[1] to
    // gaps[11] map to these in order. The style gap, gaps[3], goes with DBComboBox1, and the SMTP
    // password gap with DBAdvMaskEdit2.
    QCOMPARE(controls,
             QStringList({"DBEdit9", "DBEdit10", "DBComboBox1", "DBEdit1", "DBEdit2", "DBEdit3",
                          "DBAdvMaskEdit1", "DBEdit5", "DBEdit6", "DBEdit7", "DBAdvMaskEdit2"}));
    // anomaliesText() puts a heading and an empty line before the messages; the whole box holds 14
    // line breaks.
    const QString box = anomaliesText(gaps);
    QVERIFY(box.startsWith(QStringLiteral("ANOMALIAS DETECTADAS\n\n- Es necesario darle")));
    QCOMPARE(box.count(QLatin1Char('\n')), 14);
}

// From a complete account, clearing only CLAVE_SMTP leaves exactly one gap, and naming a sign-in
// provider in AUTENTICACION removes the password requirements.
void TestAccountModel::onlyMissingSmtpPasswordIsOneGap()
{
    store::ColumnValues values = fullAccount("UNO");
    values.push_back({"CLAVE_SMTP", QString()});
    store::RowWriter(m_store->connection()).insert(u"CUENTAS", values);
    AccountModel model(m_store->connection());
    model.reload();
    // Cleared in the model as well, so the check reads an empty value whatever the stored row
    // holds.
    model.setValue(0, u"CLAVE_SMTP", QString());
    // A port of 0 is a value: it passes.
    model.setValue(0, u"PUERTO", 0);
    // A non-empty style name keeps the style gap out of the list.
    const auto gaps = requiredFieldGaps(model, 0, QStringLiteral("METROPOLIS UI BLUE"));
    QCOMPARE(int(gaps.size()), 1);
    QCOMPARE(gaps[0].message, QStringLiteral("- Es necesario asignar un PASSWORD SMTP."));
    QCOMPARE(gaps[0].control, QStringLiteral("DBAdvMaskEdit2"));

    // Signed in with the provider: no password is asked for, and the check
    // knows whose sign-in to use.
    model.setValue(0, u"CLAVE", QString());
    // AUTENTICACION is not in allColumns, yet the model accepts it, and both the gap check and the
    // plan read it.
    model.setValue(0, u"AUTENTICACION", QStringLiteral("google"));
    QVERIFY(requiredFieldGaps(model, 0, QStringLiteral("METROPOLIS UI BLUE")).empty());
    const CheckPlan plan = connectionPlan(model, 0);
    QCOMPARE(plan.signInProvider, QStringLiteral("google"));
    // plan.account carries DENOMINACION as stored, while plan.name, checked in tlsChoices, is
    // upper-cased.
    QCOMPARE(plan.account, QStringLiteral("UNO"));
}

// Each row sets IMAP, SEG, SEG2 and SEG3 and gives the expected incoming protocol and the two TLS
// flags. Only exact "SI" and "0" read as yes, while lowercase "si", "1", "YES" and empty read as
// no. Every row fits incoming TLS being on when SEG or SEG2 reads as yes, and SMTP TLS following
// SEG3 alone.
void TestAccountModel::tlsChoices_data()
{
    QTest::addColumn<QString>("imap");
    QTest::addColumn<QString>("seg");
    // A QVariant, so a row can leave SEG2 null, as an unset column would be.
    QTest::addColumn<QVariant>("seg2");
    QTest::addColumn<QString>("seg3");
    QTest::addColumn<bool>("isImap");
    QTest::addColumn<bool>("incomingTls");
    QTest::addColumn<bool>("smtpTls");
    QTest::newRow("imap tls") << "SI"
                              << "SI" << QVariant() << "SI" << true << true << true;
    QTest::newRow("pop plain, smtp tls") << "NO"
                                         << "NO" << QVariant() << "SI" << false << false << true;
    QTest::newRow("zero reads as yes") << "0"
                                       << "0" << QVariant() << "0" << true << true << true;
    QTest::newRow("SEG2 yes wins") << "NO"
                                   << "NO" << QVariant("SI") << "NO" << false << true << false;
    QTest::newRow("SEG2 no, SEG yes") << "NO"
                                      << "SI" << QVariant("NO") << "NO" << false << true << false;
    QTest::newRow("other texts are no") << "si"
                                        << "1" << QVariant("YES") << "" << false << false << false;
}

void TestAccountModel::tlsChoices()
{
    QFETCH(QString, imap);
    QFETCH(QString, seg);
    QFETCH(QVariant, seg2);
    QFETCH(QString, seg3);
    QFETCH(bool, isImap);
    QFETCH(bool, incomingTls);
    QFETCH(bool, smtpTls);
    // A lowercase name with ñ checks that plan.name upper-cases non-ASCII letters too.
    store::RowWriter(m_store->connection()).insert(u"CUENTAS", fullAccount("cuenta ñ"));
    AccountModel model(m_store->connection());
    model.reload();
    model.setValue(0, u"IMAP", imap);
    model.setValue(0, u"SEG", seg);
    model.setValue(0, u"SEG2", seg2);
    model.setValue(0, u"SEG3", seg3);
    const CheckPlan plan = connectionPlan(model, 0);
    QCOMPARE(plan.name, QStringLiteral("CUENTA Ñ"));
    // The incoming server comes first and SMTP second.
    QCOMPARE(int(plan.servers.size()), 2);
    const mail::ServerSettings &in = plan.servers[0];
    const mail::ServerSettings &out = plan.servers[1];
    QCOMPARE(in.protocol, isImap ? mail::Protocol::Imap : mail::Protocol::Pop3);
    // Only TlsMode::Automatic counts as TLS on here; the other modes are not told apart.
    QCOMPARE(in.tls == mail::TlsMode::Automatic, incomingTls);
    QCOMPARE(in.host, QStringLiteral("mail.example.org"));
    QCOMPARE(in.port, 993);
    QCOMPARE(in.password, QStringLiteral("secret"));
    QCOMPARE(out.protocol, mail::Protocol::Smtp);
    QCOMPARE(out.tls == mail::TlsMode::Automatic, smtpTls);
    QCOMPARE(out.host, QStringLiteral("smtp.example.org"));
    QCOMPARE(out.port, 465);
}

// Status lines vary by protocol and phase: a POP or SMTP attempt reads "Conectando", an IMAP
// attempt reads "Comprobando". An optional last language index picks the wording, 0 or omitted for
// Spanish and 1 for English. In checkFailureText() that index is the third argument, so the same
// account yields either line.
void TestAccountModel::statusAndFailureTexts()
{
    QCOMPARE(checkStatusLine(mail::Protocol::Pop3, CheckPhase::Trying, "h", 995),
             QStringLiteral("Conectando a Servidor POP <h> en puerto 995"));
    QCOMPARE(checkStatusLine(mail::Protocol::Imap, CheckPhase::Trying, "h", 993),
             QStringLiteral("Comprobando Servidor IMAP <h> en puerto 993"));
    QCOMPARE(checkStatusLine(mail::Protocol::Imap, CheckPhase::Connected, "h", 993),
             QStringLiteral("Conectado correctamente a Servidor IMAP <h> en puerto 993"));
    QCOMPARE(checkStatusLine(mail::Protocol::Smtp, CheckPhase::Failed, "h", 25),
             QStringLiteral("Error en Servidor SMTP <h> en puerto 25"));
    QCOMPARE(checkSuccessLine("UNO"),
             QStringLiteral("Cuenta <UNO> Verificada y Validada correctamente"));
    QCOMPARE(checkFailureText(mail::Protocol::Pop3, "UNO", 0),
             QStringLiteral("NO SE HA PODIDO CONECTAR A <UNO>"));
    QCOMPARE(checkFailureText(mail::Protocol::Smtp, "UNO", 1),
             QStringLiteral("UNABLE TO CONNECT WITH <UNO>"));
    // One language at a time: the English twins.
    QCOMPARE(checkStatusLine(mail::Protocol::Pop3, CheckPhase::Trying, "h", 995, 1),
             QStringLiteral("Connecting to POP Server <h> on port 995"));
    QCOMPARE(checkStatusLine(mail::Protocol::Smtp, CheckPhase::Failed, "h", 25, 1),
             QStringLiteral("Error on SMTP Server <h> on port 25"));
    QCOMPARE(checkSuccessLine("UNO", 1), QStringLiteral("Account <UNO> verified and validated"));
    AccountModel model(m_store->connection());
    // The model is never reloaded; addAccount() alone gives the empty row.
    const auto gaps = requiredFieldGaps(model, model.addAccount(), QString(), 1);
    QCOMPARE(gaps.front().message, QStringLiteral("- This ACCOUNT needs a name."));
    QVERIFY(anomaliesText(gaps, 1).startsWith(QStringLiteral("PROBLEMS FOUND\n\n- This")));
}

// kind is a MailError::Kind passed as int, or -1 for a failure that is not a mail error, and
// idioma is the language index, 0 or 1. A fingerprint given with a certificate kind follows a
// labelled line of its own; with none, the label is left out too.
void TestAccountModel::failureReasons_data()
{
    using Kind = mail::MailError::Kind;
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<int>("idioma");
    QTest::addColumn<QString>("expected");
    const QString print = QStringLiteral("AB:CD:EF");
    QTest::newRow("password, es") << int(Kind::AuthenticationFailed) << QString() << 0
                                  << "El servidor no acepta el usuario o la contraseña.";
    QTest::newRow("password, en") << int(Kind::AuthenticationFailed) << QString() << 1
                                  << "The server does not accept the user name or the password.";
    QTest::newRow("untrusted with fingerprint")
        << int(Kind::CertificateUntrusted) << print << 1
        << "The server's certificate is not trusted.\nCertificate SHA-256 fingerprint:\nAB:CD:EF";
    QTest::newRow("untrusted, none given") << int(Kind::CertificateUntrusted) << QString() << 0
                                           << "El certificado del servidor no es de confianza.";
    QTest::newRow("host mismatch")
        << int(Kind::CertificateHostMismatch) << print << 0
        << "El certificado del servidor está hecho para otro nombre de servidor.\n"
           "Huella SHA-256 del certificado:\nAB:CD:EF";
    QTest::newRow("time-out") << int(Kind::TimedOut) << QString() << 1
                              << "The server did not answer in time.";
    QTest::newRow("refused") << int(Kind::ConnectionFailed) << QString() << 0
                             << "El servidor rechaza la conexión o no se puede alcanzar.";
    QTest::newRow("tls") << int(Kind::TlsFailed) << QString() << 1
                         << "A secure (TLS) connection could not be made.";
    // -1 matches no kind and gets the generic unexpected-answer text.
    QTest::newRow("not a mail error")
        << -1 << QString() << 1 << "The server answered in an unexpected way.";
}

void TestAccountModel::failureReasons()
{
    QFETCH(int, kind);
    QFETCH(QString, fingerprint);
    QFETCH(int, idioma);
    QFETCH(QString, expected);
    QCOMPARE(failureReasonText(kind, fingerprint, idioma), expected);
}

// Runs a two-server plan through AccountCheckRunner with a lambda as the per-server check, where
// returning means connected and throwing MailError means failed. The first run must succeed, with
// a trying and a connected line per server in plan order. The second must stop at SMTP and pass on
// the error's kind and fingerprint.
void TestAccountModel::runnerReportsInOrderAndStopsAtFirstFailure()
{
    CheckPlan plan;
    plan.name = "UNO";
    plan.servers.resize(2);
    plan.servers[0].protocol = mail::Protocol::Imap;
    plan.servers[0].host = "in";
    plan.servers[0].port = 993;
    plan.servers[1].protocol = mail::Protocol::Smtp;
    plan.servers[1].host = "out";
    plan.servers[1].port = 465;

    QStringList tried;
    bool failSmtp = false;
    // The lambda captures failSmtp by reference, so flipping it between runs changes the outcome
    // without a new runner.
    AccountCheckRunner runner(
        [&](const mail::ServerSettings &server) {
            if (server.protocol == mail::Protocol::Smtp && failSmtp)
                throw mail::MailError(mail::MailError::Kind::CertificateUntrusted, "rejected",
                                      "AB:CD");
        },
        nullptr);
    QSignalSpy status(&runner, &AccountCheckRunner::statusChanged);
    QSignalSpy connected(&runner, &AccountCheckRunner::serverConnected);
    QSignalSpy failed(&runner, &AccountCheckRunner::checkFailed);
    QSignalSpy succeeded(&runner, &AccountCheckRunner::checkSucceeded);
    QSignalSpy finished(&runner, &AccountCheckRunner::finished);

    // start() returns at once and results come as signals, which the spies collect while wait()
    // runs the event loop.
    QVERIFY(runner.start(plan));
    // Refused because the first run has not finished yet.
    QVERIFY(!runner.start(plan)); // one check at a time
    QVERIFY(finished.wait(5000));
    // One success, and one connected signal for each of the two servers.
    QCOMPARE(succeeded.count(), 1);
    QCOMPARE(connected.count(), 2);
    QStringList lines;
    for (const QList<QVariant> &args : std::as_const(status))
        lines << args.at(0).toString();
    QCOMPARE(lines,
             QStringList({"Comprobando Servidor IMAP <in> en puerto 993",
                          "Conectado correctamente a Servidor IMAP <in> en puerto 993",
                          "Conectando a Servidor SMTP <out> en puerto 465",
                          "Conectado correctamente a Servidor SMTP <out> en puerto 465"}));
    QVERIFY(!runner.isRunning());

    // Only the status and connected spies are cleared: succeeded keeps its 1 from the first run,
    // and failed has recorded nothing so far.
    failSmtp = true;
    status.clear();
    connected.clear();
    QVERIFY(runner.start(plan));
    QVERIFY(finished.wait(5000));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), int(mail::Protocol::Smtp));
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("rejected"));
    // The kind and the fingerprint reach the window for its message.
    QCOMPARE(failed.at(0).at(2).toInt(), int(mail::MailError::Kind::CertificateUntrusted));
    QCOMPARE(failed.at(0).at(3).toString(), QStringLiteral("AB:CD"));
    QCOMPARE(connected.count(), 1);
    // Three lines, IMAP trying and connected then SMTP trying; the failing server adds no
    // connected line.
    QCOMPARE(status.count(), 3);
    // Still 1, so the failed run added no success.
    QCOMPARE(succeeded.count(), 1);
}

// Runs the tests under QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAccountModel)
#include "tst_accountmodel.moc"
