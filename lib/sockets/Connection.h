#pragma once

#include "Poller.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>

class TConnection;

// Tests shorten how soon a vanished peer is noticed.
void SetDeadPeerTimings(const TDeadPeerTimings &timings);

// What a connection tells the component that owns it.
class TConnectionOwner {
public:
    virtual ~TConnectionOwner() = default;
    // A chunk was received: all the bytes that waited, read in one call.
    virtual void SocketRead(TConnection *socket, const QByteArray &chunk) = 0;
    // The connection is closing: the descriptor is still open and the peer can still be named.
    virtual void SocketDisconnect(TConnection *socket) = 0;
    // The descriptor is closed.
    virtual void SocketClosed(TConnection *socket) = 0;
};

// One connected TCP endpoint, on the thread of its poller. It reads what waits as soon as the
// poller tells of it and hands the chunk to its owner.
class TConnection : public QObject, private TSocketWatch {
public:
    // Output that may wait for a slow peer before the connection is failed.
    static constexpr qsizetype MaxPendingOutput = 1024 * 1024;

    TConnection(TConnectionOwner *owner, TPoller *poller, QObject *parent = nullptr);
    ~TConnection() override;

    // The peer, kept from the moment of connection.
    const TPeer &Peer() const { return peer_; }
    // The owner's number for this connection.
    quint64 Tag() const { return tag_; }
    void SetTag(quint64 tag) { tag_ = tag; }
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
    // Reads all that waits and hands it to the owner; false when nothing waits.
    bool DeliverWaiting();
    // Reads the bytes the system said wait; empty when they went meanwhile.
    QByteArray Receive(int waiting);
    // Closes with the disconnect event, then reports the failure (a failed send's, if any).
    void Finish(QString failure);
    void Fail(int error, const char *api);
    void WatchOutput(bool on);

    TConnectionOwner *owner_;
    TPoller *poller_;
    TSocketHandle fd_ = kNoSocket;
    TPeer peer_;
    std::deque<QByteArray> pending_;
    qsizetype pendingOffset_ = 0; // bytes of pending_.front() already sent
    qsizetype pendingBytes_ = 0;
    bool watchingOutput_ = false;
    bool sendingFailed_ = false;
    quint64 attached_ = 0; // connections taken over so far
    quint64 tag_ = 0;
    QString failure_; // a failed send's report, due when the connection closes
};
