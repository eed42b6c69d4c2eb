/*
 * Takes an outgoing connection from a numeric address to its end. SetActive(true) opens a socket,
 * has the poller watch it and starts the connect; Ready hears the outcome and, on success, hands
 * the socket to connection_ and raises OnConnect. Until then connectingFd_ holds it and this class
 * must close it; afterwards connection_ does, calling back here with data, the disconnect and the
 * close.
 */
#include "ClientSocket.h"

#include "HostNames.h"
#include "SocketError.h"
#include "app/Exceptions.h"

#include <QtEndian>


namespace {

void refuseWhileActive(bool active)
{
    if (active)
        throw ESocketError(QStringLiteral("Can't change value while socket is active"));
}

} // namespace

TClientSocket::TClientSocket(QObject *parent)
    : QObject(parent),
      poller_(new TPoller(this)),
      names_(new THostNames(poller_, this)),
      connection_(new TConnection(this, poller_, this)),
      socket_(new TCustomWinSocket(
          names_, [this](const QByteArray &text) { connection_->SendText(text); },
          [this](TCustomWinSocket *socket) { OnRead(socket); }, this))
{
}

TClientSocket::~TClientSocket()
{
    // QObject deletes the children only after this body, so poller_ is still there for both
    // closings.
    connection_->Detach();
    connection_->CloseSilently();
    AbandonAttempt();
}

void TClientSocket::SetPort(int port)
{
    // A pending attempt is not active, so it lets the port change but keeps its own target.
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
    connection_->CloseWithEvent();
}

void TClientSocket::StartConnecting()
{
    if (address_.isEmpty())
        throw ESocketError(QStringLiteral("No address specified"));
    // An empty address leaves a pending attempt running; one that does not parse has already ended
    // it.
    AbandonAttempt();
    TPeer target;
    target.port = qToBigEndian(uint16_t(port_ & 0xFFFF));
    // A number only: the address is never looked up as a name.
    if (!Sys::ParseAddress(address_, target))
        throw ESocketError(SocketErrorText(Sys::kInvalidArgument, "connect"));
    const TSocketHandle fd = Sys::OpenStream();
    if (fd == kNoSocket)
        throw ESocketError(SocketErrorText(Sys::LastError(), "socket"));
    Sys::SetNoDelay(fd);
    Sys::BoundChunks(fd);
    // Watched before connecting: where the outcome is told once, it must not come unheard.
    try {
        poller_->Add(fd, this, Readiness::Out);
    } catch (...) {
        Sys::Close(fd);
        throw;
    }
    const int result = Sys::Connect(fd, target);
    const int error = result < 0 ? Sys::LastError() : 0;
    if (result < 0 && !Sys::ConnectPending(error) && !Sys::ConnectReportedLater(error)) {
        poller_->Remove(fd);
        Sys::Close(fd);
        throw ESocketError(SocketErrorText(error, "connect"));
    }
    // Even an immediate outcome is delivered through the notification, as a pending one is.
    immediateError_ = Sys::ConnectPending(error) ? 0 : error;
    target_ = target;
    connectingFd_ = fd;
}

void TClientSocket::AbandonAttempt()
{
    if (connectingFd_ == kNoSocket)
        return;
    poller_->Remove(connectingFd_);
    Sys::Close(connectingFd_);
    connectingFd_ = kNoSocket;
}

void TClientSocket::Ready(uint32_t, int eventError)
{
    const TSocketHandle fd = connectingFd_;
    if (fd == kNoSocket)
        return;
    // The first that is not 0 counts: the error kept from Connect, the event's, the socket's own.
    int error = immediateError_ != 0 ? immediateError_ : eventError;
    if (error == 0)
        error = Sys::PendingError(fd);
    // Attach adds the socket to the poller anew. connectingFd_ is cleared before handlers run, so
    // that a Close() in OnConnect does not close the socket twice.
    poller_->Remove(fd);
    connectingFd_ = kNoSocket;
    if (error != 0) {
        Sys::Close(fd);
        throw ESocketError(AsyncSocketErrorText(error));
    }
    connection_->Attach(fd, target_);
    socket_->Begin(fd, target_);
    OnConnect(socket_);
}

void TClientSocket::SocketRead(TConnection *, const QByteArray &chunk)
{
    socket_->Arrived(chunk);
}

void TClientSocket::SocketDisconnect(TConnection *)
{
    // The socket is still open here; it is closed once this returns or throws, and then
    // SocketClosed is called.
    socket_->Leaving();
    OnDisconnect(socket_);
}

void TClientSocket::SocketClosed(TConnection *)
{
    socket_->End();
}
