#pragma once

#include <QString>
#include <QStringList>

namespace zumbex::ui {

// The folders searched for the help pages, in order: "help" beside the
// executable (build tree, portable copy), the installed
// <prefix>/share/zumbex/help, and the executable's own folder.
QStringList helpFolders();

// The help page for a HelpFileName text ("\ZUMBEX_ES.CHM" gives
// ZUMBEX_ES.html, names compared without regard to case), else the common
// ZUMBEX.html; empty when neither exists.
QString helpFilePath(const QString &helpFileName, const QStringList &folders = helpFolders());

// Opens the page in the desktop's browser; false when there is none.
bool openHelpFile(const QString &helpFileName);

// What to tell the user when no help page opens: the page looked for
// (ZUMBEX_ES.html for "\ZUMBEX_ES.CHM"), in the language.
QString missingHelpText(const QString &helpFileName, int idioma);

} // namespace zumbex::ui
