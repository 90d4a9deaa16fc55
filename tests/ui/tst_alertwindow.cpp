/*
 * Tests for the alert windows that AlertManager stacks in a corner of the screen and the
 * SoundPlayer that plays their sounds. Each test builds its own manager from an AlertOptions
 * value, calls show() with a caption and text, and then checks the manager's windows() list and
 * waitingCount(): positions, visibility turn by turn, timers and animations, opacity, mouse
 * handling, pixels of a grabbed image, truncated text, reminders and modal questions. The sound
 * tests check how a name maps to a resource, what the bundled WAV files contain, and when the
 * sound module loads or stays silent.
 */
#include "core/alerts/alertlayout.h"
#include "core/alerts/alertmarkup.h"
#include "ui/alerts/alertmanager.h"
#include "ui/alerts/soundplayer.h"

#include "support/testenv.h"
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QtEndian>

#include <QAbstractAnimation>
#include <QMessageBox>
#include <QPointer>
#include <QtTest>

#include <algorithm>

using namespace zumbex;
using namespace zumbex::ui;

namespace {

// Builds options for a 1920-pixel-wide screen of the given height, with the work area equal to the
// screen, no animation and a 60-second display time, so windows show at once and none closes while
// a test runs.
AlertOptions options(int screenHeight, AlertOptions::Corner corner)
{
    AlertOptions o = AlertOptions::defaults();
    o.screen = QRect(0, 0, 1920, screenHeight);
    o.workArea = o.screen;
    o.corner = corner;
    o.animationMs = 0;
    o.displayTimeMs = 60000;
    return o;
}

// An alert record with only its two colour strings set, so painting sees exactly the stored values
// of each data row.
alerts::AlertRecord colours(const QString &back, const QString &ink)
{
    alerts::AlertRecord record;
    record.backColor = back;
    record.inkColor = ink;
    return record;
}

// Mail text of four lines separated by carriage returns, with the tag zero-padded to three digits:
// 7 gives "ID: 007" and 12 gives "ID: 012". A fixed width keeps the lines the same size for every
// tag.
QString mailText(int tag)
{
    return QStringLiteral(" ID: %1\r Fecha/Hora:  16/12/2026 10:00\r Desde: Ana<ana@example.org>\r"
                          " Asunto: Hola\r")
        .arg(tag, 3, 10, QLatin1Char('0'));
}

// Sends the enter or leave event straight to the window, so no real pointer is needed. The enter
// point (5, 5) is local, and its global form comes from mapToGlobal.
void hover(QWidget *window, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), window->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(window, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(window, &leave);
    }
}

// The offscreen platform cannot raise windows or set their opacity; Qt says
// so for every window. The values under test are the widgets' own.
} // namespace

// Each test makes its own manager on the stack, so its windows go away with the manager at the end
// of the test.
class TestAlertWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::quietOffscreenPlatform(); }
    void stackAndQueue_data();
    void stackAndQueue();
    void displayTimeAndHoverPause();
    void standingAlertsRunNothing();
    void opacityAndHotTrack();
    void slideInFromTheSide();
    void heightFollowsText();
    void mouseButtons();
    void destroyingManagerClosesWindows();
    void painting_data();
    void painting();
    void textThatDoesNotFitIsCut();
    void lastAlertCountsTheWaitingOnes();
    void remindersCentredOpaqueWithPicture_data();
    void remindersCentredOpaqueWithPicture();
    void questionsAreNeverCovered();
    void soundNames_data();
    void soundNames();
    void soundsAreStereo16BitWaves();
    void soundModuleLoadsOnFirstSound();
    void withoutSoundModuleSilent_data();
    void withoutSoundModuleSilent();
};

// The expected maxWindows comes from the row, for each screen height and corner.
void TestAlertWindow::stackAndQueue_data()
{
    QTest::addColumn<int>("screenHeight");
    QTest::addColumn<bool>("bottom");
    QTest::addColumn<int>("maxWindows");
    QTest::newRow("1080 top-right") << 1080 << false << 10;
    QTest::newRow("1080 bottom-right") << 1080 << true << 10;
    QTest::newRow("768 top-right") << 768 << false << 7;
    QTest::newRow("768 bottom-right") << 768 << true << 7;
}

void TestAlertWindow::stackAndQueue()
{
    QFETCH(int, screenHeight);
    QFETCH(bool, bottom);
    QFETCH(int, maxWindows);
    AlertManager manager(options(
        screenHeight, bottom ? AlertOptions::Corner::BottomRight : AlertOptions::Corner::TopRight));
    QCOMPARE(manager.maxWindows(), maxWindows);
    // Two more alerts than fit, so exactly two must wait in the queue.
    for (int i = 1; i <= maxWindows + 2; ++i)
        manager.show(QStringLiteral("PERSONAL"), mailText(i));
    QCOMPARE(manager.windows().size(), maxWindows);
    QCOMPARE(manager.waitingCount(), 2);

    // Right edge 10 pixels in from the screen's; 10 pixels from the corner's
    // edge; 10 pixels between windows.
    const QList<AlertWindow *> windows = manager.windows();
    // The second window's position is worked out from the first window's height. With h the first
    // height, top-right gives y = 10 + h + 10 and bottom-right gives y = height - 10 - 2h - 10.
    const int h = windows.first()->height();
    // The x position is 1920 - 10 - 450 = 1460, because every window is 450 pixels wide.
    QCOMPARE(windows.first()->pos(), QPoint(1920 - 10 - 450, bottom ? screenHeight - 10 - h : 10));
    QCOMPARE(windows.at(1)->y(), bottom ? screenHeight - 10 - 2 * h - 10 : 10 + h + 10);
    for (AlertWindow *w : windows)
        QVERIFY(w->geometry().bottom() < screenHeight && w->y() >= 0);
    // The first is on screen at once; the others follow one per turn of the
    // event loop, in their order.
    QVERIFY(windows.first()->isVisible());
    QVERIFY(!windows.at(1)->isVisible());
    // Delivering the posted events runs one turn, which shows exactly the next window and not the
    // one after it.
    QCoreApplication::sendPostedEvents();
    QVERIFY(windows.at(1)->isVisible());
    QVERIFY(!windows.at(2)->isVisible());
    QTRY_VERIFY(
        std::all_of(windows.begin(), windows.end(), [](AlertWindow *w) { return w->isVisible(); }));

    // Closing the first lets the first waiting one in; the stack closes up.
    QCOMPARE(windows.at(1)->text(), mailText(2));
    // After the close, the window count stays at the maximum: the first waiting alert, maxWindows
    // + 1, comes in last, and the queue drops from 2 to 1.
    manager.closeWindow(windows.first());
    QCOMPARE(manager.windows().size(), maxWindows);
    QCOMPARE(manager.waitingCount(), 1);
    QCOMPARE(manager.windows().last()->text(), mailText(maxWindows + 1));
    // The old second window moves into the corner slot, so the first y equals the first window's
    // original y.
    QCOMPARE(manager.windows().first()->y(), bottom ? screenHeight - 10 - h : 10);
}

void TestAlertWindow::displayTimeAndHoverPause()
{
    AlertOptions o = options(1080, AlertOptions::Corner::TopRight);
    // A display time of 150 ms, so the wait of 400 ms below is well past it.
    o.displayTimeMs = 150;
    AlertManager manager(o);
    manager.show(QStringLiteral("A"), mailText(1));
    manager.show(QStringLiteral("B"), mailText(2));
    QPointer<AlertWindow> kept = manager.windows().at(1);
    hover(kept, true);
    // Window A closes when its time runs out, while B stays because it is hovered. The list
    // shrinks to 1, holding B.
    QTRY_COMPARE_WITH_TIMEOUT(manager.windows().size(), 1, 2000);
    QCOMPARE(manager.windows().first(), kept.data());
    QTest::qWait(400); // far beyond the display time: the hovered window stays
    QVERIFY(kept);
    hover(kept, false);
    // 50 ms is less than the 150 ms display time, so the window must still exist just after
    // leaving. This shows the time starts again from the leave event rather than from the show.
    QTest::qWait(50); // the time counts again from leaving
    QVERIFY(kept);
    QTRY_VERIFY_WITH_TIMEOUT(!kept, 2000);

    // While its drop-down menu is open a window stays; the time counts again
    // when the menu closes.
    QMenu menu;
    menu.addAction(QStringLiteral("Marcar como Leidos <A>"));
    // The menu is handed to the manager, and clicking a window's drop-down button below opens it.
    manager.setDropDownMenu(&menu);
    manager.show(QStringLiteral("A"), mailText(3));
    QPointer<AlertWindow> withMenu = manager.windows().first();
    QTest::mouseClick(withMenu, Qt::LeftButton, {},
                      withMenu->buttonRect(AlertWindow::Button::DropDown).center());
    QVERIFY(menu.isVisible());
    QTest::qWait(400);
    QVERIFY(withMenu);
    // Once the menu is hidden the window still exists at first, then closes within the timeout.
    menu.hide();
    QVERIFY(withMenu);
    QTRY_VERIFY_WITH_TIMEOUT(!withMenu, 2000);
}

void TestAlertWindow::standingAlertsRunNothing()
{
    // Once a round has faded in, nothing runs but each window's one
    // single-shot display timer: no animation, no other timer, nothing
    // repeating, in the windows or in the manager.
    AlertOptions o = options(1080, AlertOptions::Corner::TopRight);
    // A 50 ms fade-in gives animations that must all finish and be removed.
    o.animationMs = 50;
    AlertManager manager(o);
    for (int i = 1; i <= 4; ++i)
        manager.show(QStringLiteral("PERSONAL"), mailText(i));
    const QList<AlertWindow *> windows = manager.windows();
    // Counts animation objects owned by the manager and by each window; the count reaching zero
    // means finished animations are not kept as children.
    const auto animations = [&] {
        qsizetype count = manager.findChildren<QAbstractAnimation *>().size();
        for (AlertWindow *w : windows)
            count += w->findChildren<QAbstractAnimation *>().size();
        return count;
    };
    QTRY_VERIFY(
        std::all_of(windows.begin(), windows.end(), [](AlertWindow *w) { return w->isVisible(); }));
    QTRY_COMPARE(animations(), 0);
    // After the fade, the last window's opacity is back at full 255.
    QCOMPARE(qRound(windows.last()->windowOpacity() * 255), 255);
    for (AlertWindow *w : windows) {
        const QList<QTimer *> running = w->findChildren<QTimer *>();
        // Each window must own exactly one timer: active, single-shot, with the 60000 ms display
        // time from the options.
        QCOMPARE(running.size(), 1);
        QVERIFY(running.first()->isActive() && running.first()->isSingleShot());
        QCOMPARE(running.first()->interval(), 60000);
    }
    // Timers owned directly by the manager may exist but must all be stopped.
    for (QTimer *timer : manager.findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        QVERIFY(!timer->isActive());
}

void TestAlertWindow::opacityAndHotTrack()
{
    AlertOptions o = options(1080, AlertOptions::Corner::TopRight);
    // The test expects the byte from 300 to show as 44 out of 255, and the byte from 0x1C8 as 200
    // while hovered.
    o.opacity = alerts::opacityByte(300);
    o.hotOpacity = alerts::opacityByte(0x1C8);
    AlertManager manager(o);
    manager.show(QStringLiteral("A"), mailText(1));
    AlertWindow *window = manager.windows().first();
    QCOMPARE(qRound(window->windowOpacity() * 255), 44);
    hover(window, true);
    QCOMPARE(qRound(window->windowOpacity() * 255), 200);
    hover(window, false);
    QCOMPARE(qRound(window->windowOpacity() * 255), 44);

    // With the showing fade, the window starts invisible and fades in.
    o.animationMs = 300;
    AlertManager fading(o);
    fading.show(QStringLiteral("A"), mailText(1));
    AlertWindow *fadingWindow = fading.windows().first();
    // With a 300 ms fade, the window starts almost transparent and then climbs to the normal value
    // of 44, not to full opacity.
    QVERIFY(fadingWindow->windowOpacity() < 0.1);
    QTRY_COMPARE_WITH_TIMEOUT(qRound(fadingWindow->windowOpacity() * 255), 44, 2000);
}

void TestAlertWindow::slideInFromTheSide()
{
    AlertOptions o = options(1080, AlertOptions::Corner::BottomRight);
    o.showing = AlertOptions::Animation::Slide;
    o.hiding = AlertOptions::Animation::Slide;
    o.animationMs = 200;
    o.displayTimeMs = 500;
    AlertManager manager(o);
    manager.show(QStringLiteral("A"), mailText(1));
    QPointer<AlertWindow> window = manager.windows().first();
    // The window starts at or beyond the right screen edge, x >= 1920. It slides in to x = 1460,
    // then after 500 ms moves right again and is deleted. The QPointer checks keep each expression
    // valid once the window is gone.
    QVERIFY(window->x() >= 1920);
    QTRY_COMPARE_WITH_TIMEOUT(window ? window->x() : -1, 1920 - 10 - 450, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(window && window->x() > 1920 - 10 - 450, 2000); // sliding out
    QTRY_VERIFY_WITH_TIMEOUT(!window, 2000);
}

void TestAlertWindow::heightFollowsText()
{
    AlertManager manager(options(1080, AlertOptions::Corner::TopRight));
    manager.show(QStringLiteral("A"), QStringLiteral("one line"));
    manager.show(QStringLiteral("A"), mailText(1) + QStringLiteral("<BR>more<BR>and more\r"));
    // A single line gives the smallest height, 70. Extra lines only make the window taller, and
    // the width stays at 450.
    QCOMPARE(manager.windows().at(0)->height(), 70);
    QVERIFY(manager.windows().at(1)->height() > 70);
    QCOMPARE(manager.windows().at(1)->width(), 450);
}

void TestAlertWindow::mouseButtons()
{
    AlertManager manager(options(1080, AlertOptions::Corner::TopRight));
    manager.show(QStringLiteral("A"), mailText(1));
    AlertWindow *window = manager.windows().first();
    QSignalSpy clicks(&manager, &AlertManager::clicked);
    QSignalSpy buttons(&manager, &AlertManager::captionButtonClicked);

    // Right clicks on the body and on the close button must do nothing: no click signal and no
    // window closed.
    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(100, 40));
    QTest::mouseClick(window, Qt::RightButton, {},
                      window->buttonRect(AlertWindow::Button::Close).center());
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(manager.windows().size(), 1);

    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(100, 40));
    QCOMPARE(clicks.count(), 1);
    QTest::mouseClick(window, Qt::LeftButton, {},
                      window->buttonRect(AlertWindow::Button::Close).center());
    QCOMPARE(buttons.count(), 1);
    // Argument 1 of captionButtonClicked carries which button was pressed. Pressing Close also
    // removes the window from the manager.
    QCOMPARE(buttons.first().at(1).value<AlertWindow::Button>(), AlertWindow::Button::Close);
    QVERIFY(manager.windows().isEmpty());
}

void TestAlertWindow::destroyingManagerClosesWindows()
{
    auto *manager = new AlertManager(options(1080, AlertOptions::Corner::TopRight));
    manager->show(QStringLiteral("A"), mailText(1));
    QPointer<AlertWindow> window = manager->windows().first();
    QVERIFY(window->isVisible());
    // These flags and the attribute make the window frameless, keep it on top, and keep it from
    // taking the keyboard focus when it shows.
    QVERIFY(window->windowFlags().testFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                            | Qt::Tool | Qt::WindowDoesNotAcceptFocus));
    QVERIFY(window->testAttribute(Qt::WA_ShowWithoutActivating));
    // Deleting the manager must also delete its windows, which clears the QPointer.
    delete manager;
    QVERIFY(!window);
}

void TestAlertWindow::painting_data()
{
    // Each row gives the stored back and ink strings, whether an account style is set, and the
    // fill and frame colours expected in the image.
    QTest::addColumn<QString>("back");
    QTest::addColumn<QString>("ink");
    QTest::addColumn<bool>("fromStyles");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("frame");
    QTest::newRow("white with red ink") << "16777215"
                                        << "255" << false << QColor(Qt::white) << QColor(Qt::red);
    // The stored colours are "0" and "0", but an account style exists, so the row expects the
    // style's white and red.
    QTest::newRow("account style wins") << "0"
                                        << "0" << true << QColor(Qt::white) << QColor(Qt::red);
    // No usable colours, an empty back and a non-numeric ink, so the row expects the default dark
    // fill and a white frame.
    QTest::newRow("no colours stored")
        << ""
        << "azul" << false << QColor(0x1A, 0x1A, 0x1A) << QColor(Qt::white);
}

void TestAlertWindow::painting()
{
    QFETCH(QString, back);
    QFETCH(QString, ink);
    QFETCH(bool, fromStyles);
    QFETCH(QColor, fill);
    QFETCH(QColor, frame);
    AlertManager manager(options(1080, AlertOptions::Corner::TopRight));
    if (fromStyles)
        manager.setAccountStyles({{QStringLiteral("personal"), "16777215", "255"}});
    manager.show(QStringLiteral("PERSONAL"), mailText(1), colours(back, ink));
    AlertWindow *window = manager.windows().first();
    const QImage image = window->grab().toImage();
    const int h = image.height();
    auto at = [&](int x, int y) {
        return image.pixelColor(x, y);
    };

    // Frame one pixel wide, inside filled.
    for (QPoint p : {QPoint(0, 0), QPoint(449, 0), QPoint(0, h - 1), QPoint(449, h - 1),
                     QPoint(225, 0), QPoint(225, h - 1), QPoint(0, 40), QPoint(449, 40)})
        QCOMPARE(at(p.x(), p.y()), frame);
    // One pixel inside each edge, and at x = 440 down the side, the fill colour is expected.
    for (QPoint p : {QPoint(1, 1), QPoint(448, h - 2), QPoint(440, 40), QPoint(1, h - 2)})
        QCOMPARE(at(p.x(), p.y()), fill);

    // Close button: bounds L=429, T=4, R=446, B=21 (exclusive); the six lines.
    const QRect close = window->buttonRect(AlertWindow::Button::Close);
    // 429 + 17 = 446, which leaves a 4-pixel margin from the 450-pixel right edge. r and b below
    // are exclusive edges: 446 and 21.
    QCOMPARE(close, QRect(429, 4, 17, 17));
    const int l = close.left(), t = close.top(), r = close.right() + 1, b = close.bottom() + 1;
    for (QPoint p :
         {QPoint(l + 4, t + 4), QPoint(l + 5, t + 4), QPoint(l + 4, t + 5), QPoint(r - 4, b - 4),
          QPoint(r - 3, b - 4), QPoint(l + 4, b - 4), QPoint(l + 5, b - 4), QPoint(l + 4, b - 5),
          QPoint(r - 4, t + 4), QPoint(l + 8, t + 8)})
        QCOMPARE(at(p.x(), p.y()), frame);
    // Points just outside the drawn lines, between their arms, and at the exclusive corner must
    // stay fill.
    for (QPoint p : {QPoint(l, t), QPoint(l + 3, t + 3), QPoint(r - 3, b - 3), QPoint(r - 2, b - 3),
                     QPoint(l + 8, t + 4), QPoint(r - 1, b - 1)})
        QCOMPARE(at(p.x(), p.y()), fill);

    // Drop-down button: a chevron pointing down, two pixels thick.
    const QRect drop = window->buttonRect(AlertWindow::Button::DropDown);
    // The drop-down sits left of the close button.
    QVERIFY(drop.left() < 425);
    // m is the horizontal centre of the button. top is 2 pixels above its vertical centre, where
    // the chevron's arms begin.
    const int m = drop.left() + (drop.width()) / 2;
    const int top = drop.top() + drop.height() / 2 - 2;
    for (QPoint p :
         {QPoint(m - 4, top), QPoint(m - 4, top + 1), QPoint(m + 4, top), QPoint(m - 2, top + 3),
          QPoint(m + 2, top + 2), QPoint(m, top + 4), QPoint(m, top + 5)})
        QCOMPARE(at(p.x(), p.y()), frame);
    // Inside the V, below its arms and the corners of the old square: fill.
    for (QPoint p :
         {QPoint(m, top), QPoint(m, top + 2), QPoint(m - 4, top + 4), QPoint(m + 4, top + 4),
          QPoint(m, top + 7), QPoint(drop.left() + 5, drop.top() + 4),
          QPoint(drop.right() - 5, drop.bottom() - 4)})
        QCOMPARE(at(p.x(), p.y()), fill);
}

void TestAlertWindow::textThatDoesNotFitIsCut()
{
    AlertManager manager(options(1080, AlertOptions::Corner::TopRight));
    // A 120-character subject, an 80-character bold line and a 90-character caption are each far
    // wider than 450 pixels.
    const QString subject = QStringLiteral("Asunto: ") + QString(120, QChar(u'ñ'));
    const QString text = mailText(1) + subject + QStringLiteral("\r<B>") + QString(80, QChar(u'W'))
        + QStringLiteral("</B> after");
    manager.show(QString(90, QChar(u'C')), text);
    AlertWindow *window = manager.windows().first();
    QCOMPARE(window->text(), text); // the text itself stays whole

    // Indices 0 to 3 are the four mail lines, 4 is the subject, and 5 is the line with the bold
    // run.
    const std::vector<alerts::TextLine> lines = alerts::parseAlertText(text);
    const QChar ellipsis(0x2026);
    for (const alerts::TextLine &line : {lines.at(4), lines.at(5)}) {
        const alerts::TextLine drawn = window->drawnLine(line);
        QVERIFY(drawn.back().text.endsWith(ellipsis));
        // Each run is measured with the window's text font, set to the run's own boldness, because
        // bold text is wider.
        int width = 0;
        QString joined;
        for (const alerts::TextRun &run : drawn) {
            QFont font = window->look().textFont;
            font.setBold(run.bold);
            width += QFontMetrics(font).horizontalAdvance(run.text);
            joined += run.text;
        }
        // The drawn width must fit in 450 minus 8 pixels on each side, which is 434.
        QVERIFY(width <= 450 - 2 * 8);
        QVERIFY(joined.size() > 10);
        // Dropping the ellipsis leaves text that must be a prefix of the whole line: the cut keeps
        // whole characters and adds nothing else.
        joined.chop(1);
        QString whole;
        for (const alerts::TextRun &run : line)
            whole += run.text;
        QVERIFY(whole.startsWith(joined)); // whole characters, nothing made up
    }
    // The bold run is cut and the plain run after it is left out.
    QCOMPARE(window->drawnLine(lines.at(5)).size(), size_t(1));
    QVERIFY(window->drawnLine(lines.at(5)).front().bold);
    // A line that fits is drawn as it is.
    QCOMPARE(window->drawnLine(lines.at(0)), lines.at(0));
    QVERIFY(window->drawnCaption().endsWith(ellipsis));
}

void TestAlertWindow::lastAlertCountsTheWaitingOnes()
{
    AlertOptions o = options(1080, AlertOptions::Corner::TopRight);
    // Only two windows, so the twelve later alerts wait in the queue.
    o.maxWindows = 2;
    AlertManager manager(o);
    manager.show(QStringLiteral("PERSONAL"), mailText(1));
    QCOMPARE(manager.windows().first()->drawnCaption(), QStringLiteral("PERSONAL"));
    manager.show(QString(80, QChar(u'L')), mailText(2));
    for (int i = 3; i <= 14; ++i)
        manager.show(QStringLiteral("PERSONAL"), mailText(i));
    QCOMPARE(manager.waitingCount(), 12);
    // Only the last window on screen shows the count: the first has moreWaiting 0 and its caption
    // stays plain.
    QCOMPARE(manager.windows().first()->moreWaiting(), 0);
    QCOMPARE(manager.windows().first()->drawnCaption(), QStringLiteral("PERSONAL"));
    // A long caption is cut so that the count stays readable.
    QVERIFY(manager.windows().last()->drawnCaption().endsWith(QStringLiteral("…  +12")));

    // Closing the first window moves the long-caption window to the front. Alert 3 comes in last,
    // and the count drops to 11.
    manager.closeWindow(manager.windows().first());
    QCOMPARE(manager.windows().last()->text(), mailText(3));
    QCOMPARE(manager.windows().last()->drawnCaption(), QStringLiteral("PERSONAL  +11"));
    QCOMPARE(manager.windows().first()->moreWaiting(), 0);
    // Once the queue is empty, no count remains on the last caption.
    while (manager.waitingCount() > 0)
        manager.closeWindow(manager.windows().first());
    QCOMPARE(manager.windows().last()->drawnCaption(), QStringLiteral("PERSONAL"));
}

void TestAlertWindow::remindersCentredOpaqueWithPicture_data()
{
    // Each row is a reminder caption and the picture expected behind it.
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("picture");
    QTest::newRow("birthday") << "*** CUMPLEAÑOS DE ANA ***"
                              << ":/pictures/cumple.png";
    QTest::newRow("event") << "** RECORDATORIO DE CITA **"
                           << ":/pictures/recordatorio.png";
}

void TestAlertWindow::remindersCentredOpaqueWithPicture()
{
    QFETCH(QString, caption);
    QFETCH(QString, picture);
    SoundPlayer resources; // makes the program's resources available
    const QImage expected(picture);
    // The test expects the picture to be exactly 450 by 70, the size of one window.
    QCOMPARE(expected.size(), QSize(450, 70));

    AlertOptions o = options(1080, AlertOptions::Corner::BottomRight);
    o.opacity = 100;
    o.hotOpacity = 100;
    AlertManager manager(o);
    manager.setReminderPictures(QPixmap(QStringLiteral(":/pictures/cumple.png")),
                                QPixmap(QStringLiteral(":/pictures/recordatorio.png")));
    manager.show(QStringLiteral("PERSONAL"), mailText(1));
    // A mail shown first stays in its corner. The reminder is centred: x = (1920 - 450) / 2 = 735
    // and y = (1080 - 70) / 2 = 505.
    manager.show(caption, QStringLiteral("Fecha: 20/12\rFaltan 4 dias"));
    AlertWindow *reminder = manager.windows().at(1);
    QCOMPARE(reminder->pos(), QPoint(735, 505));
    // The reminder is expected fully opaque, with no drop-down button.
    QCOMPARE(reminder->windowOpacity(), 1.0);
    QVERIFY(reminder->buttonRect(AlertWindow::Button::DropDown).isNull());
    const QImage image = reminder->grab().toImage();
    // The picture shows where no text or button covers it.
    for (QPoint p : {QPoint(300, 60), QPoint(5, 66), QPoint(200, 68)})
        QCOMPARE(image.pixelColor(p), expected.pixelColor(p));

    // Reminders shown together stack below one another, never overlapping.
    manager.show(caption, QStringLiteral("Fecha: 21/12\rFaltan 5 dias\rTres lineas"));
    manager.show(QStringLiteral("** RECORDATORIO DE OTRA **"), QStringLiteral("Hoy"));
    const QList<AlertWindow *> windows = manager.windows();
    QCOMPARE(windows.at(1)->pos(), QPoint(735, 505));
    // Each later reminder goes 10 pixels below the one before it, using that window's real height,
    // so a three-line reminder pushes the next one further down.
    QCOMPARE(windows.at(2)->pos(), QPoint(735, 505 + windows.at(1)->height() + 10));
    QCOMPARE(windows.at(3)->pos(), QPoint(735, windows.at(2)->y() + windows.at(2)->height() + 10));
    manager.closeWindow(windows.at(1));
    // After the first reminder closes, the next one moves up to y = 505.
    QCOMPARE(manager.windows().at(1)->pos(), QPoint(735, 505)); // the column closes up
}

void TestAlertWindow::questionsAreNeverCovered()
{
    // The reminder is shown first so it is on screen; the mail is still waiting for its turn when
    // the question opens.
    AlertManager manager(options(1080, AlertOptions::Corner::BottomRight));
    manager.show(QStringLiteral("** RECORDATORIO DE CITA **"),
                 QStringLiteral("Fecha: 20/12\rFaltan 4 dias"));
    manager.show(QStringLiteral("PERSONAL"), mailText(1));
    QPointer<AlertWindow> reminder = manager.windows().at(0);
    QPointer<AlertWindow> mail = manager.windows().at(1);

    // A question of ours opens where the reminder stands ("delete record?").
    QMessageBox question(QMessageBox::Question, QStringLiteral("Zumbex"),
                         QStringLiteral("¿Borrar el registro?"),
                         QMessageBox::Yes | QMessageBox::No);
    question.setModal(true);
    question.adjustSize();
    // The question is centred on the reminder so the two overlap.
    question.move(reminder->geometry().center() - question.rect().center());
    question.show();
    // The reminder under it steps aside; the alert at the corner, not yet on
    // the display when the question opened, comes all the same.
    QVERIFY(!reminder->isVisible());
    QTRY_VERIFY(mail->isVisible());
    QVERIFY(!reminder->isVisible());
    // One due meanwhile waits for the answer.
    manager.show(QStringLiteral("** RECORDATORIO DE OTRA **"), QStringLiteral("Hoy"));
    // A reminder due while the question is open is held back: the list stays at two windows, even
    // after waiting 400 ms.
    QCOMPARE(manager.windows().size(), 2);
    QTest::qWait(400);
    QVERIFY(!reminder->isVisible());
    QCOMPARE(manager.windows().size(), 2);

    // Answered: both show, in their places.
    question.done(QMessageBox::No);
    QTRY_VERIFY(reminder && reminder->isVisible());
    QTRY_COMPARE(manager.windows().size(), 3);
    QVERIFY(manager.windows().at(2)->isVisible());
    QCOMPARE(manager.waitingCount(), 0);
}

void TestAlertWindow::soundNames_data()
{
    // Each row is a requested name and the resource path expected for it, or empty when the name
    // is rejected.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("tada") << "tada"
                          << ":/sounds/TADA.wav";
    // Names match whatever their case, and the resource name is in capitals.
    QTest::newRow("TADA") << "TADA"
                          << ":/sounds/TADA.wav";
    QTest::newRow("Tada") << "Tada"
                          << ":/sounds/TADA.wav";
    QTest::newRow("aviso") << "aviso"
                           << ":/sounds/AVISO.wav";
    QTest::newRow("Notificador10") << "Notificador10"
                                   << ":/sounds/NOTIFICADOR10.wav";
    QTest::newRow("unknown") << "Nada"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
    // A path-like name or one with a suffix is rejected rather than resolved.
    QTest::newRow("path-like") << "../sounds/TADA"
                               << "";
    QTest::newRow("with suffix") << "TADA.wav"
                                 << "";
}

void TestAlertWindow::soundNames()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    SoundPlayer player;
    QCOMPARE(SoundPlayer::resourcePath(name), path);
    // play() returns true just when the name resolves, and current() then holds that path, or is
    // empty for a rejected name.
    QCOMPARE(player.play(name), !path.isEmpty()); // never throws, with or without a device
    QCOMPARE(player.current(), path);
    // A later known name replaces current().
    player.play(QStringLiteral("ring"));
    QCOMPARE(player.current(), QStringLiteral(":/sounds/RING.wav"));
}

void TestAlertWindow::soundsAreStereo16BitWaves()
{
    SoundPlayer player;
    // 13 names: three named sounds and NOTIFICADOR1 to NOTIFICADOR10.
    QStringList names {QStringLiteral("TADA"), QStringLiteral("RING"), QStringLiteral("AVISO")};
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("NOTIFICADOR%1").arg(i);
    QSet<QByteArray> distinct;
    for (const QString &name : names) {
        QFile file(SoundPlayer::resourcePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        const QByteArray wav = file.readAll();
        QVERIFY(wav.startsWith("RIFF") && wav.mid(8, 4) == "WAVE");
        const int fmt = wav.indexOf("fmt ");
        QVERIFY(fmt > 0);
        // The fmt chunk's data starts 8 bytes after its id, past the id and the chunk size. In it,
        // the format is at offset 0, the channels at 2, the rate at 4 and the bits per sample at
        // 14, all little-endian.
        const auto *f = reinterpret_cast<const uchar *>(wav.constData() + fmt + 8);
        QCOMPARE(qFromLittleEndian<quint16>(f), quint16(1)); // PCM
        QCOMPARE(qFromLittleEndian<quint16>(f + 2), quint16(2)); // stereo
        // The NOTIFICADOR sounds are expected at 22050 Hz and the rest at 44100 Hz.
        const quint32 rate = name.startsWith(QLatin1String("NOTIFICADOR")) ? 22050 : 44100;
        QCOMPARE(qFromLittleEndian<quint32>(f + 4), rate);
        QCOMPARE(qFromLittleEndian<quint16>(f + 14), quint16(16)); // bits per sample
        QVERIFY2(wav.size() < 400000, qPrintable(name)); // short
        distinct.insert(wav);
    }
    // A set of the raw bytes with 13 entries means no two files are identical.
    QCOMPARE(distinct.size(), 13);
}

void TestAlertWindow::soundModuleLoadsOnFirstSound()
{
    // The program in the build tree finds the module beside itself; a player
    // loads it only when a known sound plays.
    SoundPlayer player;
    // The module folders come from the program folder of the build tree.
    player.setModuleFolders(SoundPlayer::moduleFolders(QStringLiteral(ZUMBEX_PROGRAM_DIR)));
    QVERIFY(!player.hasOutput());
    // An unknown name fails without loading the module, so there is still no output.
    QVERIFY(!player.play(QStringLiteral("Nada")));
    QVERIFY(!player.hasOutput());
    QVERIFY(player.play(QStringLiteral("tada")));
    QVERIFY(player.hasOutput());
    QVERIFY(player.play(QStringLiteral("Notificador3")));
    QCOMPARE(player.current(), QStringLiteral(":/sounds/NOTIFICADOR3.wav"));
    player.stop();
}

void TestAlertWindow::withoutSoundModuleSilent_data()
{
    // A null array means no module file is written. Non-null content is written under the module's
    // file name, so loading finds a file that is not a library.
    QTest::addColumn<QByteArray>("moduleContent"); // null: no module file
    QTest::addColumn<QString>("warning");
    QTest::newRow("missing") << QByteArray() << "^No sound module .* sounds stay silent$";
    QTest::newRow("broken") << QByteArray("not a library")
                            << "^The sound module .* did not load: .* sounds stay silent$";
}

void TestAlertWindow::withoutSoundModuleSilent()
{
    QFETCH(QByteArray, moduleContent);
    QFETCH(QString, warning);
    QTemporaryDir folder;
    if (!moduleContent.isNull()) {
        QFile module(folder.filePath(QStringLiteral(ZUMBEX_SOUND_MODULE)));
        QVERIFY(module.open(QIODevice::WriteOnly));
        module.write(moduleContent);
    }
    SoundPlayer player;
    // The player looks only in the temporary folder.
    player.setModuleFolders({folder.path()});
    // One warning, however many sounds follow; known names still play.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    // ignoreMessage takes exactly one matching warning, and failOnWarning fails the test on any
    // further "sound module" warning. Together they require exactly one warning across all the
    // plays.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("sound module")));
    QVERIFY(player.play(QStringLiteral("tada")));
    QVERIFY(player.play(QStringLiteral("aviso")));
    QVERIFY(!player.play(QStringLiteral("Nada")));
    QCOMPARE(player.current(), QStringLiteral(":/sounds/AVISO.wav"));
    // Known names still report success and set current(), though no output was loaded.
    QVERIFY(!player.hasOutput());
    player.stop();
}

QTEST_MAIN(TestAlertWindow)
#include "tst_alertwindow.moc"
