#include "core/settings/preferenceload.h"
#include "core/settings/preferences.h"
#include "support/testenv.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

using namespace zumbex;
using namespace zumbex::settings;

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }
    void firstLoadWritesEveryDefault();
    void languageDefaultFollowsLocale_data();
    void languageDefaultFollowsLocale();
    void storedValuesAreRead();
    void wrongTypeStopsTheLoad();
    void booleanSpellings_data();
    void booleanSpellings();
};

void TestPreferences::firstLoadWritesEveryDefault()
{
    test::TestEnvironment env;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    LoadedPreferences loaded;
    {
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
    };
    QStringList keys = file.allKeys();
    keys.sort();
    QStringList expectedKeys;
    for (const auto &[name, value] : expected) {
        expectedKeys << name;
        QCOMPARE(file.value(name).toString(), value);
    }
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);

    QCOMPARE(loaded.intervaloMs, 300000);
    QCOMPARE(loaded.SEGUNDOS_AVISO, 30000);
    QCOMPARE(loaded.Fichero_Sonido, QStringLiteral("Tada"));
    QVERIFY(loaded.CERRAR_AVISO);
    QCOMPARE(loaded.Localizacion, 1);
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
    QCOMPARE(loaded.Idioma, idioma);
    QCOMPARE(store.readInteger(QStringLiteral("Idioma")), std::optional<int>(idioma));
}

void TestPreferences::storedValuesAreRead()
{
    test::TestEnvironment env;
    {
        QSettings file(Preferences::filePath(), QSettings::IniFormat);
        file.setValue("MINUTOS_CHECKMAIL", 15);
        file.setValue("Fichero_Sonido", "Notificador3, loud");
        file.setValue("Modo_discreto", 1);
        file.setValue("CERRAR AVISO", 0);
    }
    Preferences store;
    LoadedPreferences loaded;
    QVERIFY(!loadPreferences(store, loaded).has_value());
    QCOMPARE(loaded.intervaloMs, 900000);
    QCOMPARE(loaded.Fichero_Sonido, QStringLiteral("Notificador3, loud"));
    QVERIFY(loaded.Modo_discreto);
    QVERIFY(!loaded.CERRAR_AVISO);
}

void TestPreferences::wrongTypeStopsTheLoad()
{
    test::TestEnvironment env;
    {
        QSettings file(Preferences::filePath(), QSettings::IniFormat);
        file.setValue("BRILLO1", "abc");
    }
    LoadedPreferences loaded;
    loaded.BRILLO2 = 77;
    loaded.Modo_discreto = true;
    Preferences store;
    const auto error = loadPreferences(store, loaded);
    QCOMPARE(error, std::optional<QString>(QStringLiteral("Invalid data type for 'BRILLO1'")));
    // Values before it were read (and written back), the later ones kept.
    QCOMPARE(loaded.MINUTOS_CHECKMAIL, 5);
    QCOMPARE(loaded.SEGUNDOS_AVISO, 30000);
    QCOMPARE(loaded.BRILLO2, 77);
    QVERIFY(loaded.Modo_discreto);
    QVERIFY(!store.contains(QStringLiteral("BRILLO2")));
    QCOMPARE(store.readText(QStringLiteral("BRILLO1")),
             std::optional<QString>(QStringLiteral("abc")));
}

void TestPreferences::booleanSpellings_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected"); // -1: invalid
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("0") << "0" << 0;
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

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
