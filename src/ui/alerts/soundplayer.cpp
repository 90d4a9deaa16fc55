/*
 * Plays the built-in sounds from the compiled resources through an output object created by a
 * separately loaded plugin. play maps the name to a resource path, stops the sound before, and
 * hands the path to output(). output() tries to load the plugin only once, on first use, from the
 * folders in m_moduleFolders. A failed load leaves m_output null; play still records the path and
 * returns true, but nothing sounds.
 */
#include "ui/alerts/soundplayer.h"

#include "core/logcategories.h"
#include "platform/soundoutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPluginLoader>

// Q_INIT_RESOURCE has to be used outside any namespace, which is why this helper sits at global
// scope.
static void initAlertResources()
{
    Q_INIT_RESOURCE(alerts);
}

namespace zumbex::ui {

SoundPlayer::SoundPlayer(QObject *parent)
    : QObject(parent)
    , m_moduleFolders(moduleFolders(QCoreApplication::applicationDirPath()))
{
    initAlertResources();
}

SoundPlayer::~SoundPlayer() = default;

QString SoundPlayer::resourcePath(const QString &name)
{
    // Called here as well, because this static method can run before any player exists.
    initAlertResources();
    const QString upper = name.trimmed().toUpper();
    // Names holding a slash or a dot are refused, so only a bare name maps into the sounds folder:
    // " tada " becomes ":/sounds/TADA.wav" when that resource exists.
    if (upper.isEmpty() || upper.contains(QLatin1Char('/')) || upper.contains(QLatin1Char('.')))
        return {};
    const QString path = QStringLiteral(":/sounds/%1.wav").arg(upper);
    return QFile::exists(path) ? path : QString();
}

QStringList SoundPlayer::moduleFolders(const QString &executableFolder)
{
    const QString installed = QDir(executableFolder + QStringLiteral("/.."))
                                  .absoluteFilePath(QStringLiteral(ZUMBEX_MODULE_DIR));
    return {executableFolder + QStringLiteral("/" ZUMBEX_BUILD_MODULE_DIR),
            QDir::cleanPath(installed)};
}

QString SoundPlayer::moduleFile(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QString file = QDir(folder).absoluteFilePath(QStringLiteral(ZUMBEX_SOUND_MODULE));
        if (QFileInfo(file).isFile())
            return file;
    }
    return {};
}

platform::SoundOutput *SoundPlayer::output()
{
    if (m_outputTried)
        return m_output.get();
    // Set before loading, so a missing or broken module is tried and logged only once for each
    // player.
    m_outputTried = true;
    const QString file = moduleFile(m_moduleFolders);
    if (file.isEmpty()) {
        qCWarning(zumbexUi).noquote()
            << "No sound module" << ZUMBEX_SOUND_MODULE << "in"
            << m_moduleFolders.join(QStringLiteral(", ")) << "- sounds stay silent";
        return nullptr;
    }
    // Never unloaded: the module stays for the other players and for the
    // rest of the run.
    QPluginLoader loader(file);
    QObject *root = loader.instance();
    auto *factory = qobject_cast<platform::SoundOutputFactory *>(root);
    if (!factory) {
        qCWarning(zumbexUi).noquote()
            << "The sound module" << file << "did not load:"
            << (root ? QStringLiteral("not a sound module") : loader.errorString())
            << "- sounds stay silent";
        return nullptr;
    }
    m_output = factory->createOutput();
    return m_output.get();
}

bool SoundPlayer::play(const QString &name)
{
    const QString path = resourcePath(name);
    if (path.isEmpty())
        return false;
    stop();
    m_current = path;
    if (platform::SoundOutput *out = output())
        out->play(path);
    return true;
}

void SoundPlayer::stop()
{
    // Does not call output(), so stopping never loads the module.
    if (m_output)
        m_output->stop();
}

} // namespace zumbex::ui
