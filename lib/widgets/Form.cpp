#include "Form.h"
#include "SystemFonts.h"
#include "WaylandAttention.h"

#include <QApplication>
#include <QFont>
#include <QPoint>
#include <QStringList>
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
        const QStringList standIns{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                   QStringLiteral("DejaVu Sans")};
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), standIns);
        // The families Windows gives its own boxes and dialogs. Where they are missing (under
        // Wine, which lends them only to its own programs), a report box would otherwise take
        // whatever family sorts first, a serif face.
        for (const char *family : kWindowsSystemFaces)
            QFont::insertSubstitutions(QLatin1String(family), standIns);
        UseStandInsForSystemFonts(standIns);
        return true;
    }();
    (void)done;
}
