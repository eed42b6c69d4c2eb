#include "Memo.h"

#include <QScrollBar>

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TMemo::AppendLine(const QString &text)
{
    QString line = text;
    if (line.contains(u'\r')) {
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        line.replace(u'\r', u'\n');
    }
    appendPlainText(line);
}
