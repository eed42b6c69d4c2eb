#pragma once

#include "SocketSystem.h"

// The system's IPv4 socket address of an endpoint, made the same way on both platforms. A
// template over each system's own sockaddr_in, so that this header needs neither system's
// socket headers: a platform's file includes it after its own.
template <class SockAddrIn>
SockAddrIn Ipv4Endpoint(const TPeer &peer)
{
    SockAddrIn a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = peer.address;
    a.sin_port = peer.port;
    return a;
}
