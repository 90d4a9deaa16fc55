#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Reading and writing files in the freedesktop Desktop Entry format: desktop
// entries, mimeapps.list and mimeinfo.cache. A hand-written parser on purpose:
// QSettings reads these files as INI and mangles commas, quotes and backslashes.
namespace zumbex::platform::desktopentry {

// Keys of one group mapped to their raw values (still escaped).
using Group = QHash<QString, QString>;
using Groups = QHash<QString, Group>;

// Groups and keys of a file's text. Comments, blank lines, lines before the
// first group and lines without '=' are skipped; blanks around '=' are ignored.
// A key repeated within a group keeps its last value.
Groups parse(const QByteArray &text);

// parse() of a file; nullopt when the file cannot be read.
std::optional<Groups> readFile(const QString &fileName);

// Undoes the escapes of a string value (\s \n \t \r \\). An unknown escape is
// kept as it stands so that the Exec quoting below still sees it.
QString unescapeString(const QString &value);

// Escapes a text for use as a string value.
QString escapeString(const QString &value);

// Entries of a list value ("a;b;c;"), each unescaped and trimmed, empty
// entries dropped.
QStringList splitList(const QString &rawValue);

// Splits an unescaped Exec value into its arguments and undoes their quoting.
// nullopt when a quote is not closed.
std::optional<QStringList> splitExec(const QString &value);

// One argument of an Exec value, before string escaping: '%' doubled, and
// enclosed in double quotes (with " ` $ \ escaped) when it holds a reserved
// character.
QString quoteExecArgument(const QString &argument);

// The raw Exec value (quoted and string-escaped) that runs program with no
// arguments.
QString execValue(const QString &program);

// The program of a raw Exec value: unescaped, split, with "%%" turned into '%'
// and other field codes removed. Empty when the value is empty or malformed or
// its first word is a field code.
QString execProgram(const QString &rawValue);

} // namespace zumbex::platform::desktopentry
