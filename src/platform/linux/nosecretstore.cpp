#include "platform/secretstore.h"

namespace zumbex::platform {
namespace {

// Stands in until the keyring adapter exists: every call reports no keyring.
class NoSecretStore final : public SecretStore
{
public:
    Status read(const QString &, QByteArray *) override { return Status::Unavailable; }
    Status write(const QString &, const QByteArray &) override { return Status::Unavailable; }
    Status remove(const QString &) override { return Status::Unavailable; }
};

} // namespace

std::unique_ptr<SecretStore> createSecretStore()
{
    return std::make_unique<NoSecretStore>();
}

} // namespace zumbex::platform
