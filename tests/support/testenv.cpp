/*
 * Points XDG_CONFIG_HOME, XDG_DATA_HOME and HOME at folders under a temporary root for the life of
 * a TestEnvironment, and puts each back on destruction, unsetting any that was absent. A separate
 * message handler drops one note of the offscreen platform and passes every other message on.
 */
#include "support/testenv.h"

#include <QDir>

namespace zumbex::test {

namespace {
const char *const variables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"};
QtMessageHandler previousHandler = nullptr;

void quietOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(QLatin1String("This plugin does not support")))
        previousHandler(type, context, message);
}
} // namespace

void quietOffscreenPlatform()
{
    // Installs the filter only once; a second install would make quietOffscreen its own previous
    // handler and call itself without end.
    if (!previousHandler)
        previousHandler = qInstallMessageHandler(quietOffscreen);
}

TestEnvironment::TestEnvironment()
{
    for (int i = 0; i < 3; ++i)
        m_saved[i] = qgetenv(variables[i]);
    QDir(m_root.path()).mkpath(QStringLiteral("config"));
    QDir(m_root.path()).mkpath(QStringLiteral("data"));
    QDir(m_root.path()).mkpath(QStringLiteral("home"));
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("HOME", (m_root.path() + QStringLiteral("/home")).toUtf8());
}

TestEnvironment::~TestEnvironment()
{
    for (int i = 0; i < 3; ++i) {
        // A null saved value means the variable was unset before, so it is removed rather than set
        // to an empty string.
        if (m_saved[i].isNull())
            qunsetenv(variables[i]);
        else
            qputenv(variables[i], m_saved[i]);
    }
}

QString TestEnvironment::configHome() const
{
    return m_root.path() + QStringLiteral("/config");
}

QString TestEnvironment::dataHome() const
{
    return m_root.path() + QStringLiteral("/data");
}

} // namespace zumbex::test
