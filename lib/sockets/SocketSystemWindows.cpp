/*
 * Carries out the same socket operations through Winsock, converting between SOCKET and
 * TSocketHandle at each call. Winsock is started on demand by the functions that can be the first
 * to need it; the others work on a socket that already exists. Failures are brought to the common
 * form, -1 or kNoSocket, with the code waiting in WSAGetLastError() for LastError(). Error texts
 * come from the system's message table first and from a built-in list when that has none.
 */
#include "SocketSystem.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include "Ipv4Endpoint.h"

namespace {

// Options of Windows 10's ws2ipdef.h that MinGW's headers lack.
constexpr int kTcpMaxRetransmitSeconds = 5;  // TCP_MAXRT
constexpr int kTcpKeepIdle = 3;              // TCP_KEEPALIVE, TCP_KEEPIDLE
constexpr int kTcpKeepCount = 16;            // TCP_KEEPCNT
constexpr int kTcpKeepInterval = 17;         // TCP_KEEPINTVL

// Windows Sockets are started once, before the first socket of the program.
struct Startup {
    Startup()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Startup() { WSACleanup(); }
};

// The function's static is built on the first call, once even if threads arrive together, and its
// destructor ends Winsock at program exit. OpenStream, ParseAddress and NameOf call this before
// anything else; a new function that may run before a socket exists must do so too.
void started()
{
    static Startup startup;
}

// INVALID_SOCKET has all bits set, so it and kNoSocket (-1) convert into each other.
SOCKET raw(TSocketHandle s)
{
    return SOCKET(s);
}

// Windows's own words for the codes a chat can meet, for systems whose message table lacks
// them (Wine has texts for a few socket codes only).
QString knownText(int error)
{
    // ErrorText asks here only when the system gives nothing. The texts have no closing full stop,
    // like those it trims, and a code not listed gives an empty string.
    switch (error) {
    case WSAEWOULDBLOCK: return QStringLiteral("A non-blocking socket operation could not be completed immediately");
    case WSAENOTSOCK: return QStringLiteral("An operation was attempted on something that is not a socket");
    case WSAEADDRINUSE: return QStringLiteral("Only one usage of each socket address (protocol/network address/port) is normally permitted");
    case WSAEADDRNOTAVAIL: return QStringLiteral("The requested address is not valid in its context");
    case WSAENETDOWN: return QStringLiteral("A socket operation encountered a dead network");
    case WSAENETUNREACH: return QStringLiteral("A socket operation was attempted to an unreachable network");
    case WSAECONNABORTED: return QStringLiteral("An established connection was aborted by the software in your host machine");
    case WSAENOBUFS: return QStringLiteral("An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full");
    case WSAENOTCONN: return QStringLiteral("A request to send or receive data was disallowed because the socket is not connected and (when sending on a datagram socket using a sendto call) no address was supplied");
    case WSAETIMEDOUT: return QStringLiteral("A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond");
    case WSAEHOSTUNREACH: return QStringLiteral("A socket operation was attempted to an unreachable host");
    default: return {};
    }
}

// The size handed to the system is that of T, so pass the type the option expects: BOOL(TRUE) is
// four bytes, a plain true would be one. The result is dropped; a caller that must know whether an
// option took effect calls setsockopt itself, as WatchForDeadPeer does.
template <class T>
void option(TSocketHandle s, int level, int name, const T &value)
{
    setsockopt(raw(s), level, name, reinterpret_cast<const char *>(&value), int(sizeof value));
}

} // namespace

namespace Sys {

const int kNoBuffers = WSAENOBUFS;
const int kInvalidArgument = WSAEINVAL;
const bool kEmptyReadMeansEnd = false;

int LastError()
{
    // The code is kept per thread, so ask on the thread whose call failed, before it makes
    // another.
    return WSAGetLastError();
}

bool WouldBlock(int error)
{
    return error == WSAEWOULDBLOCK;
}

bool AcceptSkips(int error)
{
    // WSAECONNRESET here means the client broke off before it was taken; the listener itself is
    // still good.
    return error == WSAEINTR || error == WSAECONNRESET || error == WSAECONNABORTED;
}

bool ConnectPending(int error)
{
    // A non-blocking connect that has begun reports WSAEWOULDBLOCK here, the code that WouldBlock
    // takes for a full or empty buffer. Which predicate to ask depends on the call that failed.
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

bool ConnectReportedLater(int error)
{
    return error == WSAECONNREFUSED || error == WSAETIMEDOUT || error == WSAENETUNREACH
        || error == WSAEHOSTUNREACH;
}

TSocketHandle OpenStream()
{
    started();
    // The no-inherit flag keeps the handle out of child processes, where it would hold the
    // connection or port open after Close.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    return TSocketHandle(s);
}

void Close(TSocketHandle s)
{
    closesocket(raw(s));
}

int BindListener(TSocketHandle s, int port)
{
    // SO_REUSEADDR here would let a second program take the port from under a running server;
    // the exclusive form makes its bind fail instead.
    option(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, BOOL(TRUE));
    // Only the low 16 bits of port are used, in network order.
    sockaddr_in addr = Ipv4Endpoint<sockaddr_in>({htonl(INADDR_ANY), htons(u_short(port & 0xFFFF))});
    return ::bind(raw(s), reinterpret_cast<sockaddr *>(&addr), int(sizeof addr)) == 0 ? 0 : -1;
}

int Listen(TSocketHandle s)
{
    return ::listen(raw(s), SOMAXCONN) == 0 ? 0 : -1;
}

TSocketHandle Accept(TSocketHandle listener, TPeer &peer)
{
    sockaddr_in from{};
    int len = int(sizeof from);
    // Windows gives the accepted socket the listener's properties, non-blocking mode included, so
    // that is not set again.
    const SOCKET s = ::accept(raw(listener), reinterpret_cast<sockaddr *>(&from), &len);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    // Accept has no flag for this, so inheritance by child processes is switched off afterwards.
    SetHandleInformation(HANDLE(s), HANDLE_FLAG_INHERIT, 0);
    peer = {from.sin_addr.s_addr, from.sin_port};
    return TSocketHandle(s);
}

int Connect(TSocketHandle s, const TPeer &target)
{
    sockaddr_in to = Ipv4Endpoint<sockaddr_in>(target);
    return ::connect(raw(s), reinterpret_cast<sockaddr *>(&to), int(sizeof to)) == 0 ? 0 : -1;
}

int PendingError(TSocketHandle s)
{
    int error = 0;
    int len = int(sizeof error);
    // If the query itself fails, its own code is returned, so 0 means that the query worked and
    // the socket holds no error.
    if (getsockopt(raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &len) != 0)
        return WSAGetLastError();
    return error;
}

int Waiting(TSocketHandle s)
{
    u_long waiting = 0;
    if (ioctlsocket(raw(s), FIONREAD, &waiting) != 0)
        return -1;
    // The count is unsigned: 3000000000 cast straight to int would turn negative and could pass
    // for a failure, so it is capped at 2147483647.
    return int(qMin<u_long>(waiting, 0x7FFFFFFF));
}

qint64 Receive(TSocketHandle s, char *data, qint64 size)
{
    // Winsock takes an int length, so a larger size is cut to 2147483647 and the result tells how
    // much was really read. 0 means the peer has ended its stream.
    const int got = ::recv(raw(s), data, int(qMin<qint64>(size, 0x7FFFFFFF)), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

qint64 Send(TSocketHandle s, const char *data, qint64 size)
{
    // Needs no flag against signals, as Windows raises none for a lost peer. The count returned
    // may be below size.
    const int sent = ::send(raw(s), data, int(qMin<qint64>(size, 0x7FFFFFFF)), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int LocalPort(TSocketHandle s)
{
    sockaddr_in addr{};
    int len = int(sizeof addr);
    if (getsockname(raw(s), reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void SetNoDelay(TSocketHandle s)
{
    option(s, IPPROTO_TCP, TCP_NODELAY, BOOL(TRUE));
}

void BoundChunks(TSocketHandle s)
{
    // Given whole, where the Linux side passes half because its kernel doubles the value.
    option(s, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer);
}

void WatchForDeadPeer(TSocketHandle s, const TDeadPeerTimings &t)
{
    option(s, SOL_SOCKET, SO_KEEPALIVE, BOOL(TRUE));
    // The count of probes can be set from Windows 10 1703 on; before that the system's own
    // count (10) holds, and the bound on unacknowledged data ends a connection sooner.
    const bool perOption =
        setsockopt(raw(s), IPPROTO_TCP, kTcpKeepIdle, reinterpret_cast<const char *>(&t.idleSeconds),
                   int(sizeof t.idleSeconds)) == 0;
    // Whether the idle time could be set decides the way for the rest. The older call below takes
    // idle time and interval together, in milliseconds (45 becomes 45000, 15 becomes 15000), and
    // has no field for the number of probes. The bound on unacknowledged data is set either way,
    // rounded up to whole seconds: 105000 ms gives 105, 1500 ms gives 2.
    if (perOption) {
        option(s, IPPROTO_TCP, kTcpKeepInterval, t.intervalSeconds);
        option(s, IPPROTO_TCP, kTcpKeepCount, t.probes);
    } else {
        tcp_keepalive values{};
        values.onoff = 1;
        values.keepalivetime = ULONG(t.idleSeconds) * 1000;
        values.keepaliveinterval = ULONG(t.intervalSeconds) * 1000;
        // Winsock demands a place for the byte count when a call is not overlapped, though the
        // value is not used.
        DWORD returned = 0;
        WSAIoctl(raw(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                 nullptr, nullptr);
    }
    // Whole seconds here.
    option(s, IPPROTO_TCP, kTcpMaxRetransmitSeconds, int((t.userTimeoutMs + 999) / 1000));
}

QString AddressText(const TPeer &peer)
{
    // In host order the first part is the top byte: 0x7F000001 gives 127.0.0.1.
    const uint32_t a = ntohl(peer.address);
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

bool ParseAddress(const QString &text, TPeer &peer)
{
    started();
    in_addr address{};
    // QString holds UTF-16, as wchar_t does on Windows, so the text is passed without conversion.
    // peer changes only on success.
    if (InetPtonW(AF_INET, reinterpret_cast<const wchar_t *>(text.utf16()), &address) != 1)
        return false;
    peer.address = address.s_addr;
    return true;
}

QString NameOf(uint32_t address)
{
    started();
    const sockaddr_in peer = Ipv4Endpoint<sockaddr_in>({address, 0});
    wchar_t host[NI_MAXHOST];
    // May block while the name service is asked. NI_NAMEREQD turns a missing name into a failure,
    // hence an empty result, not the address in digits.
    if (GetNameInfoW(reinterpret_cast<const sockaddr *>(&peer), int(sizeof peer), host, NI_MAXHOST,
                     nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return QString::fromWCharArray(host);
}

QString ErrorText(int error)
{
    // The system allocates the text and writes its address here, which is why a pointer to this
    // pointer is passed. Inserts are ignored because some messages hold placeholders such as %1
    // and there are no arguments to fill them.
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(error), 0, reinterpret_cast<wchar_t *>(&buffer),
                                        0, nullptr);
    // Copied before the system's buffer is freed. On failure buffer is still null, which LocalFree
    // accepts.
    QString text = length > 0 ? QString::fromWCharArray(buffer, int(length)) : QString();
    LocalFree(buffer);
    // The system's text ends in a full stop and a line break; the sentence around it goes on.
    while (!text.isEmpty() && (text.back() <= u' ' || text.back() == u'.'))
        text.chop(1);
    // A text that was nothing but stops and blanks is empty by now and also falls back to the
    // built-in list.
    return text.isEmpty() ? knownText(error) : text;
}

} // namespace Sys
