#include "WinSocket.h"

#include "HostNames.h"
#include "SocketError.h"
#include "app/Exceptions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <utility>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr uint32_t kInput = EPOLLIN;
constexpr uint32_t kOutput = EPOLLOUT;

TDeadPeerTimings &deadPeer()
{
    static TDeadPeerTimings timings;
    return timings;
}

void watchForDeadPeer(int fd)
{
    const TDeadPeerTimings &t = deadPeer();
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &t.idleSeconds, sizeof t.idleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &t.intervalSeconds, sizeof t.intervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &t.probes, sizeof t.probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &t.userTimeoutMs, sizeof t.userTimeoutMs);
}

} // namespace

void SetDeadPeerTimings(const TDeadPeerTimings &timings)
{
    deadPeer() = timings;
}

void BoundChunks(int fd)
{
    // The system doubles it: about two megabytes, far more than a LAN needs in flight.
    const int bytes = 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

TCustomWinSocket::TCustomWinSocket(TWinSocketOwner *owner, TPoller *poller, THostNames *names,
                                   QObject *parent)
    : QObject(parent), owner_(owner), poller_(poller), names_(names), incoming_(new TIncomingText(this))
{
}

TCustomWinSocket::~TCustomWinSocket()
{
    owner_ = nullptr;
    CloseSilently();
}

QString TCustomWinSocket::RemoteAddress() const
{
    return fd_ >= 0 ? peerText_ : QString();
}

TTextToCome TCustomWinSocket::RemoteHost() const
{
    if (fd_ < 0)
        return TTextToCome::Now(QString());
    return names_->Lookup(peer_);
}

void TCustomWinSocket::Attach(int fd, const sockaddr_in &peer)
{
    fd_ = fd;
    peer_ = peer;
    delete std::exchange(incoming_, new TIncomingText(this));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    peerText_ = QString::fromLatin1(text);
    // Looked up as the peer connects, so that its first line usually has its name at once.
    names_->Lookup(peer);
    watchingOutput_ = false;
    watchForDeadPeer(fd_);
    poller_->Add(fd_, this, kInput);
}

QByteArray TCustomWinSocket::ReceiveText()
{
    if (fd_ < 0)
        return {};
    // The read event already asked how much waits; ask again only outside one.
    int waiting = std::exchange(waitingAtEvent_, 0);
    if (waiting <= 0 && ioctl(fd_, FIONREAD, &waiting) < 0)
        Fail(errno, "ioctlsocket");
    if (waiting <= 0)
        return {};
    QByteArray chunk(waiting, Qt::Uninitialized);
    ssize_t got;
    do {
        got = ::recv(fd_, chunk.data(), size_t(waiting), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {};
        Fail(errno, "recv");
    }
    chunk.truncate(got);
    return chunk;
}

void TCustomWinSocket::SendText(const QByteArray &text)
{
    if (fd_ < 0 || text.isEmpty())
        return;
    if (!pending_.empty()) {
        if (pendingBytes_ + text.size() > MaxPendingOutput)
            Fail(ENOBUFS, "send");
        pending_.push_back(text);
        pendingBytes_ += text.size();
        return;
    }
    ssize_t sent;
    do {
        sent = ::send(fd_, text.constData(), size_t(text.size()), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Fail(errno, "send");
        sent = 0;
    }
    const qsizetype rest = text.size() - sent;
    if (rest == 0)
        return;
    if (rest > MaxPendingOutput)
        Fail(ENOBUFS, "send");
    pending_.push_back(text); // shares the bytes; no copy
    pendingOffset_ = sent;
    pendingBytes_ = rest;
    WatchOutput(true);
}

void TCustomWinSocket::Flush()
{
    while (!pending_.empty()) {
        const QByteArray &front = pending_.front();
        const qsizetype left = front.size() - pendingOffset_;
        ssize_t sent;
        do {
            sent = ::send(fd_, front.constData() + pendingOffset_, size_t(left), MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            Fail(errno, "send");
        }
        pendingBytes_ -= sent;
        if (sent < left) {
            pendingOffset_ += sent;
            return;
        }
        pending_.pop_front();
        pendingOffset_ = 0;
    }
    WatchOutput(false);
}

void TCustomWinSocket::Ready(uint32_t events)
{
    // An error the socket reports (a reset, a peer that vanished) is told as such below, not as
    // a failed send of what waits.
    if ((events & EPOLLOUT) && !(events & EPOLLERR) && !pending_.empty())
        Flush();
    if (fd_ < 0 || !(events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        return;

    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) {
        waitingAtEvent_ = waiting;
        if (owner_)
            owner_->SocketRead(this);
        waitingAtEvent_ = 0;
        return;
    }
    // Readable with nothing to read: the peer has gone, in order or by an error.
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
    CloseWithEvent();
    if (error != 0)
        throw ESocketError(AsyncSocketErrorText(error));
}

void TCustomWinSocket::Fail(int error, const char *api)
{
    CloseWithEvent();
    throw ESocketError(SocketErrorText(error, api));
}

void TCustomWinSocket::CloseWithEvent()
{
    if (fd_ < 0)
        return;
    struct CloseAfter {
        TCustomWinSocket *s;
        ~CloseAfter() { s->CloseSilently(); }
    } closeAfter{this};
    if (owner_)
        owner_->SocketDisconnect(this);
}

void TCustomWinSocket::CloseSilently()
{
    if (fd_ < 0)
        return;
    poller_->Remove(fd_);
    ::close(fd_);
    fd_ = -1;
    pending_.clear();
    pendingOffset_ = 0;
    pendingBytes_ = 0;
    watchingOutput_ = false;
    if (owner_)
        owner_->SocketClosed(this);
}

void TCustomWinSocket::WatchOutput(bool on)
{
    if (on == watchingOutput_ || fd_ < 0)
        return;
    watchingOutput_ = on;
    poller_->Modify(fd_, this, on ? kInput | kOutput : kInput);
}
