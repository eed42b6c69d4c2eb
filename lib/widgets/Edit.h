#pragma once

#include "app/Event.h"

#include <QChar>
#include <QLineEdit>

// A single-line field whose key-press event sees the typed character as a classic desktop
// does (Enter "\r", Backspace "\b", Ctrl+V "\x16"); a handler that sets it to 0 discards the key.
// Keys that type nothing (Delete, arrows) are not key presses.
class TEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TEdit(QWidget *parent = nullptr);

    TEvent<QChar &> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
