#include "platform/linux/desktopautostart.h"
#include "platform/linux/desktopentry.h"
#include "platform/soundoutput.h"
#include "support/testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPluginLoader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// What an installation puts in place, checked on an install prefix of this
// build tree and on the Debian package built from it.
class TestPackaging : public QObject
{
    Q_OBJECT

private slots:
    void launcherAndMetadataValidate_data();
    void launcherAndMetadataValidate();
    void metadataNamesThisRelease();
    void installedProgramFindsItsFiles();
    void buildingTheProgramBuildsWhatIsInstalled();
    void debianPackage();

private:
    // Runs a tool to its end; its standard output and error together.
    static QString run(const QString &program, const QStringList &arguments, int *exitCode,
                       const QString &workingFolder = {});
    // Checks the files of an installation under <root><prefix>, then starts
    // its executable from there for a moment and ends it with --quit.
    static void checkInstallation(const QString &root, const QString &prefix);
};

namespace {

const QString appId = QStringLiteral(ZUMBEX_APP_ID);
const QString sourceDir = QStringLiteral(ZUMBEX_SOURCE_DIR);
const QString buildDir = QStringLiteral(ZUMBEX_BUILD_DIR);

QString readText(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

QString TestPackaging::run(const QString &program, const QStringList &arguments, int *exitCode,
                           const QString &workingFolder)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments);
    *exitCode = -1;
    if (!process.waitForStarted() || !process.waitForFinished(240000))
        return program + QStringLiteral(" did not run: ") + process.errorString();
    if (process.exitStatus() == QProcess::NormalExit)
        *exitCode = process.exitCode();
    return QString::fromLocal8Bit(process.readAll());
}

void TestPackaging::launcherAndMetadataValidate_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file"); // empty: the log-on start entry

    QTest::newRow("launcher") << "desktop-file-validate" << QStringList()
                              << sourceDir + "/packaging/" + appId + ".desktop";
    QTest::newRow("log-on start entry") << "desktop-file-validate" << QStringList() << QString();
    QTest::newRow("metadata") << "appstreamcli" << QStringList {"validate", "--no-net"}
                              << sourceDir + "/packaging/" + appId + ".metainfo.xml";
}

void TestPackaging::launcherAndMetadataValidate()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        QSKIP(qPrintable(tool + " is not installed"));

    zumbex::test::TestEnvironment env;
    if (file.isEmpty()) {
        // A path with a blank and a quote, as the entry writes it.
        zumbex::platform::DesktopAutostart autostart("/opt/Mail Tools/it's/zumbex");
        autostart.apply(true);
        file = autostart.entryFile();
    }
    int exitCode = -1;
    const QString output = run(program, arguments << file, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    // The validator names warnings without failing: none are wanted.
    QVERIFY2(!output.contains(QLatin1String("warning")), qPrintable(output));
}

void TestPackaging::metadataNamesThisRelease()
{
    // Software centres show the newest <release>: it must be this version.
    const QString metadata = readText(sourceDir + "/packaging/" + appId + ".metainfo.xml");
    const QRegularExpressionMatch release
        = QRegularExpression(QStringLiteral("<release version=\"([^\"]+)\"")).match(metadata);
    QVERIFY(release.hasMatch());
    QCOMPARE(release.captured(1), QStringLiteral(ZUMBEX_VERSION));
}

void TestPackaging::checkInstallation(const QString &root, const QString &prefix)
{
    const QString base = root + prefix;
    QStringList expected {"bin/zumbex",
                          "share/applications/" + appId + ".desktop",
                          "share/metainfo/" + appId + ".metainfo.xml",
                          "share/icons/hicolor/scalable/apps/" + appId + ".svg",
                          "share/man/man1/zumbex.1.gz",
                          "share/zumbex/help/ZUMBEX_ES.html",
                          "share/zumbex/help/ZUMBEX_EN.html"};
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        expected << QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(appId);
    for (const QString &file : expected)
        QVERIFY2(QFileInfo(base + '/' + file).isFile(), qPrintable(file));

    // The program from there, with folders of its own and no display: it
    // reports where it found its help pages and icons.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "HOME"}) {
        QDir(home.path()).mkpath(QLatin1String(name));
        environment.insert(QLatin1String(name), home.path() + '/' + QLatin1String(name));
    }
    QFile::setPermissions(home.path() + "/XDG_RUNTIME_DIR",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ZUMBEX_DATA_KEY", "packaging-test-key");
    environment.insert("QT_LOGGING_RULES", "zumbex.files.debug=true");
    const QString executable = base + "/bin/zumbex";
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(executable, {});
    QVERIFY(program.waitForStarted());

    // Up for a second: its data file exists once the splash is over.
    const QString dataFile = home.path() + "/XDG_DATA_HOME/zumbex/DataCheck/Zumbex.DAT";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dataFile) || program.state() == QProcess::NotRunning,
                             10000);
    QCOMPARE(program.state(), QProcess::Running);
    // An installed copy turns log-on start on at its first start, naming
    // itself by its absolute path.
    const QString autostartFile = home.path() + "/XDG_CONFIG_HOME/autostart/zumbex.desktop";
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(autostartFile), 10000);
    const auto entry = zumbex::platform::desktopentry::readFile(autostartFile);
    QVERIFY(entry);
    QCOMPARE(
        zumbex::platform::desktopentry::execProgram(entry->value("Desktop Entry").value("Exec")),
        QFileInfo(executable).canonicalFilePath());

    QProcess quit;
    quit.setProcessEnvironment(environment);
    quit.start(executable, {"--quit"});
    QVERIFY(quit.waitForFinished(40000));
    QCOMPARE(quit.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 10000);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    const QString log = QString::fromLocal8Bit(program.readAll());
    const QString share = QDir(base + "/share").canonicalPath();
    for (const char *page : {"ZUMBEX_ES.html", "ZUMBEX_EN.html"}) {
        const QString line
            = QStringLiteral("help page %1: %2/zumbex/help/%1").arg(QLatin1String(page), share);
        QVERIFY2(log.contains(line), qPrintable(log));
    }
    QVERIFY2(log.contains(QStringLiteral("icon: %1/icons/hicolor/16x16/apps/%2.png")
                              .arg(QDir(base + "/share").absolutePath(), appId)),
             qPrintable(log));

    // The sound module lies where the program looks for it, and loads as
    // installed (stripped).
    const QString module = QDir(base).canonicalPath() + "/" ZUMBEX_SOUND_MODULE_PATH;
    QVERIFY2(log.contains("sound module: " + module), qPrintable(log));
    QPluginLoader loader(module);
    QCOMPARE(loader.metaData().value("IID").toString(),
             QStringLiteral(ZUMBEX_SOUND_OUTPUT_FACTORY_IID));
    QVERIFY2(loader.load(), qPrintable(loader.errorString()));

    // So does the import's reader, which reads a vCard as installed.
    QProcess reader;
    reader.start(base + "/" ZUMBEX_IMPORT_READER_PATH,
                 {"contacts", sourceDir + "/tests/data/import/contacts-2.1.vcf"});
    QVERIFY(reader.waitForFinished(10000));
    QCOMPARE(reader.exitCode(), 0);
    QVERIFY2(reader.readAll().endsWith("END\t1\n"), "the reader gave no complete answer");
}

void TestPackaging::installedProgramFindsItsFiles()
{
    QTemporaryDir prefix;
    int exitCode = -1;
    const QString output
        = run("cmake", {"--install", buildDir, "--prefix", prefix.path()}, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    checkInstallation(prefix.path(), QString());
}

void TestPackaging::buildingTheProgramBuildsWhatIsInstalled()
{
    // A tree where only the program was built (./scripts/run.sh) installs
    // as well: the generated files go with the program's target. Asked of
    // the build tool without building anything.
    if (!QFile::exists(buildDir + QStringLiteral("/build.ninja")))
        QSKIP("the build tree is not a Ninja one");
    int exitCode = -1;
    const QString commands = run("ninja", {"-C", buildDir, "-t", "commands", "zumbex"}, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(commands.left(2000)));
    for (const char *generated : {"zumbex.1.gz", "changelog.gz", "libzumbex_sound.so"})
        QVERIFY2(commands.contains(QLatin1String(generated)), generated);
}

void TestPackaging::debianPackage()
{
    // Slow (it builds the package): its own CTest entry, labelled "packaging".
    if (qEnvironmentVariableIsEmpty("ZUMBEX_TEST_PACKAGE"))
        QSKIP("the Debian package is checked by the test tst_debianpackage");
    for (const char *tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "apt-get"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }

    QTemporaryDir work;
    int exitCode = -1;
    QString output = run(
        "cpack",
        {"-G", "DEB", "--config", buildDir + "/CPackConfig.cmake", "-B", work.path() + "/out"},
        &exitCode, work.path());
    QVERIFY2(exitCode == 0, qPrintable(output));
    const QStringList packages = QDir(work.path() + "/out").entryList({"zumbex_*.deb"});
    QCOMPARE(packages.size(), 1);
    const QString package = work.path() + "/out/" + packages.first();
    QVERIFY(QRegularExpression(QStringLiteral("^zumbex_%1_[a-z0-9]+\\.deb$")
                                   .arg(QRegularExpression::escape(ZUMBEX_VERSION)))
                .match(packages.first())
                .hasMatch());

    // The libraries it links, found by dpkg-shlibdeps, and those it loads.
    const QString depends = run("dpkg-deb", {"--field", package, "Depends"}, &exitCode);
    QCOMPARE(exitCode, 0);
    for (const char *dependency : {"libqt6widgets6", "libqt6multimedia6", "libsqlcipher",
                                   "libvmime", "libsecret-1-0", "qt6-qpa-plugins"})
        QVERIFY2(depends.contains(QLatin1String(dependency)), qPrintable(depends));
    const QString recommends = run("dpkg-deb", {"--field", package, "Recommends"}, &exitCode);
    QCOMPARE(exitCode, 0);
    QVERIFY2(recommends.contains(QLatin1String("qt6-wayland")), qPrintable(recommends));

    // Nothing runs at installation or removal, and every file lies under
    // /usr: removal leaves nothing behind but the user's own data.
    QTemporaryDir control;
    output = run("dpkg-deb", {"--control", package, control.path()}, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    for (const char *script : {"preinst", "postinst", "prerm", "postrm", "conffiles"})
        QVERIFY2(!QFile::exists(control.path() + '/' + QLatin1String(script)), script);
    const QString contents = run("dpkg-deb", {"--contents", package}, &exitCode);
    QCOMPARE(exitCode, 0);
    for (const QString &line : contents.split(u'\n', Qt::SkipEmptyParts)) {
        const QString path = line.section(u' ', -1);
        QVERIFY2(path == "./" || path.startsWith("./usr/"), qPrintable(line));
    }

    // Its dependencies resolve on this system (a simulation: nothing is
    // installed).
    output
        = run("apt-get", {"install", "--simulate", "--no-install-recommends", package}, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    QVERIFY2(output.contains(QRegularExpression(QStringLiteral("^Inst zumbex "),
                                                QRegularExpression::MultilineOption)),
             qPrintable(output));

    // Unpacked into a folder of its own, it starts from there.
    const QString root = work.path() + "/root";
    output = run("dpkg-deb", {"--extract", package, root}, &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    checkInstallation(root, "/usr");
}

QTEST_GUILESS_MAIN(TestPackaging)
#include "tst_packaging.moc"
