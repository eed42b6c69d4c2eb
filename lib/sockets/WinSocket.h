#pragma once

#include "Poller.h"
#include "app/TextToCome.h"
#include "text/Text.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>

class TCustomWinSocket;
class THostNames;

// How a connection notices a peer that vanished without a word (a lid closed, a cable pulled):
// keepalive probes after a quiet spell, and a bound on how long sent data may stay unacknowledged.
// Nothing is added on the wire. The defaults notice within two minutes; tests shorten them.
struct TDeadPeerTimings {
    int idleSeconds = 45;
    int intervalSeconds = 15;
    int probes = 4;
    int userTimeoutMs = 105000;
};
void SetDeadPeerTimings(const TDeadPeerTimings &timings);

// What a connection tells the component that owns it.
class TWinSocketOwner {
public:
    virtual ~TWinSocketOwner() = default;
    virtual void SocketRead(TCustomWinSocket *socket) = 0;
    // The connection is closing: the descriptor is still open and the peer can still be named.
    virtual void SocketDisconnect(TCustomWinSocket *socket) = 0;
    // The descriptor is closed.
    virtual void SocketClosed(TCustomWinSocket *socket) = 0;
};

// One connected TCP endpoint.
class TCustomWinSocket : public QObject, private TSocketWatch {
public:
    // Output that may wait for a slow peer before the connection is failed.
    static constexpr qsizetype MaxPendingOutput = 1024 * 1024;

    TCustomWinSocket(TWinSocketOwner *owner, TPoller *poller, THostNames *names,
                     QObject *parent = nullptr);
    ~TCustomWinSocket() override;

    // The peer's dotted address, kept from the moment of connection; empty when not connected.
    QString RemoteAddress() const;
    // The peer's name from a reverse lookup that starts after this call, made off the window's
    // thread; empty when none is found or not connected.
    TTextToCome RemoteHost() const;
    // All bytes waiting, read in one call; empty when none wait or not connected.
    QByteArray ReceiveText();
    // The text of what this connection received, as the window shows it (a character cut
    // between chunks is held for the next); begun afresh with each connection.
    TIncomingText &Incoming() { return *incoming_; }
    // Sends all of text, now or, what the socket cannot take yet, in order as soon as it can.
    // A failure stops the sending (what waits to go is dropped, later texts are skipped), yet
    // what the peer sent before is still delivered as reads; only then does the connection
    // close, with its disconnect event, and the failure is reported. Never throws for it.
    void SendText(const QByteArray &text);
    // Sending has failed: the connection is on its way out, once what waits is read.
    bool SendingFailed() const { return sendingFailed_; }
    // The failure is not reported when the connection closes (another one's report stands
    // for it).
    void QuietFailure() { failure_.clear(); }

    bool Connected() const { return fd_ != kNoSocket; }
    TSocketHandle SocketHandle() const { return fd_; }
    qsizetype PendingOutput() const { return pendingBytes_; }

    // Takes over a connected socket.
    void Attach(TSocketHandle fd, const TPeer &peer);
    // Delivers the disconnect event, then closes. Without effect when not connected.
    void CloseWithEvent();
    // Closes without any event.
    void CloseSilently();
    // Forgets the owner, which is going away.
    void Detach() { owner_ = nullptr; }

private:
    void Ready(uint32_t events, int error) override;
    void Flush();
    void StopSending(int error, const char *api);
    void Drain();
    // Hands the owner a read of all that waits; false when nothing does.
    bool DeliverWaiting();
    // Closes with the disconnect event, then reports the failure (a failed send's, if any).
    void Finish(QString failure);
    void Fail(int error, const char *api);
    void WatchOutput(bool on);

    TWinSocketOwner *owner_;
    TPoller *poller_;
    THostNames *names_;
    TSocketHandle fd_ = kNoSocket;
    TPeer peer_;
    QString peerText_;
    std::deque<QByteArray> pending_;
    qsizetype pendingOffset_ = 0; // bytes of pending_.front() already sent
    qsizetype pendingBytes_ = 0;
    bool watchingOutput_ = false;
    bool sendingFailed_ = false;
    quint64 attached_ = 0; // connections taken over so far
    QString failure_; // a failed send's report, due when the connection closes
    int waitingAtEvent_ = 0; // bytes waiting, as counted by the read event being delivered
    TIncomingText *incoming_;
};
