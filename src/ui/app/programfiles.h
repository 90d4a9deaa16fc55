#pragma once

#include <QIcon>
#include <QString>

namespace zumbex::ui {

// The id of the program's launcher, icon and metadata ("org.zumbex.Zumbex").
QString applicationId();

// True when the executable runs from a CMake build tree (a CMakeCache.txt in
// its folder or a folder above).
bool runsFromBuildTree(const QString &executableFolder);

// <prefix>/share when the executable is <prefix>/bin/zumbex of an installed
// copy (<prefix>/share/zumbex exists); empty otherwise.
QString installedShareFolder(const QString &executableFolder);

// The program's icon: the installed theme icons of its own prefix, else the
// desktop's icon theme, else the built-in picture.
QIcon programIcon(const QString &executableFolder);

// A build tree never turns log-on start on by itself: its first start stores
// Iniciar_Windows off, so the entry is written only once the user ticks the
// option in the configuration window. Installed copies keep the usual
// default. Call before the first preference load.
void keepLogonStartOffInBuildTree(const QString &executableFolder);

// Logs (category "zumbex.files", debug) where this start finds its help pages,
// its icon and its sound module.
void logProgramFiles(const QString &executableFolder);

} // namespace zumbex::ui
