#include "ServerSocket.h"

#include "HostNames.h"
#include "SocketError.h"
#include "app/Application.h"
#include "app/DescriptorReserve.h"

#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The system's maximum, not 5: here a full backlog does not refuse a client, it drops its
// handshake, so a burst of connects leaves clients waiting on retries or believing themselves
// connected to a server that never hears of them.
constexpr int kBacklog = SOMAXCONN;
// Pending clients taken per readiness, so a storm of connects does not starve the rest.
constexpr int kAcceptsPerRound = 64;
// After running out of descriptors, how long the listening socket rests before accepting again.
constexpr int kAcceptRetryMs = 250;

QString changeWhileActive()
{
    return QStringLiteral("Can't change value while socket is active");
}

} // namespace

TServerWinSocket::TServerWinSocket(QObject *parent)
    : QObject(parent),
      poller_(new TPoller(this)),
      names_(new THostNames(poller_, this)),
      acceptRetry_(new QTimer(this))
{
    acceptRetry_->setSingleShot(true);
    acceptRetry_->setInterval(kAcceptRetryMs);
    connect(acceptRetry_, &QTimer::timeout, this, [this] {
        TApplication::Guard([this] { RetryAccepting(); });
    });
}

TServerWinSocket::~TServerWinSocket()
{
    CloseAll();
}

void TServerWinSocket::Listen(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError(SocketErrorText(errno, "socket"));
    const auto fail = [fd](const char *api) {
        const int error = errno;
        ::close(fd);
        throw ESocketError(SocketErrorText(error, api));
    };
    const int on = 1;
    // A stop followed by a start on the same port must work at once.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    BoundChunks(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port & 0xFFFF));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        fail("bind");
    if (::listen(fd, kBacklog) < 0)
        fail("listen");
    poller_->Add(fd, this, EPOLLIN);
    fd_ = fd;
    acceptFailureShown_ = false;
    DescriptorReserve::Take();
}

int TServerWinSocket::LocalPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) < 0)
        return 0;
    return ntohs(addr.sin_port);
}

void TServerWinSocket::CloseAll()
{
    for (qsizetype i = connections_.size() - 1; i >= 0; --i) {
        TCustomWinSocket *c = connections_.at(i);
        c->Detach();
        c->CloseSilently();
        c->deleteLater(); // a dispatch round may still hold it
    }
    connections_.clear();
    acceptRetry_->stop();
    if (fd_ >= 0) {
        poller_->Remove(fd_);
        ::close(fd_);
        fd_ = -1;
    }
}

void TServerWinSocket::Ready(uint32_t)
{
    for (int round = 0; round < kAcceptsPerRound && fd_ >= 0; ++round) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr *>(&peer), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            AcceptFailed(errno);
            return;
        }
        acceptFailureShown_ = false;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto *c = new TCustomWinSocket(this, poller_, names_, this);
        connections_.append(c);
        c->Attach(fd, peer);
        OnClientConnect(c);
    }
}

void TServerWinSocket::AcceptFailed(int error)
{
    // Out of descriptors or memory: the client stays in the backlog, so the listening socket
    // stays readable. Rest it instead of spinning, let the window have the reserve (to paint,
    // and to show the report), and tell the operator once per episode.
    poller_->Modify(fd_, this, 0);
    DescriptorReserve::Release();
    acceptRetry_->start();
    if (acceptFailureShown_)
        return;
    acceptFailureShown_ = true;
    throw ESocketError(SocketErrorText(error, "accept"));
}

void TServerWinSocket::RetryAccepting()
{
    if (fd_ < 0)
        return;
    // Connections may take descriptors again only once the window has its reserve back, and
    // not while a report's box is still being put on screen with what was let go for it. A box
    // that is up does not stop the serving: its operator may be away for hours.
    if (TApplication::ReportOpening() || !DescriptorReserve::Take()) {
        acceptRetry_->start();
        return;
    }
    poller_->Modify(fd_, this, EPOLLIN);
}

void TServerWinSocket::SendToAll(const QByteArray &text)
{
    QString firstFailure;
    const int n = ActiveConnections();
    for (int i = 0; i < n; ++i) {
        try {
            connections_.at(i)->SendText(text);
        } catch (const ESocketError &e) {
            if (firstFailure.isEmpty())
                firstFailure = e.Message();
        }
    }
    if (!firstFailure.isEmpty())
        TApplication::HandleException(firstFailure);
}

void TServerWinSocket::SocketRead(TCustomWinSocket *socket)
{
    OnClientRead(socket);
}

void TServerWinSocket::SocketDisconnect(TCustomWinSocket *socket)
{
    OnClientDisconnect(socket);
}

void TServerWinSocket::SocketClosed(TCustomWinSocket *socket)
{
    QPointer<TCustomWinSocket> guarded(socket);
    QMetaObject::invokeMethod(this, [this, guarded] {
        if (guarded)
            Release(guarded);
    }, Qt::QueuedConnection);
}

void TServerWinSocket::Release(TCustomWinSocket *socket)
{
    if (connections_.removeOne(socket))
        socket->deleteLater();
}

TServerSocket::TServerSocket(QObject *parent)
    : QObject(parent),
      socket_(new TServerWinSocket(this)),
      OnClientConnect(socket_->OnClientConnect),
      OnClientDisconnect(socket_->OnClientDisconnect),
      OnClientRead(socket_->OnClientRead)
{
}

TServerSocket::~TServerSocket() = default;

void TServerSocket::SetPort(int port)
{
    if (Active() && port != port_)
        throw ESocketError(changeWhileActive());
    port_ = port;
}

void TServerSocket::SetActive(bool active)
{
    if (active == Active())
        return;
    if (active)
        socket_->Listen(port_);
    else
        socket_->CloseAll();
}
