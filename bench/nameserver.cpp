// A name server for the lan case: every reverse lookup is answered with a name after a delay, as
// a LAN's name server one round trip away would. Serves until its standard input closes.
#include "NameServer.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: nameserver ADDRESS DELAY_MS\n");
        return 2;
    }
    NameServer names(argv[1]);
    if (!names.Listening()) {
        std::fprintf(stderr, "%s\n", qPrintable(names.Error()));
        return 1;
    }
    names.SetDefault({"pc.lan", std::atoi(argv[2])});
    std::printf("READY\n");
    std::fflush(stdout);
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}
