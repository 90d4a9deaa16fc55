/*
 * Tests the autostart entry written for the program under the test environment's config home. Each
 * test creates the entry with apply(true) and reads it back both as text and through the
 * desktopentry parser. It checks that apply(false) removes the entry, that a later apply replaces
 * an entry naming an older path, and that a folder which cannot be written leaves everything as it
 * was, with no warning printed.
 */
#include "platform/linux/desktopautostart.h"
#include "platform/linux/desktopentry.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

using namespace zumbex::platform;

class TestDesktopAutostart : public QObject
{
    Q_OBJECT

private slots:
    void writtenAndRemoved_data();
    void writtenAndRemoved();
    void followsCurrentPath();
    void defaultsToRunningProgram();
    void unwritableFolder_data();
    void unwritableFolder();
};

namespace {

// Returns an empty array when the file is missing or cannot be opened.
QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestDesktopAutostart::writtenAndRemoved_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("execLine");

    // Each row pairs a path with the exact Exec line it must produce.
    QTest::newRow("plain") << "/usr/bin/zumbex"
                           << "Exec=/usr/bin/zumbex";
    QTest::newRow("blank") << "/opt/My Apps/zumbex"
                           << "Exec=\"/opt/My Apps/zumbex\"";
    QTest::newRow("double quote") << "/opt/say \"hi\"/zumbex"
                                  << "Exec=\"/opt/say \\\\\"hi\\\\\"/zumbex\"";
    // Inside quotes, $ gets a backslash, and the string escaping then doubles it. The file holds
    // /opt/\\$HOME, which is "\\\\$" in C++.
    QTest::newRow("dollar") << "/opt/$HOME/zumbex"
                            << "Exec=\"/opt/\\\\$HOME/zumbex\"";
    QTest::newRow("backslash") << "/opt/a\\b/zumbex"
                               << "Exec=\"/opt/a\\\\\\\\b/zumbex\"";
    QTest::newRow("single quote and backtick") << "/opt/o'neil`s/zumbex"
                                               << "Exec=\"/opt/o'neil\\\\`s/zumbex\"";
    // A percent sign only needs doubling, because % starts a field code; nothing in the path calls
    // for quotes.
    QTest::newRow("percent") << "/opt/100%/zumbex"
                             << "Exec=/opt/100%%/zumbex";
    // A newline becomes the two characters \n, and the path is quoted.
    QTest::newRow("newline") << "/opt/two\nlines/zumbex"
                             << "Exec=\"/opt/two\\nlines/zumbex\"";
}

void TestDesktopAutostart::writtenAndRemoved()
{
    QFETCH(QString, executable);
    QFETCH(QString, execLine);
    zumbex::test::TestEnvironment env;
    const QString entry = env.configHome() + "/autostart/zumbex.desktop";

    DesktopAutostart autostart(executable);
    QCOMPARE(autostart.entryFile(), entry);
    autostart.apply(true);
    const QString text = QString::fromUtf8(readAll(entry));
    // SkipEmptyParts drops the empty piece after the final newline.
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), "[Desktop Entry]");
    for (const char *line :
         {"Type=Application", "Name=Zumbex", "Terminal=false", "X-GNOME-Autostart-enabled=true"})
        QVERIFY2(lines.contains(QLatin1String(line)), line);
    QVERIFY2(lines.contains(execLine), qPrintable(text));

    // Read back the way a desktop does, the entry starts the executable.
    const auto groups = desktopentry::readFile(entry);
    QVERIFY(groups);
    // execProgram undoes both layers of escaping, so every row must come back as the exact
    // executable. TryExec holds only the string-escaped path.
    QCOMPARE(desktopentry::execProgram(groups->value("Desktop Entry").value("Exec")), executable);
    QCOMPARE(desktopentry::unescapeString(groups->value("Desktop Entry").value("TryExec")),
             executable);

    autostart.apply(false);
    QVERIFY(!QFileInfo::exists(entry));
    // A second removal, with the entry already gone, must pass without error.
    autostart.apply(false);
    QVERIFY(!QFileInfo::exists(entry));
}

void TestDesktopAutostart::followsCurrentPath()
{
    zumbex::test::TestEnvironment env;
    // Leaves an entry naming an older path that the next apply must replace.
    DesktopAutostart("/old/place/zumbex").apply(true);
    DesktopAutostart moved("/new/place/zumbex");
    moved.apply(true);
    // The newlines on both sides require a whole Exec line, not a prefix.
    QVERIFY(readAll(moved.entryFile()).contains("\nExec=/new/place/zumbex\n"));
    QVERIFY(!readAll(moved.entryFile()).contains("/old/"));
}

void TestDesktopAutostart::defaultsToRunningProgram()
{
    zumbex::test::TestEnvironment env;
    // With no argument, the entry names the test binary itself.
    DesktopAutostart autostart;
    QCOMPARE(autostart.entryFile(), env.configHome() + "/autostart/zumbex.desktop");
    autostart.apply(true);
    const auto groups = desktopentry::readFile(autostart.entryFile());
    QVERIFY(groups);
    QCOMPARE(desktopentry::execProgram(groups->value("Desktop Entry").value("Exec")),
             QCoreApplication::applicationFilePath());
}

void TestDesktopAutostart::unwritableFolder_data()
{
    QTest::addColumn<bool>("folderIsFile");
    QTest::newRow("autostart is a file") << true;
    QTest::newRow("read-only folder") << false;
}

void TestDesktopAutostart::unwritableFolder()
{
    QFETCH(bool, folderIsFile);
    zumbex::test::TestEnvironment env;
    const QString folder = env.configHome() + "/autostart";
    DesktopAutostart autostart("/usr/bin/zumbex");
    // Any qWarning fails the test, so these apply calls must fail without printing one.
    QTest::failOnWarning(QRegularExpression(".*"));

    if (folderIsFile) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
        file.close();
        // With a file where the folder should be, neither call may overwrite or remove it.
        autostart.apply(true);
        autostart.apply(false);
        QVERIFY(QFileInfo(folder).isFile());
        QCOMPARE(readAll(folder), "not a folder");
        return;
    }

    // Root bypasses the permission bits, so the read-only case cannot be tested as root.
    if (::geteuid() == 0)
        QSKIP("root writes into read-only folders");
    DesktopAutostart("/old/place/zumbex").apply(true);
    const QByteArray before = readAll(autostart.entryFile());
    // Read and search only, so no entry can be created, replaced or deleted.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    autostart.apply(true);
    QCOMPARE(readAll(autostart.entryFile()), before);
    autostart.apply(false);
    QCOMPARE(readAll(autostart.entryFile()), before);
    // Restores write permission so the test environment can clean up the folder.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_GUILESS_MAIN(TestDesktopAutostart)
#include "tst_desktopautostart.moc"
