/*
 * Tests the preferences store and its load against a separate configuration file that each test's
 * TestEnvironment provides. The first load writes every default, and stored values are read and
 * converted, for example minutes into milliseconds. A value of the wrong kind stops the load at
 * that key, and writes emit PreferenceNotifier::changed only when a value actually changes.
 * loadOrder() mirrors the order in which the load walks its keys, so each position can be damaged
 * in turn. The unopenable-file test and blockedWritesTellNothing depend on writes already being
 * blocked, so they must stay last and keep their row order.
 */
#include "core/settings/preferenceload.h"
#include "core/settings/preferences.h"
#include "core/store/storehealth.h"
#include "support/testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRect>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

using namespace zumbex;
using namespace zumbex::settings;

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    // Several tests change the default locale, and the language default follows it, so it is put
    // back to C after every test function and data row.
    void cleanup() { QLocale::setDefault(QLocale::c()); }
    void firstLoadWritesEveryDefault();
    void languageDefaultFollowsLocale_data();
    void languageDefaultFollowsLocale();
    void storedValuesAreRead();
    void wrongTypeStopsTheLoad();
    void booleanSpellings_data();
    void booleanSpellings();
    void loadFollowsTheTableOrder_data();
    void loadFollowsTheTableOrder();
    void windowDefaults();
    void ranges_data();
    void ranges();
    void writesTellWhatChanged();
    void fileAndFolderArePrivate();
    // Last: a file that cannot be opened turns writes off for the rest of
    // the run (of this test process too).
    void unopenableFileKeepsValuesAndIsNeverWritten_data();
    void unopenableFileKeepsValuesAndIsNeverWritten();
    void blockedWritesTellNothing();
};

namespace {

// Returns the SHA-256 of the whole file, or an empty array when it cannot be opened, so any change
// to the bytes shows up as a different hash.
QByteArray hashOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
        : QByteArray();
}

// Every value the load reads, in the load's order, with a stored value that
// is not of its kind.
const QList<QPair<const char *, QVariant>> &loadOrder()
{
    static const QVariant notNumber = QStringLiteral("abc");
    static const QVariant notBoolean = QStringLiteral("SI");
    static const QVariant notText = QRect(1, 2, 3, 4); // stored as "@Rect(1 2 3 4)"
    // The order must match the load's order exactly. loadFollowsTheTableOrder expects every key
    // before a damaged one to be written back and none after it.
    static const QList<QPair<const char *, QVariant>> order = {
        {"MINUTOS_CHECKMAIL", notNumber},
        {"SEGUNDOS_AVISO", notNumber},
        {"BRILLO1", notNumber},
        {"BRILLO2", notNumber},
        {"CERRAR AVISO", notBoolean},
        {"Sonido_Aviso", notBoolean},
        {"Fichero_Sonido", notText},
        {"Aparicion", notNumber},
        {"Desaparicion", notNumber},
        {"Skin", notText},
        {"Check_Email", notBoolean},
        {"Iniciar_Windows", notBoolean},
        {"Idioma", notNumber},
        {"Cumple_Contactos", notBoolean},
        {"Eventos_Calendario", notBoolean},
        {"Dias_Cumple", notNumber},
        {"Dias_Calendario", notNumber},
        {"Localizacion", notNumber},
        {"Modo_discreto", notBoolean},
        {"AVISO_INMEDIATO", notBoolean},
        {"NO_MOLESTAR", notBoolean},
        {"Estilo_Avisos", notNumber},
    };
    return order;
}

// Takes the key from the first argument of each emitted change, in emission order and with
// duplicates kept, so a test can compare the exact sequence.
QList<PrefKey> changedKeys(const QSignalSpy &spy)
{
    QList<PrefKey> keys;
    for (const QList<QVariant> &arguments : spy)
        keys << arguments.at(0).value<PrefKey>();
    return keys;
}

QFile::Permissions modeOf(const QString &path)
{
    // The User bits describe the running user's access rather than the file's mode, so they are
    // masked out and only the owner, group and other bits are compared.
    return QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

} // namespace

void TestPreferences::firstLoadWritesEveryDefault()
{
    test::TestEnvironment env;
    // A Spanish locale gives the language default 0, which is the "Idioma" value expected in the
    // file below.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    LoadedPreferences loaded;
    {
        // The store lives only inside these braces, so it is destroyed before the file is checked
        // through a separate QSettings.
        Preferences store;
        QVERIFY(!loadPreferences(store, loaded).has_value());
    }
    QCOMPARE(Preferences::filePath(), env.configHome() + QStringLiteral("/ZUMBEX/ZUMBEX.conf"));
    QVERIFY(QFile::exists(Preferences::filePath()));

    // What the file holds, as written: integers and booleans as numbers.
    QSettings file(Preferences::filePath(), QSettings::IniFormat);
    const QList<QPair<QString, QString>> expected = {
        {"MINUTOS_CHECKMAIL", "5"},
        {"SEGUNDOS_AVISO", "30"},
        {"BRILLO1", "170"},
        {"BRILLO2", "250"},
        {"CERRAR AVISO", "1"},
        {"Sonido_Aviso", "1"},
        {"Fichero_Sonido", "Tada"},
        {"Aparicion", "0"},
        {"Desaparicion", "0"},
        {"Skin", "Blue"},
        {"Check_Email", "1"},
        {"Iniciar_Windows", "1"},
        {"Idioma", "0"},
        {"Cumple_Contactos", "0"},
        {"Eventos_Calendario", "0"},
        {"Dias_Cumple", "1"},
        {"Dias_Calendario", "1"},
        {"Localizacion", "1"},
        {"Modo_discreto", "0"},
        {"AVISO_INMEDIATO", "1"},
        {"NO_MOLESTAR", "1"},
        {"Estilo_Avisos", "0"},
    };
    // Sorting both key lists catches extra or missing keys, while the loop compares each value as
    // stored text.
    QStringList keys = file.allKeys();
    keys.sort();
    QStringList expectedKeys;
    for (const auto &[name, value] : expected) {
        expectedKeys << name;
        QCOMPARE(file.value(name).toString(), value);
    }
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);

    // The 5 stored minutes come back as 5 × 60 000 = 300000 ms, and the 30 seconds as 30000 ms.
    QCOMPARE(loaded.pollIntervalMs, 300000);
    QCOMPARE(loaded.alertDisplayMs, 30000);
    QCOMPARE(loaded.soundName, QStringLiteral("Tada"));
    QVERIFY(loaded.seenOnClose);
    QCOMPARE(loaded.stackCorner, 1);
}

void TestPreferences::languageDefaultFollowsLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("idioma");
    QTest::newRow("Spanish (Mexico)") << QLocale(QLocale::Spanish, QLocale::Mexico) << 0;
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::France) << 2;
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedKingdom) << 1;
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << 1;
}

void TestPreferences::languageDefaultFollowsLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(int, idioma);
    test::TestEnvironment env;
    QLocale::setDefault(locale);
    Preferences store;
    LoadedPreferences loaded;
    QVERIFY(!loadPreferences(store, loaded).has_value());
    QCOMPARE(loaded.language, idioma);
    // The load also writes the default it derived from the locale into the store, not only into
    // the loaded fields.
    QCOMPARE(store.readInteger(QStringLiteral("Idioma")), std::optional<int>(idioma));
}

void TestPreferences::storedValuesAreRead()
{
    test::TestEnvironment env;
    {
        QSettings file(Preferences::filePath(), QSettings::IniFormat);
        file.setValue("MINUTOS_CHECKMAIL", 15);
        // The comma must come back as part of one text and not turn it into a list.
        file.setValue("Fichero_Sonido", "Notificador3, loud");
        file.setValue("Modo_discreto", 1);
        file.setValue("CERRAR AVISO", 0);
    }
    Preferences store;
    LoadedPreferences loaded;
    QVERIFY(!loadPreferences(store, loaded).has_value());
    // 15 stored minutes become 15 × 60 000 = 900000 ms, and the stored integers 1 and 0 are read
    // as booleans.
    QCOMPARE(loaded.pollIntervalMs, 900000);
    QCOMPARE(loaded.soundName, QStringLiteral("Notificador3, loud"));
    QVERIFY(loaded.discreetMode);
    QVERIFY(!loaded.seenOnClose);
}

void TestPreferences::wrongTypeStopsTheLoad()
{
    test::TestEnvironment env;
    {
        QSettings file(Preferences::filePath(), QSettings::IniFormat);
        file.setValue("BRILLO1", "abc");
    }
    LoadedPreferences loaded;
    // These fields come after BRILLO1 in the load order and are preset to non-default values, so
    // the test can show the failed load left them untouched.
    loaded.hoverOpacity = 77;
    loaded.discreetMode = true;
    Preferences store;
    const auto error = loadPreferences(store, loaded);
    QCOMPARE(error, std::optional<QString>(QStringLiteral("Invalid data type for 'BRILLO1'")));
    // Values before it were read (and written back), the later ones kept.
    QCOMPARE(loaded.pollMinutes, 5);
    QCOMPARE(loaded.alertDisplayMs, 30000);
    QCOMPARE(loaded.hoverOpacity, 77);
    QVERIFY(loaded.discreetMode);
    // BRILLO2 follows BRILLO1 in the order, so its default was never written, and the damaged text
    // stays in the store as it was.
    QVERIFY(!store.contains(QStringLiteral("BRILLO2")));
    QCOMPARE(store.readText(QStringLiteral("BRILLO1")),
             std::optional<QString>(QStringLiteral("abc")));
}

void TestPreferences::booleanSpellings_data()
{
    QTest::addColumn<QString>("stored");
    // An expected value of -1 means the typed read must throw PreferenceTypeError instead of
    // returning a value.
    QTest::addColumn<int>("expected"); // -1: invalid
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("0") << "0" << 0;
    // Any non-zero number reads as true.
    QTest::newRow("7 (not zero)") << "7" << 1;
    QTest::newRow("true") << "true" << 1;
    QTest::newRow("false") << "false" << 0;
    QTest::newRow("SI") << "SI" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestPreferences::booleanSpellings()
{
    QFETCH(QString, stored);
    QFETCH(int, expected);
    test::TestEnvironment env;
    {
        QSettings file(Preferences::filePath(), QSettings::IniFormat);
        file.setValue("Check_Email", stored);
    }
    Preferences store;
    if (expected < 0) {
        QVERIFY_THROWS_EXCEPTION(PreferenceTypeError,
                                 store.readBoolean(QStringLiteral("Check_Email")));
    } else {
        QCOMPARE(store.readBoolean(QStringLiteral("Check_Email")),
                 std::optional<bool>(expected == 1));
    }
}

void TestPreferences::loadFollowsTheTableOrder_data()
{
    QTest::addColumn<int>("position");
    for (int position = 0; position < loadOrder().size(); ++position)
        QTest::newRow(loadOrder().at(position).first) << position;
}

void TestPreferences::loadFollowsTheTableOrder()
{
    QFETCH(int, position);
    const auto &[tag, damaged] = loadOrder().at(position);
    const QString name = QString::fromLatin1(tag);
    test::TestEnvironment env;
    {
        QSettings file(Preferences::filePath(), QSettings::IniFormat);
        // Only the damaged key is stored beforehand, so after the failed load the file should hold
        // exactly that key plus the written-back defaults of the keys before it.
        file.setValue(name, damaged);
    }
    Preferences store;
    LoadedPreferences loaded;
    QCOMPARE(loadPreferences(store, loaded),
             std::optional<QString>(QStringLiteral("Invalid data type for '%1'").arg(name)));
    QVERIFY(!loaded.complete);

    // The values before it were read and written back, none after it.
    QStringList before;
    for (int earlier = 0; earlier < position; ++earlier)
        before << QString::fromLatin1(loadOrder().at(earlier).first);
    before.sort();
    QSettings file(Preferences::filePath(), QSettings::IniFormat);
    QStringList keys = file.allKeys();
    // The damaged key must still be in the file. For position 2 (BRILLO1), what remains after
    // removing it must be MINUTOS_CHECKMAIL and SEGUNDOS_AVISO.
    QVERIFY(keys.removeOne(name));
    keys.sort();
    QCOMPARE(keys, before);
}

void TestPreferences::windowDefaults()
{
    test::TestEnvironment env;
    // Under a French locale, defaultValue gives the locale-derived 2 for Idioma, while
    // configurationDefault keeps its own fixed 0.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // The configuration window's own defaults, where it has one.
    QCOMPARE(defaultValue(Pref::Idioma), 2);
    QCOMPARE(configurationDefault(Pref::Idioma), 0);
    QCOMPARE(defaultValue(Pref::Localizacion), 1);
    QCOMPARE(configurationDefault(Pref::Localizacion), 0);
    QCOMPARE(configurationDefault(Pref::BRILLO1), 170);

    // Values only the windows keep: their defaults are written back as the
    // load writes its own; a window's own default in place of the table's.
    Preferences store;
    QCOMPARE(store.get(Pref::Numero_Sonido), 0);
    QCOMPARE(store.get(Pref::Splash), true);
    QCOMPARE(store.get(Pref::Fichero_Contactos), QString());
    // The first read with 3 as its default writes 3 back, so the later read without a default
    // returns the stored 3.
    QCOMPARE(store.get(Pref::ID_SkinGlobal, 3), 3);
    QCOMPARE(store.get(Pref::ID_SkinGlobal), 3);
    // Flushes to disk before a separate QSettings reads the file. The empty-text default is still
    // written as a key.
    QVERIFY(store.sync());
    QSettings file(Preferences::filePath(), QSettings::IniFormat);
    QCOMPARE(file.value("Numero_Sonido").toString(), QStringLiteral("0"));
    QCOMPARE(file.value("Splash").toString(), QStringLiteral("1"));
    QVERIFY(file.contains("Fichero_Contactos"));
    QCOMPARE(file.value("ID_SkinGlobal").toString(), QStringLiteral("3"));
}

void TestPreferences::ranges_data()
{
    // A row holds a table index rather than a typed key, so one column can cover keys of different
    // kinds. ranges() first checks the row is an integer before asking inRange.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("minutes 0") << Pref::MINUTOS_CHECKMAIL.index << 0 << false;
    QTest::newRow("minutes 60") << Pref::MINUTOS_CHECKMAIL.index << 60 << true;
    QTest::newRow("minutes 61") << Pref::MINUTOS_CHECKMAIL.index << 61 << false;
    QTest::newRow("seconds 0") << Pref::SEGUNDOS_AVISO.index << 0 << false;
    QTest::newRow("seconds, no top") << Pref::SEGUNDOS_AVISO.index << INT_MAX << true;
    QTest::newRow("brightness -1") << Pref::BRILLO1.index << -1 << false;
    QTest::newRow("brightness 255") << Pref::BRILLO2.index << 255 << true;
    QTest::newRow("brightness 256") << Pref::BRILLO2.index << 256 << false;
    QTest::newRow("days 360") << Pref::Dias_Calendario.index << 360 << true;
    QTest::newRow("days 361") << Pref::Dias_Cumple.index << 361 << false;
    QTest::newRow("English") << Pref::Idioma.index << 1 << true;
    // French is the locale default for Idioma, yet 2 is still refused by the range check.
    QTest::newRow("French, not offered") << Pref::Idioma.index << 2 << false;
    QTest::newRow("last style") << Pref::ID_SkinGlobal.index << 7 << true;
    QTest::newRow("no such style") << Pref::ID_SkinGlobal.index << 8 << false;
    // A 5 is accepted for the appearance value, as the row's name says.
    QTest::newRow("appearance: zero or other") << Pref::Aparicion.index << 5 << true;
}

void TestPreferences::ranges()
{
    QFETCH(int, row);
    QFETCH(int, value);
    QFETCH(bool, allowed);
    QCOMPARE(preferenceRow(PrefKey {row}).kind, PrefKind::Integer);
    QCOMPARE(inRange(TypedPrefKey<int> {{row}}, value), allowed);
}

void TestPreferences::writesTellWhatChanged()
{
    test::TestEnvironment env;
    QSignalSpy changed(&PreferenceNotifier::instance(), &PreferenceNotifier::changed);
    Preferences store;
    store.set(Pref::BRILLO1, 100);
    store.set(Pref::BRILLO1, 100); // the same value: nothing to tell
    store.set(Pref::CERRAR_AVISO, false);
    // A default written back is a change too, once.
    QCOMPARE(store.get(Pref::Skin), QStringLiteral("Blue"));
    QCOMPARE(store.get(Pref::Skin), QStringLiteral("Blue"));
    // The repeated BRILLO1 write and the second Skin read emit nothing, so exactly three changes
    // arrive, in the order they happened.
    QCOMPARE(changedKeys(changed),
             (QList<PrefKey> {Pref::BRILLO1, Pref::CERRAR_AVISO, Pref::Skin}));
    QVERIFY(store.sync());
    {
        QSettings file(Preferences::filePath(), QSettings::IniFormat);
        QCOMPARE(file.value("BRILLO1").toString(), QStringLiteral("100"));
        QCOMPARE(file.value("CERRAR AVISO").toString(), QStringLiteral("0"));
        // This writes a spelling the boolean read refuses, bypassing the store. The store's typed
        // read below still has to notice it.
        file.setValue("Check_Email", "SI");
    }

    // A damaged value: the typed read names it, a write repairs it and tells.
    changed.clear();
    QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, store.read(Pref::Check_Email));
    store.set(Pref::Check_Email, true);
    QCOMPARE(store.read(Pref::Check_Email), std::optional<bool>(true));
    // The failing read emits nothing, so the only change reported is the repairing write.
    QCOMPARE(changedKeys(changed), QList<PrefKey> {Pref::Check_Email});
}

void TestPreferences::fileAndFolderArePrivate()
{
    test::TestEnvironment env;
    const QString folder = QFileInfo(Preferences::filePath()).absolutePath();
    // Owner read and write only, which is mode 0600 for the file. The folder also needs the owner
    // execute bit, which makes 0700.
    const QFile::Permissions file = QFile::ReadOwner | QFile::WriteOwner;
    {
        Preferences store;
        LoadedPreferences loaded;
        QVERIFY(!loadPreferences(store, loaded).has_value());
    }
    QCOMPARE(modeOf(folder), file | QFile::ExeOwner);
    QCOMPARE(modeOf(Preferences::filePath()), file);

    // Open modes left by an older version are repaired by the next use.
    const QFile::Permissions open = file | QFile::ReadGroup | QFile::ReadOther;
    // Widens both to group and other read (plus execute for the folder), so the next write and
    // sync have to narrow them again.
    QVERIFY(
        QFile::setPermissions(folder, open | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(Preferences::filePath(), open));
    Preferences store;
    store.writeInteger(QStringLiteral("MINUTOS_CHECKMAIL"), 7);
    QVERIFY(store.sync());
    QCOMPARE(modeOf(folder), file | QFile::ExeOwner);
    QCOMPARE(modeOf(Preferences::filePath()), file);
}

void TestPreferences::unopenableFileKeepsValuesAndIsNeverWritten_data()
{
    // The rows run in this order, and only the first row's failure emits the health message
    // checked further down.
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder in its place") << "folder";
    QTest::newRow("a pipe in its place") << "pipe";
    QTest::newRow("a file that cannot be read") << "unreadable";
    QTest::newRow("a file far too large") << "large";
}

void TestPreferences::unopenableFileKeepsValuesAndIsNeverWritten()
{
    QFETCH(QString, kind);
    const bool folderInPlace = kind == u"folder";
    // Each replaced by another file the next time it is readable.
    const bool replaced = kind == u"folder" || kind == u"pipe";
    test::TestEnvironment env;
    const QString path = Preferences::filePath();
    {
        QSettings file(path, QSettings::IniFormat);
        file.setValue("MINUTOS_CHECKMAIL", 15);
    }
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray originalText = original.readAll();
    original.close();
    LoadedPreferences loaded;
    {
        Preferences store;
        // After the first row, writes are already blocked for the rest of the process, so this
        // initial load only runs in the first row. Every row then gets the same fields set by hand
        // below.
        if (!Preferences::writesBlocked())
            QVERIFY(!loadPreferences(store, loaded).has_value());
    }
    // The file turns unopenable while the program runs.
    if (folderInPlace) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    } else if (kind == u"pipe") {
        // Nobody writes to it: reading it would wait for ever.
        QVERIFY(QFile::remove(path));
        // Creates a FIFO with mode 0600 in place of the file.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"large") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // Appends a 2 MiB comment line starting with ';', so the text stays valid INI and only its
        // size changes.
        file.write("; " + QByteArray(2 * 1024 * 1024, 'x') + "\n");
    } else {
        // Root can still read a file with mode 000, so this row cannot be tested as root.
        if (::geteuid() == 0)
            QSKIP("root reads a file of mode 000");
        QVERIFY(QFile::setPermissions(path, {}));
    }
    // (A pipe is not read, not even here.)
    const QByteArray before = kind == u"pipe" ? QByteArray() : hashOf(path);
    // Values already in memory that a load from an unopenable file must leave exactly as they are.
    loaded.pollMinutes = 15;
    loaded.pollIntervalMs = 900000;
    loaded.skinName = QStringLiteral("Mine");
    loaded.complete = true;

    QSignalSpy messages(&zumbex::store::StoreHealth::instance(),
                        &zumbex::store::StoreHealth::failure);
    // Two loads show that the blocked state holds within the run and that the failure is reported
    // only once.
    for (int load = 0; load < 2; ++load) {
        Preferences store;
        QVERIFY(!store.isReadable());
        QVERIFY(!loadPreferences(store, loaded).has_value());
        store.writeInteger(QStringLiteral("BRILLO1"), 1);
        // sync() reports failure because nothing may be written.
        QVERIFY(!store.sync());
    }
    QCOMPARE(loaded.pollIntervalMs, 900000);
    QCOMPARE(loaded.skinName, QStringLiteral("Mine"));
    if (kind != u"pipe")
        QCOMPARE(hashOf(path), before); // the user's file kept as it was
    // Told once in the run: by the first row.
    QCOMPARE(messages.size(), QTest::currentDataTag() == QLatin1String("a folder in its place"));
    if (!messages.isEmpty())
        QVERIFY(messages.at(0).at(0).toString().contains(path));
    QVERIFY(Preferences::writesBlocked());

    // A load with nothing earlier gets the defaults, in memory only.
    LoadedPreferences fresh;
    {
        Preferences store;
        // A LoadedPreferences with no earlier values still receives the defaults, as 300000 ms
        // below shows, although the file was not read.
        QVERIFY(!loadPreferences(store, fresh).has_value());
    }
    QCOMPARE(fresh.pollIntervalMs, 300000);

    // Readable again later in the same run: read, but still never written.
    if (replaced) {
        QVERIFY(folderInPlace ? QDir(path).removeRecursively() : QFile::remove(path));
        QSettings file(path, QSettings::IniFormat);
        file.setValue("MINUTOS_CHECKMAIL", 20);
    } else if (kind == u"large") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(originalText);
    } else {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }
    const QByteArray restored = hashOf(path);
    {
        Preferences store;
        QVERIFY(!loadPreferences(store, loaded).has_value());
        store.writeInteger(QStringLiteral("MINUTOS_CHECKMAIL"), 3);
        QVERIFY(!store.sync());
    }
    // Rows with a new file read its 20. The others read the original 15 back, and the write of 3
    // never reaches disk.
    QCOMPARE(loaded.pollMinutes, replaced ? 20 : 15);
    QCOMPARE(hashOf(path), restored);
}

void TestPreferences::blockedWritesTellNothing()
{
    test::TestEnvironment env;
    // Writes are already blocked from the previous test, and a folder now also stands where the
    // file would be.
    QVERIFY(QDir().mkpath(Preferences::filePath())); // a folder in the file's place
    QSignalSpy changed(&PreferenceNotifier::instance(), &PreferenceNotifier::changed);
    Preferences store;
    QVERIFY(!store.isReadable());
    store.set(Pref::BRILLO1, 1);
    // The read returns the default without writing it back, so neither the set nor the default
    // emits a change.
    QCOMPARE(store.get(Pref::BRILLO2), 250); // the default, in memory only
    QVERIFY(!store.contains(Pref::BRILLO1));
    QVERIFY(changed.isEmpty());
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
