/*
 * Exercises ui::ImportGroup, whose two options and two source fields load from
 * settings::Preferences when built and are expected to write back each change at once. It also
 * exercises ui::updateAgendaAction, which sets a tray action's caption, visibility and enablement
 * from the global variables() preferences. Every slot opens a test::TestEnvironment before
 * touching any preferences.
 */
#include "core/settings/preferences.h"
#include "support/testenv.h"
#include "ui/config/agendacommand.h"
#include "ui/config/importgroup.h"

#include "core/settings/variables.h"

#include <QAction>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QtTest>

using namespace zumbex;

class TestImportGroup : public QObject
{
    Q_OBJECT

private slots:
    void readsAndWritesThePreferences();
    void labelsAndFoundCalendar();
    void trayEntryFollowsOptionsAndSources();
};

void TestImportGroup::readsAndWritesThePreferences()
{
    test::TestEnvironment env;
    {
        // These values are written in an inner scope and synced, so the group built next reads
        // them from storage. Cumple_Contactos is left unset, and the test expects it to read as
        // unchecked.
        settings::Preferences preferences;
        preferences.writeBoolean(QStringLiteral("Eventos_Calendario"), true);
        preferences.writeText(QStringLiteral("Fichero_Contactos"), QStringLiteral("/home/a/cards"));
        QVERIFY(preferences.sync());
    }
    ui::ImportGroup group;
    QVERIFY(!group.contactsOption()->isChecked());
    QVERIFY(group.calendarOption()->isChecked());
    QCOMPARE(group.contactsSource()->text(), QStringLiteral("/home/a/cards"));
    QCOMPARE(group.calendarSource()->text(), QString());

    group.contactsOption()->setChecked(true);
    group.calendarOption()->setChecked(false);
    group.calendarSource()->setText(QStringLiteral("/home/a/cal.ics"));

    // A fresh Preferences object is read with no save call in between, so each widget change must
    // already have been stored.
    settings::Preferences stored;
    QCOMPARE(stored.readBoolean(QStringLiteral("Cumple_Contactos")), std::optional<bool>(true));
    QCOMPARE(stored.readBoolean(QStringLiteral("Eventos_Calendario")), std::optional<bool>(false));
    QCOMPARE(stored.readText(QStringLiteral("Fichero_Calendario")),
             std::optional<QString>(QStringLiteral("/home/a/cal.ics")));
    // The contacts source was never edited, so its preloaded value must survive the writes of the
    // other fields.
    QCOMPARE(stored.readText(QStringLiteral("Fichero_Contactos")),
             std::optional<QString>(QStringLiteral("/home/a/cards")));
}

void TestImportGroup::labelsAndFoundCalendar()
{
    test::TestEnvironment env;
    // Creates an empty calendar file under the data home. The group is expected to find it and
    // offer its path as the source's placeholder, not as its text.
    const QString gnome = env.dataHome() + QStringLiteral("/evolution/calendar/system");
    QVERIFY(QDir().mkpath(gnome));
    QFile calendar(gnome + QStringLiteral("/calendar.ics"));
    QVERIFY(calendar.open(QIODevice::WriteOnly));
    calendar.close();

    ui::ImportGroup group;
    QCOMPARE(group.calendarSource()->placeholderText(), calendar.fileName());
    // The option's object name equals its preference key.
    QCOMPARE(group.contactsOption()->objectName(), QStringLiteral("Cumple_Contactos"));
    // Captions switch in place: 1 gives English and 0 gives Spanish.
    group.setLanguage(1);
    QCOMPARE(group.title(), QStringLiteral("Import contacts and calendar"));
    QCOMPARE(group.contactsOption()->text(), QStringLiteral("Birthdays of contacts"));
    group.setLanguage(0);
    QCOMPARE(group.calendarOption()->text(), QStringLiteral("Eventos del calendario"));
}

void TestImportGroup::trayEntryFollowsOptionsAndSources()
{
    test::TestEnvironment env;
    QAction entry;
    // With default preferences the entry is hidden and disabled, and keeps its Spanish caption.
    variables().preferences = {};
    ui::updateAgendaAction(&entry);
    QVERIFY(!entry.isVisible());
    QVERIFY(!entry.isEnabled());
    QCOMPARE(entry.text(), QStringLiteral("ADQUIRIR DATOS DE AGENDA"));

    ui::ImportGroup group;
    // Birthdays turned on, plus a contacts source typed into a live group, make the entry visible
    // and enabled. Language 1 gives its English caption.
    group.contactsSource()->setText(QStringLiteral("/home/a/cards"));
    variables().preferences.importBirthdays = true;
    variables().preferences.language = 1;
    ui::updateAgendaAction(&entry);
    QVERIFY(entry.isVisible());
    QVERIFY(entry.isEnabled());
    QVERIFY(ui::agendaImportAvailable());
    QCOMPARE(entry.text(), QStringLiteral("ACQUIRE CONTACTS AND CALENDAR"));
    // The global preferences are reset again so later tests do not inherit these values.
    variables().preferences = {};
}

QTEST_MAIN(TestImportGroup)
#include "tst_importgroup.moc"
