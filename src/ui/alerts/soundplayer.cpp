#include "ui/alerts/soundplayer.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

static void initAlertResources()
{
    Q_INIT_RESOURCE(alerts);
}

namespace zumbex::ui {

SoundPlayer::SoundPlayer(QObject *parent)
    : QObject(parent)
{
    initAlertResources();
}

SoundPlayer::~SoundPlayer() = default;

QString SoundPlayer::resourcePath(const QString &name)
{
    initAlertResources();
    const QString upper = name.trimmed().toUpper();
    if (upper.isEmpty() || upper.contains(QLatin1Char('/')) || upper.contains(QLatin1Char('.')))
        return {};
    const QString path = QStringLiteral(":/sounds/%1.wav").arg(upper);
    return QFile::exists(path) ? path : QString();
}

bool SoundPlayer::play(const QString &name)
{
    const QString path = resourcePath(name);
    if (path.isEmpty())
        return false;
    stop();
    m_current = path;
    if (QMediaDevices::audioOutputs().isEmpty())
        return true; // no audio device: silent
    // A fresh effect for each sound: the previous one is stopped and dropped.
    delete m_effect;
    m_effect = new QSoundEffect(this);
    m_effect->setSource(QUrl(QStringLiteral("qrc") + path));
    m_effect->play();
    return true;
}

void SoundPlayer::stop()
{
    if (m_effect)
        m_effect->stop();
}

} // namespace zumbex::ui
