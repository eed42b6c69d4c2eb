#include "SocketError.h"

#include <cstring>

QString SocketErrorText(int error, const char *api)
{
    return QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
        .arg(QString::fromLocal8Bit(strerror(error)))
        .arg(error)
        .arg(QLatin1String(api));
}

QString AsyncSocketErrorText(int error)
{
    return QStringLiteral("Asynchronous socket error %1").arg(error);
}
