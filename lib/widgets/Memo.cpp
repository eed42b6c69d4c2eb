#include "Memo.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true); // Tab moves on through the window, as in every other field
    setUndoRedoEnabled(false); // the log only grows; an undo history would double its memory
}

void TMemo::AppendLine(const QString &text)
{
    QString line = text;
    if (line.contains(u'\r')) {
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        line.replace(u'\r', u'\n');
    }
    const bool empty = document()->isEmpty();
    if (!empty || holdsOneEmptyLine_)
        line.prepend(u'\n');
    holdsOneEmptyLine_ = empty && !holdsOneEmptyLine_ && line.isEmpty();

    QScrollBar *bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(line);
    if (following)
        bar->setValue(bar->maximum());
}
