#include "core/logcategories.h"
#include "platform/secretstore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace zumbex::platform {

namespace {

using secrets::SecretStore;

constexpr char serviceName[] = "zumbex";
constexpr char secretServiceName[] = "org.freedesktop.secrets";
// A keyring answers in milliseconds; a frozen one would hold a job for the
// D-Bus time-out (close to a minute), and a prompt forever.
constexpr int jobTimeoutMs = 5000;

// What one keyring call came back with. Shared between the caller, who may
// stop waiting, and the keyring thread, which may answer late.
struct Answer
{
    QSemaphore ready;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    bool noKeyring = false;
    QByteArray data;
};

// On the keyring thread, after a job failed: whether the desktop has a
// keyring at all. With no session bus, or a bus where no program owns or can
// be started for the Secret Service's name, nothing was ever kept there, and
// that is not the same as a keyring that is frozen or slow to start.
bool secretServiceReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon)
        return false;
    const QString name = QLatin1String(secretServiceName);
    const QDBusReply<bool> owned = daemon->isServiceRegistered(name);
    if (!owned.isValid() || owned.value())
        return true;
    const QDBusReply<QStringList> startable = daemon->activatableServiceNames();
    return !startable.isValid() || startable.value().contains(name);
}

enum class Operation { Read, Write, Remove };

// The one thread that talks to the keyring. QtKeychain is not thread-safe:
// its job queue belongs to the thread that made the first job, and a job's
// D-Bus objects need their own thread's event loop. So every job of the
// process is made, run and deleted here, and callers on any other thread
// (the UI thread included) post a request and wait a bounded time.
class KeyringThread
{
public:
    static KeyringThread &instance()
    {
        // Never destroyed: QtKeychain's queue stays bound to this thread for
        // the life of the process. The thread stops when the application
        // object goes (see stop()).
        static auto *keyring = new KeyringThread;
        return *keyring;
    }

    SecretStore::Status call(Operation operation, const QString &name, const QByteArray &value,
                             QByteArray *read)
    {
        auto answer = std::make_shared<Answer>();
        {
            QMutexLocker locked(&m_lock);
            if (!m_context) {
                qCWarning(zumbexPlatform, "the keyring was asked after the program's end");
                return SecretStore::Status::Unavailable;
            }
            if (QThread::currentThread() == &m_thread) {
                // It would wait for itself.
                qCWarning(zumbexPlatform, "the keyring thread asked the keyring");
                return SecretStore::Status::Unavailable;
            }
            QObject *context = m_context;
            QMetaObject::invokeMethod(
                context,
                [context, answer, operation, name, value] {
                    start(context, answer, operation, name, value);
                },
                Qt::QueuedConnection);
        }
        if (!answer->ready.tryAcquire(1, jobTimeoutMs)) {
            // The answer, if it ever comes, lands in `answer` and goes with it.
            qCWarning(zumbexPlatform, "the keyring did not answer within %d ms", jobTimeoutMs);
            return SecretStore::Status::Unavailable;
        }
        if (answer->error == QKeychain::NoError && read)
            *read = answer->data;
        if (answer->noKeyring) {
            qCInfo(zumbexPlatform, "no keyring on this desktop: %s", qPrintable(answer->errorText));
            return SecretStore::Status::Missing;
        }
        return status(answer->error, answer->errorText);
    }

private:
    KeyringThread()
    {
        m_thread.setObjectName(QStringLiteral("keyring"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        // Jobs still running when the thread ends are dropped with it.
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
        // The thread ends with the application object, while Qt is whole.
        qAddPostRoutine(&KeyringThread::stopInstance);
    }

    static void stopInstance() { instance().stop(); }

    void stop()
    {
        {
            QMutexLocker locked(&m_lock);
            m_context = nullptr;
        }
        m_thread.quit();
        m_thread.wait();
    }

    // On the keyring thread. The job reports to `context`, which lives as
    // long as the thread: a job never outlives what it reports to. The job
    // deletes itself once finished; we never delete it.
    static void start(QObject *context, const std::shared_ptr<Answer> &answer, Operation operation,
                      const QString &name, const QByteArray &value)
    {
        QKeychain::Job *job = nullptr;
        switch (operation) {
        case Operation::Read:
            job = new QKeychain::ReadPasswordJob(QLatin1String(serviceName));
            break;
        case Operation::Write: {
            auto *write = new QKeychain::WritePasswordJob(QLatin1String(serviceName));
            write->setBinaryData(value);
            job = write;
            break;
        }
        case Operation::Remove:
            job = new QKeychain::DeletePasswordJob(QLatin1String(serviceName));
            break;
        }
        job->setKey(name);
        job->setAutoDelete(true);
        // Never a plain-text file in place of the keyring.
        job->setInsecureFallback(false);
        QObject::connect(
            job, &QKeychain::Job::finished, context, [answer, operation](QKeychain::Job *done) {
                answer->error = done->error();
                answer->errorText = done->errorString();
                if (answer->error == QKeychain::OtherError
                    || answer->error == QKeychain::NoBackendAvailable)
                    answer->noKeyring = !secretServiceReachable();
                if (answer->error == QKeychain::NoError && operation == Operation::Read)
                    answer->data = static_cast<QKeychain::ReadPasswordJob *>(done)->binaryData();
                answer->ready.release();
            });
        job->start();
    }

    static SecretStore::Status status(QKeychain::Error error, const QString &errorText)
    {
        switch (error) {
        case QKeychain::NoError:
            return SecretStore::Status::Ok;
        case QKeychain::EntryNotFound:
            return SecretStore::Status::NotFound;
        case QKeychain::AccessDeniedByUser:
        case QKeychain::CouldNotDeleteEntry:
            qCWarning(zumbexPlatform, "the keyring refused: %s", qPrintable(errorText));
            return SecretStore::Status::Failed;
        case QKeychain::AccessDenied: // a locked collection
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
        case QKeychain::OtherError:
            break;
        }
        qCInfo(zumbexPlatform, "no keyring: %s", qPrintable(errorText));
        return SecretStore::Status::Unavailable;
    }

    QMutex m_lock;
    QThread m_thread;
    QObject *m_context = nullptr;
};

// The keyring through QtKeychain (Secret Service via libsecret on Linux),
// reached from any thread through the one keyring thread.
class KeychainSecretStore final : public SecretStore
{
public:
    Status read(const QString &name, QByteArray *value) override
    {
        return KeyringThread::instance().call(Operation::Read, name, {}, value);
    }

    Status write(const QString &name, const QByteArray &value) override
    {
        return KeyringThread::instance().call(Operation::Write, name, value, nullptr);
    }

    Status remove(const QString &name) override
    {
        return KeyringThread::instance().call(Operation::Remove, name, {}, nullptr);
    }
};

} // namespace

std::unique_ptr<secrets::SecretStore> createSecretStore()
{
    return std::make_unique<KeychainSecretStore>();
}

} // namespace zumbex::platform
