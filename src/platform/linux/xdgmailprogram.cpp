/*
 * Finds the application registered for a MIME type by reading the freedesktop mimeapps.list files,
 * the mimeinfo.cache files and the desktop entries themselves, and takes the mail program from the
 * mailto handler's Exec line. defaultApplication builds the applications and config folder lists
 * from the XDG variables, reads each existing list in precedence order, and tries the Default
 * Applications entries first, then Added Associations less Removed Associations, then each
 * folder's cache. Every candidate ID goes through installed, which resolves it with
 * desktopFileForId and findInFolder and drops unreadable or Hidden entries. Nothing is cached, so
 * each call reads the files again.
 */
#include "platform/linux/xdgmailprogram.h"

#include "core/settings/paths.h"
#include "platform/linux/desktopentry.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace zumbex::platform {

namespace {

// Group names as they are written in the desktop entry, mimeapps.list and mimeinfo.cache files.
const QString desktopEntryGroup = QStringLiteral("Desktop Entry");
const QString defaultGroup = QStringLiteral("Default Applications");
const QString addedGroup = QStringLiteral("Added Associations");
const QString removedGroup = QStringLiteral("Removed Associations");
const QString cacheGroup = QStringLiteral("MIME Cache");

// The folders of an XDG search-path variable; relative entries are ignored as
// the XDG base directory rules require.
QStringList searchPath(const char *variable, const QString &fallback)
{
    QString value = qEnvironmentVariable(variable);
    // An unset or empty variable takes the fallback; a value holding only relative entries gives
    // an empty list, not the fallback.
    if (value.isEmpty())
        value = fallback;
    QStringList folders;
    for (const QString &folder : value.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders += QDir::cleanPath(folder);
    }
    return folders;
}

QStringList currentDesktops()
{
    QStringList names;
    for (const QString &name :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts)) {
        // Only ASCII letters are lowered, so "KDE" becomes "kde" and its file is
        // kde-mimeapps.list.
        QString lower = name;
        for (QChar &c : lower) {
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + (u'a' - u'A'));
        }
        names += lower;
    }
    return names;
}

struct MimeAppsList
{
    QString fileName;
    bool desktopSpecific;
};

// The mimeapps.list files in order of precedence.
QList<MimeAppsList> mimeAppsLists(const QStringList &configFolders,
                                  const QStringList &applicationFolders)
{
    const QStringList desktops = currentDesktops();
    QList<MimeAppsList> lists;
    // Config folders come before applications folders and, in each folder, the desktop files
    // before the plain one: with desktops "A:B" and folder F the order is F/a-mimeapps.list,
    // F/b-mimeapps.list, F/mimeapps.list.
    for (const QStringList *folders : {&configFolders, &applicationFolders}) {
        for (const QString &folder : *folders) {
            for (const QString &desktop : desktops)
                lists.append({folder + u'/' + desktop + QStringLiteral("-mimeapps.list"), true});
            lists.append({folder + QStringLiteral("/mimeapps.list"), false});
        }
    }
    return lists;
}

// The desktop IDs a group lists for a MIME type; MIME types ignore case.
QStringList idsFor(const desktopentry::Groups &groups, const QString &group,
                   const QString &mimeType)
{
    const auto found = groups.constFind(group);
    if (found == groups.cend())
        return {};
    // A linear scan, because keys are compared without regard to case; the first matching key
    // wins.
    for (auto it = found->cbegin(); it != found->cend(); ++it) {
        if (it.key().compare(mimeType, Qt::CaseInsensitive) == 0)
            return desktopentry::splitList(it.value());
    }
    return {};
}

// Looks an ID up in one folder: "a-b-c.desktop" may be a-b-c.desktop,
// a/b-c.desktop, a-b/c.desktop or a/b/c.desktop.
QString findInFolder(const QString &folder, const QString &name)
{
    const QString direct = folder + u'/' + name;
    if (QFileInfo(direct).isFile())
        return direct;
    // Each dash is tried in turn as a folder separator, recursing on the rest: for "a-b-c.desktop"
    // the dash after "a" looks for a/b-c.desktop and, inside it, a/b/c.desktop. A direct file wins
    // over any subfolder, and dash > 0 skips a leading dash.
    for (qsizetype dash = name.indexOf(u'-'); dash > 0; dash = name.indexOf(u'-', dash + 1)) {
        const QString subfolder = folder + u'/' + name.left(dash);
        if (!QFileInfo(subfolder).isDir())
            continue;
        const QString found = findInFolder(subfolder, name.mid(dash + 1));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// The file of an installed application with this ID, with its contents; an
// entry marked Hidden counts as deleted.
struct Application
{
    QString fileName;
    desktopentry::Groups groups;
};

std::optional<Application> installed(const QStringList &applicationFolders, const QString &id)
{
    // Empty when the ID is not a valid name or is in no folder.
    const QString fileName = XdgMailProgram::desktopFileForId(applicationFolders, id);
    if (fileName.isEmpty())
        return std::nullopt;
    std::optional<desktopentry::Groups> groups = desktopentry::readFile(fileName);
    if (!groups)
        return std::nullopt;
    // Only the exact value "true" hides the entry.
    const QString hidden = groups->value(desktopEntryGroup).value(QStringLiteral("Hidden"));
    if (hidden == QLatin1String("true"))
        return std::nullopt;
    return Application {fileName, std::move(*groups)};
}

std::optional<Application> defaultApplication(const QString &mimeType)
{
    // The data home comes first, so the user's own entries shadow those of the system folders.
    QStringList applicationFolders {paths::dataHome()};
    applicationFolders
        += searchPath("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (QString &folder : applicationFolders)
        folder += QStringLiteral("/applications");
    QStringList configFolders {paths::configHome()};
    configFolders += searchPath("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));

    // lists and desktopSpecific run in parallel: index i of one belongs to index i of the other,
    // and a file that cannot be read is left out of both.
    QList<desktopentry::Groups> lists;
    QList<bool> desktopSpecific;
    for (const MimeAppsList &list : mimeAppsLists(configFolders, applicationFolders)) {
        if (std::optional<desktopentry::Groups> groups = desktopentry::readFile(list.fileName)) {
            lists += std::move(*groups);
            desktopSpecific += list.desktopSpecific;
        }
    }

    // The first installed application a Default Applications entry names.
    for (const desktopentry::Groups &groups : std::as_const(lists)) {
        // An ID whose entry is not installed falls through to the next ID, then to the next list.
        for (const QString &id : idsFor(groups, defaultGroup, mimeType)) {
            if (std::optional<Application> application = installed(applicationFolders, id))
                return application;
        }
    }

    // Otherwise the most preferred associated application: added associations,
    // then the desktop entries' own MIME types as mimeinfo.cache collects them,
    // less those a list of higher precedence removed. Desktop-specific lists
    // hold defaults only.
    QSet<QString> removed;
    // A list's Removed Associations go into removed only after its own Added Associations were
    // tried, so they hide associations of lower-precedence lists only.
    for (qsizetype i = 0; i < lists.size(); ++i) {
        if (desktopSpecific[i])
            continue;
        for (const QString &id : idsFor(lists[i], addedGroup, mimeType)) {
            if (removed.contains(id))
                continue;
            if (std::optional<Application> application = installed(applicationFolders, id))
                return application;
        }
        for (const QString &id : idsFor(lists[i], removedGroup, mimeType))
            removed.insert(id);
    }
    // The caches are read in applications-folder order, filtered by every removal collected above.
    for (const QString &folder : std::as_const(applicationFolders)) {
        const std::optional<desktopentry::Groups> cache
            = desktopentry::readFile(folder + QStringLiteral("/mimeinfo.cache"));
        if (!cache)
            continue;
        for (const QString &id : idsFor(*cache, cacheGroup, mimeType)) {
            if (removed.contains(id))
                continue;
            if (std::optional<Application> application = installed(applicationFolders, id))
                return application;
        }
    }
    return std::nullopt;
}

} // namespace

QString XdgMailProgram::defaultMailProgram() const
{
    const std::optional<Application> application
        = defaultApplication(QStringLiteral("x-scheme-handler/mailto"));
    if (!application)
        return {};
    // The Exec value is passed raw; programOfExec picks out its program.
    return programOfExec(
        application->groups.value(desktopEntryGroup).value(QStringLiteral("Exec")));
}

QString XdgMailProgram::defaultApplicationFile(const QString &mimeType)
{
    const std::optional<Application> application = defaultApplication(mimeType);
    return application ? application->fileName : QString();
}

QString XdgMailProgram::desktopFileForId(const QStringList &applicationFolders, const QString &id)
{
    // An ID names a file below the applications folders, never a path.
    if (id.isEmpty() || id.contains(u'/') || id.startsWith(u'.'))
        return {};
    // The first folder that holds the ID wins, so the data home shadows the system folders.
    for (const QString &folder : applicationFolders) {
        const QString found = findInFolder(folder, id);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString XdgMailProgram::programOfExec(const QString &rawExecValue)
{
    // An Exec line that yields no program gives an empty path.
    const QString program = desktopentry::execProgram(rawExecValue);
    if (program.isEmpty())
        return {};
    // findExecutable returns an absolute path as it is when it is executable.
    return QStandardPaths::findExecutable(program);
}

std::unique_ptr<MailProgramLocator> createMailProgramLocator()
{
    // The Linux locator; XdgMailProgram keeps no state of its own.
    return std::make_unique<XdgMailProgram>();
}

} // namespace zumbex::platform
