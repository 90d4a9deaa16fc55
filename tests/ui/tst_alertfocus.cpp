// Alerts on a real X display (the test runs under xvfb-run on the xcb
// platform): someone types into another window while a poll brings mail
// and reminders, and every key still reaches that window.

#include "ui/alerts/alertmanager.h"

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

using namespace zumbex;
using namespace zumbex::ui;

class TestAlertFocus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typingElsewhereLosesNothing();
};

void TestAlertFocus::initTestCase()
{
    // Offscreen activates every window it shows, whatever the window asks.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display (xvfb-run)");
}

void TestAlertFocus::typingElsewhereLosesNothing()
{
    QLineEdit editor;
    editor.setGeometry(100, 300, 300, 40);
    editor.show();
    editor.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QWindow *typing = editor.windowHandle();
    // Keys go where the display sends them: to the window with the focus.
    const auto type = [](const char *keys) {
        for (; *keys; ++keys)
            QTest::keyClick(QGuiApplication::focusWindow(), *keys);
    };
    type("abc");

    AlertOptions options = AlertOptions::defaults();
    options.screen = options.workArea = QRect(0, 0, 1280, 1024);
    options.animationMs = 0;
    options.displayTimeMs = 60000;
    AlertManager manager(options);
    for (int n = 1; n <= 3; ++n) {
        manager.show(
            QStringLiteral("PERSONAL"),
            QStringLiteral(" ID: 00%1\r Desde: Ana<ana@example.org>\r Asunto: hola\r").arg(n));
    }
    manager.show(QStringLiteral("Cumpleaños de Eva ***"), QStringLiteral("Faltan 1 dias"));
    QCOMPARE(manager.windows().size(), 4);
    for (AlertWindow *w : manager.windows()) {
        QTRY_VERIFY(w->isVisible()); // a round comes one window per turn
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    QTest::qWait(200); // focus changes, if any, have arrived
    QCOMPARE(QGuiApplication::focusWindow(), typing);
    type("def");
    QCOMPARE(editor.text(), QStringLiteral("abcdef"));
}

QTEST_MAIN(TestAlertFocus)
#include "tst_alertfocus.moc"
