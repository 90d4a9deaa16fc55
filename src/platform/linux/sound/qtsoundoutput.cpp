// The sound module (libzumbex_sound.so): sound output through Qt Multimedia,
// loaded by the program on its first sound.

#include "platform/soundoutput.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QObject>
#include <QSoundEffect>
#include <QUrl>

namespace zumbex::platform {

namespace {

class QtSoundOutput final : public SoundOutput
{
public:
    void play(const QString &resourcePath) override
    {
        stop();
        if (QMediaDevices::audioOutputs().isEmpty())
            return; // no audio device: silent
        // A fresh effect for each sound: the previous one is stopped and dropped.
        m_effect = std::make_unique<QSoundEffect>();
        m_effect->setSource(QUrl(QStringLiteral("qrc") + resourcePath));
        m_effect->play();
    }

    void stop() override
    {
        if (m_effect)
            m_effect->stop();
    }

private:
    std::unique_ptr<QSoundEffect> m_effect;
};

} // namespace

class QtSoundOutputFactory : public QObject, public SoundOutputFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZUMBEX_SOUND_OUTPUT_FACTORY_IID)
    Q_INTERFACES(zumbex::platform::SoundOutputFactory)

public:
    std::unique_ptr<SoundOutput> createOutput() override
    {
        return std::make_unique<QtSoundOutput>();
    }
};

} // namespace zumbex::platform

#include "qtsoundoutput.moc"
