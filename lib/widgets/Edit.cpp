#include "Edit.h"

#include "app/Application.h"

#include <QKeyEvent>

TEdit::TEdit(QWidget *parent)
    : QLineEdit(parent)
{
}

namespace {

// The character a key types: Ctrl with a letter types its control code (Ctrl+V is "\x16"),
// whatever text the platform attached.
QString typedText(const QKeyEvent *event)
{
    const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
        return QString(QChar(event->key() - Qt::Key_A + 1));
    return event->text();
}

} // namespace

void TEdit::keyPressEvent(QKeyEvent *event)
{
    const QString text = typedText(event);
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
