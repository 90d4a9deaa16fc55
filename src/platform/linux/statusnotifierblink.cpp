#include "platform/linux/statusnotifierblink.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>

namespace zumbex::platform {

namespace {

// Qt shows each tray icon through a bus connection of its own, named as the
// item it registers ("org.kde.StatusNotifierItem-<pid>-<n>", n counting the
// process's icons from 1); the panel listens to that name only. The newest
// icon is the one shown.
QDBusConnection itemConnection()
{
    const QString prefix
        = QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid());
    QDBusConnection found(QString {});
    for (int n = 1; n <= 16; ++n) {
        QDBusConnection candidate(prefix + QString::number(n));
        if (candidate.isConnected())
            found = candidate;
    }
    return found;
}

} // namespace

// The timer's side, on the connection's thread: a sent signal leaves from
// there without waking any other thread.
class BlinkPhaser final : public QObject
{
public:
    BlinkPhaser(const QDBusConnection &connection, std::shared_ptr<std::atomic<bool>> phase,
                int phaseMs)
        : m_connection(connection)
        , m_phase(std::move(phase))
        , m_timer(new QTimer(this))
    {
        m_timer->setInterval(phaseMs);
        connect(m_timer, &QTimer::timeout, this, &BlinkPhaser::step);
    }

    void start() { m_timer->start(); }
    void stop()
    {
        m_timer->stop();
        m_phase->store(false);
    }

private:
    void step()
    {
        m_phase->store(!m_phase->load());
        m_connection.send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierItem"),
                                                     QStringLiteral("org.kde.StatusNotifierItem"),
                                                     QStringLiteral("NewIcon")));
    }

    QDBusConnection m_connection;
    std::shared_ptr<std::atomic<bool>> m_phase;
    QTimer *m_timer;
};

StatusNotifierBlink::StatusNotifierBlink(int phaseMs, QObject *parent)
    : QObject(parent)
    , m_phaseMs(phaseMs)
    , m_phase(std::make_shared<std::atomic<bool>>(false))
{ }

StatusNotifierBlink::~StatusNotifierBlink()
{
    if (m_phaser) {
        QMetaObject::invokeMethod(m_phaser, [phaser = m_phaser] { phaser->stop(); });
        m_phaser->deleteLater();
    }
}

bool StatusNotifierBlink::start()
{
    if (m_blinking)
        return true;
    if (!m_phaser) {
        const QDBusConnection connection = itemConnection();
        if (!connection.isConnected() || !connection.interface())
            return false;
        m_phaser = new BlinkPhaser(connection, m_phase, m_phaseMs);
        m_phaser->moveToThread(connection.interface()->thread());
    }
    m_phase->store(false);
    QMetaObject::invokeMethod(m_phaser, [phaser = m_phaser] { phaser->start(); });
    m_blinking = true;
    return true;
}

void StatusNotifierBlink::stop()
{
    if (!m_blinking)
        return;
    m_blinking = false;
    QMetaObject::invokeMethod(m_phaser, [phaser = m_phaser] { phaser->stop(); });
    m_phase->store(false);
}

} // namespace zumbex::platform
