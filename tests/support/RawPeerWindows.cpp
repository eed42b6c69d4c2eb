/*
 * Implements the raw test sockets over Winsock, each waiting briefly and then serving Qt events,
 * because the server or client under test may share this thread. Reading rests on non-blocking
 * sockets: Pump drains one until it would block, and the shared waits call it between turns of the
 * event loop. RawFlood alone works from a second thread, which shares its sent count and hold with
 * the test. A peer or listener owns its descriptor and closes it, whereas a flood only borrows
 * one.
 */
#include "RawPeer.h"

#include "Ipv4Address.h"
#include "SystemTexts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// As a static local in open(), this runs once, before the first socket is made.
struct Startup {
    Startup()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

SOCKET open(bool nonBlocking)
{
    static Startup startup;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long on = nonBlocking ? 1 : 0;
    ioctlsocket(s, FIONBIO, &on);
    return s;
}

void turn()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// True also when the poll reports an error or hang-up instead of the events asked for; a timeout
// and a failed poll both give false. With ms 0 it only looks.
bool waitFor(SOCKET s, short events, int ms)
{
    WSAPOLLFD p{s, events, 0};
    return WSAPoll(&p, 1, ms) == 1;
}

} // namespace

uint16_t LocalPortOf(qintptr fd)
{
    sockaddr_in a{};
    int len = sizeof a;
    getsockname(SOCKET(fd), reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

uint16_t PeerPortOf(qintptr fd)
{
    sockaddr_in a{};
    int len = sizeof a;
    getpeername(SOCKET(fd), reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// Wine's ntdll exports this function and Windows's does not.
bool SystemTexts::UnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

int IncomingBytes(qintptr fd)
{
    u_long bytes = 0;
    return ioctlsocket(SOCKET(fd), FIONREAD, &bytes) == 0 ? int(bytes) : -1;
}

int OutgoingBytes(qintptr)
{
    return -1; // Windows Sockets tell no socket's send queue
}

void SetSendBuffer(qintptr fd, int bytes)
{
    setsockopt(SOCKET(fd), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes);
}

bool WaitHungUp(qintptr fd, int ms)
{
    // WSAPoll takes POLLERR and POLLHUP only as results, so the request names readability and
    // revents is tested for them.
    WSAPOLLFD p{SOCKET(fd), POLLRDNORM, 0};
    return WSAPoll(&p, 1, ms) == 1 && (p.revents & (POLLERR | POLLHUP));
}

bool RawPeer::ConnectFrom(const char *source, uint16_t port, int receiveBuffer)
{
    Close();
    const SOCKET s = open(false);
    // Stored before anything can fail, so that after an early return Close still finds the socket.
    fd_ = qintptr(s);
    // Set before connecting, because the handshake already offers the peer a window based on this
    // buffer.
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&receiveBuffer),
                   sizeof receiveBuffer);
    if (source) {
        const std::optional<sockaddr_in> from = DottedAddress(source, 0);
        if (!from || ::bind(s, reinterpret_cast<const sockaddr *>(&*from), sizeof *from) != 0)
            return false;
    }
    const sockaddr_in a = LoopbackAddress(port);
    if (::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
        return false;
    // Blocking served the connect; from here Pump needs recv to return at once when nothing is
    // waiting.
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    received_.clear();
    closed_ = false;
    return true;
}

bool RawPeer::StartConnect(uint16_t port)
{
    Close();
    const SOCKET s = open(true);
    fd_ = qintptr(s);
    const sockaddr_in a = LoopbackAddress(port);
    received_.clear();
    closed_ = false;
    // WSAEWOULDBLOCK means the attempt is under way; Established tells later how it ended.
    return ::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0
        || WSAGetLastError() == WSAEWOULDBLOCK;
}

bool RawPeer::Established() const
{
    int error = -1;
    int len = sizeof error;
    return waitFor(SOCKET(fd_), POLLWRNORM, 0)
        && getsockopt(SOCKET(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &len) == 0
        && error == 0;
}

bool RawPeer::Send(const QByteArray &bytes)
{
    qsizetype done = 0;
    QDeadlineTimer deadline(5000);
    // A send may take only part: if 65536 of 100000 bytes go, the next starts at 65536 and asks
    // for 34464. When the buffer is full, turning the event loop lets a reader on this thread make
    // room.
    while (done < bytes.size() && !deadline.hasExpired()) {
        const int n = ::send(SOCKET(fd_), bytes.constData() + done, int(bytes.size() - done), 0);
        if (n > 0)
            done += n;
        else if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        else
            turn();
    }
    return done == bytes.size();
}

bool RawPeer::Pump()
{
    char buf[65536];
    for (;;) {
        const int n = ::recv(SOCKET(fd_), buf, sizeof buf, 0);
        if (n > 0) {
            received_.append(buf, n);
            continue;
        }
        // Zero is the peer's orderly end and any other error, such as a reset, counts as closed
        // too; bytes already received are kept.
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
            closed_ = true;
        return !closed_;
    }
}

void RawPeer::Reset()
{
    if (fd_ < 0)
        return;
    // Lingering for zero seconds makes closesocket drop unsent data and send RST instead of FIN.
    linger l{1, 0};
    setsockopt(SOCKET(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
    Close();
}

void RawPeer::ShutdownSending()
{
    ::shutdown(SOCKET(fd_), SD_SEND);
}

void RawPeer::Close()
{
    if (fd_ >= 0)
        closesocket(SOCKET(fd_));
    fd_ = -1;
}

void RawPeer::WaitReadable(int ms)
{
    waitFor(SOCKET(fd_), POLLRDNORM, ms);
}

RawFlood::RawFlood(qintptr fd, qint64 total, char letter, qint64 holdAt)
    : fd_(fd), holdAt_(holdAt)
{
    // The socket stays non-blocking (unlike Linux, Windows keeps the mode per socket, not per
    // call): the peer's own reads of it go on meanwhile.
    thread_ = std::thread([this, total, letter] {
        const QByteArray block(64 * 1024, letter);
        QDeadlineTimer bound(60000);
        while (sent_ < total && !bound.hasExpired()) {
            // With a hold at 100000 and a total of 200000, full sends are 65536 and 34464, then a
            // wait for Release, then 65536 and 34464 again.
            const int n = ::send(SOCKET(fd_), block.constData(),
                                 int(NextSize(block.size(), total, bound)), 0);
            if (n > 0)
                sent_ += n;
            else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
                waitFor(SOCKET(fd_), POLLWRNORM, 100);
            else
                break;
        }
    });
}

RawFlood::~RawFlood()
{
    // The order matters: shutdown cannot wake a thread waiting at the hold, and the join must come
    // before the members it uses are destroyed.
    Release();
    ::shutdown(SOCKET(fd_), SD_BOTH);
    thread_.join();
}

RawListener::RawListener(const char *address)
{
    // Non-blocking, so that accept returns at once and Accept can keep serving events.
    const SOCKET s = open(true);
    fd_ = qintptr(s);
    std::optional<sockaddr_in> a = DottedAddress(address, 0);
    // Failing, it listens nowhere: its port is 0.
    if (!a || ::bind(s, reinterpret_cast<sockaddr *>(&*a), sizeof *a) != 0 || ::listen(s, 16) != 0)
        return;
    int len = sizeof *a;
    getsockname(s, reinterpret_cast<sockaddr *>(&*a), &len);
    port_ = ntohs(a->sin_port);
}

RawListener::~RawListener()
{
    Close();
}

// The returned peer owns the connection; after a timeout its descriptor is -1. A timeout of 0
// expires before the first try.
RawPeer RawListener::Accept(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const SOCKET s = ::accept(SOCKET(fd_), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            u_long on = 1;
            ioctlsocket(s, FIONBIO, &on);
            return RawPeer(qintptr(s));
        }
        turn();
        waitFor(SOCKET(fd_), POLLRDNORM, 2);
    }
    return RawPeer();
}

void RawListener::Close()
{
    if (fd_ >= 0)
        closesocket(SOCKET(fd_));
    fd_ = -1;
}
