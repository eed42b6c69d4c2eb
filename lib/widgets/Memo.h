#pragma once

#include "widgets/HeldLines.h"
#include "widgets/LogLines.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QPainter>
#include <map>
#include <memory>
#include <optional>

class QTextLayout;

// The log: a multi-line text box that grows by whole lines at its end, holds everything it was
// given for the life of the window, and stays editable by the user.
//
// A line is taken in at once and put into the log at the end of that turn of the event loop,
// together with the other lines of the turn, so a handler's path (a relay, say) never waits for
// the log. Showing costs what is visible: only the lines in view are laid out (wrapped at the
// box's width) and painted, and their layouts are dropped once they leave the view. While lines
// keep coming, the box shows them four times a second, moving what is already painted and
// painting just the new rows; a line after a quiet spell shows at once.
//
// What the view shows is kept as an image. New lines are laid out and drawn into the next image
// a little at a time, over several turns of the event loop, and the view takes it whole once it
// is done: a handler (a relay, say) never waits for more than a sliver of the showing. What a
// person does (scrolling, clicking, typing, resizing) is painted at once.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);
    ~TMemo() override;

    // Adds text as one line at the end; CR LF, CR and LF inside it break it into lines, and so
    // does every 4096th character of a longer line.
    void AppendLine(const QString &text);
    // Adds a line whose head (a host name being looked up) is still to come; it shows once the
    // head has come, and the lines added after it wait for it.
    void AppendLine(const TTextToCome &head, const QString &rest);
    // Puts the lines taken so far into the log now.
    void Flush();

    // The whole log, its lines joined by LF.
    QString toPlainText() const;
    // The size of toPlainText().
    qsizetype CharacterCount() const { return lines_.TextLength(); }
    qsizetype LineCount() const { return lines_.Count(); }
    // The number of the line shown at a point of the viewport; -1 where no line is.
    qsizetype LineAt(const QPoint &pos) const;
    QString SelectedText() const;
    void SelectAll();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    friend class TMemoAccessible;

    // A place in the text: a line and a character in it.
    struct Pos {
        qsizetype line = 0;
        qsizetype col = 0;
        bool operator<(const Pos &o) const { return line != o.line ? line < o.line : col < o.col; }
        bool operator==(const Pos &o) const { return line == o.line && col == o.col; }
    };
    // The first row in view: a line and a row of its wrapped layout.
    struct Top {
        qsizetype line = 0;
        int row = 0;
        bool operator<(const Top &o) const { return line != o.line ? line < o.line : row < o.row; }
        bool operator==(const Top &o) const { return line == o.line && row == o.row; }
    };

    // The next image of the view, drawn over several turns: the lines it shows, the top that
    // puts the last of them at the bottom, and how far the drawing has come.
    struct Showing {
        enum Phase { Idle, Measure, Prepare, Draw, Present, Send } phase = Idle;
        qsizetype lines = 0; // lines there were when it began; those after wait for the next
        qsizetype line = 0;  // the line being measured or drawn
        int rows = 0;        // rows measured so far
        int y = 0;           // where the line is drawn
        Top top;
        bool direct = false; // the image goes to the display through the backing store
        QRegion sent;        // what of it was written there, to be sent
    };

    void Put(const QString &text);
    void Show();
    void ShowNew();
    void ShowSteps();
    bool ShowStep(std::optional<QPainter> &painter);
    void Invalidate();
    void CancelShowing();
    QRegion PutInStore(const QRect &part);
    void SendFromStore(const QRegion &area);
    bool StoreWritable() const;
    void RenderFrame();
    bool Fits(const QImage &image) const;
    void Fit(QImage &image) const;
    int DrawLine(QPainter &painter, qsizetype line, int y) const;
    void FillBelow(QPainter &painter, int y) const;
    Top ShownTop() const;
    void SetScrollBar(qsizetype last, qsizetype value);
    // Lines the box shows: an empty log still has a line to put the cursor on.
    qsizetype Lines() const { return qMax<qsizetype>(1, lines_.Count()); }
    QTextLayout *Layout(qsizetype line) const;
    int Rows(qsizetype line) const;
    int RowOf(const Pos &p) const;
    int VisibleRows() const;
    Top MaxTop() const;
    Top CurrentTop() const;
    Top Walk(Top from, int rows) const;
    int RowsBetween(Top from, Top to, int limit) const;
    void SetTop(Top top);
    void UpdateScrollBar();
    // The place at a point; onCharacter: the character under it rather than the gap nearest it.
    Pos Hit(QPoint pos, bool onCharacter = false) const;
    Pos Step(Pos p, int chars) const;
    Pos StepRows(Pos p, int rows) const;
    Pos LineEnd(qsizetype line) const;
    Pos WordStep(Pos p, int direction) const;
    void SelectWordAt(QPoint pos);
    void SelectRange(Pos from, Pos to);
    void OfferSelection();
    void ShowCaret();
    void BlinkCaret();
    void MoveCursor(Pos to, bool select);
    void EnsureCursorVisible();
    void Insert(const QString &text);
    void Copy();
    void Changed();
    QString TextBetween(Pos from, Pos to) const;
    qsizetype OffsetOf(Pos p) const;
    Pos PosAt(qsizetype offset) const;
    QRect CharacterRect(Pos p) const;
    void DropLayoutsOutOfView();

    THeldLines waiting_{[this](const QString &line) { Put(line); }}; // lines whose name is to come
    TLogLines lines_;
    QString pending_;
    int pendingLines_ = 0;
    QTimer showing_; // while active, lines put in wait for its timeout to be shown
    bool held_ = false;
    bool follow_ = true; // the view keeps to the end
    Top top_;
    QImage frame_;              // what the view shows
    QImage next_;               // the image being drawn, or the one before (kept to be drawn on)
    bool frameValid_ = false;   // false: the view is drawn anew when it is next painted
    Top frameTop_;              // the top frame_ was drawn for
    qsizetype frameLines_ = 0;  // the lines there were then
    qsizetype frameLast_ = -1;  // the last line in it
    Showing job_;
    QTimer steps_;              // the showing's next step
    bool again_ = false;        // lines came while showing: show again when done
    Pos cursor_, anchor_;
    bool caretOn_ = true;       // the caret's phase while it blinks
    QTimer caretBlink_;
    QElapsedTimer sinceDoubleClick_; // a click soon after a double click, near it, selects the line
    QPoint doubleClickAt_;
    bool syncing_ = false;
    int rowHeight_ = 1;
    mutable std::map<qsizetype, std::unique_ptr<QTextLayout>> layouts_;
    mutable Top maxTop_{-1, 0};
};
