#pragma once

#include "platform/singleinstance.h"

#include <QLockFile>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace zumbex::platform {

// The single-instance rule on a Unix desktop: a QLockFile in the data folder
// says who the instance is (a lock whose process is gone counts as stale and
// is taken over), and a local socket named after the user and that folder
// carries the requests, one line each: "restore", "check-now", "configure" or
// "quit". Anything else is ignored.
class LocalSingleInstance final : public SingleInstance
{
    Q_OBJECT

public:
    explicit LocalSingleInstance(QString lockFolder, QObject *parent = nullptr);
    ~LocalSingleInstance() override;

    Role claim(Request request = Request::Restore) override;
    Delivery send(Request request) override;
    bool waitUntilEnded(int timeoutMs) override;

    QString lockFilePath() const;
    // The local socket's path: in $XDG_RUNTIME_DIR when there is one, else
    // in a folder of the user's own in the temporary folder (made private
    // when missing).
    QString serverName() const;
    // Whether a socket at `path` may be trusted: the folder that holds it is
    // the user's own and closed to others, and the socket, when there is
    // one, is the user's.
    static bool isOwnSocketPlace(const QString &path);

    // The line that carries a request, and the request a line carries.
    static QByteArray requestLine(Request request);
    static std::optional<Request> requestOf(QByteArrayView line);

private:
    void listen();
    void acceptConnections();
    void readRequests(QLocalSocket *socket);
    bool lockHeldElsewhere() const;
    bool deliver(Request request) const;

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    qint64 m_runningPid = 0; // the instance a request was sent to, when known
    QLocalServer *m_server = nullptr;
};

} // namespace zumbex::platform
