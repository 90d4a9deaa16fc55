/*
 * Works out where the program's files live. A writable DataCheck folder beside the executable
 * selects portable mode. Otherwise data lives under the XDG data home. dataFolder checks this
 * again on every call, so the folders derived from it follow any change on disk. Without a
 * QCoreApplication, the executable paths are empty and portable mode is off.
 */
#include "core/settings/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace zumbex::paths {

namespace {

QString xdgHome(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // XDG base directories must be absolute; a relative one is ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    // Example: with XDG_DATA_HOME unset or relative, dataHome gives the home folder plus
    // "/.local/share".
    return QDir::homePath() + QLatin1Char('/') + fallback;
}

QString executableFolder()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

} // namespace

QString configHome()
{
    return xdgHome("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString dataHome()
{
    return xdgHome("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString executablePath()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

bool portableMode()
{
    const QString folder = executableFolder();
    if (folder.isEmpty())
        return false;
    const QFileInfo beside(folder + QStringLiteral("/DataCheck"));
    return beside.isDir() && beside.isWritable();
}

QString dataFolder()
{
    return portableMode() ? executableFolder() : dataHome() + QStringLiteral("/zumbex");
}

QString databaseFolder()
{
    return dataFolder() + QStringLiteral("/DataCheck");
}

QString databaseFile()
{
    return databaseFolder() + QStringLiteral("/Zumbex.DAT");
}

QString tempFolder()
{
    return dataFolder() + QStringLiteral("/TEMP");
}

} // namespace zumbex::paths
