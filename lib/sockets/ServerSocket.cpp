#include "ServerSocket.h"

#include "HostNames.h"
#include "SocketError.h"
#include "app/Application.h"
#include "app/DescriptorReserve.h"

#include <QPointer>
#include <QTimer>

namespace {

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
    const TSocketHandle fd = Sys::OpenStream();
    if (fd == kNoSocket)
        throw ESocketError(SocketErrorText(Sys::LastError(), "socket"));
    const auto fail = [fd](const char *api) {
        const int error = Sys::LastError();
        Sys::Close(fd);
        throw ESocketError(SocketErrorText(error, api));
    };
    Sys::BoundChunks(fd);
    if (Sys::BindListener(fd, port) < 0)
        fail("bind");
    if (Sys::Listen(fd) < 0)
        fail("listen");
    poller_->Add(fd, this, Readiness::In);
    fd_ = fd;
    acceptFailureShown_ = false;
    DescriptorReserve::Take();
}

int TServerWinSocket::LocalPort() const
{
    return fd_ == kNoSocket ? 0 : Sys::LocalPort(fd_);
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
    if (fd_ != kNoSocket) {
        poller_->Remove(fd_);
        Sys::Close(fd_);
        fd_ = kNoSocket;
    }
}

void TServerWinSocket::Ready(uint32_t, int)
{
    for (int round = 0; round < kAcceptsPerRound && fd_ != kNoSocket; ++round) {
        TPeer peer;
        const TSocketHandle fd = Sys::Accept(fd_, peer);
        if (fd == kNoSocket) {
            const int error = Sys::LastError();
            if (Sys::WouldBlock(error))
                return;
            if (Sys::AcceptSkips(error))
                continue;
            AcceptFailed(error);
            return;
        }
        acceptFailureShown_ = false;
        Sys::SetNoDelay(fd);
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
    if (fd_ == kNoSocket)
        return;
    // Connections may take descriptors again only once the window has its reserve back, and
    // not while a report's box is still being put on screen with what was let go for it. A box
    // that is up does not stop the serving: its operator may be away for hours.
    if (TApplication::ReportOpening() || !DescriptorReserve::Take()) {
        acceptRetry_->start();
        return;
    }
    poller_->Modify(fd_, this, Readiness::In);
}

void TServerWinSocket::SendToAll(const QByteArray &text)
{
    // A connection whose send fails is reported once what it sent has been read; of those
    // failing in one fan-out, only the first in the list is.
    bool failed = false;
    const int n = ActiveConnections();
    for (int i = 0; i < n; ++i) {
        TCustomWinSocket *c = connections_.at(i);
        const bool before = c->SendingFailed();
        c->SendText(text);
        if (before || !c->SendingFailed())
            continue;
        if (failed)
            c->QuietFailure();
        failed = true;
    }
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
