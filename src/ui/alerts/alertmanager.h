#pragma once

#include "ui/alerts/alertwindow.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <deque>
#include <vector>

class QMenu;
class QTimer;
class QScreen;

namespace zumbex::ui {

// The settings an alert manager works with.
struct AlertOptions
{
    enum class Corner { TopRight, BottomRight };
    enum class Animation { Fade, Slide };

    Corner corner = Corner::TopRight;
    int displayTimeMs = 5000; // counted from appearing or from the mouse leaving
    int opacity = 255; // 0..255
    int hotOpacity = 255; // 0..255, while the mouse is over the window
    Animation showing = Animation::Fade;
    Animation hiding = Animation::Fade;
    int animationMs = 1000; // showing, hiding and hot-track fades
    QFont captionFont;
    QFont textFont;
    QRect screen; // full geometry of the screen that holds the tray
    QRect workArea; // its available geometry (windows stay inside)
    int maxWindows = 0; // 0: from the screen height
    int language = -1; // of what a screen reader hears; -1: the program's

    // Caption 15 pixels and text 13 pixels high, in Tahoma when it is
    // installed, else in the desktop's sans font.
    static AlertOptions defaults(QScreen *screen = nullptr);
    // Font point sizes the notification summary uses.
    void setFontPointSizes(int caption, int text);
};

// Shows alert windows stacked at a screen corner (reminders in a column of
// their own in the middle of the screen), at most `maxWindows` at once (the
// rest wait until one closes, and the last one shown counts them), hides each after its display
// time unless the mouse is over it or its drop-down menu is open, and closes them all when
// destroyed. Account colours come from the last poll cycle's styles, else from the alert's own
// record, else the first visual style's colours.
class AlertManager : public QObject
{
    Q_OBJECT

public:
    explicit AlertManager(const AlertOptions &options, QObject *parent = nullptr);
    ~AlertManager() override;

    const AlertOptions &options() const { return m_options; }
    // New settings for the windows shown from now on.
    void setOptions(const AlertOptions &options);
    int maxWindows() const;

    void setAccountStyles(std::vector<alerts::AccountStyle> styles);
    void setReminderPictures(const QPixmap &birthday, const QPixmap &event);
    // The menu the drop-down button opens (not owned).
    void setDropDownMenu(QMenu *menu);

    // Adds one alert; it shows at once, or when a shown one closes. Of
    // several shown in one turn of the event loop, the first reaches the
    // display at once and each other one turn later than the one before
    // (all are in windows() at once, placed and timed).
    void show(const QString &caption, const QString &text, const alerts::AlertRecord &record = {});

    // When this alert is already on screen (and not going) or waiting here:
    // a shown one comes to the front with its display time started again.
    // False when it has to be shown anew.
    bool bringForward(const QString &caption, const QString &text,
                      const alerts::AlertRecord &record);

    QList<AlertWindow *> windows() const; // on screen, in stacking order
    int waitingCount() const { return int(m_waiting.size()); }

    // Closes one window now (no animation) and lets a waiting one show.
    void closeWindow(AlertWindow *window);
    void closeAll();

    // Where the stack's window number `index` goes for a window of `height`,
    // given the heights of the windows before it.
    QPoint stackPosition(const QList<int> &heightsBefore, int height) const;

    // A question of the program waiting for an answer (a modal message
    // box), if one is open. Alerts never cover it: while it is open new ones
    // wait, and those on screen that it would be under step aside.
    static QWidget *openQuestion();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // A window's body was clicked.
    void clicked(zumbex::ui::AlertWindow *window);
    // A caption button was clicked; the manager's own action (close the
    // window, open the menu) follows when the receivers return.
    void captionButtonClicked(zumbex::ui::AlertWindow *window,
                              zumbex::ui::AlertWindow::Button button);
    // The drop-down menu opened from a window has closed.
    void dropDownMenuClosed();
    void windowClosed();

private:
    struct Waiting
    {
        QString caption;
        QString text;
        alerts::AlertRecord record;
    };

    void present(const Waiting &alert);
    // Puts a presented window on the display, with its animation and its
    // display time.
    void mapWindow(AlertWindow *window);
    // Maps the next window of the round at the next turn of the event loop.
    void scheduleMapping();
    AlertLook lookFor(const QString &caption, const alerts::AlertRecord &record);
    void layout();
    // The last window on screen tells how many wait behind it ("+12").
    void showWaitingCount();
    void startDisplayTimer(AlertWindow *window);
    void hideAnimated(AlertWindow *window);
    void fadeTo(AlertWindow *window, int opacity);
    static bool platformHasOpacity();
    void onHover(AlertWindow *window, bool hovered);
    void onCaptionButton(AlertWindow *window, AlertWindow::Button button);
    void showNextWaiting();
    // Hides the windows a question that has just opened would be under.
    void stepAsideFor(const QWidget *question);
    // Once no question is open: the windows that stepped aside come back,
    // and those that waited show.
    void questionsAnswered();

    AlertOptions m_options;
    std::vector<alerts::AccountStyle> m_styles;
    QPixmap m_birthdayPicture;
    QPixmap m_eventPicture;
    QPointer<QMenu> m_menu;
    QPointer<AlertWindow> m_menuWindow;
    QList<AlertWindow *> m_windows;
    QList<AlertWindow *> m_hiding;
    std::deque<Waiting> m_waiting;
    QList<AlertWindow *> m_toMap; // presented, put on the display one per turn
    bool m_mappedThisTurn = false;
    bool m_mappingScheduled = false;
    QList<QPointer<AlertWindow>> m_steppedAside;
    QTimer *m_questionWatch;
    QColor m_currentBack;
    QColor m_currentInk;
};

} // namespace zumbex::ui
