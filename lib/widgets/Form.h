#pragma once

class QWidget;

// Moves a top-level window to its designed place (the "designedPos" property of its form
// description), which the form compiler does not apply by itself.
void PlaceAtDesignedPosition(QWidget *window);
