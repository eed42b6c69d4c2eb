#pragma once

// The IPv4 socket addresses the tests and the bench connect to, bind and listen on, made in one
// place, where the byte order is minded. A header alone, with no Qt, so that the bench's plain
// programs use it too.
#include <cstdint>
#include <optional>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

// An address and port given in host order (0x7f000005 is 127.0.0.5).
inline sockaddr_in Ipv4Address(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

// 127.0.0.1 at port.
inline sockaddr_in LoopbackAddress(uint16_t port)
{
    return Ipv4Address(INADDR_LOOPBACK, port);
}

// A dotted address ("127.0.0.5") at port; none where the text is not one.
inline std::optional<sockaddr_in> DottedAddress(const char *dotted, uint16_t port)
{
    sockaddr_in a = Ipv4Address(INADDR_ANY, port);
    if (!dotted || inet_pton(AF_INET, dotted, &a.sin_addr) != 1)
        return std::nullopt;
    return a;
}
