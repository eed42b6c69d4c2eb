// A name server for the lan cases: every reverse lookup is answered with a name after a delay, as
// a LAN's name server one round trip away would, except those of 127.0.0.100-199, which it never
// answers, as a name server that is down. Serves until its standard input closes.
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
    for (int i = 100; i < 200; ++i)
        names.Set("127.0.0." + QByteArray::number(i), {{}, 0, true});
    std::printf("READY\n");
    std::fflush(stdout);
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}
