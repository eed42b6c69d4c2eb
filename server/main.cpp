#include "ServerUnit1.h"
#include "app/Application.h"

int main(int argc, char *argv[])
{
    TApplication Application(argc, argv);
    ServerUnit1::TForm1 Form1;
    Form1.show();
    return Application.Run();
}
