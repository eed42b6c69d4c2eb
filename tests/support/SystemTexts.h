#pragma once

#include <QString>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

// The system's own words in the reports, as each platform gives them: Linux's errno and its
// text; on Windows the WSA code and the system's message. (Under Wine a port in use may fail with
// WSAEACCES where Windows gives WSAEADDRINUSE, and the texts are Wine's own: patterns take either.)
namespace SystemTexts {
#ifdef Q_OS_WIN
// Wine tells of a peer's reset as of an orderly end (FD_CLOSE without WSAECONNRESET), where
// Windows gives the error.
inline bool UnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
inline const QString Refused = QStringLiteral("Asynchronous socket error 10061.");
inline const QString Reset = QStringLiteral("Asynchronous socket error 10054.");
inline const QString ConnectInvalidPattern =
    QStringLiteral("^Windows socket error: \\S.*\\S \\(10022\\), on API 'connect'$");
inline const QString BindInUsePattern =
    QStringLiteral("^Windows socket error: \\S.*\\S \\((10048|10013)\\), on API 'bind'$");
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
#endif
} // namespace SystemTexts
