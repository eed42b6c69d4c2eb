/*
 * Cuts a strip of glyphs into the button's icon and passes clicks to OnClick through
 * TApplication::Guard. setGlyph and setNumGlyphs each rebuild the icon from the stored path and
 * count, so they may be called in either order.
 */
#include "SpeedButton.h"

#include "app/Application.h"

#include <QBitmap>
#include <QIcon>
#include <QImage>
#include <QPixmap>

TSpeedButton::TSpeedButton(QWidget *parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(16, 16));
    connect(this, &QToolButton::clicked, this, [this] { TApplication::Guard([this] { OnClick(); }); });
}

void TSpeedButton::setHint(const QString &hint)
{
    setToolTip(hint);
    setAccessibleName(hint);
}

void TSpeedButton::setGlyph(const QString &path)
{
    glyph_ = path;
    UpdateIcon();
}

void TSpeedButton::setNumGlyphs(int count)
{
    // UpdateIcon divides by this count, so 0 or a negative number becomes 1.
    numGlyphs_ = qMax(1, count);
    UpdateIcon();
}

void TSpeedButton::UpdateIcon()
{
    const QImage strip = glyph_.isEmpty() ? QImage() : QImage(glyph_);
    // An empty path and an image that fails to load both end here, clearing any earlier icon.
    if (strip.isNull()) {
        setIcon(QIcon());
        return;
    }
    QImage argb = strip.convertToFormat(QImage::Format_ARGB32);
    // Read before the loop, which clears this very pixel too.
    const QRgb transparent = argb.pixel(0, argb.height() - 1);
    for (int y = 0; y < argb.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (line[x] == transparent)
                line[x] = qRgba(0, 0, 0, 0);
    }
    // A 32-pixel strip with two glyphs gives w = 16, so index 1 starts at x = 16.
    const int w = argb.width() / numGlyphs_;
    QIcon icon;
    const auto add = [&](int index, QIcon::Mode mode) {
        const QImage glyph = argb.copy(index * w, 0, w, argb.height());
        icon.addPixmap(QPixmap::fromImage(glyph), mode);
        // Pixel art stays sharp on a scaled screen: each pixel becomes a 2 x 2 block.
        QPixmap doubled = QPixmap::fromImage(glyph.scaled(glyph.size() * 2, Qt::IgnoreAspectRatio,
                                                          Qt::FastTransformation));
        // Ratio 2 makes a 32 x 32 pixmap count as 16 x 16 in layout.
        doubled.setDevicePixelRatio(2);
        icon.addPixmap(doubled, mode);
    };
    add(0, QIcon::Normal);
    if (numGlyphs_ >= 2)
        add(1, QIcon::Disabled);
    setIcon(icon);
}
