#pragma once

#include "app/HeldLines.h"
#include "log/LogLayout.h"
#include "log/LogLines.h"

#include <QAbstractScrollArea>
#include <memory>

class TLogControl;
class TLogFrame;
class TLogKeys;
class TLogWindow;

// The log: a multi-line text box that grows by whole lines at its end, holds everything it was
// given for the life of the window, and stays editable by the user.
//
// A line is taken in at once and put into the log at the end of that turn of the event loop,
// together with the other lines of the turn, so a handler's path (a relay, say) never waits for
// the log. The widget itself only takes lines in and hands events on: the text is kept by
// TLogLines, wrapped by TLogLayout, shown by TLogFrame where TLogWindow puts the view, edited
// through TLogControl (its keys and menu through TLogKeys) and told to screen readers by
// TLogAccessible.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);
    ~TMemo() override;

    // Adds text as one line at the end; CR LF, CR and LF inside it break it into lines. A long
    // line stays one line (it is kept and laid out in pieces).
    void AppendLine(const QString &text);
    // Adds a line whose head (a host name being looked up) is still to come; it shows once the
    // head has come, or after about a second with the head's stand-in, and the lines added after
    // it wait for it.
    void AppendLine(const TTextToCome &head, const QString &rest);
    // Puts the lines taken so far into the log now.
    void Flush();

    // The whole log, its lines joined by LF.
    QString toPlainText() const;
    // The size of toPlainText().
    qsizetype CharacterCount() const { return lines_.TextLength(); }
    qsizetype LineCount() const { return lines_.LineCount(); }
    // The number of the line shown at a point of the viewport; -1 where no line is.
    qsizetype LineAt(const QPoint &pos) const;
    // The height of a row of text in the log's font, its leading included.
    int RowHeight() const { return layout_.RowHeight(); }
    QString SelectedText() const;
    void SelectAll();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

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
    bool viewportEvent(QEvent *event) override;

private:
    void Put(const QString &text);
    void MarkFrame();
    void Page(int direction, bool select);
    // The caret at a place, in the widget's coordinates; null out of view.
    QRectF CaretRect(TLogPos at) const;
    void SetScrollBar(qsizetype last, qsizetype value);
    // A drag goes on to a point of the viewport, held to its rows.
    void DragTo(QPoint at);

    THeldLines waiting_{[this](const QString &line) { Put(line); }}; // lines whose name is to come
    TLogLines lines_;
    TLogLayout layout_{lines_};
    TLogWindow *window_;
    TLogFrame *frame_;
    TLogControl *control_;
    std::unique_ptr<TLogKeys> keys_;
    QString pending_;
    int pendingLines_ = 0;
    bool syncing_ = false;
};
