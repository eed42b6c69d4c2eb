#include "ServerUnit1.h"
#include "app/Application.h"

#include <QGuiApplication>

int main(int argc, char *argv[])
{
    TApplication Application(argc, argv);
    // A Wayland desktop finds the window's menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("lanchat-server"));
    ServerUnit1::TForm1 Form1;
    Form1.show();
    return Application.Run();
}
