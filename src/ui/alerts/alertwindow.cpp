/*
 * Draws one alert popup as a frameless, always-on-top tool window that never takes focus, painting
 * by hand its caption, its close button, its drop-down button (left out on reminders) and the text
 * lines parsed from the alert text. Invisible AlertTextPart and AlertCaptionButton children lie
 * over the areas they stand for and give a screen reader the caption, sender, subject and buttons.
 * Mouse input passes through those children, so the window itself decides by position what was
 * hit. Clicks, keys and hovering become signals that the manager acts on. Reminders get a white
 * background with their picture, black ink, bold text and full opacity.
 */
#include "ui/alerts/alertwindow.h"

#include "core/alerts/alertlayout.h"
#include "core/alerts/alertspeech.h"
#include "core/l10n/accessibletexts.h"
#include "core/l10n/texts.h"
#include "core/settings/variables.h"
#include "ui/app/accessiblenames.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

namespace zumbex::ui {

namespace {

constexpr int margin = 8;
constexpr int buttonSize = 17;
constexpr int buttonTop = 4;
constexpr int closeLeft = alerts::alertWidth - 4 - buttonSize; // 429: right of 425
constexpr int dropDownLeft = closeLeft - 2 - buttonSize; // 410: left of 425

// A one-pixel line from `from` towards `to`, the end point itself not drawn.
void drawLineOpenEnd(QPainter &painter, QPoint from, QPoint to, const QColor &colour)
{
    // An integer line walk in which each step moves x, y or both and the loop stops on reaching
    // `to` before drawing it. For (0,0) to (3,3): dx=3, dy=-3 and error=0, so the first step moves
    // both to (1,1), and the pixels drawn are (0,0), (1,1) and (2,2).
    int x = from.x();
    int y = from.y();
    const int dx = std::abs(to.x() - x);
    const int dy = -std::abs(to.y() - y);
    const int sx = x < to.x() ? 1 : -1;
    const int sy = y < to.y() ? 1 : -1;
    int error = dx + dy;
    while (x != to.x() || y != to.y()) {
        painter.fillRect(x, y, 1, 1, colour);
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += sx;
        }
        if (twice <= dx) {
            error += dx;
            y += sy;
        }
    }
}

// The outline of the rectangle left..right-1 × top..bottom-1, one pixel wide.
void drawOutline(QPainter &painter, int left, int top, int right, int bottom, const QColor &colour)
{
    // An empty or inverted rectangle draws nothing.
    if (right <= left || bottom <= top)
        return;
    painter.fillRect(left, top, right - left, 1, colour);
    painter.fillRect(left, bottom - 1, right - left, 1, colour);
    painter.fillRect(left, top, 1, bottom - top, colour);
    painter.fillRect(right - 1, top, 1, bottom - top, colour);
}

} // namespace

AlertTextPart::AlertTextPart(const char *name, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QLatin1String(name));
    // Mouse input reaches the window instead, whose mousePressEvent hit-tests by position.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

AlertCaptionButton::AlertCaptionButton(const char *name, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QLatin1String(name));
    // The window paints the button and takes its mouse clicks, so this widget only serves keyboard
    // focus and the screen reader.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Reached by Tab only once the user has moved into the alert.
    setFocusPolicy(Qt::TabFocus);
}

void AlertCaptionButton::paintEvent(QPaintEvent *)
{
    // Only the focus frame is drawn here; the face and glyph under it come from
    // AlertWindow::paintButton.
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void AlertCaptionButton::keyPressEvent(QKeyEvent *event)
{
    // click() emits clicked, which buildSpokenParts forwards as the window's captionButtonClicked.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// WA_ShowWithoutActivating, together with the flags, keeps an appearing alert from taking focus
// from the window the user is typing in.
AlertWindow::AlertWindow(const QString &caption, const QString &text,
                         const alerts::AlertRecord &record, const AlertLook &look)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::WindowDoesNotAcceptFocus)
    , m_caption(caption)
    , m_text(text)
    , m_lines(alerts::parseAlertText(text))
    , m_record(record)
    , m_kind(alerts::alertKind(caption))
    , m_look(look)
{
    setObjectName(QStringLiteral("AlertWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // paintBackground fills the whole rectangle on every paint, so Qt need not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // A reminder ignores the opacity settings of its look and always draws its text bold.
    if (isReminder()) {
        m_look.opacity = m_look.hotOpacity = 255;
        m_look.textFont.setBold(true);
    }
    // Sizes are fixed before the accessible parts are built, since their geometry uses width() and
    // height().
    setFixedSize(alerts::alertWidth, preferredHeight());
    buildSpokenParts();
}

void AlertWindow::buildSpokenParts()
{
    installAccessibility();
    // A language of -1 falls back to the program's preference.
    const int idioma = m_look.language >= 0 ? m_look.language : variables().preferences.language;
    const auto shared = l10n::sharedAccessibleTexts();
    const alerts::SpokenAlert spoken = alerts::spokenAlert(m_caption, m_text, m_record);
    const char *kind = isReminder() ? "ReminderWindow" : "AlertWindow";
    setAccessibleName(spoken.announcement());
    setAccessibleDescription(l10n::accessibleHelp(shared, QString::fromLatin1(kind), idioma));

    const QString from = l10n::text(l10n::programTexts(), u"FromLabel", idioma);
    const QString subject = l10n::text(l10n::programTexts(), u"SubjectLabel", idioma);
    auto *caption = new AlertTextPart("AlertCaption", this);
    caption->setAccessibleName(spoken.caption.isEmpty()
                                   ? l10n::accessibleName(shared, QString::fromLatin1(kind), idioma)
                                   : spoken.caption);
    caption->setGeometry(captionBox());
    // The sender and subject parts both cover this whole text region, so they overlap.
    const QRect textArea(margin, textTop(), width() - 2 * margin, height() - textTop() - margin);
    if (!spoken.sender.isEmpty()) {
        auto *sender = new AlertTextPart("AlertSender", this);
        sender->setAccessibleName(from + spoken.sender);
        sender->setGeometry(textArea);
    }
    if (!spoken.subject.isEmpty()) {
        auto *part = new AlertTextPart("AlertSubject", this);
        // A reminder's text is no subject: it is read as it stands.
        part->setAccessibleName(spoken.sender.isEmpty() && isReminder() ? spoken.subject
                                                                        : subject + spoken.subject);
        part->setGeometry(textArea);
    }

    // Each button gets its localized name, description and a tooltip equal to the name, sits over
    // the painted button, and reports a click as captionButtonClicked.
    const auto button = [&](const char *name, Button which) {
        auto *b = new AlertCaptionButton(name, this);
        b->setAccessibleName(l10n::accessibleName(shared, QString::fromLatin1(name), idioma));
        b->setAccessibleDescription(
            l10n::accessibleHelp(shared, QString::fromLatin1(name), idioma));
        b->setToolTip(b->accessibleName());
        b->setGeometry(buttonRect(which));
        connect(b, &QAbstractButton::clicked, this,
                [this, which] { emit captionButtonClicked(this, which); });
    };
    if (!isReminder())
        button("AlertDropDown", Button::DropDown);
    button("AlertClose", Button::Close);
}

QRect AlertWindow::buttonRect(Button button) const
{
    if (button == Button::Close)
        return QRect(closeLeft, buttonTop, buttonSize, buttonSize);
    // The empty rectangle contains no point, so a reminder can never register a drop-down click.
    if (isReminder())
        return {};
    return QRect(dropDownLeft, buttonTop, buttonSize, buttonSize);
}

int AlertWindow::textTop() const
{
    // The caption row is at least as tall as a button. A caption font 18 pixels high gives 4 + 18
    // + 2 = 24, and one 15 pixels high gives 4 + 17 + 2 = 23.
    return buttonTop + std::max(QFontMetrics(m_look.captionFont).height(), buttonSize) + 2;
}

int AlertWindow::preferredHeight() const
{
    // Lines take the taller of the regular and bold heights so bold runs fit. With textTop 23 and
    // three lines of 16 the height is 23 + 48 + 8 = 79, raised to alertMinimumHeight if that is
    // larger.
    QFont bold = m_look.textFont;
    bold.setBold(true);
    const int lineHeight
        = std::max(QFontMetrics(m_look.textFont).height(), QFontMetrics(bold).height());
    const int height = textTop() + int(m_lines.size()) * lineHeight + margin;
    return std::max(alerts::alertMinimumHeight, height);
}

void AlertWindow::setMoreWaiting(int count)
{
    // Repaints only when the count changes.
    if (count == m_moreWaiting)
        return;
    m_moreWaiting = count;
    update();
}

QRect AlertWindow::captionBox() const
{
    // The caption ends 4 pixels before the leftmost button, at 406 for alerts and 425 for
    // reminders.
    const int textRight = (isReminder() ? closeLeft : dropDownLeft) - 4;
    return QRect(margin, buttonTop, textRight - margin,
                 std::max(QFontMetrics(m_look.captionFont).height(), buttonSize));
}

QString AlertWindow::drawnCaption() const
{
    const QFontMetrics metrics(m_look.captionFont);
    // The "+N" count always shows whole, and the caption is elided into whatever room is left,
    // never less than zero.
    const QString count
        = m_moreWaiting > 0 ? QStringLiteral("  +%1").arg(m_moreWaiting) : QString();
    const int room = captionBox().width() - metrics.horizontalAdvance(count);
    return metrics.elidedText(m_caption, Qt::ElideRight, std::max(0, room)) + count;
}

QFont AlertWindow::runFont(const alerts::TextRun &run) const
{
    QFont font = m_look.textFont;
    // A run's bold adds to the font's own, so the bold text of a reminder stays bold.
    font.setBold(font.bold() || run.bold);
    font.setUnderline(run.underline);
    return font;
}

alerts::TextLine AlertWindow::drawnLine(const alerts::TextLine &line) const
{
    alerts::TextLine drawn;
    // Runs are laid left to right while they fit. The first one that does not is elided, and the
    // rest of the line is dropped. If elision leaves nothing, a lone ellipsis stands in, and the
    // clip set in paintEvent cuts anything that overflows.
    int room = width() - 2 * margin;
    for (const alerts::TextRun &run : line) {
        const QFontMetrics metrics(runFont(run));
        const int advance = metrics.horizontalAdvance(run.text);
        if (advance <= room) {
            drawn.push_back(run);
            room -= advance;
            continue;
        }
        alerts::TextRun cut = run;
        cut.text = metrics.elidedText(run.text, Qt::ElideRight, room);
        if (cut.text.isEmpty())
            cut.text = QString(QChar(0x2026));
        drawn.push_back(cut);
        break;
    }
    return drawn;
}

void AlertWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBackground(painter);
    paintButton(painter, buttonRect(Button::Close));
    if (!isReminder())
        paintButton(painter, buttonRect(Button::DropDown));

    const QColor ink = isReminder() ? QColor(Qt::black) : m_look.ink;
    painter.setPen(ink);
    painter.setFont(m_look.captionFont);
    painter.drawText(captionBox(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     drawnCaption());

    QFont bold = m_look.textFont;
    bold.setBold(true);
    const int lineHeight
        = std::max(QFontMetrics(m_look.textFont).height(), QFontMetrics(bold).height());
    int y = textTop();
    // The clip keeps the text off the side margins and off the bottom row, where the outline runs.
    painter.setClipRect(QRect(margin, 0, width() - 2 * margin, height() - 1));
    for (const alerts::TextLine &line : m_lines) {
        int x = margin;
        for (const alerts::TextRun &run : drawnLine(line)) {
            const QFont font = runFont(run);
            painter.setFont(font);
            // Every run uses the regular font's ascent, so bold and underlined runs share one
            // baseline.
            painter.drawText(x, y + QFontMetrics(m_look.textFont).ascent(), run.text);
            x += QFontMetrics(font).horizontalAdvance(run.text);
        }
        y += lineHeight;
    }
}

void AlertWindow::paintBackground(QPainter &painter)
{
    const QRect bounds = rect();
    if (isReminder()) {
        painter.fillRect(bounds, Qt::white);
        painter.drawPixmap(bounds.topLeft(), m_look.picture);
        return;
    }
    painter.fillRect(bounds, m_look.background);
    // Passing right+1 and bottom+1 makes the exclusive edges land on the window's last column and
    // row.
    drawOutline(painter, bounds.left(), bounds.top(), bounds.right() + 1, bounds.bottom() + 1,
                m_look.ink);
}

void AlertWindow::paintButton(QPainter &painter, const QRect &bounds)
{
    const int l = bounds.left();
    const int t = bounds.top();
    const int r = bounds.right() + 1; // exclusive, as the drawing rules count
    const int b = bounds.bottom() + 1;
    const QColor ink = m_look.ink;
    painter.fillRect(bounds, m_look.buttonBackground);
    // The glyph is chosen by the button's left edge. The close button at 429 gets the cross and
    // the drop-down at 410 gets the chevron. A button whose left edge is exactly 425 gets no
    // glyph, so the constants must keep the two on opposite sides of 425.
    if (l > 425) {
        // Three adjacent diagonals each way make a cross about two pixels thick.
        drawLineOpenEnd(painter, {l + 4, t + 4}, {r - 3, b - 3}, ink);
        drawLineOpenEnd(painter, {l + 5, t + 4}, {r - 2, b - 3}, ink);
        drawLineOpenEnd(painter, {l + 4, t + 5}, {r - 3, b - 3}, ink);
        drawLineOpenEnd(painter, {l + 4, b - 4}, {r - 3, t + 3}, ink);
        drawLineOpenEnd(painter, {l + 5, b - 4}, {r - 2, t + 3}, ink);
        drawLineOpenEnd(painter, {l + 4, b - 5}, {r - 3, t + 3}, ink);
    } else if (l < 425) {
        // A chevron pointing down, two pixels thick: the button opens a menu.
        const int middle = l + (r - l) / 2;
        const int top = t + (b - t) / 2 - 2;
        for (int row = 0; row < 4; ++row) {
            for (int thick = 0; thick < 2; ++thick) {
                // Row 0 sits at middle±4 and each later row steps one pixel inward, so the arms
                // meet just above the tip.
                painter.fillRect(middle - 4 + row, top + row + thick, 1, 1, ink);
                painter.fillRect(middle + 4 - row, top + row + thick, 1, 1, ink);
            }
        }
        // The tip closes the chevron at the middle column, two pixels tall, below the fourth row.
        painter.fillRect(middle, top + 4, 1, 2, ink);
    }
}

void AlertWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return; // a right click neither closes nor opens anything
    const QPoint at = event->position().toPoint();
    // The close button is tested first. The children let clicks through, so these rectangles are
    // the only hit test.
    if (buttonRect(Button::Close).contains(at))
        emit captionButtonClicked(this, Button::Close);
    else if (buttonRect(Button::DropDown).contains(at))
        emit captionButtonClicked(this, Button::DropDown);
    else
        emit clicked(this);
}

void AlertWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The alert is announced again each time the window is shown.
    announceAlert(this);
}

void AlertWindow::keyPressEvent(QKeyEvent *event)
{
    // The Menu key or Alt+Down opens the drop-down, except on reminders. Escape closes, Return
    // clicks the body, and other keys go to QWidget.
    const bool menuKey = event->key() == Qt::Key_Menu
        || (event->key() == Qt::Key_Down && event->modifiers() & Qt::AltModifier);
    if (event->key() == Qt::Key_Escape)
        emit captionButtonClicked(this, Button::Close);
    else if (menuKey && !isReminder())
        emit captionButtonClicked(this, Button::DropDown);
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit clicked(this);
    else
        QWidget::keyPressEvent(event);
}

void AlertWindow::enterEvent(QEnterEvent *)
{
    // The manager receives hoverChanged and holds the display time and the hot opacity while the
    // mouse is over the window.
    m_hovered = true;
    emit hoverChanged(this, true);
}

void AlertWindow::leaveEvent(QEvent *)
{
    m_hovered = false;
    emit hoverChanged(this, false);
}

} // namespace zumbex::ui
