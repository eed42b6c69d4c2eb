#pragma once

#include "Relay.h"
#include "Rounds.h"
#include "WinSocket.h"
#include "app/Event.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <deque>
#include <memory>

class THostNames;
class TRelayThread;

// The listening endpoint as the window sees it. The sockets live on a relay thread of its own,
// which relays in chat mode without waiting for the window; the window hears of every connect,
// chunk, disconnect and failure as events in the order they happened, and its connection list
// holds a TCustomWinSocket for each connection it has heard of.
class TServerWinSocket : public QObject {
    Q_OBJECT

public:
    explicit TServerWinSocket(QObject *parent = nullptr);
    ~TServerWinSocket() override;

    // The relay's connections, counted from acceptance until released after their disconnect.
    int ActiveConnections() const { return link_.connections.load(); }
    // The connections the window has heard of, in order of acceptance. One stays in the list
    // until released, at a later turn of the event loop after its disconnect event, so indices
    // are stable within one handler.
    int HeardConnections() const { return int(connections_.size()); }
    TCustomWinSocket *Connections(int index) const { return connections_.at(index); }

    // Sends text on every connection in list order, on the relay thread: before any chunk it
    // reads from now on, after every chunk the window has been told of. A failure does not keep
    // the text from the ones after it; of the failures of one fan-out the first is reported.
    void SendToAll(const QByteArray &text);
    // Chat mode: every chunk received is sent on every connection, the sender's included.
    void SetRelaying(bool on) { link_.relaying = on; }

    bool Listening() const { return listening_; }
    void Listen(int port);
    // Connections last to first without events, then the listening socket. The events told
    // before are still delivered.
    void CloseAll();
    // Events taken from the relay are still to be handled.
    bool Delivering() const { return deliveryPosted_ || !backlog_.empty(); }
    // The port the listening socket is bound to (the system's choice when asked for 0).
    int LocalPort() const { return listening_ ? localPort_ : 0; }

    TEvent<TCustomWinSocket *> OnClientConnect;
    TEvent<TCustomWinSocket *> OnClientDisconnect;
    TEvent<TCustomWinSocket *> OnClientRead;

private:
    // Runs f on the relay thread and waits for it; what it throws is thrown here.
    void OnRelay(const std::function<void()> &f);
    // Invoked by name from the relay thread: a closure handed through Qt's queue would be
    // unseen by a checker of threads.
    Q_INVOKABLE void Deliver();
    void ScheduleDelivery();
    void Handle(TRelayEvent &event);
    void Release(quint64 id);
    void Ask(TRelayCommand &&command);

    TRelayLink link_;
    std::unique_ptr<TRelayThread> thread_;
    TRounds rounds_;
    THostNames *names_;
    bool listening_ = false;
    int localPort_ = 0;
    std::deque<TRelayEvent> backlog_; // taken from the relay, still to be handled
    bool deliveryPosted_ = false;
    int closes_ = 0; // stops whose events are still in the backlog
    QHash<quint64, TCustomWinSocket *> faces_;
    QList<TCustomWinSocket *> connections_;
};

// The listening component of the server window.
class TServerSocket : public QObject {
    TServerWinSocket *socket_; // first: the event references below point into it

public:
    explicit TServerSocket(QObject *parent = nullptr);
    ~TServerSocket() override;

    int Port() const { return port_; }
    void SetPort(int port);
    bool Active() const { return socket_->Listening(); }
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    // Chat mode: the component relays every chunk to every connection, on its relay thread.
    void SetRelaying(bool on) { socket_->SetRelaying(on); }
    TServerWinSocket *Socket() const { return socket_; }

    TEvent<TCustomWinSocket *> &OnClientConnect;
    TEvent<TCustomWinSocket *> &OnClientDisconnect;
    TEvent<TCustomWinSocket *> &OnClientRead;

private:
    int port_ = 0;
};
