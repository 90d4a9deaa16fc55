/*
 * Builds the program's version texts from the build's version string.
 */
#include "core/version.h"

#include "core/buildversion.h"

namespace zumbex {

QString programVersion()
{
    return QStringLiteral(ZUMBEX_VERSION_STRING);
}

QString Versionletra()
{
    const QString version = programVersion();
    // An empty version gives an empty text rather than a bare label.
    if (version.isEmpty())
        return {};
    return QStringLiteral(" Version : ") + version;
}

} // namespace zumbex
