#include "core/store/datastore.h"
#include "platform/singleinstance.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QtTest>

#include <sys/mount.h>

using namespace zumbex;

// A start on a full disk after an instance that ended without releasing its
// lock: the start goes on and says the disk is full, not that another
// instance is running.
class TestFullDiskStart : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskStartSaysWhatIsWrong();
};

void TestFullDiskStart::fullDiskStartSaysWhatIsWrong()
{
    test::TestEnvironment env;
    QTemporaryDir disk;
    const QByteArray mountPoint = QFile::encodeName(disk.path());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=512k") != 0)
        QSKIP("mounting a tmpfs needs root");
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });

    const QString dataFolder = disk.path() + QStringLiteral("/zumbex");
    const QString file = dataFolder + QStringLiteral("/DataCheck/Zumbex.DAT");
    {
        store::DataStore data(file, store::builtInDataKey);
        QVERIFY(!data.start().has_value());
    }
    // The lock of an instance that is gone (a process that has ended).
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForFinished());
    const qint64 endedPid = ended.processId() ? ended.processId() : 999999;
    QFile lock(dataFolder + QStringLiteral("/zumbex.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(endedPid) + "\nzumbex\n" + QSysInfo::machineHostName().toUtf8()
               + '\n');
    lock.close();
    // Every free byte taken.
    QFile filler(disk.path() + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) { }

    auto instance = platform::createSingleInstance(dataFolder);
    QCOMPARE(instance->claim(), platform::SingleInstance::Role::Primary);
    store::DataStore data(file, store::builtInDataKey);
    const auto error = data.start();
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(QLatin1String("The disk is full")), qPrintable(*error));
}

QTEST_GUILESS_MAIN(TestFullDiskStart)
#include "tst_fulldiskstart.moc"
