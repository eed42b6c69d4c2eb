// Turns a glyph of the programs' pixel art into application icons: the first 16 x 16 image of
// the strip, its bottom-left colour made transparent, scaled by whole numbers of pixels
// (nearest neighbour), so every size stays crisp. Usage: iconmaker GLYPH.xpm OUT.png SIZE

#include <QGuiApplication>
#include <QImage>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        fprintf(stderr, "usage: iconmaker GLYPH OUT SIZE\n");
        return 2;
    }
    const int size = atoi(argv[3]);
    QImage strip(QString::fromLocal8Bit(argv[1]));
    if (strip.isNull() || size < 16) {
        fprintf(stderr, "iconmaker: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage glyph = strip.copy(0, 0, strip.height(), strip.height()).convertToFormat(QImage::Format_ARGB32);
    const QRgb transparent = glyph.pixel(0, glyph.height() - 1);
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x)
            if (glyph.pixel(x, y) == transparent)
                glyph.setPixel(x, y, qRgba(0, 0, 0, 0));
    // Whole multiples only; what is left over is an even transparent border.
    const int scale = size / glyph.width();
    const QImage scaled = glyph.scaled(glyph.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    const int offset = (size - scaled.width()) / 2;
    for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x)
            icon.setPixel(offset + x, offset + y, scaled.pixel(x, y));
    return icon.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
