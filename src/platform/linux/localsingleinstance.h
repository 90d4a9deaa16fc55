#pragma once

#include "platform/singleinstance.h"

#include <QLockFile>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace zumbex::platform {

// The single-instance rule on a Unix desktop: a QLockFile in the data folder
// says who the instance is (a lock whose process is gone counts as stale and
// is taken over), and a local socket named after the user and that folder
// carries the restore request, one line "restore".
class LocalSingleInstance final : public SingleInstance
{
    Q_OBJECT

public:
    explicit LocalSingleInstance(QString lockFolder, QObject *parent = nullptr);
    ~LocalSingleInstance() override;

    Role claim() override;

    QString lockFilePath() const;
    // The local socket's name: in $XDG_RUNTIME_DIR when there is one, else a
    // name in the temporary folder that carries the user id.
    QString serverName() const;

    static constexpr QByteArrayView restoreRequest = "restore";

private:
    void listen();
    void acceptConnections();
    void readRequests(QLocalSocket *socket);
    void sendRestoreRequest() const;

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace zumbex::platform
