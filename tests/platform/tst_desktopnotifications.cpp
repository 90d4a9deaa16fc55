// The desktop's notification server as the program uses it, against a
// stand-in server on a private session bus (the test runs under
// dbus-run-session) that records the calls and sends the server's signals.

#include "platform/linux/desktopnotifications.h"
#include "support/notificationserver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QtTest>

using namespace zumbex;
using platform::DesktopNotifications;

namespace {

DesktopNotifications::Notification mail()
{
    // The body holds <, > and &, so each data row shows whether the server gets it escaped; the
    // two pairs are action key then label, flattened in that order into the actions list the
    // server receives.
    return {QStringLiteral("PERSONAL"),
            QStringLiteral("Ana <ana@example.org>\nHola & adiós"),
            {{QStringLiteral("default"), QStringLiteral("Abrir")},
             {QStringLiteral("seen"), QStringLiteral("Visto")}},
            QStringLiteral("email.arrived")};
}

} // namespace

class TestDesktopNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void notifyAsTheServerReads_data();
    void notifyAsTheServerReads();
    void actionsAndClosing();
    void closedWhileTheServerAnswers();

private:
    // Made anew in init() and dropped in cleanup(), so calls, closedIds and the handed-out ids
    // start afresh for every test function.
    std::unique_ptr<test::NotificationServer> m_server;
};

void TestDesktopNotifications::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus: run under dbus-run-session");
}

void TestDesktopNotifications::init()
{
    m_server = std::make_unique<test::NotificationServer>();
    QVERIFY(m_server->serve());
}

void TestDesktopNotifications::cleanup()
{
    m_server.reset();
}

void TestDesktopNotifications::notifyAsTheServerReads_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("actions");
    const QStringList offered {"default", "Abrir", "seen", "Visto"};
    // Offering body-markup makes the body arrive escaped (&lt; &gt; &amp;); offering actions makes
    // the key/label pairs arrive.
    QTest::newRow("actions and markup (KDE, GNOME, Xfce, dunst)")
        << QStringList {"actions", "body", "body-markup"}
        << "Ana &lt;ana@example.org&gt;\nHola &amp; adiós" << offered;
    // Without the markup and actions capabilities the body goes through as written and the actions
    // are left out.
    QTest::newRow("plain body, no actions")
        << QStringList {"body"} << "Ana <ana@example.org>\nHola & adiós" << QStringList();
}

void TestDesktopNotifications::notifyAsTheServerReads()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    QFETCH(QStringList, actions);
    m_server->capabilities = capabilities;

    // Shown before the server has said what it offers: it waits for that.
    DesktopNotifications notifications(QDBusConnection::sessionBus());
    QSignalSpy shown(&notifications, &DesktopNotifications::shown);
    notifications.show(QStringLiteral("m1"), mail());
    // shown only comes once the capabilities have been read and Notify has been answered, so a
    // single wait covers both round trips.
    QVERIFY(shown.wait());
    QCOMPARE(m_server->calls.size(), 1);
    const test::NotificationServer::Call &call = m_server->calls.first();
    QCOMPARE(call.replaces, 0u);
    QCOMPARE(call.summary, QStringLiteral("PERSONAL"));
    QCOMPARE(call.body, body);
    QCOMPARE(call.actions, actions);
    QCOMPARE(call.hints.value("desktop-entry").toString(), QStringLiteral(ZUMBEX_APP_ID));
    QCOMPARE(call.hints.value("category").toString(), QStringLiteral("email.arrived"));

    // The same key again replaces its notification.
    notifications.show(QStringLiteral("m1"), mail());
    QVERIFY(shown.wait());
    // The first notification was given id 41 by the server, and showing the same key again sends
    // that id as replaces instead of 0.
    QCOMPARE(m_server->calls.at(1).replaces, 41u);
    // Replacing keeps one entry for the key instead of adding a second.
    QCOMPARE(notifications.keys(), QStringList {"m1"});
}

void TestDesktopNotifications::actionsAndClosing()
{
    m_server->capabilities = QStringList {"actions", "body"};
    DesktopNotifications notifications(QDBusConnection::sessionBus());
    QSignalSpy shown(&notifications, &DesktopNotifications::shown);
    QSignalSpy actions(&notifications, &DesktopNotifications::actionInvoked);
    QSignalSpy closed(&notifications, &DesktopNotifications::closed);
    notifications.show(QStringLiteral("m1"), mail());
    notifications.show(QStringLiteral("m2"), mail());
    // Shown in this order, m1 gets id 41 and m2 gets id 42, which the signals below rely on.
    QTRY_COMPARE(shown.size(), 2);

    // Another program's notification (id 7) is not ours.
    m_server->emitSignal("ActionInvoked", {7u, QStringLiteral("seen")});
    // Only id 42 maps to a key of ours, so one actionInvoked comes out, carrying m2's key and the
    // action key.
    m_server->emitSignal("ActionInvoked", {42u, QStringLiteral("seen")});
    QTRY_COMPARE(actions.size(), 1);
    QCOMPARE(actions.at(0), (QVariantList {"m2", "seen"}));

    // Dismissed on the desktop: gone here too.
    m_server->emitSignal("NotificationClosed", {41u, 2u});
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toString(), QStringLiteral("m1"));
    QCOMPARE(notifications.keys(), QStringList {"m2"});

    // Closed here (the message was marked seen elsewhere).
    notifications.close(QStringLiteral("m2"));
    // m1 was already removed by the server's signal, so only 42 reaches CloseNotification.
    notifications.close(QStringLiteral("m1")); // already gone: no call
    QTRY_COMPARE(m_server->closedIds, QList<uint> {42u});
    QVERIFY(notifications.keys().isEmpty());
}

void TestDesktopNotifications::closedWhileTheServerAnswers()
{
    m_server->capabilities = QStringList {"actions"};
    DesktopNotifications notifications(QDBusConnection::sessionBus());
    // Waiting for the capabilities lets show() send Notify at once, so the held reply is the only
    // thing still pending.
    QTRY_VERIFY(!notifications.capabilities().isEmpty());
    m_server->holdReplies = true;
    notifications.show(QStringLiteral("m1"), mail());
    QTRY_COMPARE(m_server->calls.size(), 1);
    notifications.close(QStringLiteral("m1"));
    // The held reply now delivers id 41 for a key that was already closed; the id is sent to
    // CloseNotification and no key is kept.
    m_server->release();
    // The id that arrived after the close is closed at once.
    QTRY_COMPARE(m_server->closedIds, QList<uint> {41u});
    QVERIFY(notifications.keys().isEmpty());
}

QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
