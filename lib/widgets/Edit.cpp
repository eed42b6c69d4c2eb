#include "Edit.h"

#include "app/Application.h"

#include <QKeyEvent>

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent)
{
}

void TEdit::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    // Delete types "\x7f" here, but it types no character on the desktop these forms come from.
    if (OnKeyPress && text.size() == 1 && event->key() != Qt::Key_Delete) {
        QChar key = text[0];
        TApplication::Guard([&] { OnKeyPress(key); });
        if (key.isNull()) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}
