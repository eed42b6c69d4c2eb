#include "DescriptorReserve.h"

#include <array>
#include <mutex>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A box with its glyphs, fonts and backing store needs a handful; this is ample.
constexpr int kSize = 24;

// The relay thread takes and lets go of it around accepts, the window's thread around a box.
std::mutex g_mutex;

std::array<int, kSize> &held()
{
    static std::array<int, kSize> fds = [] {
        std::array<int, kSize> a;
        a.fill(-1);
        return a;
    }();
    return fds;
}

bool heldLocked()
{
    return held()[0] >= 0;
}

void releaseLocked()
{
    for (int &fd : held()) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

namespace DescriptorReserve {

void RaiseLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool Held()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return heldLocked();
}

bool Take()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (heldLocked())
        return true;
    auto &fds = held();
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (first < 0)
        return false;
    fds[0] = first;
    for (int i = 1; i < kSize; ++i) {
        fds[i] = ::fcntl(first, F_DUPFD_CLOEXEC, 0);
        if (fds[i] < 0) {
            releaseLocked();
            return false;
        }
    }
    return true;
}

void Release()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    releaseLocked();
}

} // namespace DescriptorReserve
