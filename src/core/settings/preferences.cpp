#include "core/settings/preferences.h"

#include "core/settings/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <atomic>

#include <unistd.h>

namespace zumbex::settings {

namespace {

std::unique_ptr<QSettings> openStore()
{
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\ZUMBEX"),
                                       QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(Preferences::filePath(), QSettings::IniFormat);
#endif
}

// INI files hand every value back as text; a list appears when the text
// held commas.
QString rawText(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

bool canBeText(const QVariant &value)
{
    return value.typeId() == QMetaType::QStringList || value.canConvert<QString>();
}

// Set once a file that cannot be opened has been met in this run.
std::atomic<bool> writesOff {false};

bool readable(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

// Far more than every preference takes: a larger file is not the program's
// and would be read whole into memory, holding the start.
constexpr qint64 maxFileBytes = 1024 * 1024;

// Not a regular file (a folder, a pipe that would never end, a device), not
// readable, or far too large.
bool unreadableFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    return !info.isFile() || !readable(path) || info.size() > maxFileBytes;
}

// The folder 0700 and a readable file 0600, repairing older modes. A file
// that cannot be read is left exactly as it is.
void makePrivate(const QString &path)
{
#ifndef Q_OS_WIN
    const QString folder = QFileInfo(path).absolutePath();
    if (QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink() && readable(path))
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
#else
    Q_UNUSED(path);
#endif
}

} // namespace

PreferenceTypeError::PreferenceTypeError(const QString &name)
    : std::runtime_error(QStringLiteral("Invalid data type for '%1'").arg(name).toStdString())
{ }

Preferences::Preferences()
{
#ifndef Q_OS_WIN
    const QString path = filePath();
    m_unreadable = unreadableFile(path);
    if (!m_unreadable)
        makePrivate(path);
#endif
    // Opening reads the whole file: not one that cannot be opened.
    if (!m_unreadable) {
        m_settings = openStore();
        if (m_settings->status() != QSettings::NoError)
            m_unreadable = true;
    }
    if (m_unreadable)
        writesOff = true;
}

Preferences::~Preferences() = default;

QString Preferences::filePath()
{
    return paths::configHome() + QStringLiteral("/ZUMBEX/ZUMBEX.conf");
}

bool Preferences::writesBlocked()
{
    return writesOff;
}

bool Preferences::writable() const
{
    return !m_unreadable && !writesOff;
}

bool Preferences::contains(const QString &name) const
{
    return !m_unreadable && m_settings->contains(name);
}

std::optional<int> Preferences::readInteger(const QString &name) const
{
    if (!contains(name))
        return std::nullopt;
    const QVariant value = m_settings->value(name);
    bool ok = false;
    int number = 0;
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong
        || value.typeId() == QMetaType::UInt) {
        number = value.toInt(&ok);
    } else if (value.typeId() == QMetaType::QString) {
        number = value.toString().trimmed().toInt(&ok);
    }
    if (!ok)
        throw PreferenceTypeError(name);
    return number;
}

std::optional<bool> Preferences::readBoolean(const QString &name) const
{
    if (!contains(name))
        return std::nullopt;
    const QVariant value = m_settings->value(name);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong
        || value.typeId() == QMetaType::UInt) {
        return value.toLongLong() != 0;
    }
    const QString text
        = value.typeId() == QMetaType::QString ? value.toString().trimmed() : QString();
    bool ok = false;
    const int number = text.toInt(&ok);
    if (ok)
        return number != 0;
    // Qt's own way of writing a boolean, in case someone edited the file with it.
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    throw PreferenceTypeError(name);
}

std::optional<QString> Preferences::readText(const QString &name) const
{
    if (!contains(name))
        return std::nullopt;
    const QVariant value = m_settings->value(name);
    if (!canBeText(value))
        throw PreferenceTypeError(name);
    return rawText(value);
}

void Preferences::writeInteger(const QString &name, int value)
{
    if (writable())
        m_settings->setValue(name, value);
}

void Preferences::writeBoolean(const QString &name, bool value)
{
    if (writable())
        m_settings->setValue(name, value ? 1 : 0);
}

void Preferences::writeText(const QString &name, const QString &value)
{
    if (writable())
        m_settings->setValue(name, value);
}

bool Preferences::sync()
{
    if (!writable())
        return false;
    m_settings->sync();
    makePrivate(filePath());
    return m_settings->status() == QSettings::NoError;
}

PreferenceNotifier::PreferenceNotifier()
{
    if (const QCoreApplication *application = QCoreApplication::instance())
        moveToThread(application->thread());
}

PreferenceNotifier &PreferenceNotifier::instance()
{
    static PreferenceNotifier notifier;
    return notifier;
}

int defaultLanguageIndex(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::Spanish:
        return 0;
    case QLocale::French:
        return 2;
    default:
        return 1;
    }
}

int currentLanguage()
{
    try {
        const Preferences preferences;
        if (const auto idioma = preferences.read(Pref::Idioma))
            return *idioma;
    } catch (const PreferenceTypeError &) { }
    return defaultLanguageIndex();
}

} // namespace zumbex::settings
