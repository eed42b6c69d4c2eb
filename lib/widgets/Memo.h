#pragma once

#include <QPlainTextEdit>

// The log: a multi-line text box that grows by whole lines at its end.
class TMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);

    // Adds text as one line at the end; CR LF, CR and LF inside it break it into lines.
    void AppendLine(const QString &text);

private:
    // An empty document holds no line, or one empty line: only this tells the two apart.
    bool holdsOneEmptyLine_ = false;
};
