#include "Relay.h"

#include "SocketError.h"
#include "app/Reports.h"
#include "app/DescriptorReserve.h"
#include "app/EndOfTurn.h"

#include <QPointer>
#include <QTimer>

namespace {

// Pending clients taken per readiness, so a storm of connects does not starve the rest.
constexpr int kAcceptsPerRound = 64;
// After running out of descriptors, how long the listening socket rests before accepting again.
constexpr int kAcceptRetryMs = 250;

} // namespace

void TRelayLink::Tell(std::vector<TRelayEvent> &&batch, const std::function<void()> &wake)
{
    bool posted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (events_.empty())
            events_ = std::move(batch);
        else
            events_.insert(events_.end(), std::make_move_iterator(batch.begin()),
                           std::make_move_iterator(batch.end()));
        posted = std::exchange(eventsPosted_, true);
    }
    if (!posted)
        wake();
}

void TRelayLink::TakeEvents(std::deque<TRelayEvent> &into)
{
    std::vector<TRelayEvent> events;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.swap(events_);
        eventsPosted_ = false;
    }
    for (TRelayEvent &e : events)
        into.push_back(std::move(e));
}

void TRelayLink::Ask(TRelayCommand &&command, const std::function<void()> &wake)
{
    bool waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(std::move(command));
        waiting = commandsWaiting_.exchange(true, std::memory_order_acq_rel);
    }
    if (!waiting)
        wake();
}

std::vector<TRelayCommand> TRelayLink::TakeCommands()
{
    std::lock_guard<std::mutex> lock(mutex_);
    commandsWaiting_.store(false, std::memory_order_release);
    return std::exchange(commands_, {});
}

QString TRelayLink::Call(QObject *relay, const std::function<void()> &f)
{
    std::unique_lock<std::mutex> lock(mutex_);
    call_ = &f;
    called_ = false;
    QMetaObject::invokeMethod(relay, "RunCall", Qt::QueuedConnection);
    callDone_.wait(lock, [this] { return called_; });
    call_ = nullptr;
    return std::exchange(callFailure_, QString());
}

std::function<void()> TRelayLink::TakeCall()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return call_ ? *call_ : std::function<void()>();
}

void TRelayLink::CallDone(const QString &failure)
{
    std::lock_guard<std::mutex> lock(mutex_);
    callFailure_ = failure;
    called_ = true;
    callDone_.notify_one();
}

TRelay::TRelay(TRelayLink *link, std::function<void()> wakeWindow, QObject *parent)
    : QObject(parent),
      link_(link),
      wakeWindow_(std::move(wakeWindow)),
      poller_(new TPoller(this)),
      acceptRetry_(new QTimer(this))
{
    acceptRetry_->setSingleShot(true);
    acceptRetry_->setInterval(kAcceptRetryMs);
    connect(acceptRetry_, &QTimer::timeout, this, [this] {
        TReports::Guard([this] { RetryAccepting(); });
    });
    // What the window asked before a round began goes before any chunk the round reads.
    poller_->BeforeEachRound([this] { RunCommands(); });
}

TRelay::~TRelay()
{
    CloseAll();
}

void TRelay::Listen(int port)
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

int TRelay::LocalPort() const
{
    return fd_ == kNoSocket ? 0 : Sys::LocalPort(fd_);
}

void TRelay::CloseAll()
{
    for (qsizetype i = connections_.size() - 1; i >= 0; --i) {
        TConnection *c = connections_.at(i);
        c->Detach();
        c->CloseSilently();
        c->deleteLater(); // a dispatch round may still hold it
    }
    connections_.clear();
    link_->connections = 0;
    acceptRetry_->stop();
    if (fd_ != kNoSocket) {
        poller_->Remove(fd_);
        Sys::Close(fd_);
        fd_ = kNoSocket;
    }
}

void TRelay::Ready(uint32_t, int)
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
        auto *c = new TConnection(this, poller_, this);
        c->SetTag(++lastId_);
        connections_.append(c);
        link_->connections = int(connections_.size());
        c->Attach(fd, peer);
        TRelayEvent e;
        e.kind = TRelayEvent::Connect;
        e.id = c->Tag();
        e.handle = fd;
        e.peer = peer;
        Tell(std::move(e));
    }
}

void TRelay::AcceptFailed(int error)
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

void TRelay::RetryAccepting()
{
    if (fd_ == kNoSocket)
        return;
    // Connections may take descriptors again only once the window has its reserve back, and
    // not while a report's box is still being put on screen with what was let go for it. A box
    // that is up does not stop the serving: its operator may be away for hours.
    if (TReports::ReportOpening() || !DescriptorReserve::Take()) {
        acceptRetry_->start();
        return;
    }
    poller_->Modify(fd_, this, Readiness::In);
}

void TRelay::RunCommands()
{
    if (!link_->CommandsWaiting())
        return;
    TReports::Guard([this] {
        for (const TRelayCommand &command : link_->TakeCommands()) {
            if (command.to == 0) {
                SendToAll(command.text);
                continue;
            }
            for (TConnection *c : std::as_const(connections_))
                if (c->Tag() == command.to)
                    c->SendText(command.text);
        }
    });
}

void TRelay::RunCall()
{
    const std::function<void()> call = link_->TakeCall();
    QString failure;
    try {
        RunCommands();
        if (call)
            call();
    } catch (const Exception &e) {
        failure = e.Message();
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    HandOver();
    link_->CallDone(failure);
}

void TRelay::SendToAll(const QByteArray &text)
{
    // A connection whose send fails is reported once what it sent has been read; of those
    // failing in one fan-out, only the first in the list is.
    bool failed = false;
    for (TConnection *c : std::as_const(connections_)) {
        const bool before = c->SendingFailed();
        c->SendText(text);
        if (before || !c->SendingFailed())
            continue;
        if (failed)
            c->QuietFailure();
        failed = true;
    }
}

void TRelay::SocketRead(TConnection *socket, const QByteArray &chunk)
{
    // The relay's one job, before anything else: chat mode sends the chunk on at once.
    if (link_->relaying)
        SendToAll(chunk);
    TRelayEvent e;
    e.kind = TRelayEvent::Read;
    e.id = socket->Tag();
    e.chunk = chunk;
    Tell(std::move(e));
}

void TRelay::SocketDisconnect(TConnection *socket)
{
    TRelayEvent e;
    e.kind = TRelayEvent::Disconnect;
    e.id = socket->Tag();
    Tell(std::move(e));
}

void TRelay::SocketClosed(TConnection *socket)
{
    QPointer<TConnection> guarded(socket);
    QMetaObject::invokeMethod(this, [this, guarded] {
        if (guarded)
            Release(guarded);
    }, Qt::QueuedConnection);
}

void TRelay::Release(TConnection *socket)
{
    if (connections_.removeOne(socket)) {
        link_->connections = int(connections_.size());
        socket->deleteLater();
    }
}

void TRelay::Failed(const QString &report)
{
    TRelayEvent e;
    e.kind = TRelayEvent::Failure;
    e.failure = report;
    Tell(std::move(e));
}

void TRelay::Tell(TRelayEvent &&event)
{
    batch_.push_back(std::move(event));
    if (batch_.size() == 1)
        TEndOfTurn::Run(this, [this] { HandOver(); });
}

void TRelay::HandOver()
{
    if (!batch_.empty())
        link_->Tell(std::exchange(batch_, {}), wakeWindow_);
}
