/*
 * Builds the two wordings of a socket failure: with the system's text and the call, or the code
 * alone.
 */
#include "SocketError.h"

#include "SocketSystem.h"

QString SocketErrorText(int error, const char *api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(Sys::ErrorText(error))
        .arg(error)
        .arg(QLatin1String(api));
}

QString AsyncSocketErrorText(int error)
{
    return QStringLiteral("Asynchronous socket error %1").arg(error);
}
