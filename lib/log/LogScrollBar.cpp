/*
 * Boils each slider change down to what the bar would look like, and hands it to QScrollBar only
 * if that differs.
 */
#include "LogScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

void TQuietScrollBar::Release()
{
    held_ = false;
    // Stands in for every change dropped while held.
    sliderChange(SliderValueChange);
}

void TQuietScrollBar::sliderChange(SliderChange change)
{
    if (held_)
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    const Look look{handle, size(), value() == minimum(), value() == maximum(), isEnabled()};
    if (look == shown_)
        return;
    shown_ = look;
    QScrollBar::sliderChange(change);
}
