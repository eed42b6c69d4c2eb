#pragma once

#include <QImage>

// Whether anything is drawn in a shot: some pixel differs from the one in its bottom right corner
// (the background, where rows of text are drawn from the top left).
inline bool HasInk(const QImage &shot)
{
    const QRgb background = shot.pixel(shot.width() - 1, shot.height() - 1);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != background)
                return true;
    return false;
}
