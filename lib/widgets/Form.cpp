#include "Form.h"
#include "WaylandAttention.h"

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
#if QT_VERSION < QT_VERSION_CHECK(6, 6, 0)
    AskWaylandForAttention(window->windowHandle());
#endif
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
