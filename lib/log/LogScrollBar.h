#pragma once

#include <QRect>
#include <QScrollBar>
#include <QSize>

// A scroll bar that repaints only when it would look different: while the view follows the end
// of a long log, the range grows at every showing but the handle stays where it is. The range and
// the value are set together, held: between the two the value is not at the end, which would
// repaint the bar twice a showing for nothing.
class TQuietScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    void Hold() { held_ = true; }
    void Release();

protected:
    void sliderChange(SliderChange change) override;

private:
    struct Look {
        QRect handle;
        QSize size;
        bool atMinimum = false, atMaximum = false, enabled = false;
        bool operator==(const Look &o) const
        {
            return handle == o.handle && size == o.size && atMinimum == o.atMinimum && atMaximum == o.atMaximum
                && enabled == o.enabled;
        }
    };
    Look shown_;
    bool held_ = false;
};
