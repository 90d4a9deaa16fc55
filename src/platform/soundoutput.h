#pragma once

#include <QString>
#include <QtPlugin>

#include <memory>

namespace zumbex::platform {

// Plays one sound at a time from a resource path (":/sounds/TADA.wav"); a
// new sound stops the one before. Without an audio device nothing is heard
// and nothing fails.
class SoundOutput
{
public:
    virtual ~SoundOutput() = default;

    virtual void play(const QString &resourcePath) = 0;
    virtual void stop() = 0;
};

// The root object of the sound module, the one part of the program linked to
// the audio libraries. The module is loaded when the first sound plays, so
// that a program that plays none never maps those libraries.
class SoundOutputFactory
{
public:
    virtual ~SoundOutputFactory() = default;

    // A fresh output, owned by the caller.
    virtual std::unique_ptr<SoundOutput> createOutput() = 0;
};

} // namespace zumbex::platform

#define ZUMBEX_SOUND_OUTPUT_FACTORY_IID "org.zumbex.Zumbex.SoundOutputFactory/1.0"
Q_DECLARE_INTERFACE(zumbex::platform::SoundOutputFactory, ZUMBEX_SOUND_OUTPUT_FACTORY_IID)
