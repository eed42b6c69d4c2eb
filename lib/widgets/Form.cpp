#include "Form.h"

#include <QPoint>
#include <QVariant>
#include <QWidget>

void PlaceAtDesignedPosition(QWidget *window)
{
    const QVariant pos = window->property("designedPos");
    if (pos.isValid())
        window->move(pos.toPoint());
}
