#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace zumbex::platform {
class SoundOutput;
}

namespace zumbex::ui {

// Plays the program's own sounds (TADA, RING, AVISO, NOTIFICADOR1 to 10),
// chosen by name without regard to case. Playing never waits and a new sound
// stops the one before. An unknown name plays nothing; without an audio
// device, or without the sound module, nothing is heard and nothing fails.
//
// The output lives in a module of its own (the only part linked to the audio
// libraries), loaded on the first sound this player plays.
class SoundPlayer : public QObject
{
    Q_OBJECT

public:
    explicit SoundPlayer(QObject *parent = nullptr);
    ~SoundPlayer() override;

    // The resource path of a sound name ("qrc" form), or empty when no sound
    // has that name.
    static QString resourcePath(const QString &name);

    // The folders searched for the sound module of the executable in
    // executableFolder, in order: "plugins" beside it (build tree), then
    // <prefix>/<libdir>/zumbex of an installed copy.
    static QStringList moduleFolders(const QString &executableFolder);
    // The sound module's file in the first of the folders that holds it;
    // empty when none does.
    static QString moduleFile(const QStringList &folders);

    // Where this player looks for the sound module; set before its first
    // sound (the folders of the running executable otherwise).
    void setModuleFolders(const QStringList &folders) { m_moduleFolders = folders; }

    // Returns false when the name matches no sound.
    bool play(const QString &name);
    void stop();

    // The resource path of the sound started last, empty when none.
    QString current() const { return m_current; }

    // True once the sound module is loaded for this player.
    bool hasOutput() const { return m_output != nullptr; }

private:
    // Loads the module on the first call; a module that is missing or does not
    // load is logged once and leaves the player silent.
    platform::SoundOutput *output();

    QStringList m_moduleFolders;
    std::unique_ptr<platform::SoundOutput> m_output;
    bool m_outputTried = false;
    QString m_current;
};

} // namespace zumbex::ui
