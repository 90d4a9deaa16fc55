#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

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

} // namespace zumbex::alerts
