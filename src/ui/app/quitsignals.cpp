/*
 * Forwards SIGTERM, SIGINT and SIGHUP to the event loop as quitRequested. The handler writes the
 * signal number as one byte to a socket pair, and a QSocketNotifier on the other end drains the
 * bytes. The sockets are process-wide, so only the instance that created them installs handlers
 * and restores the defaults when it goes.
 */
#include "ui/app/quitsignals.h"

#include "core/logcategories.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zumbex::ui {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};
// -1 means no pair exists; it is set back to -1 on failure or destruction, so a later instance can
// try again.
int signalSockets[2] = {-1, -1}; // [0] written by the handler, [1] read by the notifier

extern "C" void forwardSignal(int signalNumber)
{
    // write may change errno, and the interrupted code may still read it.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the byte: a quit is already on its way then.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &number, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    if (signalSockets[0] >= 0)
        return; // one instance per process
    // Nonblocking, so a full buffer makes the handler's write fail instead of hanging, and
    // readSignals' loop stops once nothing is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) != 0) {
        qCWarning(zumbexUi, "cannot watch for termination signals: %s", strerror(errno));
        signalSockets[0] = signalSockets[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);

    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by one of these signals restart instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // The default handlers come back before the sockets close, so a late signal never writes to a
    // closed descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}

void QuitSignals::readSignals()
{
    unsigned char number = 0;
    // Each byte waiting gives one quitRequested, so two SIGTERMs give two emissions.
    while (::read(signalSockets[1], &number, 1) == 1)
        emit quitRequested(number);
}

} // namespace zumbex::ui
