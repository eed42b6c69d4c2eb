#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>

// The system's sockets as the components use them. One file per platform implements it
// (SocketSystemLinux.cpp, SocketSystemWindows.cpp); the components stay the same on both.

// A socket: a descriptor on Linux, a SOCKET on Windows.
using TSocketHandle = qintptr;
inline constexpr TSocketHandle kNoSocket = -1;

// An IPv4 endpoint, both parts in network order.
struct TPeer {
    uint32_t address = 0;
    uint16_t port = 0;
};

// How a connection notices a peer that vanished without a word (a lid closed, a cable pulled):
// keepalive probes after a quiet spell, and a bound on how long sent data may stay unacknowledged.
// Nothing is added on the wire. The defaults notice within two minutes.
struct TDeadPeerTimings {
    int idleSeconds = 45;
    int intervalSeconds = 15;
    int probes = 4;
    int userTimeoutMs = 105000;
};

namespace Sys {

// What may wait unread on one connection, so that a read, which takes all that waits, takes a
// bounded chunk.
inline constexpr int kReceiveBuffer = 2 * 1024 * 1024;

// Codes the components raise themselves.
extern const int kNoBuffers;
extern const int kInvalidArgument;
// Whether a readable socket with nothing to read means the peer has gone. Where it does not
// (Windows), the system tells of the end by an event of its own, once.
extern const bool kEmptyReadMeansEnd;

int LastError();
bool WouldBlock(int error);
// A failure of accept that concerns only the client it was taking: take the next.
bool AcceptSkips(int error);
// A connect that goes on in the background.
bool ConnectPending(int error);
// Failures of a connect that Windows reports later, through the notification.
bool ConnectReportedLater(int error);

// A non-blocking TCP socket; kNoSocket with LastError() on failure.
TSocketHandle OpenStream();
void Close(TSocketHandle s);
// On every interface; a server on the same port must fail to bind, yet a stop followed by a
// start must work at once. 0, or -1 with LastError().
int BindListener(TSocketHandle s, int port);
// With the system's largest backlog, not 5: a full backlog does not refuse a client, it drops
// its handshake, so a burst of connects leaves clients waiting on retries or believing
// themselves connected to a server that never hears of them.
int Listen(TSocketHandle s);
// kNoSocket with LastError() when none is taken.
TSocketHandle Accept(TSocketHandle listener, TPeer &peer);
int Connect(TSocketHandle s, const TPeer &target);
// The error a socket holds (a failed connect), 0 for none.
int PendingError(TSocketHandle s);
// Bytes waiting to be read; -1 with LastError() on failure.
int Waiting(TSocketHandle s);
// Bytes moved, or -1 with LastError() (never a signal for a peer that has gone).
qint64 Receive(TSocketHandle s, char *data, qint64 size);
qint64 Send(TSocketHandle s, const char *data, qint64 size);
int LocalPort(TSocketHandle s);

void SetNoDelay(TSocketHandle s);
// Bounds what may wait unread on a connection (a listening socket passes it on to those it
// accepts): a read takes all that waits as one chunk, and with the system's self-tuned
// buffers a flood made chunks of tens of megabytes that held the window for most of a second.
void BoundChunks(TSocketHandle s);
void WatchForDeadPeer(TSocketHandle s, const TDeadPeerTimings &timings);

QString AddressText(const TPeer &peer);
// Dotted numbers only: never looked up as a name.
bool ParseAddress(const QString &text, TPeer &peer);
// The name the name service gives an address (off the window's thread); empty for none.
QString NameOf(uint32_t address);

// The system's text for an error code.
QString ErrorText(int error);

} // namespace Sys
