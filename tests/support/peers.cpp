// Connects count raw TCP clients to 127.0.0.1:port when told "go" on its standard input, and
// holds them until its standard input closes. A process of its own, so that its descriptors do
// not count against the limit of the process under test.
#include "Ipv4Address.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const int port = std::atoi(argv[1]);
    const int count = std::atoi(argv[2]);
    char line[16];
    if (!fgets(line, sizeof line, stdin) || std::strncmp(line, "go", 2) != 0)
        return 2;
    const sockaddr_in a = LoopbackAddress(uint16_t(port));
    std::vector<int> fds;
    for (int i = 0; i < count && i < 10000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) < 0)
            break;
        fds.push_back(fd);
    }
    std::printf("%zu\n", fds.size());
    std::fflush(stdout);
    while (fgets(line, sizeof line, stdin)) {
    }
    for (const int fd : fds)
        ::close(fd);
    return 0;
}
