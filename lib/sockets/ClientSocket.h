#pragma once

#include "Connection.h"
#include "WinSocket.h"
#include "app/Event.h"

#include <QObject>
#include <QString>

class THostNames;

// The client's one connection, and the attempt that leads to it, on the window's thread: only
// its own user waits there.
class TClientSocket : public QObject, private TConnectionOwner, private TSocketWatch {
public:
    explicit TClientSocket(QObject *parent = nullptr);
    ~TClientSocket() override;

    int Port() const { return port_; }
    void SetPort(int port);
    QString Address() const { return address_; }
    void SetAddress(const QString &address);

    // True while connected; a pending attempt is not active.
    bool Active() const { return connection_->Connected(); }
    bool Connecting() const { return connectingFd_ != kNoSocket; }
    // true starts an attempt (abandoning a pending one); false ends the connection with its
    // disconnect event, or abandons a pending attempt silently.
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TCustomWinSocket *Socket() const { return socket_; }

    TEvent<TCustomWinSocket *> OnConnect;
    TEvent<TCustomWinSocket *> OnDisconnect;
    TEvent<TCustomWinSocket *> OnRead;

private:
    void StartConnecting();
    void AbandonAttempt();
    void Ready(uint32_t events, int error) override; // the pending attempt has an outcome
    void SocketRead(TConnection *connection, const QByteArray &chunk) override;
    void SocketDisconnect(TConnection *connection) override;
    void SocketClosed(TConnection *connection) override;

    TPoller *poller_;
    THostNames *names_;
    TConnection *connection_;
    TCustomWinSocket *socket_; // the connection as the handlers see it
    TSocketHandle connectingFd_ = kNoSocket;
    int immediateError_ = 0;
    TPeer target_;
    QString address_;
    int port_ = 0;
};
