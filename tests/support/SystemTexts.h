#pragma once

#include <QString>

// The system's own words in the reports, as each platform gives them: Linux's errno and its
// text; on Windows the WSA code and the system's message. (Under Wine a port in use fails with
// WSAEACCES where Windows gives WSAEADDRINUSE; the tests take the code the system gave.)
namespace SystemTexts {
#ifdef Q_OS_WIN
inline const QString Refused = QStringLiteral("Asynchronous socket error 10061.");
inline const QString Reset = QStringLiteral("Asynchronous socket error 10054.");
inline const QString ConnectInvalid =
    QStringLiteral("Windows socket error: An invalid argument was supplied (10022), on API 'connect'");
inline const QString BindInUsePattern =
    QStringLiteral("^Windows socket error: \\S.*\\S \\((10048|10013)\\), on API 'bind'$");
#else
inline const QString Refused = QStringLiteral("Asynchronous socket error 111.");
inline const QString Reset = QStringLiteral("Asynchronous socket error 104.");
inline const QString ConnectInvalid =
    QStringLiteral("Windows socket error: Invalid argument (22), on API 'connect'");
inline const QString BindInUsePattern =
    QStringLiteral("^Windows socket error: Address already in use \\(98\\), on API 'bind'$");
#endif
} // namespace SystemTexts
