// What the host tests read off a scene's picture.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <cstdlib>

namespace ScenePlan {

// The bounds of what is drawn: pixels unlike the clear colour of the corner.
inline QRect DrawnBounds(const QImage& image)
{
    QRect r;
    const QColor clear = image.pixelColor(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != clear)
                r |= QRect(x, y, 1, 1);
    return r;
}

// A square seen from straight above is drawn square, whatever the window.
inline void ExpectSquare(const QRect& r, const QSize& window)
{
    EXPECT_GT(r.width(), 50) << "the plan is drawn";
    EXPECT_LE(std::abs(r.width() - r.height()), std::max(r.width(), r.height()) / 30)
        << r.width() << " x " << r.height() << " in a window of " << window.width() << " x " << window.height();
    EXPECT_NE(window.width(), window.height()) << "a window of another shape than the plan";
}

} // namespace ScenePlan
