#include "platform/linux/localsingleinstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <QSysInfo>

#include <cerrno>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace zumbex::platform {

namespace {

// A request is one short line; anything longer is not ours.
constexpr qint64 maxRequestLength = 64;
// How long a later start keeps trying to reach the instance, and how long the
// instance waits for a caller that connected but says nothing.
constexpr int connectBudgetMs = 700;
constexpr int silentCallerMs = 2000;

// Whether the lock names a process of this machine that no longer runs.
bool heldByEndedProcess(const QLockFile &lock)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0)
        return false;
    if (host != QSysInfo::machineHostName())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Whether a process of this machine has ended: it is gone, or only its exit
// status waits for its parent (a zombie holds nothing any more).
bool processEnded(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": the name may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

} // namespace

std::unique_ptr<SingleInstance> createSingleInstance(const QString &lockFolder)
{
    return std::make_unique<LocalSingleInstance>(lockFolder);
}

LocalSingleInstance::LocalSingleInstance(QString lockFolder, QObject *parent)
    : SingleInstance(parent)
    , m_folder(std::move(lockFolder))
{ }

LocalSingleInstance::~LocalSingleInstance() = default;

QString LocalSingleInstance::lockFilePath() const
{
    return m_folder + QStringLiteral("/zumbex.lock");
}

QString LocalSingleInstance::serverName() const
{
    // One instance per user and data folder: the folder's hash keeps a
    // portable copy with its own data apart from the installed program.
    const QString folder = QFileInfo(m_folder).absoluteFilePath();
    const QByteArray hash
        = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("zumbex-%1-%2").arg(::getuid()).arg(QLatin1String(hash));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime + QLatin1Char('/') + name;
    // Not a predictable name in the shared temporary folder, where anyone
    // could take it first: a folder that only this user can enter.
    const QString own = QDir::tempPath() + QStringLiteral("/zumbex-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(own).constData(), S_IRWXU);
    return own + QLatin1Char('/') + name;
}

bool LocalSingleInstance::isOwnSocketPlace(const QString &path)
{
    struct stat folder
    {
    };
    const QByteArray folderPath = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::lstat(folderPath.constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)
        || folder.st_uid != ::getuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    struct stat socket
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &socket) != 0)
        return errno == ENOENT;
    return S_ISSOCK(socket.st_mode) && socket.st_uid == ::getuid();
}

QByteArray LocalSingleInstance::requestLine(Request request)
{
    switch (request) {
    case Request::Restore:
        return QByteArrayLiteral("restore");
    case Request::CheckNow:
        return QByteArrayLiteral("check-now");
    case Request::Configure:
        return QByteArrayLiteral("configure");
    case Request::Quit:
        return QByteArrayLiteral("quit");
    }
    return {};
}

std::optional<SingleInstance::Request> LocalSingleInstance::requestOf(QByteArrayView line)
{
    for (Request request :
         {Request::Restore, Request::CheckNow, Request::Configure, Request::Quit}) {
        if (line == requestLine(request))
            return request;
    }
    return std::nullopt;
}

SingleInstance::Role LocalSingleInstance::claim(Request request)
{
    // The data folder is private, unless it is the program's own (portable).
    QDir().mkpath(m_folder);
    if (QFileInfo(m_folder) != QFileInfo(QCoreApplication::applicationDirPath()))
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // A running instance keeps its lock however long it runs; only a lock
    // whose process is gone (or from before a reboot) is stale. tryLock()
    // removes such a lock and takes it.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        QFile::setPermissions(lockFilePath(), QFile::ReadOwner | QFile::WriteOwner);
        listen();
        return Role::Primary;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        if (heldByEndedProcess(*m_lock)) {
            // Qt takes over a stale lock only when it can write a file beside
            // it: the disk is full or the folder read-only. The data store
            // tells the user what is wrong.
            qWarning("Zumbex: cannot take over the instance lock %s left by an ended instance; "
                     "starting without it",
                     qPrintable(lockFilePath()));
            m_lock.reset();
            return Role::Primary;
        }
        m_lock.reset();
        // Either way this process ends: the lock is held by a live instance.
        deliver(request);
        return Role::Secondary;
    }
    qWarning("Zumbex: cannot create the instance lock %s; starting without it",
             qPrintable(lockFilePath()));
    m_lock.reset();
    return Role::Primary;
}

SingleInstance::Delivery LocalSingleInstance::send(Request request)
{
    if (!lockHeldElsewhere())
        return Delivery::NotRunning;
    // The instance lets its lock go before the process has wound down; who
    // holds it now is what waitUntilEnded() waits for as well.
    m_runningPid = 0;
    QLockFile probe(lockFilePath());
    QString host;
    QString application;
    if (!probe.getLockInfo(&m_runningPid, &host, &application)
        || host != QSysInfo::machineHostName())
        m_runningPid = 0;
    return deliver(request) ? Delivery::Sent : Delivery::Unreachable;
}

bool LocalSingleInstance::waitUntilEnded(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (lockHeldElsewhere() || (m_runningPid > 0 && !processEnded(m_runningPid))) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool LocalSingleInstance::lockHeldElsewhere() const
{
    // Without the lock file no instance runs; the probe must not create the
    // data folder either.
    if (!QFileInfo::exists(lockFilePath()))
        return false;
    QLockFile probe(lockFilePath());
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        probe.unlock();
        return false;
    }
    return probe.error() == QLockFile::LockFailedError && !heldByEndedProcess(probe);
}

void LocalSingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = serverName();
    if (!isOwnSocketPlace(name)) {
        qWarning("Zumbex: %s is not a private place of this user; a later start cannot reach "
                 "this one",
                 qPrintable(name));
        return;
    }
    if (!m_server->listen(name)) {
        // A socket left behind by an instance that crashed: we hold the lock,
        // so the name is ours.
        QLocalServer::removeServer(name);
        if (!m_server->listen(name)) {
            qWarning("Zumbex: cannot listen for restore requests on %s: %s", qPrintable(name),
                     qPrintable(m_server->errorString()));
            return;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &LocalSingleInstance::acceptConnections);
}

void LocalSingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            readRequests(socket);
            socket->deleteLater();
        });
        QTimer::singleShot(silentCallerMs, socket, [socket] { socket->abort(); });
    }
}

void LocalSingleInstance::readRequests(QLocalSocket *socket)
{
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(maxRequestLength + 1).trimmed();
        const std::optional<Request> request = requestOf(line);
        if (!request)
            continue;
        switch (*request) {
        case Request::Restore:
            emit restoreRequested();
            break;
        case Request::CheckNow:
            emit checkNowRequested();
            break;
        case Request::Configure:
            emit configureRequested();
            break;
        case Request::Quit:
            emit quitRequested();
            break;
        }
    }
    if (socket->bytesAvailable() > maxRequestLength)
        socket->abort();
}

bool LocalSingleInstance::deliver(Request request) const
{
    // The instance listens right after taking its lock; a start that comes in
    // that moment retries briefly.
    const QString name = serverName();
    // Never hand a request to a socket someone else put there.
    if (!isOwnSocketPlace(name)) {
        qWarning("Zumbex: %s is not a private place of this user; not using it", qPrintable(name));
        return false;
    }
    const QDeadlineTimer deadline(connectBudgetMs);
    QLocalSocket socket;
    forever
    {
        socket.connectToServer(name);
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired()) {
            qWarning("Zumbex is already running but cannot be reached: %s",
                     qPrintable(socket.errorString()));
            return false;
        }
        socket.abort();
        QThread::msleep(50);
    }
    socket.write(requestLine(request) + '\n');
    const bool written = socket.waitForBytesWritten(200) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(200);
    return written;
}

} // namespace zumbex::platform
