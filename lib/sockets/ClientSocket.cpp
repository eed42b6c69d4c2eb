#include "ClientSocket.h"

#include "HostNames.h"
#include "SocketError.h"
#include "app/Exceptions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void refuseWhileActive(bool active)
{
    if (active)
        throw ESocketError(QStringLiteral("Can't change value while socket is active"));
}

// Failures of a connect that Windows would report later, through the notification.
bool reportedLater(int error)
{
    return error == ECONNREFUSED || error == ETIMEDOUT || error == ENETUNREACH
        || error == EHOSTUNREACH;
}

} // namespace

TClientSocket::TClientSocket(QObject *parent)
    : QObject(parent),
      poller_(new TPoller(this)),
      names_(new THostNames(poller_, this)),
      socket_(new TCustomWinSocket(this, poller_, names_, this))
{
}

TClientSocket::~TClientSocket()
{
    socket_->Detach();
    socket_->CloseSilently();
    AbandonAttempt();
}

void TClientSocket::SetPort(int port)
{
    refuseWhileActive(Active() && port != port_);
    port_ = port;
}

void TClientSocket::SetAddress(const QString &address)
{
    refuseWhileActive(Active() && address != address_);
    address_ = address;
}

void TClientSocket::SetActive(bool active)
{
    if (active) {
        if (!Active())
            StartConnecting();
        return;
    }
    AbandonAttempt();
    socket_->CloseWithEvent();
}

void TClientSocket::StartConnecting()
{
    if (address_.isEmpty())
        throw ESocketError(QStringLiteral("No address specified"));
    AbandonAttempt();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError(SocketErrorText(errno, "socket"));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(uint16_t(port_ & 0xFFFF));
    // A number only: the address is never looked up as a name.
    if (inet_pton(AF_INET, address_.toLatin1().constData(), &target.sin_addr) != 1) {
        ::close(fd);
        throw ESocketError(SocketErrorText(EINVAL, "connect"));
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    BoundChunks(fd);
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target);
    } while (result < 0 && errno == EINTR);
    if (result < 0 && errno != EINPROGRESS && !reportedLater(errno)) {
        const int error = errno;
        ::close(fd);
        throw ESocketError(SocketErrorText(error, "connect"));
    }
    // Even an immediate outcome is delivered through the notification, as a pending one is.
    immediateError_ = result < 0 && errno != EINPROGRESS ? errno : 0;
    target_ = target;
    connectingFd_ = fd;
    poller_->Add(fd, this, EPOLLOUT);
}

void TClientSocket::AbandonAttempt()
{
    if (connectingFd_ < 0)
        return;
    poller_->Remove(connectingFd_);
    ::close(connectingFd_);
    connectingFd_ = -1;
}

void TClientSocket::Ready(uint32_t)
{
    const int fd = connectingFd_;
    if (fd < 0)
        return;
    int error = immediateError_;
    socklen_t len = sizeof error;
    if (error == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
        error = errno;
    poller_->Remove(fd);
    connectingFd_ = -1;
    if (error != 0) {
        ::close(fd);
        throw ESocketError(AsyncSocketErrorText(error));
    }
    socket_->Attach(fd, target_);
    OnConnect(socket_);
}

void TClientSocket::SocketRead(TCustomWinSocket *socket)
{
    OnRead(socket);
}

void TClientSocket::SocketDisconnect(TCustomWinSocket *socket)
{
    OnDisconnect(socket);
}
