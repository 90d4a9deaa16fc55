#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <QList>

#include <algorithm>
#include <climits>
#include <cmath>

namespace zumbex::alerts {

// Width and minimum height of an alert window.
constexpr int alertWidth = 450;
constexpr int alertMinimumHeight = 70;

// How many alert windows a screen of that height shows at once:
// (height − 25) / 105, halves rounded to the even neighbour.
inline int maxWindowCount(int screenHeight)
{
    return int(std::nearbyint((screenHeight - 25) / 105.0));
}

// Opacity from a stored brightness: only its low 8 bits count.
inline int opacityByte(int brightness)
{
    return brightness & 0xFF;
}

// Where a reminder shows: the middle of the screen for the configured
// 450 × 70 size, halves rounded to the even neighbour.
inline QPoint reminderPosition(const QRect &screen)
{
    return {screen.left() + int(std::nearbyint((screen.width() - alertWidth) / 2.0)),
            screen.top() + int(std::nearbyint((screen.height() - alertMinimumHeight) / 2.0))};
}

// Where reminders shown together go: the first where a lone reminder goes,
// each next one below the one before (`spacing` apart), the whole column
// moved up as far as needed, and possible, to end inside `workArea`, and
// moved left, on a narrow screen, to end before `rightEdge` (where the mail
// alerts' column begins) so that no mail alert covers a reminder.
inline QList<QPoint> reminderStack(const QRect &screen, const QRect &workArea,
                                   const QList<int> &heights, int spacing, int rightEdge)
{
    QList<QPoint> positions;
    const QPoint first = reminderPosition(screen);
    const int x = std::max(workArea.left(), std::min(first.x(), rightEdge - alertWidth));
    int top = first.y();
    for (int height : heights) {
        positions.append({x, top});
        top += height + spacing;
    }
    const int bottom = top - spacing; // one past the last row
    const int overflow = std::min(bottom - (workArea.bottom() + 1), first.y() - workArea.top());
    if (!positions.isEmpty() && overflow > 0) {
        for (QPoint &position : positions)
            position.ry() -= overflow;
    }
    return positions;
}

// A display time in milliseconds as a timer takes it: never negative, and
// at most INT_MAX (about 24.8 days) however large the stored seconds.
inline int displayTimeMs(qint64 milliseconds)
{
    return int(std::clamp<qint64>(milliseconds, 0, INT_MAX));
}

} // namespace zumbex::alerts
