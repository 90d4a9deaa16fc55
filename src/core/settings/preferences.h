#pragma once

#include "core/settings/preferencetable.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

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
// A file that is there but cannot be read (a folder or a pipe in its place,
// no read permission, not parseable, over a megabyte) "cannot be opened":
// nothing is read from it,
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

    // By the table (preferencetable.h): the program's way in.
    bool contains(PrefKey key) const { return contains(preferenceName(key)); }
    // Nothing when missing; PreferenceTypeError when present but not of the
    // key's kind.
    template<typename T>
    std::optional<T> read(TypedPrefKey<T> key) const;
    // The value, the table's default written back when missing (the default
    // of the preference load).
    template<typename T>
    T get(TypedPrefKey<T> key);
    // The same with a window's own default.
    template<typename T>
    T get(TypedPrefKey<T> key, const T &fallback);
    // Writes the value; PreferenceNotifier::changed follows when it differs
    // from what was stored.
    template<typename T>
    void set(TypedPrefKey<T> key, const T &value);

    // By stored name: the file as it is, for tests and tools.
    bool contains(const QString &name) const;

    // Read a value; nothing when missing; PreferenceTypeError when present
    // but not of that kind.
    std::optional<int> readInteger(const QString &name) const;
    std::optional<bool> readBoolean(const QString &name) const;
    std::optional<QString> readText(const QString &name) const;

    void writeInteger(const QString &name, int value);
    void writeBoolean(const QString &name, bool value);
    void writeText(const QString &name, const QString &value);

    // Flushes to disk; false when the store cannot be written (or writes
    // are off for this run).
    bool sync();

private:
    bool writable() const;

    std::unique_ptr<QSettings> m_settings; // none when the file cannot be opened
    bool m_unreadable = false;
};

// Interface language from the user's locale: Spanish 0, French 2, any other 1.
int defaultLanguageIndex(const QLocale &locale = QLocale());
// The interface language as the preferences file says now, else the
// locale's; for words formed away from the UI thread.
int currentLanguage();

// The default of the preference load for a value.
template<typename T>
T defaultValue(TypedPrefKey<T> key);
// The configuration window's default: its own where the table gives one.
template<typename T>
T configurationDefault(TypedPrefKey<T> key);

// Tells the windows that a value was written through the table with a value
// other than the stored one. The one instance lives in the application's
// thread; writers in another thread reach its receivers queued.
class PreferenceNotifier : public QObject
{
    Q_OBJECT

public:
    static PreferenceNotifier &instance();

signals:
    void changed(zumbex::settings::PrefKey key);

private:
    PreferenceNotifier();
};

template<typename T>
std::optional<T> Preferences::read(TypedPrefKey<T> key) const
{
    const QString name = preferenceName(key);
    if constexpr (std::is_same_v<T, int>)
        return readInteger(name);
    else if constexpr (std::is_same_v<T, bool>)
        return readBoolean(name);
    else
        return readText(name);
}

template<typename T>
T Preferences::get(TypedPrefKey<T> key)
{
    return get(key, defaultValue(key));
}

template<typename T>
T Preferences::get(TypedPrefKey<T> key, const T &fallback)
{
    if (std::optional<T> value = read(key))
        return *value;
    set(key, fallback);
    return fallback;
}

template<typename T>
void Preferences::set(TypedPrefKey<T> key, const T &value)
{
    if (!writable())
        return;
    std::optional<T> before;
    try {
        before = read(key);
    } catch (const PreferenceTypeError &) {
        // A damaged value: the write repairs it, a change to tell.
    }
    const QString name = preferenceName(key);
    if constexpr (std::is_same_v<T, int>)
        writeInteger(name, value);
    else if constexpr (std::is_same_v<T, bool>)
        writeBoolean(name, value);
    else
        writeText(name, value);
    if (before != value)
        emit PreferenceNotifier::instance().changed(key);
}

template<typename T>
T defaultValue(TypedPrefKey<T> key)
{
    const PreferenceRow &row = preferenceRow(key);
    if constexpr (std::is_same_v<T, int>)
        return row.fromUserLanguage ? defaultLanguageIndex() : row.number;
    else if constexpr (std::is_same_v<T, bool>)
        return row.number != 0;
    else
        return QString::fromUtf8(row.text);
}

template<typename T>
T configurationDefault(TypedPrefKey<T> key)
{
    if constexpr (std::is_same_v<T, int>) {
        if (const std::optional<int> own = preferenceRow(key).configurationDefault)
            return *own;
    }
    return defaultValue(key);
}

} // namespace zumbex::settings
