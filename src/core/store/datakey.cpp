/*
 * Chooses the key that opens the encrypted data file and records where it came from. chooseDataKey
 * tries these in order: the environment variable, then the built-in key for a portable folder,
 * then the keyring, which makes and stores a random key when asked to; a file that still opens
 * with the built-in key is re-keyed to the keyring's key. The chosen source is kept in one atomic,
 * which dataKeySource and dataKeyNote read later and storeNewDataKey sets to KeyringDeclined on
 * refusal. A dismissed keyring request persists in the preferences through keyringDeclined and
 * setKeyringDeclined.
 */
#include "core/store/datakey.h"

#include "core/l10n/texts.h"
#include "core/logcategories.h"
#include "core/secrets/secretstore.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"

#include <QRandomGenerator>

#include <atomic>
#include <optional>

namespace zumbex::store {

namespace {

using secrets::SecretStore;

// Starts as BuiltIn, so dataKeySource() reports BuiltIn until a choice is made; atomic, so reads
// and writes from different threads do not race.
std::atomic<DataKeySource> chosenSource {DataKeySource::BuiltIn};
constexpr char keyringDeclinedName[] = "KeyringDeclined";

// Every return of chooseDataKey passes through here, so the recorded source always matches the key
// last handed out.
DataKeyChoice remember(QByteArray key, DataKeySource source)
{
    chosenSource = source;
    return {std::move(key), source};
}

// 256 random bits, as 64 hexadecimal digits (the passphrase SQLCipher derives
// its key from).
QByteArray randomKey()
{
    // 32 bytes are 256 bits; toHex turns them into 64 hexadecimal characters.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex();
}

// A new random key stored in the keyring; nothing when it did not keep it.
std::optional<QByteArray> storedNewKey(SecretStore &keyring)
{
    const QByteArray key = randomKey();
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

DataKeyChoice chooseDataKey(SecretStore &keyring, const QString &databaseFile, bool portable,
                            KeyringUse use)
{
    // An empty variable counts as unset; a set one wins even over a portable folder.
    const QByteArray fromEnvironment = qgetenv("ZUMBEX_DATA_KEY");
    if (!fromEnvironment.isEmpty())
        return remember(fromEnvironment, DataKeySource::Environment);
    const QByteArray builtIn(builtInDataKey);
    if (portable)
        return remember(builtIn, DataKeySource::Portable);
    // Skip records KeyringDeclined rather than BuiltIn, so the preferences page shows the
    // dismissed-request note.
    if (use == KeyringUse::Skip)
        return remember(builtIn, DataKeySource::KeyringDeclined);

    std::optional<QByteArray> key;
    QByteArray found;
    // Ok with an empty value is treated like NotFound, so a new key gets made; a keyring that is
    // missing, unavailable or failing falls back to the built-in key without any write being
    // tried.
    switch (keyring.read(QLatin1String(dataKeyName), &found)) {
    case SecretStore::Status::Ok:
        if (!found.isEmpty())
            key = found;
        break;
    case SecretStore::Status::NotFound:
        break;
    case SecretStore::Status::Missing:
    case SecretStore::Status::Unavailable:
    case SecretStore::Status::Failed:
        return remember(builtIn, DataKeySource::BuiltIn);
    }
    if (!key) {
        // Nothing is written to the keyring here; keyringEmpty tells the caller to call
        // storeNewDataKey() after the start, and the next start re-keys the file.
        if (use == KeyringUse::StoreLater) {
            DataKeyChoice choice = remember(builtIn, DataKeySource::BuiltIn);
            choice.keyringEmpty = true;
            return choice;
        }
        // StoreNow writes a new key and reads it back; on refusal keyringRefused lets the caller
        // tell a dismissed request apart from an unreachable keyring.
        key = storedNewKey(keyring);
        if (!key) {
            DataKeyChoice choice = remember(builtIn, DataKeySource::KeyringDeclined);
            choice.keyringRefused = true;
            return choice;
        }
    }

    // A file from before the keyring (or from a start that stored the key and
    // stopped before the re-key) opens with the built-in key: re-key it now.
    using KeyFit = DataStore::KeyFit;
    // A re-key happens only when the keyring's key is refused and the built-in key opens the file;
    // with no file, or an undecided check, the keyring's key is returned as is.
    if (DataStore::keyFits(databaseFile, *key) == KeyFit::Refused
        && DataStore::keyFits(databaseFile, builtIn) == KeyFit::Opens) {
        // rekey returns an error message on failure, so a true test here means the re-key did not
        // happen.
        if (DataStore::rekey(databaseFile, builtIn, *key)) {
            // The file is still under the built-in key; try again next start.
            return remember(builtIn, DataKeySource::BuiltIn);
        }
    }
    return remember(*key, DataKeySource::Keyring);
}

bool storeNewDataKey(SecretStore &keyring)
{
    if (storedNewKey(keyring))
        return true;
    // Makes dataKeyNote() show the dismissed-request line for the rest of this run.
    chosenSource = DataKeySource::KeyringDeclined;
    return false;
}

bool keyringDeclined()
{
    // A missing value reads as 0, so the answer is false; a value of the wrong type also counts as
    // not declined.
    try {
        return settings::Preferences().readInteger(QLatin1String(keyringDeclinedName)).value_or(0)
            != 0;
    } catch (const settings::PreferenceTypeError &) {
        return false;
    }
}

void setKeyringDeclined(bool declined)
{
    settings::Preferences preferences;
    // Stored as 1 or 0 and synced at once, so the next start reads it.
    preferences.writeInteger(QLatin1String(keyringDeclinedName), declined ? 1 : 0);
    preferences.sync();
}

DataKeySource dataKeySource()
{
    return chosenSource;
}

QString dataKeyNote(int idioma)
{
    const bool spanish = l10n::isSpanish(idioma);
    // Environment, Portable and Keyring fall to the default and give no note.
    switch (chosenSource) {
    case DataKeySource::BuiltIn:
        return spanish
            ? QStringLiteral("Sin llavero del sistema: los datos usan la clave incorporada.")
            : QStringLiteral("No system keyring: the data file uses the built-in key.");
    case DataKeySource::KeyringDeclined:
        return spanish
            ? QStringLiteral("El llavero del sistema no guardó la clave de los datos (se cerró su "
                             "petición): los datos usan la clave incorporada y el llavero no se "
                             "vuelve a pedir.")
            : QStringLiteral("The system keyring did not keep the data key (its request was "
                             "closed): the data file uses the built-in key and the keyring is not "
                             "asked again.");
    default:
        return {};
    }
}

QString dataKeyRetryNote(int idioma)
{
    return l10n::isSpanish(idioma)
        ? QStringLiteral("El llavero del sistema se pedirá de nuevo en el próximo inicio.")
        : QStringLiteral("The system keyring will be asked again at the next start.");
}

} // namespace zumbex::store
