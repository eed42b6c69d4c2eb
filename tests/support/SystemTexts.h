#pragma once

#include <QString>

// The system's own words in the reports, as each platform gives them: Linux's errno and its
// text; on Windows the WSA code and the system's message. (Under Wine a port in use may fail with
// WSAEACCES where Windows gives WSAEADDRINUSE, and the texts are Wine's own: patterns take either.)
namespace SystemTexts {
#ifdef Q_OS_WIN
// Wine tells of a peer's reset as of an orderly end (FD_CLOSE without WSAECONNRESET), where
// Windows gives the error. (In RawPeerWindows.cpp: windows.h here would rename the socket
// components' SetPort to winspool's SetPortW.)
bool UnderWine();
inline const QString Refused = QStringLiteral("Asynchronous socket error 10061.");
inline const QString Reset = QStringLiteral("Asynchronous socket error 10054.");
inline const QString ConnectInvalidPattern =
    QStringLiteral("^Windows socket error: \\S.*\\S \\(10022\\), on API 'connect'$");
inline const QString BindInUsePattern =
    QStringLiteral("^Windows socket error: \\S.*\\S \\((10048|10013)\\), on API 'bind'$");
// A connection failed at its queue's bound: Windows's words, which the program gives where
// Wine's message table has none.
inline const QString QueueBound =
    QStringLiteral("Windows socket error: An operation on a socket could not be performed because the system "
                   "lacked sufficient buffer space or because a queue was full (10055), on API 'send'");
inline const QString SendResetPattern =
    QStringLiteral("^Windows socket error: \\S.*\\S \\(10054\\), on API 'send'$");
#else
inline bool UnderWine()
{
    return false;
}
inline const QString Refused = QStringLiteral("Asynchronous socket error 111.");
inline const QString Reset = QStringLiteral("Asynchronous socket error 104.");
inline const QString ConnectInvalidPattern =
    QStringLiteral("^Windows socket error: Invalid argument \\(22\\), on API 'connect'$");
inline const QString BindInUsePattern =
    QStringLiteral("^Windows socket error: Address already in use \\(98\\), on API 'bind'$");
inline const QString QueueBound =
    QStringLiteral("Windows socket error: No buffer space available (105), on API 'send'");
inline const QString SendResetPattern =
    QStringLiteral("^Windows socket error: Connection reset by peer \\(104\\), on API 'send'$");
#endif
} // namespace SystemTexts
