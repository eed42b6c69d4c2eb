#pragma once

#include "Journal.h"

#include <QObject>
#include <functional>

class TCustomWinSocket;
class TServerSocket;
namespace Discovery {
class TAnnouncer;
}

// The relay with no window: the Server's listening component and announcement, its log lines
// written to a journal instead of a window.
class THub : public QObject {
public:
    explicit THub(TJournal::Out out, QObject *parent = nullptr);
    ~THub() override;

    // Listens on the port's low 16 bits and announces it; throws ESocketError when it cannot.
    void Start(int port, bool chat);
    int LocalPort() const;
    // Withdraws the announcement and closes every connection; done runs once what was read
    // before is in the journal (a line waits for its name a second at most).
    void Stop(std::function<void()> done);

private:
    void ServerSocket1ClientConnect(TCustomWinSocket *Socket);
    void ServerSocket1ClientDisconnect(TCustomWinSocket *Socket);
    void ServerSocket1ClientRead(TCustomWinSocket *Socket);

    TServerSocket *ServerSocket1;
    Discovery::TAnnouncer *Announcer1;
    TJournal journal_;
};
