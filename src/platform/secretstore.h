#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace zumbex::platform {

// The desktop's keyring (a Secret Service such as GNOME Keyring or KWallet),
// holding small secrets under names of our own (the data key, sign-in
// tokens). Every call blocks with a time-out of its own and never waits for
// a prompt; any thread may call it (all calls are carried out on one
// keyring thread), but the UI thread only where a pause is acceptable, as
// once at start-up.
class SecretStore
{
public:
    enum class Status {
        Ok,
        NotFound, // reachable, but nothing stored under that name
        Unavailable, // no Secret Service, a locked collection, or a time-out
        Failed, // reachable, but the operation was refused
    };

    virtual ~SecretStore() = default;

    virtual Status read(const QString &name, QByteArray *value) = 0;
    virtual Status write(const QString &name, const QByteArray &value) = 0;
    virtual Status remove(const QString &name) = 0;
};

// The keyring of the running desktop session (service name "zumbex").
std::unique_ptr<SecretStore> createSecretStore();

} // namespace zumbex::platform
