#pragma once

#include <QByteArray>
#include <QString>

namespace zumbex::platform {

class SecretStore;

// Where the data file's key comes from in this run.
enum class DataKeySource {
    Environment, // $ZUMBEX_DATA_KEY
    Portable, // the built-in key: a portable data folder must open anywhere
    Keyring, // a random key of this installation, kept in the desktop's keyring
    BuiltIn, // the built-in key, for want of a reachable keyring
};

struct DataKeyChoice
{
    QByteArray key;
    DataKeySource source = DataKeySource::BuiltIn;
};

// The name of the data key in the keyring (service "zumbex").
inline constexpr char dataKeyName[] = "data-key";

// Chooses the key of the data file at `databaseFile`, before any connection
// to it is open: $ZUMBEX_DATA_KEY wins; a portable folder keeps the built-in
// key; else the keyring's key, made (random) and stored on the first start,
// and an existing file that opens with the built-in key is re-keyed to it in
// place. Without a keyring the built-in key stays. The key is never written
// anywhere but the keyring. Remembers the source (dataKeySource()).
DataKeyChoice chooseDataKey(SecretStore &keyring, const QString &databaseFile, bool portable);

// The source chosen at this start (BuiltIn before any choice).
DataKeySource dataKeySource();

// One line for the preferences page when the built-in key is in use because
// no keyring was reachable; empty otherwise. `idioma`: 0 Spanish, else English.
QString dataKeyNote(int idioma);

} // namespace zumbex::platform
