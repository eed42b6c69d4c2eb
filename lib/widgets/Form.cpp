#include "Form.h"

#include <QApplication>
#include <QFont>
#include <QPoint>
#include <QVariant>
#include <QWidget>

void PlaceAtDesignedPosition(QWidget *window)
{
    const QVariant pos = window->property("designedPos");
    if (pos.isValid())
        window->move(pos.toPoint());
}

void AskForAttention(QWidget *window)
{
    // Qt itself leaves the active window alone (a check here would never change a thing).
    QApplication::alert(window);
}

void UseDesignedFonts()
{
    static const bool done = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("DejaVu Sans")});
        return true;
    }();
    (void)done;
}
