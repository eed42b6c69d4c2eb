#pragma once

#include "WinSocket.h"
#include "app/Event.h"

#include <QList>
#include <QObject>

class QTimer;
class THostNames;

// The listening endpoint and its connection list, in order of acceptance.
class TServerWinSocket : public QObject, public TWinSocketOwner, private TSocketWatch {
public:
    explicit TServerWinSocket(QObject *parent = nullptr);
    ~TServerWinSocket() override;

    // Connections stay counted until released, at a later turn of the event loop after their
    // disconnect event, so indices are stable within one handler.
    int ActiveConnections() const { return int(connections_.size()); }
    TCustomWinSocket *Connections(int index) const { return connections_.at(index); }

    // Sends text on every connection in list order. A failure does not keep the text from the
    // ones after it; the failed connection closes once what its peer sent has been read, and
    // of the failures of one fan-out the first is reported then.
    void SendToAll(const QByteArray &text);

    bool Listening() const { return fd_ >= 0; }
    void Listen(int port);
    void CloseAll(); // connections last to first without events, then the listening socket
    // The port the listening socket is bound to (the system's choice when asked for 0).
    int LocalPort() const;

    TEvent<TCustomWinSocket *> OnClientConnect;
    TEvent<TCustomWinSocket *> OnClientDisconnect;
    TEvent<TCustomWinSocket *> OnClientRead;

private:
    void Ready(uint32_t events, int error) override;
    bool Urgent() const override { return true; }
    void AcceptFailed(int error);
    void RetryAccepting();
    void SocketRead(TCustomWinSocket *socket) override;
    void SocketDisconnect(TCustomWinSocket *socket) override;
    void SocketClosed(TCustomWinSocket *socket) override;
    void Release(TCustomWinSocket *socket);

    TPoller *poller_;
    THostNames *names_;
    QTimer *acceptRetry_;
    TSocketHandle fd_ = kNoSocket;
    bool acceptFailureShown_ = false;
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
    TServerWinSocket *Socket() const { return socket_; }

    TEvent<TCustomWinSocket *> &OnClientConnect;
    TEvent<TCustomWinSocket *> &OnClientDisconnect;
    TEvent<TCustomWinSocket *> &OnClientRead;

private:
    int port_ = 0;
};
