#pragma once

#include <QLocale>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

namespace zumbex::settings {

// A stored value that cannot be read as its kind. The message is the user's:
// "Invalid data type for 'MINUTOS_CHECKMAIL'".
class PreferenceTypeError : public std::runtime_error
{
public:
    explicit PreferenceTypeError(const QString &name);
    QString message() const { return QString::fromUtf8(what()); }
};

// The per-user preference store: $XDG_CONFIG_HOME/ZUMBEX/ZUMBEX.conf (INI),
// the registry key HKCU\Software\ZUMBEX on Windows. Values at the top level,
// integers and booleans written as numbers (booleans 1/0). The folder is
// private (0700) and the file 0600.
//
// A file that is there but cannot be read (a folder in its place, no read
// permission, not parseable) "cannot be opened": nothing is read from it,
// and from then on nothing is written to it for the rest of the run, by any
// instance, so that values held in memory never overwrite the user's own.
class Preferences
{
public:
    Preferences();
    ~Preferences();
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    static QString filePath();

    // False when the file cannot be opened (see above).
    bool isReadable() const { return !m_unreadable; }
    // Whether writes are off for this run.
    static bool writesBlocked();

    bool contains(const QString &name) const;

    // Read a value; nothing when missing; PreferenceTypeError when present
    // but not of that kind.
    std::optional<int> readInteger(const QString &name) const;
    std::optional<bool> readBoolean(const QString &name) const;
    std::optional<QString> readText(const QString &name) const;

    // Read, writing `fallback` back when the value is missing.
    int integer(const QString &name, int fallback);
    bool boolean(const QString &name, bool fallback);
    QString text(const QString &name, const QString &fallback);

    void writeInteger(const QString &name, int value);
    void writeBoolean(const QString &name, bool value);
    void writeText(const QString &name, const QString &value);

    // Flushes to disk; false when the store cannot be written (or writes
    // are off for this run).
    bool sync();

private:
    bool writable() const;

    std::unique_ptr<QSettings> m_settings;
    bool m_unreadable = false;
};

// Interface language from the user's locale: Spanish 0, French 2, any other 1.
int defaultLanguageIndex(const QLocale &locale = QLocale());

} // namespace zumbex::settings
