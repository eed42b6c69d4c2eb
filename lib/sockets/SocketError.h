#pragma once

#include <QString>

// "Windows socket error: <system text> (<code>), on API '<call>'"
QString SocketErrorText(int error, const char *api);

// "Asynchronous socket error <code>"
QString AsyncSocketErrorText(int error);
