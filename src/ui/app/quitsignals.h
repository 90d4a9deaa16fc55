#pragma once

#include <QObject>

class QSocketNotifier;

namespace zumbex::ui {

// Turns SIGTERM (log-out, `kill`, the service manager), SIGINT and SIGHUP
// into a Qt signal delivered by the event loop, so that they end the program
// through its one clean shutdown path. The handler only writes a byte to a
// socket pair (async-signal-safe); a QSocketNotifier reads it on the thread
// that made this object. One instance per process.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place.
    bool installed() const { return m_notifier != nullptr; }

signals:
    void quitRequested(int signalNumber);

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace zumbex::ui
