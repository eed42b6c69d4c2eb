#pragma once

#include "log/LogDrawing.h"
#include "log/LogWindow.h"

#include <QImage>
#include <QObject>
#include <QRegion>
#include <QTimer>
#include <optional>

class QPainter;
class QWidget;

// The view onto the log: its image of the rows the window (TLogWindow) puts in view, drawn by
// TLogDrawing, and the showing of new lines in small steps. It paints only in the viewport's
// paint events, from its image; rows already on the display are moved with QWidget::scroll and
// only new rows are painted.
//
// A line is shown at once after a quiet spell; while lines keep coming, four times a second. New
// lines are laid out and drawn into the next image a little at a time, over several turns of the
// event loop, and the view takes it whole once it is done: a handler (a relay, say) never waits
// for more than a sliver of the showing. What a person does is drawn at the next paint, whole.
class TLogFrame : public QObject {
    Q_OBJECT

public:
    static constexpr int kMargin = TLogDrawing::kMargin;

    TLogFrame(QWidget *viewport, TLogLayout &layout, TLogWindow &window);

    const QWidget *View() const { return view_; }

    // The place at a point of the viewport; onCharacter: the character under it rather than the
    // gap nearest it.
    TLogPos Hit(QPoint pos, bool onCharacter = false) const;
    // The number of the line shown at a point; -1 where no line is.
    qsizetype LineAt(QPoint pos) const;
    // Where a character is in the viewport, at the x the layout gives it (fractional, as Qt's
    // box keeps it); null when it is out of view by more than reach rows.
    QRectF CharacterRect(TLogPos p, int reach = 0) const;

    void SetMarks(const TLogMarks &marks) { marks_ = marks; }
    // What a person did changed what the view shows: it is drawn anew at the next paint.
    void Invalidate();
    // Draws one line anew (the caret's, as it blinks) and paints its rows alone.
    void RedrawLine(qsizetype line);
    // The width, the font or the text changed: lines are laid out again when seen.
    void Changed();
    // Lines came at the end.
    void Appended();
    void Paint();

signals:
    // The scroll bar's range (the top line at the end) and its value.
    void scrollBarChanged(qsizetype lastTopLine, qsizetype topLine);

private:
    // The next image of the view, drawn over several turns: the lines it shows, the top that
    // puts the last of them at the bottom, and how far the drawing has come.
    struct Showing {
        enum Phase { Idle, Measure, Prepare, Draw, Present, Finish } phase = Idle;
        qsizetype lines = 0; // lines there were when it began; those after wait for the next
        qsizetype line = 0;  // the line being measured or drawn
        int rows = 0;        // rows measured so far
        int y = 0;           // where the line is drawn
        int moved = 0;       // rows the shown image moves up
        int kept = 0;        // rows of it kept
        QRegion redrawn;     // rows of those drawn anew (the caret's)
        TLogRow top;
        TLogMarks marks; // what the image is drawn with
    };

    // The window moved: the view is drawn anew at the next paint.
    void Moved();
    void ShowPaced();
    void ShowNew();
    void ShowSteps();
    bool ShowStep(std::optional<QPainter> &painter);
    bool MeasureStep();
    bool PrepareStep(std::optional<QPainter> &painter);
    bool DrawStep(std::optional<QPainter> &painter);
    bool PresentStep();
    bool FinishStep();
    void CancelShowing();
    void UpdateScrollBar();
    void RenderFrame();
    void DropLayoutsOutOfView();

    QWidget *view_;
    TLogLayout &layout_;
    TLogWindow &window_;
    TLogDrawing drawing_;
    TLogMarks marks_;
    TLogMarks frameMarks_; // what frame_ was drawn with
    QTimer paced_; // while active, lines put in wait for its timeout to be shown
    bool held_ = false;
    QImage frame_;             // what the view shows
    QImage next_;              // the image being drawn, or the one before (kept to be drawn on)
    bool frameValid_ = false;  // false: the view is drawn anew when it is next painted
    TLogRow frameTop_;         // the top frame_ was drawn for
    qsizetype frameLines_ = 0; // the lines there were then
    qsizetype frameLast_ = -1; // the last line in it
    Showing job_;
    QTimer steps_;       // the showing's next step
    bool again_ = false; // lines came while showing: show again when done
};
