#pragma once

class QWidget;

// Maps the designed fonts to installed ones whose metrics keep every caption in its designed
// box ("MS Sans Serif" is absent on Linux; its nearest common match is far wider). Call before
// the form's controls are made.
void UseDesignedFonts();

// Moves a top-level window to its designed place (the "designedPos" property of its form
// description), which the form compiler does not apply by itself.
void PlaceAtDesignedPosition(QWidget *window);

// Asks the desktop for attention to a window that is not the active one (a taskbar entry
// marked or flashing until the window is activated); an active window asks for nothing.
void AskForAttention(QWidget *window);
