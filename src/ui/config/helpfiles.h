#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace zumbex::ui {

// The folders searched for the help pages, in order: "help" beside the
// executable (build tree, portable copy), the installed
// <prefix>/share/zumbex/help, and the executable's own folder.
QStringList helpFolders();

// The help page for a HelpFileName text ("\ZUMBEX_ES.CHM" gives
// ZUMBEX_ES.html, names compared without regard to case), else the common
// ZUMBEX.html; empty when neither exists.
QString helpFilePath(const QString &helpFileName, const QStringList &folders = helpFolders());

// Opens the page in the desktop's browser (xdg-open) and returns at once.
// When no browser can show it (no xdg-open, or xdg-open finds no program),
// `noBrowser` is called later from the event loop, while `context` lives.
void openInBrowser(const QString &path, QObject *context, std::function<void()> noBrowser);

// What to tell the user when the help page is there but no browser shows
// it: where the page is, in the language.
QString noBrowserText(const QString &path, int idioma);

// What to tell the user when no help page opens: the page looked for
// (ZUMBEX_ES.html for "\ZUMBEX_ES.CHM"), in the language.
QString missingHelpText(const QString &helpFileName, int idioma);

} // namespace zumbex::ui
