/*
 * Paints a frame two pixels deep in palette colours, as two one-pixel rings drawn from the outside
 * in.
 */
#include "Panel.h"

#include <QPainter>

TPanel::TPanel(QWidget *parent)
    : QFrame(parent)
{
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPalette &pal = palette();
    QRect r = rect().adjusted(0, 0, -1, -1);
    const auto bevel = [&](const QColor &topLeft, const QColor &bottomRight) {
        p.setPen(topLeft);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        // Drawn second, so the bottom-left and top-right corners take this colour.
        p.setPen(bottomRight);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        // The rectangle is captured by reference, so the next call draws one pixel further in.
        r.adjust(1, 1, -1, -1);
    };
    bevel(pal.color(QPalette::Dark), pal.color(QPalette::Light));  // outer, lowered
    bevel(pal.color(QPalette::Light), pal.color(QPalette::Dark));  // inner, raised
}
