/*
 * Runs a private Xvfb server, learns the display number it picked through -displayfd, and
 * terminates it when the object goes away. Copying is deleted so a single object owns the process.
 */
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

namespace zumbex::test {

// An Xvfb display of the test's own, ended with the object.
class XvfbDisplay
{
public:
    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;
    ~XvfbDisplay()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }

    // True once the display accepts clients (Xvfb writes its number then).
    bool start()
    {
        // With -displayfd 1, Xvfb picks a free display number and writes it to standard output
        // once clients can connect; -nolisten tcp opens no network port.
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x1024x24")});
        if (!m_process.waitForStarted())
            return false;
        // One twenty-second deadline covers every read, since each wait gets only the time left on
        // it.
        const QDeadlineTimer deadline(20000);
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        if (!m_process.canReadLine())
            return false;
        // A line "99\n" becomes ":99".
        m_name = ':' + m_process.readLine().trimmed();
        return true;
    }

    // ":N"
    QByteArray name() const { return m_name; }

private:
    QProcess m_process;
    QByteArray m_name;
};

} // namespace zumbex::test
