#pragma once

#include <QByteArray>
#include <QString>

namespace zumbex::secrets {

// Where small secrets live under names of our own (the data key, sign-in
// tokens): on a desktop, its keyring. Core asks through this port only; the
// adapter that reaches a real keyring belongs to the platform layer. Every
// call blocks with a time-out of its own and never waits for a prompt; any
// thread may call it, but the UI thread only where a pause is acceptable, as
// once at start-up.
class SecretStore
{
public:
    enum class Status {
        Ok,
        NotFound, // reachable, but nothing stored under that name
        Missing, // this desktop has no keyring at all: nothing was ever kept there
        Unavailable, // a keyring that is locked or does not answer in time
        Failed, // reachable, but the operation was refused
    };

    virtual ~SecretStore() = default;

    virtual Status read(const QString &name, QByteArray *value) = 0;
    virtual Status write(const QString &name, const QByteArray &value) = 0;
    virtual Status remove(const QString &name) = 0;
};

} // namespace zumbex::secrets
