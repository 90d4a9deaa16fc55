#pragma once

#include <QByteArray>
#include <QString>

namespace zumbex::secrets {
class SecretStore;
}

namespace zumbex::store {

// Where the data file's key comes from in this run.
enum class DataKeySource {
    Environment, // $ZUMBEX_DATA_KEY
    Portable, // the built-in key: a portable data folder must open anywhere
    Keyring, // a random key of this installation, kept in the desktop's keyring
    BuiltIn, // the built-in key, for want of a reachable keyring
    KeyringDeclined, // the built-in key: the keyring's request was dismissed once
};

struct DataKeyChoice
{
    QByteArray key;
    DataKeySource source = DataKeySource::BuiltIn;
    // The keyring answered but holds no key yet (KeyringUse::StoreLater):
    // storeNewDataKey() is for after the start.
    bool keyringEmpty = false;
    // A new key was offered to the keyring and it did not keep it: its
    // request (a password for a new keyring, an unlock) was dismissed or not
    // answered in time. Not asked again until the user says so.
    bool keyringRefused = false;
};

// How the choice may use the keyring.
enum class KeyringUse {
    StoreNow, // a key is made and stored at once when the keyring holds none
    // Only read: a key still to be made is left to storeNewDataKey(), so
    // that a prompt of the keyring never holds the start.
    StoreLater,
    Skip, // not at all: its request was dismissed before
};

// The name of the data key in the keyring (service "zumbex").
inline constexpr char dataKeyName[] = "data-key";

// Chooses the key of the data file at `databaseFile`, before any connection
// to it is open: $ZUMBEX_DATA_KEY wins; a portable folder keeps the built-in
// key; else the keyring's key, made (random) and stored on the first start,
// and an existing file that opens with the built-in key is re-keyed to it in
// place. Without a keyring the built-in key stays. The key is never written
// anywhere but the keyring. Remembers the source (dataKeySource()).
DataKeyChoice chooseDataKey(secrets::SecretStore &keyring, const QString &databaseFile,
                            bool portable, KeyringUse use = KeyringUse::StoreNow);

// Makes a random key and stores it in the keyring, read back to be sure; the
// next start re-keys the data file to it. False when the keyring did not keep
// it (the source is then KeyringDeclined).
bool storeNewDataKey(secrets::SecretStore &keyring);

// A dismissed keyring request, remembered in the preferences
// (KeyringDeclined=1) so that the keyring is not asked at every start; the
// preferences page clears it to ask again.
bool keyringDeclined();
void setKeyringDeclined(bool declined);

// The source chosen at this start (BuiltIn before any choice).
DataKeySource dataKeySource();

// One line for the preferences page when the built-in key is in use because
// no keyring was reachable or its request was dismissed; empty otherwise.
// `idioma`: 0 Spanish, else English.
QString dataKeyNote(int idioma);
// The line once the user asked for the keyring to be tried again.
QString dataKeyRetryNote(int idioma);

} // namespace zumbex::store
