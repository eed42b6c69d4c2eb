#pragma once

#include <QString>

// "Windows socket error: <system text> (<errno>), on API '<call>'"
QString SocketErrorText(int error, const char *api);

// "Asynchronous socket error <errno>"
QString AsyncSocketErrorText(int error);
