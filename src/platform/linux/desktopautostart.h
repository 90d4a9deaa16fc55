#pragma once

#include "platform/logonstart.h"

#include <QByteArray>
#include <QString>

namespace zumbex::platform {

// Log-on start through the freedesktop autostart folder: the entry
// $XDG_CONFIG_HOME/autostart/zumbex.desktop starts the executable when the
// user logs on.
class DesktopAutostart : public LogonStart
{
public:
    // An empty executable path or config home means the running program's
    // ones, asked for at every call.
    explicit DesktopAutostart(const QString &executablePath = {}, const QString &configHome = {});

    void apply(bool enabled) override;

    QString entryFile() const;

    // The desktop entry that starts executablePath.
    static QByteArray entryContents(const QString &executablePath);

private:
    QString m_executablePath;
    QString m_configHome;
};

} // namespace zumbex::platform
