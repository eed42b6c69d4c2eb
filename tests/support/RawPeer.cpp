/*
 * Plain TCP sockets for tests that need control below Qt's: a peer that connects, sends, reads,
 * half-closes or resets, a listener, and a flood that sends from its own thread. Peer and listener
 * run on the caller's thread and do not block for long when sending or accepting; between tries
 * they run the Qt event loop, so that code under test living on the same thread can make progress.
 * Received bytes gather in received_ through Pump(), and closed_ records the end of the stream.
 */
#include "RawPeer.h"

#include "Ipv4Address.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void turn()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

uint16_t LocalPortOf(qintptr fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(int(fd), reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

uint16_t PeerPortOf(qintptr fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getpeername(int(fd), reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// Bytes received but not yet read; -1 stays when the ioctl fails.
int IncomingBytes(qintptr fd)
{
    int bytes = -1;
    ioctl(int(fd), SIOCINQ, &bytes);
    return bytes;
}

// For TCP, bytes sent but not yet acknowledged by the other side, including those not sent at all
// yet; -1 when the ioctl fails.
int OutgoingBytes(qintptr fd)
{
    int bytes = -1;
    ioctl(int(fd), SIOCOUTQ, &bytes);
    return bytes;
}

void SetSendBuffer(qintptr fd, int bytes)
{
    // Linux doubles the value for its own bookkeeping, so the buffer is not exactly this size.
    setsockopt(int(fd), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

bool WaitHungUp(qintptr fd, int ms)
{
    pollfd p{int(fd), POLLIN, 0};
    // Errors and hang-ups are reported without being asked for. The wait ends at the first event,
    // so readable data without a hang-up gives false before ms has passed.
    return poll(&p, 1, ms) == 1 && (p.revents & (POLLERR | POLLHUP));
}

bool RawPeer::ConnectFrom(const char *source, uint16_t port, int receiveBuffer)
{
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because TCP settles its window scale in the handshake.
    if (receiveBuffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source) {
        // Port 0 lets the kernel choose the source port.
        const std::optional<sockaddr_in> from = DottedAddress(source, 0);
        if (!from || ::bind(fd_, reinterpret_cast<const sockaddr *>(&*from), sizeof *from) < 0)
            return false;
    }
    const sockaddr_in a = LoopbackAddress(port);
    // The connection completes in the kernel's backlog; the server accepts it on its next turn.
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) < 0)
        return false;
    received_.clear();
    closed_ = false;
    return true;
}

bool RawPeer::StartConnect(uint16_t port)
{
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in a = LoopbackAddress(port);
    received_.clear();
    closed_ = false;
    // On a non-blocking socket EINPROGRESS means the handshake is under way; Established() tells
    // when it is done.
    return ::connect(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0
        || errno == EINPROGRESS;
}

bool RawPeer::Established() const
{
    pollfd p{int(fd_), POLLOUT, 0};
    int error = -1;
    socklen_t len = sizeof error;
    // A refused connection can become writable too, so SO_ERROR has to be 0 as well.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)
        && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

bool RawPeer::Send(const QByteArray &bytes)
{
    qsizetype done = 0;
    QDeadlineTimer deadline(5000);
    while (done < bytes.size() && !deadline.hasExpired()) {
        // MSG_DONTWAIT keeps a full buffer from blocking the thread that may have to drain it;
        // MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE. When false is
        // returned, part of the bytes may already have gone out.
        const ssize_t n = ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
            turn();
    }
    return done == bytes.size();
}

// Reads until nothing is waiting. False means the stream has ended or failed; bytes read before
// that are still in received_.
bool RawPeer::Pump()
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buf, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            closed_ = true;
        return !closed_;
    }
}

void RawPeer::Reset()
{
    if (fd_ < 0)
        return;
    // Lingering for zero seconds makes close() drop unsent data and send RST instead of the usual
    // FIN.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

// Sends FIN after the queued data; receiving still works.
void RawPeer::ShutdownSending()
{
    ::shutdown(int(fd_), SHUT_WR);
}

void RawPeer::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void RawPeer::WaitReadable(int ms)
{
    pollfd p{int(fd_), POLLIN, 0};
    poll(&p, 1, ms);
}

RawFlood::RawFlood(qintptr fd, qint64 total, char letter, qint64 holdAt)
    : fd_(fd), holdAt_(holdAt)
{
    // send() blocks here while the receiver is slow, which is why this needs its own thread. The
    // 60 s bound is checked between sends, not during one.
    thread_ = std::thread([this, total, letter] {
        const QByteArray block(64 * 1024, letter);
        QDeadlineTimer bound(60000);
        while (sent_ < total && !bound.hasExpired()) {
            const ssize_t n = ::send(int(fd_), block.constData(),
                                     size_t(NextSize(block.size(), total, bound)), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent_ += n;
        }
    });
}

RawFlood::~RawFlood()
{
    // The shutdown makes a blocked send() fail, so the join can end. The descriptor itself is not
    // closed here.
    Release();
    ::shutdown(int(fd_), SHUT_RDWR);
    thread_.join();
}

RawListener::RawListener(const char *address)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    std::optional<sockaddr_in> a = DottedAddress(address, 0);
    // Failing, it listens nowhere: its port is 0.
    if (!a || ::bind(fd_, reinterpret_cast<sockaddr *>(&*a), sizeof *a) < 0 || ::listen(fd_, 16) < 0)
        return;
    // Bound to port 0, so the kernel's choice is read back.
    socklen_t len = sizeof *a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&*a), &len);
    port_ = ntohs(a->sin_port);
}

RawListener::~RawListener()
{
    Close();
}

// Each try is followed by a turn of the event loop and a 2 ms wait, so a client on this thread can
// connect meanwhile. On timeout the peer returned is a default one; a timeout of 0 makes no try at
// all.
RawPeer RawListener::Accept(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return RawPeer(fd);
        turn();
        pollfd p{int(fd_), POLLIN, 0};
        poll(&p, 1, 2);
    }
    return RawPeer();
}

void RawListener::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

