#include "HubSystem.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <thread>

#include <windows.h>

namespace {

std::function<void()> g_stop;
std::atomic<bool> g_asked{false};
std::atomic<bool> g_stopped{false};

BOOL WINAPI asked(DWORD kind)
{
    if (g_asked.exchange(true))
        ExitProcess(1);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { g_stop(); }, Qt::QueuedConnection);
    // The system ends the process once this returns from a closing console: let the stop finish.
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 400 && !g_stopped; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return TRUE;
}

} // namespace

namespace HubSystem {

void Prepare()
{
    SetConsoleOutputCP(CP_UTF8);
    // Lines end in LF on both streams, as the journal's do.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void GiveBackFreedMemory()
{
    // The process heap gives back what is freed by itself.
}

void Write(const QByteArray &bytes)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(out, p, DWORD(left), &written, nullptr) || written == 0)
            return;
        p += written;
        left -= written;
    }
}

void OnStop(std::function<void()> stop)
{
    g_stop = std::move(stop);
    SetConsoleCtrlHandler(asked, TRUE);
}

void Stopped()
{
    g_stopped = true;
}

} // namespace HubSystem
