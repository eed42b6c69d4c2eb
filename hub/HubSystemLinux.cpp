#include "HubSystem.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_asked = 0;

void asked(int)
{
    if (g_asked)
        _exit(1);
    g_asked = 1;
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

namespace HubSystem {

void Prepare()
{
    // A reader that went away ends the write with EPIPE, not the hub.
    signal(SIGPIPE, SIG_IGN);
}

void GiveBackFreedMemory()
{
    // Chunks read on the relay's thread are freed on this one: without a trim, what a flood
    // took would stay with the process for good.
    malloc_trim(0);
}

void Write(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

void OnStop(std::function<void()> stop)
{
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, stop = std::move(stop)] {
        char byte;
        while (read(g_pipe[0], &byte, 1) > 0) {
        }
        notifier->setEnabled(false);
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = asked;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void Stopped()
{
}

} // namespace HubSystem
