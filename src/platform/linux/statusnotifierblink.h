#pragma once

#include <QObject>

#include <atomic>
#include <memory>

namespace zumbex::platform {

class BlinkPhaser;

// Blinks the program's tray icon where a panel shows it as a
// StatusNotifierItem. Qt sends every icon change through the thread of its
// D-Bus connection, so a blink timer on the UI thread costs two wake-ups per
// phase. Here the timer runs on that D-Bus thread itself: each phase flips
// a flag and tells the panel the icon changed (NewIcon) from there, and the
// panel then reads an icon that draws the phase the flag tells. The UI
// thread sleeps through the blink.
class StatusNotifierBlink final : public QObject
{
    Q_OBJECT

public:
    explicit StatusNotifierBlink(int phaseMs, QObject *parent = nullptr);
    ~StatusNotifierBlink() override;

    // Starts blinking; false (and nothing started) when this process shows
    // no StatusNotifierItem, so that the caller blinks by itself.
    bool start();
    // Stops; the flag is left off.
    void stop();
    bool isBlinking() const { return m_blinking; }

    // True while the blink's second image shows; read from any thread.
    std::shared_ptr<const std::atomic<bool>> phase() const { return m_phase; }

private:
    int m_phaseMs;
    std::shared_ptr<std::atomic<bool>> m_phase;
    BlinkPhaser *m_phaser = nullptr; // lives on the D-Bus thread
    bool m_blinking = false;
};

} // namespace zumbex::platform
