/*
 * Checks ProcProcessLookup against a live process. initTestCase starts a copy of sleep under a
 * name no other process has, and QtTest runs the test functions in the order they are declared.
 * The probe is looked up by name, then its file is removed, then it is killed, so
 * deletedExecutable and afterKill depend on the functions run before them. sameName is checked on
 * its own from a data table.
 */
#include "platform/linux/procprocesslookup.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace zumbex::platform;

class TestProcProcessLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void runningProbe_data();
    void runningProbe();
    void deletedExecutable();
    void afterKill();
    void sameName_data();
    void sameName();

private:
    // A copy of sleep under a name that no other process has.
    bool startProbe(const QString &name);

    QTemporaryDir m_folder;
    QProcess m_probe;
    QString m_probeFile;
};

bool TestProcProcessLookup::startProbe(const QString &name)
{
    m_probeFile = m_folder.filePath(name);
    // QFile::copy refuses an existing target, so each name can be started only once per folder.
    if (!QFile::copy(QStringLiteral("/bin/sleep"), m_probeFile))
        return false;
    QFile::setPermissions(m_probeFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The probe sleeps 120 seconds, so every test that expects it running must finish before then.
    m_probe.start(m_probeFile, {QStringLiteral("120")});
    return m_probe.waitForStarted();
}

void TestProcProcessLookup::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(startProbe(QStringLiteral("ZumbexProbe")));
}

void TestProcProcessLookup::cleanupTestCase()
{
    // afterKill has usually ended the probe already by the time this runs.
    m_probe.kill();
    m_probe.waitForFinished();
}

void TestProcProcessLookup::runningProbe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("running");

    // Case is ignored, but the whole name must match: a prefix, a longer name or a full path all
    // fail, and an empty name finds nothing.
    QTest::newRow("exact") << "ZumbexProbe" << true;
    QTest::newRow("upper") << "ZUMBEXPROBE" << true;
    QTest::newRow("lower") << "zumbexprobe" << true;
    QTest::newRow("mixed") << "zUMBEXpROBe" << true;
    QTest::newRow("prefix") << "ZumbexProb" << false;
    QTest::newRow("longer") << "ZumbexProbe2" << false;
    QTest::newRow("with folder") << m_folder.filePath("ZumbexProbe") << false;
    QTest::newRow("other program") << "ZumbexNoSuchProgram" << false;
    QTest::newRow("empty") << "" << false;
}

void TestProcProcessLookup::runningProbe()
{
    QFETCH(QString, name);
    QFETCH(bool, running);
    const ProcProcessLookup lookup;
    QCOMPARE(lookup.IsRunnig(name), running);
    // The same answer must come through the ProcessLookup interface.
    QCOMPARE(static_cast<const ProcessLookup &>(lookup).isRunning(name), running);
}

void TestProcProcessLookup::deletedExecutable()
{
    // A program updated or removed while it runs still counts by its name.
    QVERIFY(QFile::remove(m_probeFile));
    // The kernel gives a removed executable's link a " (deleted)" suffix, which executableName
    // must strip to return the bare file name.
    QVERIFY(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(m_probe.processId()))
                .endsWith(" (deleted)"));
    QCOMPARE(ProcProcessLookup::executableName(m_probe.processId()), "ZumbexProbe");
    QVERIFY(ProcProcessLookup().IsRunnig("zumbexprobe"));
}

void TestProcProcessLookup::afterKill()
{
    QVERIFY(ProcProcessLookup().IsRunnig("ZumbexProbe"));
    m_probe.kill();
    QVERIFY(m_probe.waitForFinished());
    // Waiting for the probe to finish first keeps the ended process from still being found.
    QVERIFY(!ProcProcessLookup().IsRunnig("ZumbexProbe"));
}

void TestProcProcessLookup::sameName_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    // Case folds for ASCII letters only. Accented capitals, the Kelvin sign and the dotless i
    // never equal their look-alikes, and '@' and '`', which differ only in the ASCII case bit,
    // stay different.
    QTest::newRow("ascii letters") << "Mail.EXE"
                                   << "mail.exe" << true;
    QTest::newRow("accented letters keep case") << "Écrire"
                                                << "écrire" << false;
    QTest::newRow("accented letters equal") << "écrire"
                                            << "ÉCRIRE" << false;
    QTest::newRow("same accented") << "ÉcRire"
                                   << "Écrire" << true;
    QTest::newRow("kelvin sign is no k") << QString::fromUtf16(u"\u212Amail") << "kmail" << false;
    QTest::newRow("dotless i is no i") << QString::fromUtf16(u"\u0131mail") << "Imail" << false;
    QTest::newRow("not letters") << "a@b"
                                 << "a`b" << false;
}

void TestProcProcessLookup::sameName()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(ProcProcessLookup::sameName(a, b), same);
}

QTEST_GUILESS_MAIN(TestProcProcessLookup)
#include "tst_procprocesslookup.moc"
