#pragma once

#include <QString>

namespace zumbex {

// The program's four-part version as "major.minor.release.build".
QString programVersion();

// " Version : 1.1.0.11": the text that follows product and window titles.
// Empty when the build carries no version.
QString Versionletra();

} // namespace zumbex
