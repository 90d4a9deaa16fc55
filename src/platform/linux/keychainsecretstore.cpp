#include "core/logcategories.h"
#include "platform/secretstore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace zumbex::platform {

namespace {

constexpr char serviceName[] = "zumbex";
// A keyring answers in milliseconds; a frozen one would hold a job for the
// D-Bus time-out (close to a minute), and a prompt forever.
constexpr int jobTimeoutMs = 5000;

// The keyring through QtKeychain (Secret Service via libsecret on Linux).
class KeychainSecretStore final : public SecretStore
{
public:
    Status read(const QString &name, QByteArray *value) override
    {
        auto *job = new QKeychain::ReadPasswordJob(QLatin1String(serviceName));
        job->setKey(name);
        QByteArray data;
        const Status status = run(job, [&data](QKeychain::Job *done) {
            data = static_cast<QKeychain::ReadPasswordJob *>(done)->binaryData();
        });
        if (status == Status::Ok && value)
            *value = data;
        return status;
    }

    Status write(const QString &name, const QByteArray &value) override
    {
        auto *job = new QKeychain::WritePasswordJob(QLatin1String(serviceName));
        job->setKey(name);
        job->setBinaryData(value);
        return run(job, {});
    }

    Status remove(const QString &name) override
    {
        auto *job = new QKeychain::DeletePasswordJob(QLatin1String(serviceName));
        job->setKey(name);
        return run(job, {});
    }

private:
    // Runs one job with our own time-out. The job deletes itself once it
    // finishes (even long after we stopped waiting); we never delete it.
    static Status run(QKeychain::Job *job, const std::function<void(QKeychain::Job *)> &onSuccess)
    {
        job->setAutoDelete(true);
        // Never a plain-text file in place of the keyring.
        job->setInsecureFallback(false);

        struct Outcome
        {
            bool finished = false;
            QKeychain::Error error = QKeychain::OtherError;
            QString errorText;
        };
        auto outcome = std::make_shared<Outcome>();
        QEventLoop loop;
        // The loop is the context: once we stop waiting, a late finish
        // reaches nothing of ours.
        QObject::connect(job, &QKeychain::Job::finished, &loop,
                         [outcome, &loop, &onSuccess](QKeychain::Job *done) {
                             outcome->finished = true;
                             outcome->error = done->error();
                             outcome->errorText = done->errorString();
                             if (outcome->error == QKeychain::NoError && onSuccess)
                                 onSuccess(done);
                             loop.quit();
                         });
        QTimer::singleShot(jobTimeoutMs, &loop, &QEventLoop::quit);
        job->start();
        if (!outcome->finished)
            loop.exec(QEventLoop::ExcludeUserInputEvents);

        if (!outcome->finished) {
            qCWarning(zumbexPlatform, "the keyring did not answer within %d ms", jobTimeoutMs);
            return Status::Unavailable;
        }
        switch (outcome->error) {
        case QKeychain::NoError:
            return Status::Ok;
        case QKeychain::EntryNotFound:
            return Status::NotFound;
        case QKeychain::AccessDeniedByUser:
        case QKeychain::CouldNotDeleteEntry:
            qCWarning(zumbexPlatform, "the keyring refused: %s", qPrintable(outcome->errorText));
            return Status::Failed;
        case QKeychain::AccessDenied: // a locked collection
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
        case QKeychain::OtherError:
            break;
        }
        qCInfo(zumbexPlatform, "no keyring: %s", qPrintable(outcome->errorText));
        return Status::Unavailable;
    }
};

} // namespace

std::unique_ptr<SecretStore> createSecretStore()
{
    return std::make_unique<KeychainSecretStore>();
}

} // namespace zumbex::platform
