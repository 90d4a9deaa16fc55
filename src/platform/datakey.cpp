#include "platform/datakey.h"

#include "core/l10n/texts.h"
#include "core/logcategories.h"
#include "core/store/datastore.h"
#include "platform/secretstore.h"

#include <QRandomGenerator>

#include <atomic>
#include <optional>

namespace zumbex::platform {

namespace {

std::atomic<DataKeySource> chosenSource {DataKeySource::BuiltIn};

DataKeyChoice remember(QByteArray key, DataKeySource source)
{
    chosenSource = source;
    return {std::move(key), source};
}

// 256 random bits, as 64 hexadecimal digits (the passphrase SQLCipher derives
// its key from).
QByteArray randomKey()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex();
}

// The keyring's key, made and stored when there is none yet; nothing when
// there is no keyring to keep it.
std::optional<QByteArray> keyringKey(SecretStore &keyring)
{
    QByteArray key;
    switch (keyring.read(QLatin1String(dataKeyName), &key)) {
    case SecretStore::Status::Ok:
        if (!key.isEmpty())
            return key;
        break;
    case SecretStore::Status::NotFound:
        break;
    case SecretStore::Status::Unavailable:
    case SecretStore::Status::Failed:
        return std::nullopt;
    }
    key = randomKey();
    QByteArray stored;
    // Read back: a key the keyring did not really keep would lock the file.
    if (keyring.write(QLatin1String(dataKeyName), key) != SecretStore::Status::Ok
        || keyring.read(QLatin1String(dataKeyName), &stored) != SecretStore::Status::Ok
        || stored != key) {
        qCWarning(zumbexPlatform, "the keyring does not keep the data key; the built-in key stays");
        return std::nullopt;
    }
    return key;
}

} // namespace

DataKeyChoice chooseDataKey(SecretStore &keyring, const QString &databaseFile, bool portable)
{
    const QByteArray fromEnvironment = qgetenv("ZUMBEX_DATA_KEY");
    if (!fromEnvironment.isEmpty())
        return remember(fromEnvironment, DataKeySource::Environment);
    const QByteArray builtIn(store::builtInDataKey);
    if (portable)
        return remember(builtIn, DataKeySource::Portable);

    const auto key = keyringKey(keyring);
    if (!key)
        return remember(builtIn, DataKeySource::BuiltIn);

    // A file from before the keyring (or from a start that stored the key and
    // stopped before the re-key) opens with the built-in key: re-key it now.
    using KeyFit = store::DataStore::KeyFit;
    if (store::DataStore::keyFits(databaseFile, *key) == KeyFit::Refused
        && store::DataStore::keyFits(databaseFile, builtIn) == KeyFit::Opens) {
        if (store::DataStore::rekey(databaseFile, builtIn, *key)) {
            // The file is still under the built-in key; try again next start.
            return remember(builtIn, DataKeySource::BuiltIn);
        }
    }
    return remember(*key, DataKeySource::Keyring);
}

DataKeySource dataKeySource()
{
    return chosenSource;
}

QString dataKeyNote(int idioma)
{
    if (chosenSource != DataKeySource::BuiltIn)
        return {};
    return l10n::isSpanish(idioma)
        ? QStringLiteral("Sin llavero del sistema: los datos usan la clave incorporada.")
        : QStringLiteral("No system keyring: the data file uses the built-in key.");
}

} // namespace zumbex::platform
