#pragma once

#include "log/LogControl.h"

class QKeyEvent;
class QMenu;
class QWidget;

// The log's keys and its context menu, as the stock text box has them, turned into the editing
// controller's commands.
class TLogKeys {
public:
    TLogKeys(TLogControl &control, const TLogLayout &layout);

    // False: not a key of the log's.
    bool Key(QKeyEvent *event);
    // Undo, Redo, Cut, Copy, Paste, Delete and Select All, each enabled only where it can act.
    QMenu *CreateMenu(QWidget *parent);

private:
    TLogControl &control_;
    const TLogLayout &layout_;
};
