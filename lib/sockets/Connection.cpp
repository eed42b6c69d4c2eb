#include "Connection.h"

#include "SocketError.h"
#include "app/Reports.h"
#include "app/Exceptions.h"

#include <QPointer>
#include <utility>

namespace {

TDeadPeerTimings &deadPeer()
{
    static TDeadPeerTimings timings;
    return timings;
}

} // namespace

void SetDeadPeerTimings(const TDeadPeerTimings &timings)
{
    deadPeer() = timings;
}

TConnection::TConnection(TConnectionOwner *owner, TPoller *poller, QObject *parent)
    : QObject(parent), owner_(owner), poller_(poller)
{
}

TConnection::~TConnection()
{
    owner_ = nullptr;
    CloseSilently();
}

void TConnection::Attach(TSocketHandle fd, const TPeer &peer)
{
    fd_ = fd;
    ++attached_;
    peer_ = peer;
    watchingOutput_ = false;
    sendingFailed_ = false;
    failure_.clear();
    Sys::WatchForDeadPeer(fd_, deadPeer());
    poller_->Add(fd_, this, Readiness::In);
}

QByteArray TConnection::Receive(int waiting)
{
    QByteArray chunk(waiting, Qt::Uninitialized);
    const qint64 got = Sys::Receive(fd_, chunk.data(), waiting);
    if (got < 0) {
        const int error = Sys::LastError();
        if (Sys::WouldBlock(error))
            return {};
        Fail(error, "recv");
        return {};
    }
    chunk.truncate(got);
    return chunk;
}

void TConnection::SendText(const QByteArray &text)
{
    if (!Connected() || sendingFailed_ || text.isEmpty())
        return;
    if (!pending_.empty()) {
        if (pendingBytes_ + text.size() > MaxPendingOutput)
            return StopSending(Sys::kNoBuffers, "send");
        pending_.push_back(text);
        pendingBytes_ += text.size();
        return;
    }
    qint64 sent = Sys::Send(fd_, text.constData(), text.size());
    if (sent < 0) {
        const int error = Sys::LastError();
        if (!Sys::WouldBlock(error))
            return StopSending(error, "send");
        sent = 0;
    }
    const qsizetype rest = text.size() - sent;
    if (rest == 0)
        return;
    if (rest > MaxPendingOutput)
        return StopSending(Sys::kNoBuffers, "send");
    pending_.push_back(text); // shares the bytes; no copy
    pendingOffset_ = sent;
    pendingBytes_ = rest;
    WatchOutput(true);
}

void TConnection::Flush()
{
    while (!pending_.empty()) {
        const QByteArray &front = pending_.front();
        const qsizetype left = front.size() - pendingOffset_;
        const qint64 sent = Sys::Send(fd_, front.constData() + pendingOffset_, left);
        if (sent < 0) {
            const int error = Sys::LastError();
            if (Sys::WouldBlock(error))
                return;
            return StopSending(error, "send");
        }
        pendingBytes_ -= sent;
        if (sent < left) {
            // Sent again until the system says "later": Windows tells that the socket can take
            // more only after a send it refused, never after one it took in part.
            pendingOffset_ += sent;
            continue;
        }
        pending_.pop_front();
        pendingOffset_ = 0;
    }
    WatchOutput(false);
}

void TConnection::StopSending(int error, const char *api)
{
    // A peer that resets while its lines wait unread here makes the next send to it fail;
    // closing now would throw those lines away. They are read first, at the next turn, in
    // order with the other connections' events.
    sendingFailed_ = true;
    failure_ = SocketErrorText(error, api);
    pending_.clear();
    pendingOffset_ = 0;
    pendingBytes_ = 0;
    WatchOutput(false);
    QPointer<TConnection> self(this);
    QMetaObject::invokeMethod(this, [self, attached = attached_] {
        // Not for a later connection of this object (the client's reconnects).
        if (self && self->attached_ == attached)
            TReports::Guard([&] { self->Drain(); });
    }, Qt::QueuedConnection);
}

void TConnection::Drain()
{
    if (!Connected())
        return;
    DeliverWaiting();
    if (Connected())
        Finish(failure_);
}

bool TConnection::DeliverWaiting()
{
    const int waiting = Sys::Waiting(fd_);
    if (waiting <= 0)
        return false;
    const QByteArray chunk = Receive(waiting);
    if (!chunk.isEmpty() && owner_)
        owner_->SocketRead(this, chunk);
    return true;
}

void TConnection::Finish(QString failure)
{
    CloseWithEvent();
    if (!failure.isEmpty())
        throw ESocketError(failure);
}

void TConnection::Ready(uint32_t events, int eventError)
{
    using namespace Readiness;
    // An error the socket reports (a reset, a peer that vanished) is told as such below, not as
    // a failed send of what waits.
    if ((events & Out) && !(events & Error) && !pending_.empty())
        Flush();
    if (!Connected() || !(events & (In | HangUp | Error)))
        return;

    if (DeliverWaiting()) {
        if ((events & HangUp) && Connected())
            poller_->TellEndAgain(fd_);
        return;
    }
    // Readable with nothing to read: the peer has gone, in order or by an error. (Where the
    // system tells of the end apart, this was a read already done.)
    if (!(events & (HangUp | Error)) && !Sys::kEmptyReadMeansEnd)
        return;
    if (sendingFailed_)
        return Finish(failure_);
    const int error = eventError != 0 ? eventError : Sys::PendingError(fd_);
    Finish(error != 0 ? AsyncSocketErrorText(error) : QString());
}

void TConnection::Fail(int error, const char *api)
{
    // After a failed send, that failure is the one reported, or none where it was quieted.
    Finish(sendingFailed_ ? failure_ : SocketErrorText(error, api));
}

void TConnection::CloseWithEvent()
{
    if (!Connected())
        return;
    struct CloseAfter {
        TConnection *s;
        ~CloseAfter() { s->CloseSilently(); }
    } closeAfter{this};
    if (owner_)
        owner_->SocketDisconnect(this);
}

void TConnection::CloseSilently()
{
    if (!Connected())
        return;
    poller_->Remove(fd_);
    Sys::Close(fd_);
    fd_ = kNoSocket;
    pending_.clear();
    pendingOffset_ = 0;
    pendingBytes_ = 0;
    watchingOutput_ = false;
    if (owner_)
        owner_->SocketClosed(this);
}

void TConnection::WatchOutput(bool on)
{
    if (on == watchingOutput_ || !Connected())
        return;
    watchingOutput_ = on;
    poller_->Modify(fd_, this, on ? Readiness::In | Readiness::Out : Readiness::In);
}
