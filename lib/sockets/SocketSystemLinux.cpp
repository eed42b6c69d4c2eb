/*
 * Carries out the components' socket operations with Linux system calls, a TSocketHandle being a
 * plain descriptor cast to int. A failed call comes back as -1 or kNoSocket with its reason left
 * in errno, which the caller fetches through LastError() and sorts with the predicates such as
 * WouldBlock. Sockets are made non-blocking from the start, so accept, connect, receive and send
 * return at once. Nothing here remembers a socket: whoever opened or accepted one must Close it.
 */
#include "SocketSystem.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Ipv4Endpoint.h"

namespace Sys {

const int kNoBuffers = ENOBUFS;
const int kInvalidArgument = EINVAL;
const bool kEmptyReadMeansEnd = true;

int LastError()
{
    // errno belongs to the calling thread and the next failing call overwrites it, so ask on the
    // same thread, straight after the failure.
    return errno;
}

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool AcceptSkips(int error)
{
    // These leave the listener usable. Running out of descriptors (EMFILE) is not among them, as
    // the next accept would fail alike.
    return error == EINTR || error == ECONNABORTED || error == EPROTO;
}

bool ConnectPending(int error)
{
    return error == EINPROGRESS;
}

bool ConnectReportedLater(int error)
{
    return error == ECONNREFUSED || error == ETIMEDOUT || error == ENETUNREACH
        || error == EHOSTUNREACH;
}

TSocketHandle OpenStream()
{
    // Setting both flags in the call itself leaves no moment when another thread's fork and exec
    // could inherit the descriptor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd < 0 ? kNoSocket : fd;
}

void Close(TSocketHandle s)
{
    ::close(int(s));
}

int BindListener(TSocketHandle s, int port)
{
    // Here it lets a stop followed by a start take the port at once, and no second listener.
    const int on = 1;
    setsockopt(int(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = Ipv4Endpoint<sockaddr_in>({htonl(INADDR_ANY), htons(uint16_t(port & 0xFFFF))});
    return ::bind(int(s), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
}

int Listen(TSocketHandle s)
{
    return ::listen(int(s), SOMAXCONN);
}

TSocketHandle Accept(TSocketHandle listener, TPeer &peer)
{
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // Linux does not pass the listener's non-blocking mode on to accepted sockets, so it is asked
    // for again.
    const int fd = ::accept4(int(listener), reinterpret_cast<sockaddr *>(&from), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return kNoSocket;
    peer = {from.sin_addr.s_addr, from.sin_port};
    return fd;
}

int Connect(TSocketHandle s, const TPeer &target)
{
    sockaddr_in to = Ipv4Endpoint<sockaddr_in>(target);
    int result;
    do {
        result = ::connect(int(s), reinterpret_cast<sockaddr *>(&to), sizeof to);
    } while (result < 0 && errno == EINTR);
    return result;
}

int PendingError(TSocketHandle s)
{
    int error = 0;
    socklen_t len = sizeof error;
    // Reading SO_ERROR also clears it: a second call gives 0, so keep the first answer.
    if (getsockopt(int(s), SOL_SOCKET, SO_ERROR, &error, &len) < 0)
        return errno;
    return error;
}

int Waiting(TSocketHandle s)
{
    int waiting = 0;
    return ioctl(int(s), FIONREAD, &waiting) < 0 ? -1 : waiting;
}

qint64 Receive(TSocketHandle s, char *data, qint64 size)
{
    ssize_t got;
    do {
        // 0 means the peer has ended its stream and is passed on as it is; only an interrupted
        // call is repeated.
        got = ::recv(int(s), data, size_t(size), 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

qint64 Send(TSocketHandle s, const char *data, qint64 size)
{
    ssize_t sent;
    do {
        // Without MSG_NOSIGNAL a vanished peer would raise SIGPIPE and end the process; with it
        // the call fails with EPIPE. Fewer bytes than size may be taken, and the rest stays with
        // the caller.
        sent = ::send(int(s), data, size_t(size), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

int LocalPort(TSocketHandle s)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(int(s), reinterpret_cast<sockaddr *>(&addr), &len) < 0)
        return 0;
    return ntohs(addr.sin_port);
}

void SetNoDelay(TSocketHandle s)
{
    const int on = 1;
    setsockopt(int(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void BoundChunks(TSocketHandle s)
{
    // The system doubles what it is given (the half is for its own bookkeeping).
    const int bytes = kReceiveBuffer / 2;
    setsockopt(int(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void WatchForDeadPeer(TSocketHandle s, const TDeadPeerTimings &t)
{
    const int fd = int(s);
    const int on = 1;
    // With the defaults a silent peer is given up after 45 + 4 * 15 = 105 seconds, the same as the
    // 105000 ms that bound unacknowledged data.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &t.idleSeconds, sizeof t.idleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &t.intervalSeconds, sizeof t.intervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &t.probes, sizeof t.probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &t.userTimeoutMs, sizeof t.userTimeoutMs);
}

QString AddressText(const TPeer &peer)
{
    in_addr address{};
    address.s_addr = peer.address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

bool ParseAddress(const QString &text, TPeer &peer)
{
    in_addr address{};
    // 1 is the only success: malformed text gives 0. On failure peer is left untouched, and its
    // port is not set in either case.
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return false;
    peer.address = address.s_addr;
    return true;
}

QString NameOf(uint32_t address)
{
    const sockaddr_in peer = Ipv4Endpoint<sockaddr_in>({address, 0});
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes a missing name a failure; otherwise the digits of the address would come
    // back as if they were a name.
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&peer), sizeof peer, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return QString::fromLocal8Bit(host);
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace Sys
