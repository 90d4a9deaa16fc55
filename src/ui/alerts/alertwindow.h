#pragma once

#include "core/alerts/alertmarkup.h"
#include "core/alerts/alertrecord.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class QPropertyAnimation;

namespace zumbex::ui {

// How one alert window looks.
struct AlertLook
{
    QFont captionFont;
    QFont textFont;
    QColor background; // mail alerts
    QColor ink; // mail alerts: text and frame; every alert: caption buttons
    QColor buttonBackground;
    QPixmap picture; // reminders: drawn instead of the background
    int opacity = 255; // 0..255 while the mouse is elsewhere
    int hotOpacity = 255;
    int language = -1; // of the names a screen reader reads; -1: the program's
};

// A part of an alert's drawing a screen reader reads as text (the caption,
// the sender, the subject); it draws nothing and lets the mouse through.
class AlertTextPart : public QWidget
{
    Q_OBJECT

public:
    AlertTextPart(const char *name, QWidget *parent);
};

// A caption button for the keyboard and for assistive technology: the
// window draws the button, this one only its focus.
class AlertCaptionButton : public QAbstractButton
{
    Q_OBJECT

public:
    AlertCaptionButton(const char *name, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// One alert: a caption, a text of lines with a small markup subset, a
// drop-down and a close caption button (reminders: the close button only).
// Frameless, always on top, not in the task bar, never taking the focus.
class AlertWindow : public QWidget
{
    Q_OBJECT

public:
    enum class Button { DropDown, Close };

    AlertWindow(const QString &caption, const QString &text, const alerts::AlertRecord &record,
                const AlertLook &look);

    QString caption() const { return m_caption; }
    QString text() const { return m_text; }
    alerts::AlertKind kind() const { return m_kind; }
    const alerts::AlertRecord &record() const { return m_record; }
    const AlertLook &look() const { return m_look; }
    bool isReminder() const { return m_kind != alerts::AlertKind::Mail; }

    // Button bounds in window coordinates; an empty rectangle when absent.
    QRect buttonRect(Button button) const;
    bool isHovered() const { return m_hovered; }

    // Height needed for the text, at least the minimum height.
    int preferredHeight() const;

    // How many alerts wait behind this one; shown after the caption as "+N"
    // when above 0.
    void setMoreWaiting(int count);
    int moreWaiting() const { return m_moreWaiting; }
    // The caption as drawn: cut with "…" to fit, followed by the "+N" count.
    QString drawnCaption() const;
    // A line of the text as drawn: runs past the right edge are cut with
    // "…" (whole characters only) and the runs after them left out.
    alerts::TextLine drawnLine(const alerts::TextLine &line) const;

signals:
    void clicked(AlertWindow *window);
    void captionButtonClicked(AlertWindow *window, AlertWindow::Button button);
    void hoverChanged(AlertWindow *window, bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Escape closes, the menu key (or Alt+Down) opens the drop-down menu,
    // Enter acts as a click on the body.
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The named parts a screen reader finds, placed over what they stand for.
    void buildSpokenParts();
    void paintBackground(QPainter &painter);
    void paintButton(QPainter &painter, const QRect &bounds);
    int textTop() const;
    QRect captionBox() const;
    QFont runFont(const alerts::TextRun &run) const;

    QString m_caption;
    QString m_text;
    std::vector<alerts::TextLine> m_lines;
    alerts::AlertRecord m_record;
    alerts::AlertKind m_kind;
    AlertLook m_look;
    bool m_hovered = false;
    int m_moreWaiting = 0;
};

} // namespace zumbex::ui
