#pragma once

#include "Connection.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class QTimer;

// What the relay tells the window, in the order it happened.
struct TRelayEvent {
    // Closed is the window's own mark of a stop: what came before it is of closed connections.
    enum Kind : quint8 { Connect, Read, Disconnect, Failure, Closed };
    Kind kind = Read;
    quint64 id = 0;                   // the connection's number, never reused
    QByteArray chunk;                 // Read: the bytes, shared with the fan-out
    TSocketHandle handle = kNoSocket; // Connect
    TPeer peer;                       // Connect
    QString failure;                  // Failure: the report
};

// What the window asks of the relay: text for one connection, or for every one.
struct TRelayCommand {
    quint64 to = 0; // 0: every connection, in list order
    QByteArray text;
};

// Where the relay thread and the window's meet. Each side appends under the lock and wakes the
// other only when nothing of its was waiting, so a flood costs a wake-up a batch, not a chunk.
// Neither side ever waits on the other while it holds the lock for more than a swap.
class TRelayLink {
public:
    // Relay → window. wake runs, with the lock released, when the window had nothing waiting.
    void Tell(std::vector<TRelayEvent> &&batch, const std::function<void()> &wake);
    void TakeEvents(std::deque<TRelayEvent> &into);

    // Window → relay.
    void Ask(TRelayCommand &&command, const std::function<void()> &wake);
    std::vector<TRelayCommand> TakeCommands();
    bool CommandsWaiting() const { return commandsWaiting_.load(std::memory_order_acquire); }

    // Window → relay, waited for: the one call at a time that the window's thread blocks on
    // (listening, closing). Runs f on the relay thread; what it throws is returned as a report.
    QString Call(QObject *relay, const std::function<void()> &f);
    std::function<void()> TakeCall();
    void CallDone(const QString &failure);

    // Set by the window as its chat box changes, read by the relay at each chunk.
    std::atomic<bool> relaying{false};
    // The relay's connections, counted until released.
    std::atomic<int> connections{0};

private:
    std::mutex mutex_;
    std::vector<TRelayEvent> events_;
    bool eventsPosted_ = false;
    std::vector<TRelayCommand> commands_;
    std::atomic<bool> commandsWaiting_{false};
    std::condition_variable callDone_;
    const std::function<void()> *call_ = nullptr;
    bool called_ = false;
    QString callFailure_;
};

// The listening endpoint and its connections, on the relay thread. It reads every chunk as it
// comes and, in chat mode, sends it on every connection in list order at once; then the chunk
// and every connect, disconnect and failure go to the window, in order, a batch per turn.
class TRelay : public QObject, private TConnectionOwner, private TSocketWatch {
    Q_OBJECT

public:
    // wakeWindow: called on this thread when the window had nothing waiting from the relay.
    TRelay(TRelayLink *link, std::function<void()> wakeWindow, QObject *parent = nullptr);
    ~TRelay() override;

    void Listen(int port);
    // Connections last to first without events, then the listening socket.
    void CloseAll();
    // The port the listening socket is bound to (the system's choice when asked for 0).
    int LocalPort() const;
    // Runs what the window asked, in the order it asked. Invoked by name from the window's
    // thread: a closure handed through Qt's queue would be unseen by a checker of threads.
    Q_INVOKABLE void RunCommands();
    // Runs the call the window waits for (TRelayLink::Call).
    Q_INVOKABLE void RunCall();
    // A failure raised on this thread, told to the window in order.
    void Failed(const QString &report);
    // Hands the window what this turn told.
    void HandOver();

    // Sends text on every connection in list order. A failure does not keep the text from the
    // ones after it; the failed connection closes once what its peer sent has been read, and
    // of the failures of one fan-out the first is reported then.
    void SendToAll(const QByteArray &text);

    // The connections in order of acceptance, until released.
    int Count() const { return int(connections_.size()); }
    TConnection *Connection(int index) const { return connections_.at(index); }

private:
    void Ready(uint32_t events, int error) override;
    bool Urgent() const override { return true; }
    void AcceptFailed(int error);
    void RetryAccepting();
    void SocketRead(TConnection *socket, const QByteArray &chunk) override;
    void SocketDisconnect(TConnection *socket) override;
    void SocketClosed(TConnection *socket) override;
    void Release(TConnection *socket);
    void Tell(TRelayEvent &&event);

    TRelayLink *link_;
    std::function<void()> wakeWindow_;
    TPoller *poller_;
    QTimer *acceptRetry_;
    TSocketHandle fd_ = kNoSocket;
    bool acceptFailureShown_ = false;
    quint64 lastId_ = 0;
    QList<TConnection *> connections_;
    std::vector<TRelayEvent> batch_; // told this turn
};
