/*
 * Shows the client window and returns the event loop's exit code.
 */
#include "Unit1.h"
#include "app/Application.h"

int main(int argc, char *argv[])
{
    TApplication Application(argc, argv);
    Unit1::TForm1 Form1;
    Form1.show();
    return Application.Run();
}
