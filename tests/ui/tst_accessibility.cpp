// The windows as a screen reader meets them: every control named in the
// interface language, every field labelled, alerts announced and usable from
// the keyboard. Runs on an Xvfb display with the accessibility bus
// (tests/support/with-a11y-bus.sh), where Qt's accessibility is active.
#include "core/alerts/alertrecord.h"
#include "core/alerts/alertspeech.h"
#include "core/l10n/accessibletexts.h"
#include "core/settings/preferences.h"
#include "core/store/datastore.h"
#include "support/testenv.h"
#include "ui/alerts/alertmanager.h"
#include "ui/alerts/alertwindow.h"
#include "ui/app/accessiblenames.h"
#include "ui/config/configurador.h"
#include "ui/viewing/visormail.h"
#include "ui/viewing/visormensajes.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

using namespace zumbex;
using namespace zumbex::ui;

namespace {

// One Alert event as the update handler saw it: its type, the object it came from and that
// object's accessible name at that moment.
struct Heard
{
    QAccessible::Event type;
    QObject *object;
    QString name;
};
// Filled by recordEvent for the whole test program; init clears it, so each test sees only the
// alerts it raised itself.
QList<Heard> g_heard;

// Installed as Qt's accessibility update handler. It keeps Alert events only and reads the name as
// the event arrives, leaving it empty when the event has no interface.
void recordEvent(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::Alert)
        return;
    QAccessibleInterface *iface = event->accessibleInterface();
    g_heard.append(
        {event->type(), event->object(), iface ? iface->text(QAccessible::Name) : QString()});
}

// The roles a user acts on or moves into; only these must have a name in words and be reachable by
// Tab.
bool isInteractive(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

// Roles that hold an entered or chosen value, and so need a label relation or an accessible name
// of their own.
bool isField(QAccessible::Role role)
{
    return role == QAccessible::EditableText || role == QAccessible::SpinBox
        || role == QAccessible::ComboBox;
}

// Symbols alone ("+", "▶", "◉") say nothing to the ear.
bool hasWords(const QString &name)
{
    // Any letter is enough: "+ Add" passes, while "+", "▶" or digits alone fail.
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetter(); });
}

// Every interactive control of the tree without a name in words, every field
// without a label, every list that answers with its value; hidden controls
// count too (they show in other states of the window).
void collectFaults(QAccessibleInterface *iface, const QString &path, QStringList &faults,
                   QHash<QString, QString> &keys)
{
    QObject *object = iface->object();
    // Each node extends its parent's path with class:objectName, or "?" when no QObject backs it,
    // so a QDialog named "cfg" holding a QPushButton named "ok" gives
    // "/QDialog:cfg/QPushButton:ok".
    const QString where = path + QLatin1Char('/')
        + (object ? QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(':')
                   + object->objectName()
                  : QStringLiteral("?"));
    const QAccessible::Role role = iface->role();
    const QString name = iface->text(QAccessible::Name).trimmed();
    // Interactive controls are checked even when hidden; a button labelled only "▶" is reported
    // with its name quoted.
    if (isInteractive(role) && !hasWords(name))
        faults << where + QStringLiteral(": no name in words (\"%1\")").arg(name);
    // The keyboard reaches every control; a field's own icon buttons (clear,
    // search) do what keys in the field do.
    const auto *control = qobject_cast<QWidget *>(object);
    // Windows are skipped, and so are buttons whose parent is a QLineEdit, since the field itself
    // takes the keys.
    if (isInteractive(role) && control && !control->isWindow()
        && !(control->focusPolicy() & Qt::TabFocus)
        && !qobject_cast<QLineEdit *>(control->parentWidget()))
        faults << where + QStringLiteral(": not reachable by Tab");
    // One key, one control: a mnemonic used twice presses only one of them.
    if (QAccessibleActionInterface *actions = iface->actionInterface()) {
        for (const QString &key :
             actions->keyBindingsForAction(QAccessibleActionInterface::pressAction())) {
            if (key.isEmpty())
                continue;
            // The map holds the first control found for each binding across the whole window, so a
            // later user of the same key is reported against that first one.
            if (keys.contains(key))
                faults << where + QStringLiteral(": %1 also presses %2").arg(key, keys.value(key));
            keys.insert(key, where);
        }
    }
    if (isField(role)) {
        const auto *widget = qobject_cast<QWidget *>(object);
        // A field passes with either a Label relation or a non-empty accessibleName set on the
        // widget; it fails only when it has neither.
        if (iface->relations(QAccessible::Label).isEmpty()
            && !(widget && !widget->accessibleName().isEmpty()))
            faults << where + QStringLiteral(": no label");
        const QString value = iface->text(QAccessible::Value).trimmed();
        // A combo box whose name equals its current text is reading out its selection in place of
        // a label, as when name and value are both "English".
        if (role == QAccessible::ComboBox && !value.isEmpty() && name == value)
            faults << where + QStringLiteral(": answers with its value \"%1\"").arg(value);
    }
    // The entries of lists and tables are data, not controls.
    if (role == QAccessible::ComboBox || role == QAccessible::Table || role == QAccessible::List)
        return;
    // Null children are skipped; the same faults list and key map travel through the whole
    // recursion.
    for (int i = 0; i < iface->childCount(); ++i) {
        if (QAccessibleInterface *child = iface->child(i))
            collectFaults(child, where, faults, keys);
    }
}

// Returns a single fault when the window has no interface at all. Otherwise the window must have a
// name, and its tree is walked with one shared key map, so a mnemonic used twice anywhere in it is
// found.
QStringList faultsOf(QWidget *window)
{
    QStringList faults;
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    if (!root)
        return {QStringLiteral("no accessible interface")};
    // Only the name is checked here; the root's role and keys go through collectFaults like every
    // other node.
    if (root->text(QAccessible::Name).trimmed().isEmpty())
        faults << QStringLiteral("the window has no name");
    QHash<QString, QString> keys;
    collectFaults(root, QString(), faults, keys);
    return faults;
}

// Lists each fault on its own line (a failure message would be cut short).
bool noFaults(QWidget *window)
{
    const QStringList faults = faultsOf(window);
    for (const QString &fault : faults)
        qWarning().noquote() << fault;
    return faults.isEmpty();
}

// Finds a widget by object name anywhere below the window; returns null when it is absent, which
// the callers turn into a failed check.
QAccessibleInterface *childNamed(QWidget *window, const char *objectName)
{
    auto *child = window->findChild<QWidget *>(QLatin1String(objectName));
    return child ? QAccessible::queryAccessibleInterface(child) : nullptr;
}

// A mail alert's record whose subject holds "<b>", so the tests can see that markup in a subject
// is spoken as text.
alerts::AlertRecord mailRecord()
{
    alerts::AlertRecord record;
    record.tag = QStringLiteral("001");
    record.uid = QStringLiteral("<m1@example.org>");
    record.account = QStringLiteral("GMAIL");
    record.sender = QStringLiteral("ana@example.org");
    record.senderName = QStringLiteral("Ana Ruiz");
    record.subject = QStringLiteral("Cena <b>el viernes</b>");
    return record;
}

// The alert text with the Spanish labels and "\r" line ends; its tag, sender and subject agree
// with mailRecord.
const QString kMailText = QStringLiteral(" ID: 001\r Fecha/Hora:  18/12/2026 10:00:00\r"
                                         " Desde: Ana Ruiz<ana@example.org>\r"
                                         " Asunto: Cena <b>el viernes</b>\r");

// With no animation and a minute of display time, windows are up at once and stay up for the whole
// check.
AlertOptions quickOptions(int language)
{
    AlertOptions options = AlertOptions::defaults();
    options.animationMs = 0;
    options.displayTimeMs = 60000;
    options.language = language;
    return options;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void spokenAlert_data();
    void spokenAlert();
    void everyControlNamed_data();
    void everyControlNamed();
    void namesFollowTheLanguageSwitch();
    void alertAnnouncesItself_data();
    void alertAnnouncesItself();
    void alertWorksWithoutTheMouse();
    void trayBalloonIsAnAlert();

private:
    void setLanguage(int idioma);

    // Created in init and destroyed in cleanup; the store goes first, because its file lives in
    // the environment's data folder.
    std::unique_ptr<test::TestEnvironment> m_env;
    std::unique_ptr<store::DataStore> m_store;
};

void TestAccessibility::initTestCase()
{
    test::quietOffscreenPlatform();
    installAccessibility();
    // The handler sees every accessibility update the program raises; recordEvent drops all of
    // them but alerts.
    QAccessible::installUpdateHandler(recordEvent);
    // The bridge turns accessibility on once it has found the bus.
    QTRY_VERIFY2_WITH_TIMEOUT(QAccessible::isActive(),
                              "no accessibility bus: run through tests/support/with-a11y-bus.sh",
                              10000);
}

void TestAccessibility::init()
{
    // Each test gets fresh XDG folders and a new database inside them, so settings and rows
    // written by one test never reach the next.
    m_env = std::make_unique<test::TestEnvironment>();
    m_store = std::make_unique<store::DataStore>(m_env->dataHome() + "/Zumbex.DAT", "test-key");
    // start() gives back an error text on failure, so an empty result means the store opened.
    QVERIFY(!m_store->start().has_value());
    g_heard.clear();
}

void TestAccessibility::cleanup()
{
    // The store is closed before the environment restores the variables and removes the temporary
    // folders.
    m_store.reset();
    m_env.reset();
}

// The value is synced to disk before any window of the test is built.
void TestAccessibility::setLanguage(int idioma)
{
    settings::Preferences preferences;
    preferences.set(settings::Pref::Idioma, idioma);
    preferences.sync();
}

void TestAccessibility::spokenAlert_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withRecord");
    QTest::addColumn<QString>("heard");

    // The record speaks for a mail alert: the subject's "<b>" is text.
    QTest::newRow("mail") << "GMAIL" << kMailText << true
                          << "GMAIL: Ana Ruiz, Cena <b>el viernes</b>";
    // The test alert has no message: its labelled lines speak, in either language.
    QTest::newRow("test alert, English")
        << ""
        << " ID: 234 18/12/2026 10:00\r From: Zumbex Test Program <test@zumbex.invalid>\r"
           " Subject: This is a test message to show alerts\r"
        << false
        << "Zumbex Test Program <test@zumbex.invalid>, This is a test message to show alerts";
    // A reminder reads its lines without markup or the caption's stars.
    QTest::newRow("reminder") << "*** CUMPLEAÑOS DE ANA"
                              << "BIRTHDAY ON 18/12/2026 <BR><B><U>1 DAY(S) LEFT</U></B>" << false
                              << "CUMPLEAÑOS DE ANA: BIRTHDAY ON 18/12/2026, 1 DAY(S) LEFT";
}

void TestAccessibility::spokenAlert()
{
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(bool, withRecord);
    QFETCH(QString, heard);
    // Without a record the announcement comes from the caption and the text alone, as in the test
    // alert and reminder rows.
    const alerts::AlertRecord record = withRecord ? mailRecord() : alerts::AlertRecord();
    QCOMPARE(alerts::spokenAlert(caption, text, record).announcement(), heard);
}

void TestAccessibility::everyControlNamed_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("language");
    // Each of the five windows is checked in both languages, giving ten rows such as "alert,
    // English" with language 1.
    for (const char *window : {"configuration", "history", "viewer", "alert", "reminder"}) {
        QTest::addRow("%s, Spanish", window) << QString::fromLatin1(window) << 0;
        QTest::addRow("%s, English", window) << QString::fromLatin1(window) << 1;
    }
}

void TestAccessibility::everyControlNamed()
{
    QFETCH(QString, window);
    QFETCH(int, language);
    setLanguage(language);

    std::unique_ptr<QWidget> shown;
    std::unique_ptr<AlertManager> alerts;
    // Alert and reminder windows come from an AlertManager; the other three windows are built
    // directly, the first two from the store.
    if (window == QLatin1String("configuration")) {
        shown = std::make_unique<TConfigurador>(*m_store);
    } else if (window == QLatin1String("history")) {
        shown = std::make_unique<TVisor_Mensajes>(*m_store);
    } else if (window == QLatin1String("viewer")) {
        shown = std::make_unique<TVisor_Mail>();
    } else {
        alerts = std::make_unique<AlertManager>(quickOptions(language));
        if (window == QLatin1String("alert"))
            alerts->show(QStringLiteral("GMAIL"), kMailText, mailRecord());
        else
            alerts->show(QStringLiteral("** RECORDATORIO DE DENTISTA"),
                         QStringLiteral("PREVISTO PARA EL 18/12/2026 FALTAN 1 DIAS"));
        // Exactly one window must be up, so that first() below is the one just shown.
        QCOMPARE(alerts->windows().size(), 1);
    }
    QWidget *target = shown ? shown.get() : alerts->windows().first();
    target->show();
    // Waiting for exposure means the accessible tree is walked on a window that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(target));

    QVERIFY(noFaults(target));
}

void TestAccessibility::namesFollowTheLanguageSwitch()
{
    setLanguage(0);
    TConfigurador window(*m_store);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *languages = window.findChild<QComboBox *>(QStringLiteral("Idioma"));
    QVERIFY(languages);
    languages->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which QComboBox sends only for a user's choice, so
    // it is emitted here as a user's pick would emit it.
    emit languages->activated(1);
    QCOMPARE(window.language(), 1);

    // Every row of the table reaches its control, in the new language.
    const auto table = l10n::configurationAccessibleTexts();
    // Every row of the configuration table is checked against a live widget, with the name the
    // table gives for language 1.
    for (const l10n::AccessibleRow &row : table) {
        const QString control = QLatin1String(row.control);
        if (control.startsWith(QLatin1String("_q_")))
            continue; // Qt's own clear buttons, made when a field has one
        auto *widget = window.findChild<QWidget *>(control);
        QVERIFY2(widget, qPrintable(control));
        QCOMPARE(widget->accessibleName(), l10n::accessibleName(table, control, 1));
    }
    // The main buttons' mnemonics follow the language: Alt+A adds an account.
    window.activateWindow();
    // Key clicks go to the active window, so the Alt mnemonic is tried only once this one is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *newName = window.findChild<QWidget *>(QStringLiteral("DBEdit11"));
    // DBEdit11 shows only after the add-account command, so its becoming visible proves that Alt+A
    // reached that button.
    QVERIFY(!newName->isVisible());
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    QTRY_VERIFY(newName->isVisible());
    // A list answers with its label, not with "English".
    QCOMPARE(QAccessible::queryAccessibleInterface(languages)->text(QAccessible::Name),
             QStringLiteral("Language"));
    QVERIFY(noFaults(&window));
}

void TestAccessibility::alertAnnouncesItself_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("subject");
    QTest::newRow("Spanish") << 0 << "GMAIL"
                             << "Desde: Ana Ruiz"
                             << "Asunto: Cena <b>el viernes</b>";
    QTest::newRow("English") << 1 << "GMAIL"
                             << "From: Ana Ruiz"
                             << "Subject: Cena <b>el viernes</b>";
}

void TestAccessibility::alertAnnouncesItself()
{
    QFETCH(int, language);
    QFETCH(QString, caption);
    QFETCH(QString, sender);
    QFETCH(QString, subject);
    AlertManager alerts(quickOptions(language));
    alerts.show(QStringLiteral("GMAIL"), kMailText, mailRecord());
    QCOMPARE(alerts.windows().size(), 1);
    AlertWindow *window = alerts.windows().first();

    // The Alert event arrives through the update handler and may come after show() returns, so the
    // count is polled until it reaches one.
    QTRY_COMPARE(g_heard.size(), 1);
    QCOMPARE(g_heard.first().object, window);
    QCOMPARE(g_heard.first().name, QStringLiteral("GMAIL: Ana Ruiz, Cena <b>el viernes</b>"));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(window);
    QCOMPARE(iface->role(), QAccessible::AlertMessage);

    // Each labelled part must be a StaticText child carrying its line, with the label in the
    // chosen language ("Desde:" or "From:").
    const std::pair<const char *, QString> parts[]
        = {{"AlertCaption", caption}, {"AlertSender", sender}, {"AlertSubject", subject}};
    for (const auto &[name, heard] : parts) {
        QAccessibleInterface *part = childNamed(window, name);
        QVERIFY2(part, name);
        QCOMPARE(part->role(), QAccessible::StaticText);
        QCOMPARE(part->text(QAccessible::Name), heard);
        // A non-negative index shows the part is a child in the window's own tree, where a reader
        // walking the alert will reach it.
        QCOMPARE(iface->indexOfChild(part) >= 0, true);
    }
    for (const char *name : {"AlertDropDown", "AlertClose"}) {
        QAccessibleInterface *button = childNamed(window, name);
        QVERIFY2(button, name);
        QCOMPARE(button->role(), QAccessible::PushButton);
        // The button names come from the shared table for the same language the alert was shown
        // in.
        QCOMPARE(button->text(QAccessible::Name),
                 l10n::accessibleName(l10n::sharedAccessibleTexts(), QString::fromLatin1(name),
                                      language));
    }
    // Showing an alert takes no focus away from the user's window.
    QVERIFY(!window->isActiveWindow());
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("AlertClose"))->hasFocus());
}

void TestAccessibility::alertWorksWithoutTheMouse()
{
    AlertManager alerts(quickOptions(1));
    QMenu menu;
    menu.addAction(QStringLiteral("Mark read Alerts"));
    alerts.setDropDownMenu(&menu);
    alerts.show(QStringLiteral("GMAIL"), kMailText, mailRecord());
    // Two alerts, so the close below can be seen to close one and leave the other.
    alerts.show(QStringLiteral("WORK"), kMailText, mailRecord());
    QCOMPARE(alerts.windows().size(), 2);
    AlertWindow *first = alerts.windows().at(0);
    AlertWindow *second = alerts.windows().at(1);

    // A screen reader presses the drop-down: the menu opens at its alert.
    QAccessibleInterface *dropDown = childNamed(first, "AlertDropDown");
    // The drop-down is pressed through its accessible action, the way a screen reader presses it,
    // with no mouse event.
    QVERIFY(dropDown && dropDown->actionInterface());
    dropDown->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(menu.isVisible());
    menu.hide();

    // ... and its close button closes that alert alone.
    childNamed(first, "AlertClose")
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    // The close may take effect later, so the count is polled until a single window remains.
    QTRY_COMPARE(alerts.windows().size(), 1);
    QCOMPARE(alerts.windows().first(), second);

    // From the keyboard: Tab reaches the caption buttons, Space presses them.
    auto *menuButton = second->findChild<QWidget *>(QStringLiteral("AlertDropDown"));
    // TabFocusReason gives the button focus as Tab would, so the Space press below reaches it from
    // the keyboard.
    menuButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(menuButton, Qt::Key_Space);
    QTRY_VERIFY(menu.isVisible());
    menu.hide();
    // Escape closes the alert that has the keyboard.
    QTest::keyClick(menuButton, Qt::Key_Escape);
    QTRY_VERIFY(alerts.windows().isEmpty());
}

// Without a notification service Qt draws the tray's balloon itself.
void TestAccessibility::trayBalloonIsAnAlert()
{
    QTRY_VERIFY2(QSystemTrayIcon::isSystemTrayAvailable(), "no system tray on the display");
    QSystemTrayIcon icon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    icon.show();
    const QString text = QStringLiteral("Zumbex needs a mail account to announce new mail.");
    icon.showMessage(QStringLiteral("ZUMBEX"), text, QSystemTrayIcon::Information, 30000);
    nameTrayBalloon(QStringLiteral("ZUMBEX"), text, 1);

    QWidget *balloon = nullptr;
    // QBalloonTip is Qt's own class for the balloon it draws, so it is found by class name; when
    // several are visible, the last one found is kept.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && qstrcmp(window->metaObject()->className(), "QBalloonTip") == 0)
            balloon = window;
    }
    QVERIFY(balloon);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(balloon);
    QCOMPARE(iface->role(), QAccessible::AlertMessage);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("ZUMBEX"));
    QCOMPARE(iface->text(QAccessible::Description), text);
    // The balloon must have raised an Alert event of its own, as recorded in g_heard.
    QVERIFY(std::any_of(g_heard.cbegin(), g_heard.cend(),
                        [balloon](const Heard &heard) { return heard.object == balloon; }));
    QVERIFY(noFaults(balloon)); // the close button is named
    icon.hide();
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
