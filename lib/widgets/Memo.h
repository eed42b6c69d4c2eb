#pragma once

#include "HeldLines.h"

#include <QPlainTextEdit>
#include <QTimer>

class TLogLayout;

// The log: a multi-line text box that grows by whole lines at its end.
//
// A line is taken in at once and put into the document at the end of that turn of the event
// loop, together with the other lines of the turn, so a handler's path (a relay, say) never
// waits for the document. While lines keep coming, the box lays out, scrolls and repaints four
// times a second rather than once a line: a line's layout costs twenty times its insertion.
class TMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);

    // Adds text as one line at the end; CR LF, CR and LF inside it break it into lines, and so
    // does every 4096th character of a longer line.
    void AppendLine(const QString &text);
    // Adds a line whose head (a host name being looked up) is still to come; it shows once the
    // head has come, and the lines added after it wait for it.
    void AppendLine(const TTextToCome &head, const QString &rest);
    // Puts the lines taken so far into the document now.
    void Flush();

private:
    void Show();
    void Put(const QString &text);

    THeldLines held_{[this](const QString &line) { Put(line); }};
    QString pending_;
    int pendingLines_ = 0;
    // An empty document holds no line, or one empty line: only this tells the two apart.
    bool holdsOneEmptyLine_ = false;
    bool followEnd_ = true;
    TLogLayout *layout_;
    QTimer showing_; // while active, what is put in waits for its timeout to be shown
};
