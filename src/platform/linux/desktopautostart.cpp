#include "platform/linux/desktopautostart.h"

#include "core/settings/paths.h"
#include "platform/linux/desktopentry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace zumbex::platform {

DesktopAutostart::DesktopAutostart(const QString &executablePath, const QString &configHome)
    : m_executablePath(executablePath)
    , m_configHome(configHome)
{ }

QString DesktopAutostart::entryFile() const
{
    const QString home = m_configHome.isEmpty() ? paths::configHome() : m_configHome;
    return home + QStringLiteral("/autostart/zumbex.desktop");
}

QByteArray DesktopAutostart::entryContents(const QString &executablePath)
{
    // TryExec: once the program is gone (a removed package) the desktop skips
    // the entry instead of failing to start it at every log-on.
    const QString text
        = QStringLiteral("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Zumbex\n"
                         "Icon=%1\n"
                         "Exec=%2\n"
                         "TryExec=%3\n"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n")
              .arg(QStringLiteral(ZUMBEX_APP_ID), desktopentry::execValue(executablePath),
                   desktopentry::escapeString(executablePath));
    return text.toUtf8();
}

void DesktopAutostart::apply(bool enabled)
{
    // Every failure below leaves the entry as it was, without a message.
    const QString fileName = entryFile();
    if (!enabled) {
        if (QFileInfo(fileName).isFile())
            QFile::remove(fileName);
        return;
    }

    const QString executable
        = m_executablePath.isEmpty() ? paths::executablePath() : m_executablePath;
    if (executable.isEmpty())
        return;
    const QByteArray contents = entryContents(executable);

    // The entry follows the current executable path; an entry that already
    // says the same is left untouched.
    QFile current(fileName);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == contents)
        return;
    current.close();

    if (!QDir().mkpath(QFileInfo(fileName).path()))
        return;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Without commit() the file is discarded and the old entry stays.
    if (file.write(contents) == contents.size())
        file.commit();
}

std::unique_ptr<LogonStart> createLogonStart()
{
    return std::make_unique<DesktopAutostart>();
}

} // namespace zumbex::platform
