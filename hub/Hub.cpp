/*
 * Turns the events of a listening socket into journal lines. Start brings the socket up before
 * announcing it; Stop withdraws the announcement first, then closes the socket and polls until
 * nothing is left to deliver or held back.
 */
#include "Hub.h"

#include "discovery/Announcer.h"
#include "sockets/ServerSocket.h"

#include <QTimer>

THub::THub(TJournal::Out out, QObject *parent)
    : QObject(parent), ServerSocket1(new TServerSocket(this)),
      Announcer1(new Discovery::TAnnouncer(this)), journal_(std::move(out))
{
    ServerSocket1->OnClientConnect.Bind(this, &THub::ServerSocket1ClientConnect);
    ServerSocket1->OnClientDisconnect.Bind(this, &THub::ServerSocket1ClientDisconnect);
    ServerSocket1->OnClientRead.Bind(this, &THub::ServerSocket1ClientRead);
}

THub::~THub() = default;

void THub::Start(int port, bool chat)
{
    ServerSocket1->SetRelaying(chat);
    ServerSocket1->SetPort(port);
    ServerSocket1->SetActive(true);
    // Reached only if listening succeeded, as a failure throws. The port is read back from the
    // socket: 70536 listens on 5000, its low 16 bits.
    Announcer1->Announce(uint16_t(LocalPort()));
}

int THub::LocalPort() const
{
    return ServerSocket1->Socket()->LocalPort();
}

void THub::Stop(std::function<void()> done)
{
    Announcer1->Withdraw();
    ServerSocket1->SetActive(false);
    // The events told before the stop are still handled, and their lines may wait for names.
    auto *wait = new QTimer(this);
    connect(wait, &QTimer::timeout, this, [this, wait, done = std::move(done)] {
        if (ServerSocket1->Socket()->Delivering() || journal_.Holding())
            return;
        // Deleted later because this lambda, which owns done, is still running inside the timer's
        // own signal.
        wait->deleteLater();
        // Flushed before done, which may end the program.
        journal_.Flush();
        done();
    });
    wait->start(5);
}

void THub::ServerSocket1ClientConnect(TCustomWinSocket *Socket)
{
    journal_.Line(Socket->RemoteAddress() + QStringLiteral(" connected"));
}

void THub::ServerSocket1ClientDisconnect(TCustomWinSocket *Socket)
{
    journal_.Line(Socket->RemoteAddress() + QStringLiteral(" disconnected"));
}

void THub::ServerSocket1ClientRead(TCustomWinSocket *Socket)
{
    const QString text = Socket->ReceiveText();
    journal_.Chunk(Socket->RemoteHost(), text);
}
