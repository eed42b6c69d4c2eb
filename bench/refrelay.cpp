// The "close to the limit" line: a minimal chat relay on one thread with epoll, non-blocking
// sockets and an output queue per client. Every chunk read goes to every client, the sender
// included, as the chat server does, but with no window, no log and no name lookup.

#include "Ipv4Address.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Bound on the unsent bytes of one peer: a backlog of exactly 1048576 is kept, one byte more gets
// the peer dropped in relay().
constexpr size_t kMaxQueued = 1024 * 1024;

// Chunks are shared between the queues of all peers, so a broadcast stores its text once. offset
// counts the bytes of the front chunk already sent; queued is the unsent total over the whole
// queue.
struct Peer {
    int fd;
    std::deque<std::shared_ptr<const std::string>> out;
    size_t offset = 0, queued = 0;
    bool wantOut = false;
};

int ep;
std::vector<std::unique_ptr<Peer>> peers;

// The Peer object outlives its socket: later events of the same epoll round may still point to it,
// and relay() may be walking the list. An fd of -1 tells both to skip it.
void drop(Peer *p)
{
    epoll_ctl(ep, EPOLL_CTL_DEL, p->fd, nullptr);
    close(p->fd);
    p->fd = -1;
}

// EPOLLOUT is asked for only while something is queued; a socket with room is writable all the
// time, and epoll_wait would return at once, round after round.
void watch(Peer *p)
{
    const bool want = !p->out.empty();
    if (want == p->wantOut)
        return;
    p->wantOut = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0);
    ev.data.ptr = p;
    epoll_ctl(ep, EPOLL_CTL_MOD, p->fd, &ev);
}

// May drop the peer on a send error, so callers check fd again before calling watch().
void flush(Peer *p)
{
    while (!p->out.empty()) {
        const std::string &s = *p->out.front();
        const ssize_t w = send(p->fd, s.data() + p->offset, s.size() - p->offset, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno != EAGAIN && errno != EINTR)
                drop(p);
            break;
        }
        p->offset += size_t(w);
        p->queued -= size_t(w);
        // A short send means the socket buffer is full. With 100 bytes queued and 60 taken, offset
        // becomes 60 and the next flush sends the last 40.
        if (p->offset < s.size())
            break;
        p->out.pop_front();
        p->offset = 0;
    }
}

void relay(const std::shared_ptr<const std::string> &chunk)
{
    for (auto &q : peers) {
        Peer *p = q.get();
        if (p->fd < 0)
            continue;
        if (p->queued + chunk->size() > kMaxQueued) {
            drop(p);
            continue;
        }
        p->out.push_back(chunk);
        p->queued += chunk->size();
        // A size of 1 means the queue was empty before this chunk. Otherwise older text is still
        // waiting for EPOLLOUT, which will flush it in order.
        if (p->out.size() == 1)
            flush(p);
        if (p->fd >= 0)
            watch(p);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int port = argc > 1 ? atoi(argv[1]) : 5000;
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    signal(SIGPIPE, SIG_IGN);

    const int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = LoopbackAddress(uint16_t(port));
    if (bind(ls, reinterpret_cast<const sockaddr *>(&a), sizeof a) < 0 || listen(ls, SOMAXCONN) < 0) {
        perror("listen");
        return 1;
    }
    ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event lev{};
    lev.events = EPOLLIN;
    // A null pointer marks the listening socket; every other registration carries its Peer.
    lev.data.ptr = nullptr;
    epoll_ctl(ep, EPOLL_CTL_ADD, ls, &lev);
    printf("READY %d\n", port);
    fflush(stdout);

    std::vector<epoll_event> events(256);
    for (;;) {
        const int n = epoll_wait(ep, events.data(), int(events.size()), -1);
        for (int i = 0; i < n; ++i) {
            auto *p = static_cast<Peer *>(events[i].data.ptr);
            if (!p) {
                for (int fd; (fd = accept4(ls, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    peers.push_back(std::make_unique<Peer>(Peer{fd, {}, 0, 0, false}));
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    // The address stays valid when the vector grows, because the vector holds only
                    // the owning pointer.
                    ev.data.ptr = peers.back().get();
                    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
                }
                continue;
            }
            // Dropped earlier in this round, perhaps by a relay() for another peer.
            if (p->fd < 0)
                continue;
            if (events[i].events & EPOLLOUT) {
                flush(p);
                if (p->fd >= 0)
                    watch(p);
            }
            if (p->fd < 0 || !(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                continue;
            int waiting = 0;
            ioctl(p->fd, FIONREAD, &waiting);
            // Readable with no bytes waiting means the other end closed or the socket failed.
            if (waiting <= 0) {
                drop(p);
                continue;
            }
            auto chunk = std::make_shared<std::string>(size_t(waiting), '\0');
            const ssize_t r = recv(p->fd, chunk->data(), chunk->size(), 0);
            if (r <= 0) {
                if (r == 0 || (errno != EAGAIN && errno != EINTR))
                    drop(p);
                continue;
            }
            chunk->resize(size_t(r));
            relay(chunk);
        }
        // Forget closed peers between rounds, never within one.
        std::erase_if(peers, [](const auto &q) { return q->fd < 0; });
    }
}
