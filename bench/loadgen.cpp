// Load generator for a chat relay on 127.0.0.1: N clients connect, K of them send M messages
// of S bytes each, every client reads everything, and each message is checked for loss,
// order and damage. Prints one line of key=value figures, partial ones if the time bound hits.

#include "Ipv4Address.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint8_t kMagic[4] = {0x02, 'C', 'H', 'T'};
constexpr uint16_t kWarmUpSender = 0xFFFF;
constexpr size_t kHeader = 18; // magic, sender, seq, send time

struct Options {
    int port = 5000;
    int clients = 2;
    int senders = 1;
    long messages = 1000;
    int size = 64;
    double rate = 0;      // messages per second per sender; 0 sends as fast as possible
    double duration = 0;  // with rate: how long to send
    int stuck = 0;        // extra clients that never read
    bool noEcho = false;  // the relay does not send a client's own text back to it
    long window = 0;      // messages a sender may be ahead of its slowest reader (0: 256 KiB)
    double timeout = 60;  // hard bound on the whole run
    double idle = 0;      // connect, then only wait this long (no traffic)
    double linger = 0;    // stay connected this long after the run, for the relay's status to show
    bool storm = false;   // connect every client at once, with no regard for the listen backlog
    int sources = 0;      // clients come from this many addresses 127.0.0.<first> and up, as from a LAN
    int first = 10;       // the first of those addresses
};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t checksum(const uint8_t *p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

void makeMessage(uint8_t *m, int size, uint16_t sender, uint32_t seq, int64_t t)
{
    memcpy(m, kMagic, 4);
    memcpy(m + 4, &sender, 2);
    memcpy(m + 6, &seq, 4);
    memcpy(m + 10, &t, 8);
    for (int i = int(kHeader); i < size - 4; ++i)
        m[i] = uint8_t('a' + (seq + uint32_t(i)) % 26);
    const uint32_t c = checksum(m, size_t(size - 4));
    memcpy(m + size - 4, &c, 4);
}

struct Client {
    int fd = -1;
    bool sender = false;
    bool stuck = false;
    uint16_t id = 0;
    std::string in;        // bytes not parsed yet
    std::string out;       // bytes not sent yet
    long sent = 0;         // messages handed to out
    long received = 0;
    bool warmed = false;
    bool wantOut = false;
    std::vector<int64_t> nextSeq; // per sender
};

struct Totals {
    long received = 0, lost = 0, reordered = 0, garbled = 0;
    int64_t firstSend = 0, lastReceive = 0, lastWarmUp = 0;
    std::vector<int64_t> latencies;
};

void parse(Client &c, const Options &o, Totals &t, int64_t now)
{
    size_t pos = 0;
    const size_t n = size_t(o.size);
    const auto *b = reinterpret_cast<const uint8_t *>(c.in.data());
    while (c.in.size() - pos >= n) {
        const uint8_t *m = b + pos;
        uint32_t sum;
        memcpy(&sum, m + n - 4, 4);
        if (memcmp(m, kMagic, 4) != 0 || checksum(m, n - 4) != sum) {
            ++t.garbled;
            ++pos;
            continue;
        }
        uint16_t sender;
        uint32_t seq;
        int64_t sentAt;
        memcpy(&sender, m + 4, 2);
        memcpy(&seq, m + 6, 4);
        memcpy(&sentAt, m + 10, 8);
        pos += n;
        if (sender == kWarmUpSender) {
            c.warmed = true;
            t.lastWarmUp = now;
            continue;
        }
        if (sender >= c.nextSeq.size())
            continue;
        int64_t &expect = c.nextSeq[sender];
        if (seq > expect)
            t.lost += seq - expect;
        else if (seq < expect)
            ++t.reordered;
        expect = std::max<int64_t>(expect, int64_t(seq) + 1);
        ++c.received;
        ++t.received;
        t.lastReceive = now;
        if (o.senders == 1)
            t.latencies.push_back(now - sentAt);
    }
    c.in.erase(0, pos);
}

bool flush(Client &c)
{
    while (!c.out.empty()) {
        const ssize_t w = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0)
            return errno == EAGAIN || errno == EINTR;
        c.out.erase(0, size_t(w));
    }
    return true;
}

int connectOne(int port, bool stuck, int source)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source > 0) {
        const sockaddr_in from = Ipv4Address(INADDR_LOOPBACK + uint32_t(source), 0);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) < 0) {
            close(fd);
            return -1;
        }
    }
    if (stuck) {
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    const sockaddr_in a = LoopbackAddress(uint16_t(port));
    if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// Bytes waiting on a stuck client, read until the relay's close shows (true) or nothing more comes.
bool drainedToClose(int fd)
{
    char buf[65536];
    const int64_t until = nowNs() + 2'000'000'000;
    while (nowNs() < until) {
        const ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR))
            return true;
        if (r < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

Options parseArgs(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const char *v = argv[i + 1];
        if (k == "--port") o.port = atoi(v);
        else if (k == "--clients") o.clients = atoi(v);
        else if (k == "--senders") o.senders = atoi(v);
        else if (k == "--messages") o.messages = atol(v);
        else if (k == "--size") o.size = atoi(v);
        else if (k == "--rate") o.rate = atof(v);
        else if (k == "--duration") o.duration = atof(v);
        else if (k == "--stuck") o.stuck = atoi(v);
        else if (k == "--no-echo") o.noEcho = atoi(v) != 0;
        else if (k == "--timeout") o.timeout = atof(v);
        else if (k == "--idle") o.idle = atof(v);
        else if (k == "--window") o.window = atol(v);
        else if (k == "--linger") o.linger = atof(v);
        else if (k == "--storm") o.storm = atoi(v) != 0;
        else if (k == "--sources") o.sources = atoi(v);
        else if (k == "--first") o.first = atoi(v);
        else {
            fprintf(stderr, "unknown option %s\n", k.c_str());
            exit(2);
        }
    }
    o.size = std::max<int>(o.size, int(kHeader) + 4);
    if (o.rate > 0)
        o.messages = long(o.rate * o.duration);
    // Well under a relay's per-client queue bound (ours is 1 MiB), whatever the message size.
    if (o.window <= 0)
        o.window = std::max<long>(16, 256 * 1024 / o.size);
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parseArgs(argc, argv);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    const int64_t deadline = nowNs() + int64_t(o.timeout * 1e9);

    std::vector<Client> clients(size_t(o.clients + o.stuck));
    int connected = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
        Client &c = clients[i];
        c.stuck = int(i) >= o.clients;
        c.sender = int(i) < o.senders;
        c.id = uint16_t(i);
        c.nextSeq.assign(size_t(o.senders), 0);
    }
    const int64_t start = nowNs();
    if (o.storm) {
        // Every connect at once; the kernel retries what a full backlog dropped.
        std::vector<pollfd> waiting;
        for (size_t i = 0; i < clients.size(); ++i) {
            Client &c = clients[i];
            c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const sockaddr_in a = LoopbackAddress(uint16_t(o.port));
            connect(c.fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
            waiting.push_back({c.fd, POLLOUT, 0});
        }
        while (connected < int(clients.size()) && nowNs() < deadline) {
            poll(waiting.data(), waiting.size(), 100);
            connected = 0;
            for (pollfd &p : waiting) {
                int error = 0;
                socklen_t len = sizeof error;
                if (p.fd < 0 || (p.revents & POLLOUT)) {
                    if (p.fd >= 0)
                        getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                    if (error == 0) {
                        p.fd = -1; // done: poll skips it
                        ++connected;
                    }
                }
            }
        }
        fprintf(stderr, "storm: %d connected in %.2f s\n", connected, double(nowNs() - start) * 1e-9);
        // Each says hello, as a person would: a client whose handshake a full backlog dropped
        // (a SYN cookie, say) only becomes a connection on the relay once it sends something.
        std::vector<uint8_t> hello(size_t(o.size));
        for (Client &c : clients) {
            const int on = 1;
            setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            makeMessage(hello.data(), o.size, kWarmUpSender, 0, nowNs());
            send(c.fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        }
    }
    // Otherwise connect in small steps: the relay's listen backlog holds only a few at a time.
    for (size_t i = 0; !o.storm && i < clients.size(); ++i) {
        Client &c = clients[i];
        c.fd = connectOne(o.port, c.stuck, o.sources > 0 ? o.first + int(i) % o.sources : 0);
        if (c.fd < 0)
            break;
        ++connected;
        if (i % 4 == 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (connected < int(clients.size())) {
        printf("connected=%d error=connect\n", connected);
        return 1;
    }
    for (Client &c : clients) {
        const int flags = 1;
        ioctl(c.fd, FIONBIO, &flags);
    }
    if (o.idle > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(o.idle * 1000)));
        printf("connected=%d idle_s=%.1f\n", connected, o.idle);
        return 0;
    }

    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < clients.size(); ++i) {
        if (clients[i].stuck)
            continue;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &ev);
    }

    Totals t;
    std::vector<epoll_event> events(1024);
    std::vector<uint8_t> msg(size_t(o.size));
    const auto pump = [&](int timeoutMs) {
        const int n = epoll_wait(ep, events.data(), int(events.size()), timeoutMs);
        const int64_t now = nowNs();
        for (int e = 0; e < n; ++e) {
            Client &c = clients[events[e].data.u64];
            if (events[e].events & EPOLLOUT)
                flush(c);
            if (!(events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                continue;
            char buf[65536];
            for (;;) {
                const ssize_t r = recv(c.fd, buf, sizeof buf, 0);
                if (r > 0) {
                    c.in.append(buf, size_t(r));
                    continue;
                }
                if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                }
                break;
            }
            parse(c, o, t, now);
        }
    };

    // Warm-up: until every reader has seen a message, all are known to be in the relay's list.
    Client &first = clients[0];
    const auto allWarm = [&] {
        for (const Client &c : clients)
            if (!c.stuck && !c.warmed && !(o.noEcho && &c == &first))
                return false;
        return true;
    };
    while (!allWarm() && nowNs() < deadline) {
        makeMessage(msg.data(), o.size, kWarmUpSender, 0, nowNs());
        first.out.append(reinterpret_cast<char *>(msg.data()), msg.size());
        flush(first);
        const int64_t until = nowNs() + 200'000'000;
        while (!allWarm() && nowNs() < until)
            pump(5);
    }
    // After a storm the relay may still be passing the hellos on (each to everyone connected
    // when it came): let that end, so the lines measured next do not queue behind it.
    const auto quiet = [&] { return nowNs() - t.lastWarmUp > 1'000'000'000; };
    while (o.storm && !quiet() && nowNs() < deadline)
        pump(50);
    if (!allWarm() || (o.storm && !quiet())) {
        printf("connected=%d error=warm-up\n", connected);
        return 1;
    }
    // For a storm: from the first connect until the last hello arrived anywhere.
    const double warmSeconds = double(t.lastWarmUp - start) * 1e-9;

    long readers = 0;
    for (const Client &c : clients)
        readers += c.stuck ? 0 : 1;
    const long perReader = o.messages * o.senders;
    const long expected = readers * perReader - (o.noEcho ? o.senders * o.messages : 0);

    const auto slowestSeen = [&](int sender) {
        int64_t slowest = INT64_MAX;
        for (const Client &c : clients)
            if (!c.stuck && !(o.noEcho && c.id == sender))
                slowest = std::min(slowest, c.nextSeq[size_t(sender)]);
        return long(slowest);
    };

    t.firstSend = nowNs();
    int64_t lastProgress = t.firstSend;
    long lastReceived = 0;
    for (;;) {
        const int64_t now = nowNs();
        bool sending = false;
        for (int s = 0; s < o.senders; ++s) {
            Client &c = clients[size_t(s)];
            long due = o.messages;
            if (o.rate > 0)
                due = std::min<long>(o.messages, long(double(now - t.firstSend) * 1e-9 * o.rate) + 1);
            // Closed loop: a burst measures how fast the relay passes messages on, not how far
            // its queues let a sender run ahead of the readers.
            due = std::min(due, slowestSeen(s) + o.window);
            // One send per message, as lines typed one by one; a message the socket took only
            // in part goes on when it can take more, before the next one.
            if (!c.out.empty())
                flush(c);
            while (c.out.empty() && c.sent < due) {
                makeMessage(msg.data(), o.size, c.id, uint32_t(c.sent), nowNs());
                c.out.assign(reinterpret_cast<char *>(msg.data()), msg.size());
                ++c.sent;
                flush(c);
            }
            if (c.wantOut != !c.out.empty()) {
                c.wantOut = !c.out.empty();
                epoll_event ev{};
                ev.events = EPOLLIN | (c.wantOut ? EPOLLOUT : 0);
                ev.data.u64 = size_t(s);
                epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
            }
            sending = sending || c.sent < o.messages || !c.out.empty();
        }
        pump(sending ? (o.rate > 0 ? 1 : 0) : 50);
        if (t.received >= expected)
            break;
        const int64_t after = nowNs();
        if (t.received != lastReceived || sending) {
            lastReceived = t.received;
            lastProgress = after;
        }
        if (after > deadline || after - lastProgress > 3'000'000'000)
            break;
    }

    if (o.linger > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(o.linger * 1000)));
    bool stuckCut = false;
    for (const Client &c : clients)
        if (c.stuck)
            stuckCut = drainedToClose(c.fd);

    const double seconds = double(std::max<int64_t>(t.lastReceive - t.firstSend, 1)) * 1e-9;
    std::sort(t.latencies.begin(), t.latencies.end());
    const auto pct = [&](double p) {
        if (t.latencies.empty())
            return 0.0;
        return double(t.latencies[std::min(t.latencies.size() - 1, size_t(p * double(t.latencies.size())))]) / 1000.0;
    };
    printf("connected=%d delivered=%.6f msgs_per_s=%.0f seconds=%.3f p50_us=%.1f p99_us=%.1f "
           "max_us=%.1f lost=%ld reordered=%ld garbled=%ld stuck_cut=%d complete=%d warm_s=%.2f\n",
           connected, expected ? double(t.received) / double(expected) : 0.0,
           double(t.received) / seconds, seconds, pct(0.50), pct(0.99),
           t.latencies.empty() ? 0.0 : double(t.latencies.back()) / 1000.0, t.lost, t.reordered,
           t.garbled, stuckCut ? 1 : 0, t.received >= expected ? 1 : 0, warmSeconds);
    return 0;
}
