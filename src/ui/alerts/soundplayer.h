#pragma once

#include <QObject>
#include <QString>

class QSoundEffect;

namespace zumbex::ui {

// Plays the program's own sounds (TADA, RING, AVISO, NOTIFICADOR1 to 10),
// chosen by name without regard to case. Playing never waits and a new sound
// stops the one before. An unknown name plays nothing; without an audio
// device nothing is heard and nothing fails.
class SoundPlayer : public QObject
{
    Q_OBJECT

public:
    explicit SoundPlayer(QObject *parent = nullptr);
    ~SoundPlayer() override;

    // The resource path of a sound name ("qrc" form), or empty when no sound
    // has that name.
    static QString resourcePath(const QString &name);

    // Returns false when the name matches no sound.
    bool play(const QString &name);
    void stop();

    // The resource path of the sound started last, empty when none.
    QString current() const { return m_current; }

private:
    QSoundEffect *m_effect = nullptr;
    QString m_current;
};

} // namespace zumbex::ui
