/*
 * Works out where this start finds its files: whether the executable runs from a build tree (a
 * CMakeCache.txt in its folder or any folder above), and the share folder of an installed copy.
 * From these it builds the icon, stores the log-on start default, and logs the files it found.
 * installedIconFiles feeds both programIcon and logProgramFiles, so the log names the same files
 * the icon is built from.
 */
#include "ui/app/programfiles.h"

#include "core/settings/preferences.h"
#include "ui/alerts/soundplayer.h"
#include "ui/config/helpfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace zumbex::ui {

namespace {

// Warnings and worse are shown by default; the debug lines appear only when the category is
// enabled.
Q_LOGGING_CATEGORY(filesLog, "zumbex.files", QtWarningMsg)

constexpr int iconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The hicolor PNGs that exist under the installed share folder, in the order of iconSizes; empty
// when the copy is not installed. For example, share /usr/share and size 48 give
// /usr/share/icons/hicolor/48x48/apps/<id>.png, because both %2 take the same argument.
QStringList installedIconFiles(const QString &executableFolder)
{
    const QString share = installedShareFolder(executableFolder);
    QStringList files;
    if (share.isEmpty())
        return files;
    for (int size : iconSizes) {
        const QString file = QStringLiteral("%1/icons/hicolor/%2x%2/apps/%3.png")
                                 .arg(share)
                                 .arg(size)
                                 .arg(applicationId());
        if (QFileInfo(file).isFile())
            files << file;
    }
    return files;
}

} // namespace

QString applicationId()
{
    return QStringLiteral(ZUMBEX_APP_ID);
}

bool runsFromBuildTree(const QString &executableFolder)
{
    if (executableFolder.isEmpty())
        return false;
    // Climbs one folder at a time; cdUp fails at the root, which ends the walk with false.
    for (QDir dir(executableFolder);;) {
        if (dir.exists(QStringLiteral("CMakeCache.txt")))
            return true;
        if (!dir.cdUp())
            return false;
    }
}

QString installedShareFolder(const QString &executableFolder)
{
    QDir dir(executableFolder);
    // For example, /opt/z/bin gives /opt/z/share, but only when /opt/z/share/zumbex is a folder.
    if (dir.dirName() != QLatin1String("bin") || !dir.cdUp())
        return {};
    const QString share = dir.absoluteFilePath(QStringLiteral("share"));
    return QFileInfo(share + QStringLiteral("/zumbex")).isDir() ? share : QString();
}

QIcon programIcon(const QString &executableFolder)
{
    QIcon icon;
    for (const QString &file : installedIconFiles(executableFolder))
        icon.addFile(file);
    // The icon is still null when no installed file was found.
    if (icon.isNull())
        icon = QIcon::fromTheme(applicationId());
    // No theme icon matched either, so the built-in resources of two sizes are used.
    if (icon.isNull()) {
        icon.addFile(QStringLiteral(":/icons/zumbex-64.png"));
        icon.addFile(QStringLiteral(":/icons/zumbex-256.png"));
    }
    return icon;
}

void keepLogonStartOffInBuildTree(const QString &executableFolder)
{
    if (!runsFromBuildTree(executableFolder))
        return;
    settings::Preferences preferences;
    // A stored value of either kind is kept, so only a first start writes false.
    if (preferences.contains(settings::Pref::Iniciar_Windows))
        return;
    preferences.set(settings::Pref::Iniciar_Windows, false);
    preferences.sync();
}

void logProgramFiles(const QString &executableFolder)
{
    // Returns before any lookup, so a normal start does no file searches for logging.
    if (!filesLog().isDebugEnabled())
        return;
    for (const char *page : {"ZUMBEX_ES.html", "ZUMBEX_EN.html"}) {
        const QString path = helpFilePath(QLatin1String(page));
        qCDebug(filesLog, "help page %s: %s", page, path.isEmpty() ? "none" : qPrintable(path));
    }
    const QStringList icons = installedIconFiles(executableFolder);
    qCDebug(filesLog, "icon: %s",
            icons.isEmpty() ? "from the icon theme or built in" : qPrintable(icons.join(u' ')));
    // Found, not loaded: the module is loaded on the first sound.
    const QString soundModule
        = SoundPlayer::moduleFile(SoundPlayer::moduleFolders(executableFolder));
    qCDebug(filesLog, "sound module: %s", soundModule.isEmpty() ? "none" : qPrintable(soundModule));
}

} // namespace zumbex::ui
