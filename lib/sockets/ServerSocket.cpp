/*
 * Runs a relay on a thread of its own and turns what it reports into events on the window's
 * thread. Starting and stopping block on the relay through OnRelay, while sends are queued through
 * Ask. The other way, the relay posts Deliver, which collects events into backlog_ and passes them
 * one by one to Handle, a time slice at a turn. Handle finds a connection's face by its number in
 * faces_ and fires the OnClient events. A stop leaves a Closed mark in the backlog, so earlier
 * events are still shown before their faces go.
 */
#include "ServerSocket.h"

#include "HostNames.h"
#include "SocketError.h"
#include "app/Reports.h"

#include <QElapsedTimer>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace {

// How long the window handles the relay's events before it lets its own (keys, painting) in.
constexpr int kSliceMs = 15;

QString changeWhileActive()
{
    return QStringLiteral("Can't change value while socket is active");
}

} // namespace

// The relay's thread: the relay is made, runs and ends on it (on Windows its poller's message
// window belongs to the thread that made it). Reports raised there go to the window as events.
class TRelayThread : public QThread {
public:
    TRelayThread(TRelayLink *link, std::function<void()> wakeWindow)
        : link_(link), wakeWindow_(std::move(wakeWindow))
    {
        setObjectName(QStringLiteral("relay"));
        start();
        std::unique_lock<std::mutex> lock(mutex_);
        // The constructor returns once run() has made the relay or failed to, so relay_ and
        // failure_ are settled and need no lock when read later.
        started_.wait(lock, [this] { return ready_; });
    }
    ~TRelayThread() override
    {
        quit();
        wait();
        // Its end, told through a lock of ours: Qt's join is unseen by a checker of threads.
        std::unique_lock<std::mutex> lock(mutex_);
        started_.wait(lock, [this] { return ended_; });
    }

    // Null when it could not be made; failure_ says why.
    TRelay *Relay() const { return relay_; }
    const QString &Failure() const { return failure_; }

protected:
    void run() override
    {
        std::unique_ptr<TRelay> relay;
        try {
            relay = std::make_unique<TRelay>(link_, wakeWindow_);
        } catch (const Exception &e) {
            failure_ = e.Message();
        }
        const TReports::Route route = [r = relay.get()](const QString &report) {
            if (r)
                r->Failed(report);
        };
        TReports::RouteReports(&route);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            relay_ = relay.get();
            ready_ = true;
            started_.notify_all();
        }
        // Without a relay there is no event loop to run: the thread ends at once, and failure_
        // stays for OnRelay to throw.
        if (relay)
            exec();
        relay.reset();
        TReports::RouteReports(nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        started_.notify_all();
    }

private:
    TRelayLink *link_;
    std::function<void()> wakeWindow_;
    std::mutex mutex_;
    std::condition_variable started_;
    bool ready_ = false;
    bool ended_ = false;
    TRelay *relay_ = nullptr;
    QString failure_;
};

TServerWinSocket::TServerWinSocket(QObject *parent)
    : QObject(parent), names_(new THostNames(&rounds_, this))
{
    thread_ = std::make_unique<TRelayThread>(&link_, [this] {
        QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
    });
}

TServerWinSocket::~TServerWinSocket()
{
    // The stop runs on the relay's thread, so it has to come before that thread is ended.
    CloseAll();
    thread_.reset();
}

void TServerWinSocket::OnRelay(const std::function<void()> &f)
{
    TRelay *relay = thread_->Relay();
    if (!relay)
        throw ESocketError(thread_->Failure());
    const QString failure = link_.Call(relay, f);
    if (!failure.isNull())
        throw ESocketError(failure);
}

void TServerWinSocket::Listen(int port)
{
    int local = 0;
    OnRelay([&] {
        thread_->Relay()->Listen(port);
        local = thread_->Relay()->LocalPort();
    });
    // Reached when the relay's Listen did not throw, so a failed start leaves both fields as they
    // were.
    localPort_ = local;
    listening_ = true;
}

void TServerWinSocket::CloseAll()
{
    if (!listening_)
        return;
    OnRelay([this] { thread_->Relay()->CloseAll(); });
    listening_ = false;
    connections_.clear();
    // What the relay told before the stop is still shown; then the closed connections go.
    link_.TakeEvents(backlog_);
    TRelayEvent closed;
    closed.kind = TRelayEvent::Closed;
    backlog_.push_back(std::move(closed));
    // While this is above zero, Handle keeps a new face out of connections_, as the relay has
    // already closed that connection. After a stop and a new start the backlog may hold an old
    // Connect, Closed and a new Connect: the first is handled at 1 and left out, the mark brings
    // the count to 0, and the last is listed.
    ++closes_;
    ScheduleDelivery();
}

void TServerWinSocket::SendToAll(const QByteArray &text)
{
    if (!listening_ || text.isEmpty())
        return;
    Ask({0, text});
}

void TServerWinSocket::Ask(TRelayCommand &&command)
{
    TRelay *relay = thread_->Relay();
    if (!relay)
        return;
    link_.Ask(std::move(command), [relay] {
        QMetaObject::invokeMethod(relay, "RunCommands", Qt::QueuedConnection);
    });
}

void TServerWinSocket::ScheduleDelivery()
{
    // One posted Deliver is enough however often this is called. Deliver clears the flag first, so
    // a slice that runs out can post the next.
    if (std::exchange(deliveryPosted_, true))
        return;
    QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
}

void TServerWinSocket::Deliver()
{
    deliveryPosted_ = false;
    link_.TakeEvents(backlog_);
    QElapsedTimer slice;
    slice.start();
    rounds_.RunRound([&] {
        // A handler may run a loop of its own, which goes on with the events after its own.
        while (!backlog_.empty()) {
            // Checked between events, so a handler is not cut short. With events of 10 ms the
            // checks read 0, 10 and 20: two are handled and the rest wait for the next Deliver.
            if (slice.elapsed() >= kSliceMs) {
                ScheduleDelivery();
                return;
            }
            // Taken off the queue before it is handled, so a nested loop in a handler starts at
            // the next event and cannot repeat this one.
            TRelayEvent event = std::move(backlog_.front());
            backlog_.pop_front();
            TReports::Guard([&] { Handle(event); });
        }
    });
}

void TServerWinSocket::Handle(TRelayEvent &event)
{
    switch (event.kind) {
    case TRelayEvent::Connect: {
        const quint64 id = event.id;
        auto *face = new TCustomWinSocket(
            names_, [this, id](const QByteArray &text) { Ask({id, text}); },
            [this](TCustomWinSocket *socket) { OnClientRead(socket); }, this);
        face->Begin(event.handle, event.peer);
        // Entered before OnClientConnect fires: a handler with a nested loop may already get this
        // connection's Read, which looks the face up here.
        faces_.insert(id, face);
        if (closes_ == 0)
            connections_.append(face);
        OnClientConnect(face);
        break;
    }
    case TRelayEvent::Read:
        if (TCustomWinSocket *face = faces_.value(event.id))
            face->Arrived(event.chunk);
        break;
    case TRelayEvent::Disconnect:
        if (TCustomWinSocket *face = faces_.value(event.id)) {
            const quint64 id = event.id;
            // Posted ahead of the handlers, so the release comes even if one of them throws. It
            // carries the number and not the pointer, as a Closed mark may dispose of the face
            // first.
            QMetaObject::invokeMethod(this, [this, id] { Release(id); }, Qt::QueuedConnection);
            face->Leaving();
            OnClientDisconnect(face);
            face->End();
        }
        break;
    case TRelayEvent::Failure:
        throw ESocketError(event.failure);
    case TRelayEvent::Closed:
        --closes_;
        // The faces go by deleteLater, since a handler still running further up the stack may hold
        // one.
        for (TCustomWinSocket *face : std::as_const(faces_)) {
            face->End();
            face->deleteLater();
        }
        faces_.clear();
        break;
    }
}

void TServerWinSocket::Release(quint64 id)
{
    TCustomWinSocket *face = faces_.take(id);
    if (!face)
        return;
    connections_.removeOne(face);
    face->deleteLater();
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
