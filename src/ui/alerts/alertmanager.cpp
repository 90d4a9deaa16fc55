/*
 * Shows mail and reminder alerts as small windows stacked in a corner of the screen's work area,
 * and queues what does not fit. show() either presents an alert at once or puts it in the waiting
 * queue. present() builds the window with its colours, its display timer and its place in the
 * stack, then maps one window per turn of the event loop. When the display timer runs out,
 * hideAnimated() leads to closeWindow(), which lays out the stack again and fills the freed slots
 * from the queue. An application-wide event filter notices modal message boxes, hides the alerts
 * they cover and brings those alerts back once the watch timer finds no question open.
 */
#include "ui/alerts/alertmanager.h"

#include "core/alerts/alertlayout.h"
#include "core/logcategories.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

namespace zumbex::ui {

namespace {

// Every margin and gap is in pixels. Windows find their timers and animations again through the
// object names below, with findChild, instead of the manager keeping pointers to them.
constexpr int edgeMargin = 10;
constexpr int questionWatchMs = 250;
constexpr int spacing = 10;
const char *const displayTimerName = "displayTimer";
const char *const fadeName = "fadeAnimation";
const char *const slideName = "slideAnimation";
// Set once a window's hide animation has begun: bringForward skips such a window, and so do
// onHover and the slide retargeting in layout.
const char *const hidingProperty = "zumbexHiding";

// Uses Tahoma when it is installed, matched without regard to case, and otherwise the family of
// the system's general font.
QString alertFontFamily()
{
    const QString tahoma = QStringLiteral("Tahoma");
    if (QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive))
        return tahoma;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// The fallback colour number is used whenever colourNumber yields no value for the text.
QColor colourFrom(const QString &decimal, quint32 fallback)
{
    const quint32 number = alerts::colourNumber(decimal).value_or(fallback);
    return QColor::fromRgb(alerts::colourToRgb(number));
}

// Looks only at direct children of the window, so this finds the timer made in present(); the
// result is nullptr when there is none.
QTimer *displayTimer(AlertWindow *window)
{
    return window->findChild<QTimer *>(QLatin1String(displayTimerName), Qt::FindDirectChildrenOnly);
}

} // namespace

// With no screen given, the primary screen is used. If there is no screen at all, both rectangles
// stay default-constructed. Both fonts start with pixel sizes, 15 for the caption and 13 for the
// text.
AlertOptions AlertOptions::defaults(QScreen *screen)
{
    AlertOptions options;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        options.screen = screen->geometry();
        options.workArea = screen->availableGeometry();
    }
    const QString family = alertFontFamily();
    options.captionFont = QFont(family);
    options.captionFont.setPixelSize(15);
    options.textFont = QFont(family);
    options.textFont.setPixelSize(13);
    return options;
}

// Point sizes replace the pixel sizes that defaults() set.
void AlertOptions::setFontPointSizes(int caption, int text)
{
    captionFont.setPointSize(caption);
    textFont.setPointSize(text);
}

AlertManager::AlertManager(const AlertOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_questionWatch(new QTimer(this))
{
    // A null work area falls back to the whole screen, so that stackPosition always has an area to
    // stack in. setOptions keeps the same rule.
    if (m_options.workArea.isNull())
        m_options.workArea = m_options.screen;
    // Told when a question opens; asked again until it is answered.
    m_questionWatch->setInterval(questionWatchMs);
    connect(m_questionWatch, &QTimer::timeout, this, &AlertManager::questionsAnswered);
    // Filtering the whole application routes every widget's Show event through eventFilter, and
    // that is how a message box opening anywhere is seen.
    qApp->installEventFilter(this);
}

// Only message boxes count as questions: first the active modal widget, then any visible modal
// top-level message box. Other modal dialogs do not count.
QWidget *AlertManager::openQuestion()
{
    if (auto *modal = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
        return modal;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->isModal() && qobject_cast<QMessageBox *>(window))
            return window;
    }
    return nullptr;
}

// Only looks at the event and never consumes it, because the base class result is returned.
bool AlertManager::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box && box->isModal())
            stepAsideFor(box);
    }
    return QObject::eventFilter(watched, event);
}

// Only visible windows whose frames overlap the question's frame are hidden. Their display timers
// stop so that they do not run out while hidden.
void AlertManager::stepAsideFor(const QWidget *question)
{
    const QRect covered = question->frameGeometry();
    for (AlertWindow *window : std::as_const(m_windows)) {
        if (!window->isVisible() || !window->frameGeometry().intersects(covered))
            continue;
        if (QTimer *timer = displayTimer(window))
            timer->stop();
        window->hide();
        m_steppedAside.append(window);
    }
    m_questionWatch->start();
}

// Runs every 250 ms while the watch is active and does nothing as long as a question is still
// open. The list is emptied before the loop. Windows closed in the meantime are skipped, and each
// restored window gets its full display time again.
void AlertManager::questionsAnswered()
{
    if (openQuestion())
        return;
    m_questionWatch->stop();
    const QList<QPointer<AlertWindow>> back = std::exchange(m_steppedAside, {});
    for (const QPointer<AlertWindow> &window : back) {
        if (!window || !m_windows.contains(window.data()))
            continue;
        window->show();
        startDisplayTimer(window);
    }
    showNextWaiting();
}

// The shared menu is hidden only while it is open for one of these windows. The windows are
// created here without a parent, so they are deleted by hand.
AlertManager::~AlertManager()
{
    if (m_menu && m_menuWindow)
        m_menu->hide();
    for (AlertWindow *window : std::as_const(m_windows))
        delete window;
}

void AlertManager::setOptions(const AlertOptions &options)
{
    m_options = options;
    if (m_options.workArea.isNull())
        m_options.workArea = m_options.screen;
}

// A positive maxWindows option wins. Otherwise the count comes from the screen height and is never
// below 1, even when maxWindowCount gives 0 for a very short screen.
int AlertManager::maxWindows() const
{
    return m_options.maxWindows > 0
        ? m_options.maxWindows
        : std::max(1, alerts::maxWindowCount(m_options.screen.height()));
}

void AlertManager::setAccountStyles(std::vector<alerts::AccountStyle> styles)
{
    m_styles = std::move(styles);
}

void AlertManager::setReminderPictures(const QPixmap &birthday, const QPixmap &event)
{
    m_birthdayPicture = birthday;
    m_eventPicture = event;
}

void AlertManager::setDropDownMenu(QMenu *menu)
{
    m_menu = menu;
}

// Three cases: while a question is open, the alert waits and the watch starts. When the stack is
// full, it waits and the last window's count grows. Otherwise it is shown now.
void AlertManager::show(const QString &caption, const QString &text,
                        const alerts::AlertRecord &record)
{
    Waiting alert {caption, text, record};
    if (openQuestion()) {
        // Shown once the question is answered.
        m_waiting.push_back(std::move(alert));
        m_questionWatch->start();
    } else if (m_windows.size() >= maxWindows()) {
        m_waiting.push_back(std::move(alert));
        showWaitingCount();
    } else {
        present(alert);
    }
}

// Returns true when an equal alert is already on screen, in which case that window is raised and
// its timer restarted unless it is hovered or its menu is open. It also returns true when an equal
// alert is still waiting; then nothing changes.
bool AlertManager::bringForward(const QString &caption, const QString &text,
                                const alerts::AlertRecord &record)
{
    // The same message of the same account, shown with the same words.
    const auto same = [&](const QString &otherCaption, const QString &otherText,
                          const alerts::AlertRecord &other) {
        return otherCaption == caption && otherText == text && other.tag == record.tag
            && other.uid == record.uid && other.account == record.account;
    };
    for (AlertWindow *window : std::as_const(m_windows)) {
        if (window->property(hidingProperty).toBool()
            || !same(window->caption(), window->text(), window->record()))
            continue;
        window->raise();
        if (!window->isHovered() && m_menuWindow != window)
            startDisplayTimer(window);
        return true;
    }
    return std::any_of(m_waiting.begin(), m_waiting.end(), [&](const Waiting &alert) {
        return same(alert.caption, alert.text, alert.record);
    });
}

QList<AlertWindow *> AlertManager::windows() const
{
    return m_windows;
}

// Reminder kinds get the birthday or event picture. Their ink and button colours are taken from
// the last mail alert painted, or from the defaults before any mail alert. For mail, an account
// style matched by caption overrides the record's own colours.
AlertLook AlertManager::lookFor(const QString &caption, const alerts::AlertRecord &record)
{
    AlertLook look;
    look.captionFont = m_options.captionFont;
    look.textFont = m_options.textFont;
    look.opacity = alerts::opacityByte(m_options.opacity);
    look.hotOpacity = alerts::opacityByte(m_options.hotOpacity);
    look.language = m_options.language;

    const alerts::AlertKind kind = alerts::alertKind(caption);
    if (kind != alerts::AlertKind::Mail) {
        look.picture = kind == alerts::AlertKind::Birthday ? m_birthdayPicture : m_eventPicture;
        // The caption buttons keep the colours of the alert painted last.
        look.ink = m_currentInk.isValid() ? m_currentInk : colourFrom({}, alerts::defaultInkColour);
        look.buttonBackground
            = m_currentBack.isValid() ? m_currentBack : colourFrom({}, alerts::defaultBackColour);
        return look;
    }
    QString back = record.backColor;
    QString ink = record.inkColor;
    if (const alerts::AccountStyle *style = alerts::findAccountStyle(m_styles, caption)) {
        back = style->backColor;
        ink = style->inkColor;
    }
    look.background = look.buttonBackground = colourFrom(back, alerts::defaultBackColour);
    look.ink = colourFrom(ink, alerts::defaultInkColour);
    m_currentBack = look.background;
    m_currentInk = look.ink;
    return look;
}

// The display timer is a child of the window and is deleted with it. On timeout it hides the
// window unless the pointer is over it or its drop-down menu is open.
void AlertManager::present(const Waiting &alert)
{
    auto *window = new AlertWindow(alert.caption, alert.text, alert.record,
                                   lookFor(alert.caption, alert.record));
    connect(window, &AlertWindow::clicked, this, &AlertManager::clicked);
    connect(window, &AlertWindow::captionButtonClicked, this, &AlertManager::onCaptionButton);
    connect(window, &AlertWindow::hoverChanged, this, &AlertManager::onHover);
    auto *timer = new QTimer(window);
    timer->setObjectName(QLatin1String(displayTimerName));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, window] {
        if (!window->isHovered() && m_menuWindow != window)
            hideAnimated(window);
    });

    m_windows.append(window);
    layout();
    // Making a window on the display costs a few milliseconds: a round of
    // alerts maps one window per turn of the event loop, so that the
    // program keeps answering meanwhile.
    startDisplayTimer(window);
    if (m_mappedThisTurn) {
        m_toMap.append(window);
    } else {
        mapWindow(window);
        m_mappedThisTurn = true;
    }
    scheduleMapping();
}

// Keeps at most one zero-delay timer pending. Each firing maps the first queued window and
// schedules the next. For example, with five alerts in one round, the first is mapped at once and
// the others follow on the next four turns. A queued window covered by a question waits with the
// stepped-aside ones instead, with its timer stopped.
void AlertManager::scheduleMapping()
{
    if (m_mappingScheduled)
        return;
    m_mappingScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_mappingScheduled = false;
        m_mappedThisTurn = false;
        if (m_toMap.isEmpty())
            return;
        AlertWindow *next = m_toMap.takeFirst();
        const QWidget *question = openQuestion();
        if (question && next->frameGeometry().intersects(question->frameGeometry())) {
            // It comes once the question is answered, as those on screen do.
            if (QTimer *timer = displayTimer(next))
                timer->stop();
            m_steppedAside.append(next);
            m_questionWatch->start();
        } else {
            mapWindow(next);
        }
        m_mappedThisTurn = true;
        scheduleMapping();
    });
}

// Opacity is kept as a byte from 0 to 255 and scaled to 0–1 here. A slide starts just past the
// screen's right edge, at the target height, and moves to the target. Reminders never slide, so
// they fade in from 0 instead.
void AlertManager::mapWindow(AlertWindow *window)
{
    const QPoint target = window->pos();
    const int opacity = window->look().opacity;
    const int duration = m_options.animationMs;
    if (!platformHasOpacity()) {
        window->show();
    } else if (duration <= 0) {
        window->setWindowOpacity(opacity / 255.0);
        window->show();
    } else if (m_options.showing == AlertOptions::Animation::Slide && !window->isReminder()) {
        window->setWindowOpacity(opacity / 255.0);
        window->move(m_options.screen.right() + 1, target.y());
        window->show();
        auto *slide = new QPropertyAnimation(window, "pos", window);
        slide->setObjectName(QLatin1String(slideName));
        slide->setDuration(duration);
        slide->setEndValue(target);
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        window->setWindowOpacity(0.0);
        window->show();
        fadeTo(window, opacity);
    }
}

// Windows are aligned to the right, 10 px in from the edge. The offset is 10 plus height+10 for
// each earlier window. For example, with the work area ending at y=1040, one earlier window 100
// high and a new window 80 high, the offset is 120 and the new window's top is 1040-120-80=840.
QPoint AlertManager::stackPosition(const QList<int> &heightsBefore, int height) const
{
    const QRect area = m_options.workArea;
    const int x = area.right() + 1 - edgeMargin - alerts::alertWidth;
    int offset = edgeMargin;
    for (int h : heightsBefore)
        offset += h + spacing;
    if (m_options.corner == AlertOptions::Corner::TopRight)
        return {x, area.top() + offset};
    return {x, area.bottom() + 1 - offset - height};
}

// Mail alerts stack in list order. Reminders are placed by reminderStack, which is bounded by the
// left edge of the mail column less the spacing. A window still sliding in has its slide
// retargeted instead of being moved. A window that is sliding out is left where it is.
void AlertManager::layout()
{
    QList<int> heights;
    QList<int> reminderHeights;
    for (AlertWindow *window : std::as_const(m_windows)) {
        if (window->isReminder())
            reminderHeights.append(window->height());
    }
    const QList<QPoint> reminderTargets
        = alerts::reminderStack(m_options.screen, m_options.workArea, reminderHeights, spacing,
                                stackPosition({}, alerts::alertMinimumHeight).x() - spacing);
    qsizetype reminderIndex = 0;
    for (AlertWindow *window : std::as_const(m_windows)) {
        QPoint target;
        if (window->isReminder()) {
            target = reminderTargets.at(reminderIndex++);
        } else {
            target = stackPosition(heights, window->height());
            heights.append(window->height());
        }
        auto *slide = window->findChild<QPropertyAnimation *>(QLatin1String(slideName));
        if (slide && !window->property(hidingProperty).toBool())
            slide->setEndValue(target);
        else if (!slide)
            window->move(target);
    }
    showWaitingCount();
}

// Only the last window in the list shows the number of waiting alerts. Every other window is set
// to 0.
void AlertManager::showWaitingCount()
{
    const int waiting = waitingCount();
    for (qsizetype i = 0; i < m_windows.size(); ++i)
        m_windows.at(i)->setMoreWaiting(i + 1 == m_windows.size() ? waiting : 0);
}

// A negative display time is clamped to 0, so the window hides on the next turn.
void AlertManager::startDisplayTimer(AlertWindow *window)
{
    if (QTimer *timer = displayTimer(window))
        timer->start(std::max(0, m_options.displayTimeMs));
}

// The static is worked out once per process, so the note is logged once.
bool AlertManager::platformHasOpacity()
{
    // Wayland's Qt plugin warns at every call instead; there alerts are
    // drawn opaque and appear and go without a fade.
    static const bool has = [] {
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            return true;
        qCInfo(zumbexUi, "alerts are drawn opaque: this platform cannot set window opacity");
        return false;
    }();
    return has;
}

// Any running fade stops first, even where opacity is unsupported, so that two fades never fight.
void AlertManager::fadeTo(AlertWindow *window, int opacity)
{
    if (auto *running = window->findChild<QPropertyAnimation *>(QLatin1String(fadeName)))
        running->stop();
    if (!platformHasOpacity())
        return;
    if (m_options.animationMs <= 0) {
        window->setWindowOpacity(opacity / 255.0);
        return;
    }
    auto *fade = new QPropertyAnimation(window, "windowOpacity", window);
    fade->setObjectName(QLatin1String(fadeName));
    fade->setDuration(m_options.animationMs);
    fade->setEndValue(opacity / 255.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Closes the window at once when there is no animation time, or when a fade is needed and the
// platform cannot fade. Reminders always fade out.
void AlertManager::hideAnimated(AlertWindow *window)
{
    const bool fades = m_options.hiding == AlertOptions::Animation::Fade || window->isReminder();
    if (m_options.animationMs <= 0 || (fades && !platformHasOpacity())) {
        closeWindow(window);
        return;
    }
    window->setProperty(hidingProperty, true);
    QPropertyAnimation *animation = nullptr;
    if (m_options.hiding == AlertOptions::Animation::Slide && !window->isReminder()) {
        animation = new QPropertyAnimation(window, "pos", window);
        animation->setObjectName(QLatin1String(slideName));
        animation->setEndValue(QPoint(m_options.screen.right() + 1, window->y()));
    } else {
        if (auto *running = window->findChild<QPropertyAnimation *>(QLatin1String(fadeName)))
            running->stop();
        animation = new QPropertyAnimation(window, "windowOpacity", window);
        animation->setEndValue(0.0);
    }
    animation->setDuration(m_options.animationMs);
    // The window may already have been closed by closeAll or a button, so it is checked before
    // closing.
    connect(animation, &QPropertyAnimation::finished, this, [this, window] {
        if (m_windows.contains(window))
            closeWindow(window);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Hovering stops the timer and raises the window to its hot opacity. Leaving restores the normal
// opacity and restarts the timer, unless the drop-down menu is open for this window.
void AlertManager::onHover(AlertWindow *window, bool hovered)
{
    if (window->property(hidingProperty).toBool())
        return;
    if (hovered) {
        if (QTimer *timer = displayTimer(window))
            timer->stop();
        fadeTo(window, window->look().hotOpacity);
    } else {
        fadeTo(window, window->look().opacity);
        if (m_menuWindow != window)
            startDisplayTimer(window);
    }
}

// The signal goes out first because its receivers may delete the manager or the window, which is
// why both are checked through guarded pointers. Close closes the window. Any other button opens
// the shared menu 1 px below the drop-down button, with the window's timer paused until the menu
// hides.
void AlertManager::onCaptionButton(AlertWindow *window, AlertWindow::Button button)
{
    QPointer<AlertManager> self(this);
    QPointer<AlertWindow> target(window);
    emit captionButtonClicked(window, button);
    if (!self || !target || !m_windows.contains(window))
        return;
    if (button == AlertWindow::Button::Close) {
        closeWindow(window);
        return;
    }
    if (!m_menu)
        return;
    m_menuWindow = window;
    if (QTimer *timer = displayTimer(window))
        timer->stop();
    connect(
        m_menu, &QMenu::aboutToHide, this,
        [this] {
            QPointer<AlertWindow> shown = m_menuWindow;
            m_menuWindow = nullptr;
            if (shown && !shown->isHovered())
                startDisplayTimer(shown);
            emit dropDownMenuClosed();
        },
        Qt::SingleShotConnection);
    const QRect bounds = window->buttonRect(AlertWindow::Button::DropDown);
    m_menu->popup(window->mapToGlobal(bounds.bottomLeft() + QPoint(0, 1)));
}

// An unknown window is ignored, so a second close of the same window does nothing. deleteLater is
// used because this can run from inside the window's own signal.
void AlertManager::closeWindow(AlertWindow *window)
{
    if (!m_windows.removeOne(window))
        return;
    m_toMap.removeOne(window);
    if (m_menuWindow == window && m_menu)
        m_menu->hide();
    window->hide();
    window->deleteLater();
    layout();
    showNextWaiting();
    emit windowClosed();
}

// The queue is cleared first, so the showNextWaiting inside each closeWindow presents nothing new.
void AlertManager::closeAll()
{
    m_waiting.clear();
    while (!m_windows.isEmpty())
        closeWindow(m_windows.first());
}

// While a question is open, this only keeps the watch running. Otherwise it fills free slots from
// the front of the queue, oldest first.
void AlertManager::showNextWaiting()
{
    if (openQuestion()) {
        m_questionWatch->start();
        return;
    }
    while (!m_waiting.empty() && m_windows.size() < maxWindows()) {
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        present(next);
    }
}

} // namespace zumbex::ui
