#include "core/store/datakey.h"
#include "core/store/datastore.h"
#include "core/store/rowwriter.h"
#include "platform/secretstore.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using namespace zumbex;
using secrets::SecretStore;
using store::DataKeySource;
using store::DataStore;

namespace {

// A keyring that answers but never keeps a new entry: its request to the
// user (a password for a new keyring, an unlock) was dismissed. Counts what
// it was asked.
class DismissedKeyring final : public SecretStore
{
public:
    int calls = 0;
    Status read(const QString &, QByteArray *) override
    {
        ++calls;
        return Status::NotFound;
    }
    Status write(const QString &, const QByteArray &) override
    {
        ++calls;
        return Status::Unavailable;
    }
    Status remove(const QString &) override
    {
        ++calls;
        return Status::Ok;
    }
};

} // namespace

// Run twice by CTest: on a private bus with a keyring of its own
// (tests/support/with-keyring.sh sets ZUMBEX_TEST_KEYRING), and with no
// session bus at all. Each case runs in the setting it is about.
class TestDataKey : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keyringKeepsSecrets();
    void everyThreadReachesTheKeyring();
    void firstStartMakesAndStoresARandomKey();
    void olderFileIsRekeyedInPlace();
    void interruptedRekeyLeavesNoCopy_data();
    void interruptedRekeyLeavesNoCopy();
    void environmentAndPortableKeepTheirKeys_data();
    void environmentAndPortableKeepTheirKeys();
    void withoutKeyringTheBuiltInKeyStays();
    void newKeyIsStoredAfterTheStartAndTakenAtTheNext();
    void dismissedKeyringIsAskedOnceUntilTheUserSaysSo();

private:
    static bool keyringExpected() { return qEnvironmentVariableIsSet("ZUMBEX_TEST_KEYRING"); }
    QString dataFile() const
    {
        return m_env->dataHome() + QStringLiteral("/zumbex/DataCheck/Zumbex.DAT");
    }
    // A data file of an older version: the built-in key, one account.
    void makeOlderFile()
    {
        DataStore older(dataFile(), store::builtInDataKey);
        QVERIFY(!older.start().has_value());
        store::RowWriter(older.connection()).insert(u"CUENTAS", {{"DENOMINACION", "HOME"}});
    }
    static int accounts(DataStore &data)
    {
        auto count = data.connection().prepare(QStringLiteral("SELECT count(*) FROM CUENTAS"));
        return count.next() ? int(count.integer(0)) : -1;
    }

    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<SecretStore> m_keyring = platform::createSecretStore();
};

void TestDataKey::init()
{
    m_env = std::make_unique<test::TestEnvironment>();
    qunsetenv("ZUMBEX_DATA_KEY");
    if (keyringExpected())
        QVERIFY(m_keyring->remove(QLatin1String(store::dataKeyName))
                != SecretStore::Status::Unavailable);
}

void TestDataKey::keyringKeepsSecrets()
{
    if (!keyringExpected())
        QSKIP("needs the test keyring");
    const QString name = QStringLiteral("test-secret");
    QByteArray value;
    QCOMPARE(m_keyring->read(name, &value), SecretStore::Status::NotFound);
    const QByteArray secret("\x00\xffsecret", 8);
    QCOMPARE(m_keyring->write(name, secret), SecretStore::Status::Ok);
    QCOMPARE(m_keyring->read(name, &value), SecretStore::Status::Ok);
    QCOMPARE(value, secret);
    QCOMPARE(m_keyring->remove(name), SecretStore::Status::Ok);
    QCOMPARE(m_keyring->read(name, &value), SecretStore::Status::NotFound);
}

// The start-up asks from the UI thread; then the poll cycle, the account
// check and the sign-in box ask from threads of their own, side by side,
// while the UI thread is busy (here: waiting for them). Afterwards the UI
// thread delivers whatever the keyring left for it, and asks again.
void TestDataKey::everyThreadReachesTheKeyring()
{
    const SecretStore::Status expected
        = keyringExpected() ? SecretStore::Status::Ok : SecretStore::Status::Missing;
    QByteArray value;
    QVERIFY(m_keyring->read(QLatin1String(store::dataKeyName), &value)
            != SecretStore::Status::Failed);

    constexpr int threads = 3;
    constexpr int rounds = 2;
    QAtomicInt wrong;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([t, expected, &wrong] {
            // A store of its own, as each part makes one.
            const auto keyring = platform::createSecretStore();
            const QString name = QStringLiteral("thread-%1").arg(t);
            for (int round = 0; round < rounds; ++round) {
                const QByteArray secret = QByteArray::number(t * 100 + round);
                QByteArray back;
                if (keyring->write(name, secret) != expected
                    || keyring->read(name, &back) != expected
                    || (expected == SecretStore::Status::Ok && back != secret)
                    || keyring->remove(name) != expected)
                    wrong.fetchAndAddRelaxed(1);
            }
        }));
        workers.back()->start();
    }
    for (auto &worker : workers)
        QVERIFY(worker->wait(120000));
    QCOMPARE(wrong.loadRelaxed(), 0);
    QTest::qWait(200);
    QCOMPARE(m_keyring->read(QStringLiteral("thread-0"), &value),
             keyringExpected() ? SecretStore::Status::NotFound : SecretStore::Status::Missing);
}

void TestDataKey::firstStartMakesAndStoresARandomKey()
{
    if (!keyringExpected())
        QSKIP("needs the test keyring");
    const auto first = store::chooseDataKey(*m_keyring, dataFile(), false);
    QCOMPARE(first.source, DataKeySource::Keyring);
    QCOMPARE(store::dataKeySource(), DataKeySource::Keyring);
    QCOMPARE(first.key.size(), 64);
    QVERIFY(first.key != QByteArray(store::builtInDataKey));
    QByteArray stored;
    QCOMPARE(m_keyring->read(QLatin1String(store::dataKeyName), &stored), SecretStore::Status::Ok);
    QCOMPARE(stored, first.key);
    QVERIFY(store::dataKeyNote(1).isEmpty());
    {
        DataStore data(dataFile(), first.key);
        QVERIFY(!data.start().has_value());
    }
    // The next start finds the same key, and the file opens with it only.
    const auto second = store::chooseDataKey(*m_keyring, dataFile(), false);
    QCOMPARE(second.key, first.key);
    QCOMPARE(DataStore::keyFits(dataFile(), second.key), DataStore::KeyFit::Opens);
    QCOMPARE(DataStore::keyFits(dataFile(), store::builtInDataKey), DataStore::KeyFit::Refused);
}

void TestDataKey::olderFileIsRekeyedInPlace()
{
    if (!keyringExpected())
        QSKIP("needs the test keyring");
    makeOlderFile();
    const auto choice = store::chooseDataKey(*m_keyring, dataFile(), false);
    QCOMPARE(choice.source, DataKeySource::Keyring);
    QCOMPARE(DataStore::keyFits(dataFile(), store::builtInDataKey), DataStore::KeyFit::Refused);
    DataStore data(dataFile(), choice.key);
    QVERIFY(!data.start().has_value());
    QCOMPARE(accounts(data), 1);
    // Neither the backup copy nor the key is left anywhere beside the file.
    const QStringList files = QDir(QFileInfo(dataFile()).absolutePath()).entryList(QDir::Files);
    for (const QString &file : files)
        QVERIFY2(file.startsWith(QLatin1String("Zumbex.DAT")) && !file.endsWith(".rekey"),
                 qPrintable(file));
    QFile raw(dataFile());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(!raw.readAll().contains(choice.key));
}

// A re-key killed midway leaves its copy under the built-in key beside the
// file; the next start finishes or removes it, and nothing is lost. A file
// that opens with no key keeps the copy: it may be all that is left.
void TestDataKey::interruptedRekeyLeavesNoCopy_data()
{
    QTest::addColumn<QString>("killed");
    QTest::newRow("before the re-key") << QStringLiteral("before");
    QTest::newRow("after the re-key") << QStringLiteral("after");
    QTest::newRow("file damaged since") << QStringLiteral("damaged");
}

void TestDataKey::interruptedRekeyLeavesNoCopy()
{
    QFETCH(QString, killed);
    if (!keyringExpected())
        QSKIP("needs the test keyring");
    const QString copy = dataFile() + QStringLiteral(".rekey");
    makeOlderFile();
    QVERIFY(QFile::copy(dataFile(), copy));
    if (killed != QLatin1String("before")) {
        // The re-key itself went through; its copy is put back as a kill
        // before its removal would have left it.
        QVERIFY(QFile::rename(copy, copy + QStringLiteral(".saved")));
        store::chooseDataKey(*m_keyring, dataFile(), false);
        QVERIFY(!QFile::exists(copy));
        QVERIFY(QFile::rename(copy + QStringLiteral(".saved"), copy));
    }
    if (killed == QLatin1String("damaged")) {
        QFile file(dataFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(4096, 'x'));
    }

    // The next start.
    const auto choice = store::chooseDataKey(*m_keyring, dataFile(), false);
    QCOMPARE(choice.source, DataKeySource::Keyring);
    DataStore data(dataFile(), choice.key);
    if (killed == QLatin1String("damaged")) {
        QVERIFY(data.start().has_value());
        QVERIFY(QFile::exists(copy));
        return;
    }
    QVERIFY(!data.start().has_value());
    QCOMPARE(accounts(data), 1);
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(DataStore::keyFits(dataFile(), store::builtInDataKey), DataStore::KeyFit::Refused);
}

void TestDataKey::environmentAndPortableKeepTheirKeys_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<bool>("portable");
    QTest::addColumn<int>("source");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("ZUMBEX_DATA_KEY")
        << QByteArray("112233445566") << false << int(DataKeySource::Environment)
        << QByteArray("112233445566");
    QTest::newRow("ZUMBEX_DATA_KEY, portable")
        << QByteArray("112233445566") << true << int(DataKeySource::Environment)
        << QByteArray("112233445566");
    QTest::newRow("portable") << QByteArray() << true << int(DataKeySource::Portable)
                              << QByteArray(store::builtInDataKey);
}

void TestDataKey::environmentAndPortableKeepTheirKeys()
{
    QFETCH(QByteArray, environment);
    QFETCH(bool, portable);
    QFETCH(int, source);
    QFETCH(QByteArray, key);
    makeOlderFile();
    if (!environment.isEmpty())
        qputenv("ZUMBEX_DATA_KEY", environment);
    const auto choice = store::chooseDataKey(*m_keyring, dataFile(), portable);
    qunsetenv("ZUMBEX_DATA_KEY");
    QCOMPARE(int(choice.source), source);
    QCOMPARE(choice.key, key);
    // Nothing re-keyed, nothing stored.
    QCOMPARE(DataStore::keyFits(dataFile(), store::builtInDataKey), DataStore::KeyFit::Opens);
    QByteArray stored;
    QVERIFY(m_keyring->read(QLatin1String(store::dataKeyName), &stored) != SecretStore::Status::Ok);
}

void TestDataKey::withoutKeyringTheBuiltInKeyStays()
{
    if (keyringExpected())
        QSKIP("runs without a keyring");
    makeOlderFile();
    const auto choice = store::chooseDataKey(*m_keyring, dataFile(), false);
    QCOMPARE(choice.source, DataKeySource::BuiltIn);
    QCOMPARE(choice.key, QByteArray(store::builtInDataKey));
    QVERIFY(!store::dataKeyNote(1).isEmpty());
    QVERIFY(!store::dataKeyNote(0).isEmpty());
    DataStore data(dataFile(), choice.key);
    QVERIFY(!data.start().has_value());
    QCOMPARE(accounts(data), 1);
}

void TestDataKey::newKeyIsStoredAfterTheStartAndTakenAtTheNext()
{
    if (!keyringExpected())
        QSKIP("needs the test keyring");
    makeOlderFile();
    // The start only reads the keyring: nothing to ask the user under the splash.
    const auto first
        = store::chooseDataKey(*m_keyring, dataFile(), false, store::KeyringUse::StoreLater);
    QCOMPARE(first.source, DataKeySource::BuiltIn);
    QVERIFY(first.keyringEmpty);
    QCOMPARE(first.key, QByteArray(store::builtInDataKey));
    QByteArray stored;
    QCOMPARE(m_keyring->read(QLatin1String(store::dataKeyName), &stored),
             SecretStore::Status::NotFound);

    // Once started, the key goes to the keyring; the next start re-keys to it.
    QVERIFY(store::storeNewDataKey(*m_keyring));
    QCOMPARE(m_keyring->read(QLatin1String(store::dataKeyName), &stored), SecretStore::Status::Ok);
    const auto second
        = store::chooseDataKey(*m_keyring, dataFile(), false, store::KeyringUse::StoreLater);
    QCOMPARE(second.source, DataKeySource::Keyring);
    QVERIFY(!second.keyringEmpty);
    QCOMPARE(second.key, stored);
    DataStore data(dataFile(), second.key);
    QVERIFY(!data.start().has_value());
    QCOMPARE(accounts(data), 1);
}

void TestDataKey::dismissedKeyringIsAskedOnceUntilTheUserSaysSo()
{
    makeOlderFile();
    DismissedKeyring keyring;
    QVERIFY(!store::keyringDeclined());
    // Asked at once (an older program's way) or after the start: the
    // built-in key stays and the refusal is known.
    const auto now = store::chooseDataKey(keyring, dataFile(), false);
    QCOMPARE(now.source, DataKeySource::KeyringDeclined);
    QVERIFY(now.keyringRefused);
    QCOMPARE(now.key, QByteArray(store::builtInDataKey));
    QVERIFY(!store::storeNewDataKey(keyring));
    QCOMPARE(store::dataKeySource(), DataKeySource::KeyringDeclined);

    // Remembered: later starts do not touch the keyring at all, and the
    // preferences page says why the built-in key is in use.
    store::setKeyringDeclined(true);
    QVERIFY(store::keyringDeclined());
    keyring.calls = 0;
    const auto later = store::chooseDataKey(
        keyring, dataFile(), false,
        store::keyringDeclined() ? store::KeyringUse::Skip : store::KeyringUse::StoreLater);
    QCOMPARE(keyring.calls, 0);
    QCOMPARE(later.source, DataKeySource::KeyringDeclined);
    QCOMPARE(later.key, QByteArray(store::builtInDataKey));
    QVERIFY(store::dataKeyNote(1).contains(QStringLiteral("not asked again")));
    QVERIFY(store::dataKeyNote(0).contains(QStringLiteral("no se vuelve a pedir")));

    // The user asks for it again: the next start reads the keyring.
    store::setKeyringDeclined(false);
    QVERIFY(!store::keyringDeclined());
    QVERIFY(!store::dataKeyRetryNote(1).isEmpty());
}

QTEST_GUILESS_MAIN(TestDataKey)
#include "tst_datakey.moc"
