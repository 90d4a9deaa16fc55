/*
 * Checks how the default mailto program is found. defaultMailProgram builds a fresh folder tree
 * for each row under a TestEnvironment root and points XDG_CONFIG_DIRS, XDG_DATA_DIRS,
 * XDG_CURRENT_DESKTOP and PATH into it through an EnvironmentGuard. It then writes the row's
 * mimeapps lists, desktop entries and executable stubs, and compares XdgMailProgram's answer with
 * the expected path. execProgram feeds Exec values straight to desktopentry::execProgram and
 * checks which program word it picks out.
 */
#include "platform/linux/desktopentry.h"
#include "platform/linux/xdgmailprogram.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QtTest>

using namespace zumbex::platform;

using Files = QMap<QString, QString>;

class TestXdgMailProgram : public QObject
{
    Q_OBJECT

private slots:
    void defaultMailProgram_data();
    void defaultMailProgram();
    void execProgram_data();
    void execProgram();
};

namespace {

// Sets environment variables for the life of the object and restores them.
class EnvironmentGuard
{
public:
    // Each call saves the variable's prior value before overwriting it, so one variable set twice
    // is still restored to its original value. The name pointer is kept as given and must outlive
    // the guard, which string literals do.
    void set(const char *name, const QString &value)
    {
        m_saved.append({name, qgetenv(name)});
        qputenv(name, value.toUtf8());
    }
    ~EnvironmentGuard()
    {
        // Values are restored in reverse order of setting. A null saved value means the variable
        // was unset, so it is removed rather than set to an empty string.
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second.isNull())
                qunsetenv(it->first);
            else
                qputenv(it->first, it->second);
        }
    }

private:
    QList<std::pair<const char *, QByteArray>> m_saved;
};

// Creates any missing parent folders, writes the text as UTF-8, and adds the owner's execute bit
// only after the file is closed. It returns false when the folder or file cannot be made.
bool writeFile(const QString &fileName, const QString &contents, bool executable)
{
    if (!QDir().mkpath(QFileInfo(fileName).path()))
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(contents.toUtf8());
    file.close();
    if (executable)
        return file.setPermissions(file.permissions() | QFile::ExeOwner);
    return true;
}

// A minimal application entry whose only varying line is Exec.
QString entry(const QString &exec)
{
    return "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + exec + "\n";
}

// The ids go in verbatim, so rows can test lists with or without a trailing semicolon.
QString defaults(const QString &ids)
{
    return "[Default Applications]\nx-scheme-handler/mailto=" + ids + "\n";
}

} // namespace

void TestXdgMailProgram::defaultMailProgram_data()
{
    // Files are named relative to a root folder holding config/ and data/ (the
    // user's XDG folders), etc1/ and etc2/ (XDG_CONFIG_DIRS), share1/ and
    // share2/ (XDG_DATA_DIRS) and bin/ (PATH); {root} stands for that folder.
    QTest::addColumn<Files>("files");
    // Paths under root, relative like the file keys, that are written as executable stubs.
    QTest::addColumn<QStringList>("executables");
    // Value of XDG_CURRENT_DESKTOP; empty means no desktop-specific lists apply.
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("expected");

    const QString mimeapps = "config/mimeapps.list";
    const QString apps = "share2/applications/";

    // A bare program name is resolved through PATH, and the trailing semicolon of the id list is
    // accepted.
    QTest::newRow("program name on PATH") << Files {{mimeapps, defaults("mailer.desktop;")},
                                                    {apps + "mailer.desktop", entry("mailer %u")}}
                                          << QStringList {"bin/mailer"} << ""
                                          << "{root}/bin/mailer";
    // An absolute path is taken as it is, and everything after the program word is dropped.
    QTest::newRow("absolute path")
        << Files {{mimeapps, defaults("mailer.desktop")},
                  {apps + "mailer.desktop", entry("{root}/opt/mailer -compose %U")}}
        << QStringList {"opt/mailer"} << ""
        << "{root}/opt/mailer";
    QTest::newRow("quoted path with blanks and arguments")
        << Files {{mimeapps, defaults("mailer.desktop")},
                  {apps + "mailer.desktop",
                   entry("\"{root}/My Programs/mail client\" --compose --to=%u %u")}}
        << QStringList {"My Programs/mail client"} << ""
        << "{root}/My Programs/mail client";
    // The file text carries backslashes doubled twice, once for the key-file value and once for
    // Exec quoting, and %% stands for one percent sign, so both levels of unescaping must be
    // applied.
    QTest::newRow("quoted path with escapes")
        << Files {{mimeapps, defaults("mailer.desktop")},
                  {apps + "mailer.desktop", entry("\"{root}/\\\\$mail\\\\\\\\box/it's 100%%\" %u")}}
        << QStringList {"$mail\\box/it's 100%"} << ""
        << "{root}/$mail\\box/it's 100%";
    // Only the mailto scheme counts: a desktop entry that happens to run the mailer under another
    // type is never chosen.
    QTest::newRow("no handler") << Files {{mimeapps,
                                           "[Default Applications]\ntext/html=browser.desktop\n"},
                                          {apps + "browser.desktop", entry("mailer")}}
                                << QStringList {"bin/mailer"} << ""
                                << "";
    QTest::newRow("no mimeapps.list at all") << Files {} << QStringList {} << ""
                                             << "";
    QTest::newRow("desktop file missing")
        << Files {{mimeapps, defaults("gone.desktop")}} << QStringList {"bin/mailer"} << ""
        << "";
    // An Exec that is only a field code leaves no program, so the answer is empty even though
    // bin/mailer exists.
    QTest::newRow("only a field code")
        << Files {{mimeapps, defaults("mailer.desktop")}, {apps + "mailer.desktop", entry("%u")}}
        << QStringList {"bin/mailer"} << ""
        << "";
    QTest::newRow("empty Exec") << Files {{mimeapps, defaults("mailer.desktop")},
                                          {apps + "mailer.desktop", entry("")}}
                                << QStringList {"bin/mailer"} << ""
                                << "";
    QTest::newRow("no Exec") << Files {{mimeapps, defaults("mailer.desktop")},
                                       {apps + "mailer.desktop",
                                        "[Desktop Entry]\nType=Application\nName=Mail\n"}}
                             << QStringList {"bin/mailer"} << ""
                             << "";
    // The unclosed quote makes the whole Exec unusable rather than taking the rest of the line as
    // the program.
    QTest::newRow("unclosed quote")
        << Files {{mimeapps, defaults("mailer.desktop")},
                  {apps + "mailer.desktop", entry("\"{root}/bin/mailer %u")}}
        << QStringList {"bin/mailer"} << ""
        << "";
    // The program exists, but not in a PATH folder, so the name does not resolve.
    QTest::newRow("program not on PATH") << Files {{mimeapps, defaults("mailer.desktop")},
                                                   {apps + "mailer.desktop", entry("mailer %u")}}
                                         << QStringList {"opt/mailer"} << ""
                                         << "";
    // A regular file without the execute bit is rejected even at an absolute path.
    QTest::newRow("absolute path not executable")
        << Files {{mimeapps, defaults("mailer.desktop")},
                  {apps + "mailer.desktop", entry("{root}/opt/mailer")},
                  {"opt/mailer", "data"}}
        << QStringList {} << ""
        << "";
    // Exec counts only inside the Desktop Entry group, not inside an action group.
    QTest::newRow("Exec of another group ignored")
        << Files {{mimeapps, defaults("mailer.desktop")},
                  {apps + "mailer.desktop",
                   "[Desktop Entry]\nName=Mail\n[Desktop Action Compose]\nExec=mailer\n"}}
        << QStringList {"bin/mailer"} << ""
        << "";
    // Ids are tried in list order, and one whose desktop file is missing is skipped rather than
    // ending the search.
    QTest::newRow("first installed default wins")
        << Files {{mimeapps, defaults("gone.desktop;second.desktop;third.desktop")},
                  {apps + "second.desktop", entry("second")},
                  {apps + "third.desktop", entry("third")}}
        << QStringList {"bin/second", "bin/third"} << ""
        << "{root}/bin/second";
    // The user's config list is read before the XDG_CONFIG_DIRS lists.
    QTest::newRow("user list before system lists")
        << Files {{mimeapps, defaults("user.desktop")},
                  {"etc1/mimeapps.list", defaults("sys.desktop")},
                  {apps + "user.desktop", entry("user")},
                  {apps + "sys.desktop", entry("sys")}}
        << QStringList {"bin/user", "bin/sys"} << ""
        << "{root}/bin/user";
    // The config folders are read in XDG_CONFIG_DIRS order, etc1 before etc2, whatever order the
    // files were written in.
    QTest::newRow("config dirs in order")
        << Files {{"etc2/mimeapps.list", defaults("second.desktop")},
                  {"etc1/mimeapps.list", defaults("first.desktop")},
                  {apps + "first.desktop", entry("first")},
                  {apps + "second.desktop", entry("second")}}
        << QStringList {"bin/first", "bin/second"} << ""
        << "{root}/bin/first";
    // XDG_CURRENT_DESKTOP may hold several names separated by colons. The list named after a
    // matching desktop in lower case, here gnome-mimeapps.list, is read before the plain
    // mimeapps.list of the same folder.
    QTest::newRow("desktop-specific list first")
        << Files {{mimeapps, defaults("plain.desktop")},
                  {"config/gnome-mimeapps.list", defaults("gnome.desktop")},
                  {apps + "plain.desktop", entry("plain")},
                  {apps + "gnome.desktop", entry("gnome")}}
        << QStringList {"bin/plain", "bin/gnome"} << "ubuntu:GNOME"
        << "{root}/bin/gnome";
    // A list for a desktop that is not named in XDG_CURRENT_DESKTOP is never read.
    QTest::newRow("other desktop's list ignored")
        << Files {{mimeapps, defaults("plain.desktop")},
                  {"config/kde-mimeapps.list", defaults("kde.desktop")},
                  {apps + "plain.desktop", entry("plain")},
                  {apps + "kde.desktop", entry("kde")}}
        << QStringList {"bin/plain", "bin/kde"} << "GNOME"
        << "{root}/bin/plain";
    // With no config lists, lists in the applications folders are used, and the user's data folder
    // comes before XDG_DATA_DIRS.
    QTest::newRow("lists in the data folders")
        << Files {{"share1/applications/mimeapps.list", defaults("one.desktop")},
                  {"data/applications/mimeapps.list", defaults("home.desktop")},
                  {apps + "one.desktop", entry("one")},
                  {apps + "home.desktop", entry("home")}}
        << QStringList {"bin/one", "bin/home"} << ""
        << "{root}/bin/home";
    // Added Associations serve only when no list has a default, and missing ids are still skipped
    // there.
    QTest::newRow("added association when no default")
        << Files {{mimeapps,
                   "[Added Associations]\nx-scheme-handler/mailto=gone.desktop;added.desktop;\n"},
                  {apps + "added.desktop", entry("added")}}
        << QStringList {"bin/added"} << ""
        << "{root}/bin/added";
    // A default from any list beats an added association from a list read earlier.
    QTest::newRow("default in a lower list beats added association")
        << Files {{mimeapps, "[Added Associations]\nx-scheme-handler/mailto=added.desktop;\n"},
                  {"etc1/mimeapps.list", defaults("sys.desktop")},
                  {apps + "added.desktop", entry("added")},
                  {apps + "sys.desktop", entry("sys")}}
        << QStringList {"bin/added", "bin/sys"} << ""
        << "{root}/bin/sys";
    // As a last resort mimeinfo.cache is used, minus every id listed under Removed Associations.
    QTest::newRow("mimeinfo.cache less removed associations")
        << Files {{mimeapps, "[Removed Associations]\nx-scheme-handler/mailto=removed.desktop;\n"},
                  {apps + "mimeinfo.cache",
                   "[MIME Cache]\nx-scheme-handler/mailto=removed.desktop;cached.desktop;\n"},
                  {apps + "removed.desktop", entry("removed")},
                  {apps + "cached.desktop", entry("cached")}}
        << QStringList {"bin/removed", "bin/cached"} << ""
        << "{root}/bin/cached";
    // A desktop id maps dashes to subfolders, so org-vendor-mailer.desktop is found as
    // org/vendor-mailer.desktop.
    QTest::newRow("desktop ID in a subfolder")
        << Files {{mimeapps, defaults("org-vendor-mailer.desktop")},
                  {apps + "org/vendor-mailer.desktop", entry("mailer")}}
        << QStringList {"bin/mailer"} << ""
        << "{root}/bin/mailer";
    // For one id, the desktop file in the user's data folder wins, then share1, then share2.
    QTest::newRow("user's desktop file shadows the system's")
        << Files {{mimeapps, defaults("mailer.desktop")},
                  {"data/applications/mailer.desktop", entry("mine")},
                  {"share1/applications/mailer.desktop", entry("first")},
                  {apps + "mailer.desktop", entry("second")}}
        << QStringList {"bin/mine", "bin/first", "bin/second"} << ""
        << "{root}/bin/mine";
    // Hidden=true in the user's copy deletes that id outright, so the system copy is not used
    // either and the next id in the list wins.
    QTest::newRow("hidden desktop file is deleted")
        << Files {{mimeapps, defaults("mailer.desktop;other.desktop")},
                  {"data/applications/mailer.desktop", entry("mine") + "Hidden=true\n"},
                  {apps + "mailer.desktop", entry("mailer")},
                  {apps + "other.desktop", entry("other")}}
        << QStringList {"bin/mine", "bin/mailer", "bin/other"} << ""
        << "{root}/bin/other";
    // Comment lines, blank lines and blanks around keys and '=' are ignored. A comma in Name or in
    // the quoted path is plain text.
    QTest::newRow("commas, comments and blanks")
        << Files {{mimeapps,
                   "# mine\n\n[Default Applications]\n x-scheme-handler/mailto = mailer.desktop\n"},
                  {apps + "mailer.desktop",
                   "[Desktop Entry]\nName=Mail, Calendar\n# Exec=wrong\nExec = \"{root}/bin/a,b\" "
                   "%u\n"}}
        << QStringList {"bin/a,b"} << ""
        << "{root}/bin/a,b";
}

void TestXdgMailProgram::defaultMailProgram()
{
    QFETCH(Files, files);
    QFETCH(QStringList, executables);
    QFETCH(QString, desktop);
    QFETCH(QString, expected);

    zumbex::test::TestEnvironment env;
    const QString root = env.root();
    // The rows rely on the user's XDG config and data folders lying at root/config and root/data.
    QCOMPARE(env.configHome(), root + "/config");
    QCOMPARE(env.dataHome(), root + "/data");
    EnvironmentGuard guard;
    guard.set("XDG_CONFIG_DIRS", root + "/etc1:" + root + "/etc2");
    guard.set("XDG_DATA_DIRS", root + "/share1:" + root + "/share2");
    guard.set("XDG_CURRENT_DESKTOP", desktop);
    guard.set("PATH", root + "/bin");

    // {root} in file contents is replaced before writing, so absolute paths in Exec lines point
    // into this row's tree.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(
            writeFile(root + '/' + it.key(), QString(it.value()).replace("{root}", root), false));
    for (const QString &program : std::as_const(executables))
        QVERIFY(writeFile(root + '/' + program, "#!/bin/sh\n", true));

    // An empty expected value has nothing to replace, so failure rows compare against an empty
    // string.
    QCOMPARE(XdgMailProgram().defaultMailProgram(), expected.replace("{root}", root));
}

void TestXdgMailProgram::execProgram_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("program");

    QTest::newRow("bare name") << "thunder -compose %u"
                               << "thunder";
    QTest::newRow("leading blanks") << "  \tmailer"
                                    << "mailer";
    // \s becomes a blank when the value is unescaped, and an unquoted blank ends the program word,
    // so only /opt/my is left.
    QTest::newRow("escaped blank separates") << "/opt/my\\smail/run %U"
                                             << "/opt/my";
    // Inside double quotes a doubled backslash before a quote yields the quote. A single backslash
    // gives the same result, since the key-file level leaves it in place for the quoting level.
    QTest::newRow("quoted quote") << "\"/opt/a \\\\\"b\\\\\"/run\" %u"
                                  << "/opt/a \"b\"/run";
    QTest::newRow("quoted quote, single backslash") << "\"/opt/a \\\"b\\\"/run\""
                                                    << "/opt/a \"b\"/run";
    QTest::newRow("quoted backslash") << "\"/opt/a\\\\\\\\b\""
                                      << "/opt/a\\b";
    QTest::newRow("quoted dollar and backtick") << "\"/opt/\\\\$x\\\\`y\""
                                                << "/opt/$x`y";
    // %% yields one percent sign, while the field code %f is dropped along with the rest of the
    // line after the program.
    QTest::newRow("percent") << "/opt/100%%/run %f"
                             << "/opt/100%/run";
    // A field code is removed even in the middle of a word.
    QTest::newRow("field code inside the name") << "run%i"
                                                << "run";
    QTest::newRow("single quotes") << "'/opt/my mail/run' %u"
                                   << "/opt/my mail/run";
    QTest::newRow("joined quoting") << "/opt/\"my mail\"/run"
                                    << "/opt/my mail/run";
    // The program is taken from the first word only. When that word is a field code, the result is
    // empty instead of the next word.
    QTest::newRow("field code first") << "%F mailer"
                                      << "";
    QTest::newRow("blank") << "   "
                           << "";
    QTest::newRow("unclosed quote") << "\"/opt/run"
                                    << "";
    QTest::newRow("unclosed single quote") << "'/opt/run"
                                           << "";
}

void TestXdgMailProgram::execProgram()
{
    QFETCH(QString, exec);
    QFETCH(QString, program);
    QCOMPARE(desktopentry::execProgram(exec), program);
}

QTEST_GUILESS_MAIN(TestXdgMailProgram)
#include "tst_xdgmailprogram.moc"
