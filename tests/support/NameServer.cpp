/*
 * Answers reverse DNS queries over UDP from a table the test fills, and can point the process's
 * resolver at such a server. The constructor binds the socket and starts a thread in Serve(),
 * which parses each query, looks up its address, queues the reply with a due time and sends it
 * once that has passed. The test may change the table meanwhile, so answers, default and counts
 * are shared under mutex_. IsolateNameService() has to come before a NameServer is made, as a
 * socket stays in the network namespace it was created in.
 */
#include "NameServer.h"
#include "Ipv4Address.h"
#include "Namespaces.h"

#include <QDeadlineTimer>
#include <QList>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The dotted address a reverse query names ("5.0.0.127.in-addr.arpa" -> "127.0.0.5"), and where
// its question ends; an empty address when the query is not one.
QByteArray reverseAddress(const QByteArray &query, int *questionEnd)
{
    // The question starts after the 12-byte header as length-prefixed labels. For
    // "5.0.0.127.in-addr.arpa" they take 2+2+2+4+8+5 = 23 bytes, so the closing zero is at 35 and
    // the question ends at 40.
    QList<QByteArray> labels;
    int at = 12;
    while (at < query.size()) {
        const int len = uchar(query[at]);
        // A length over 63 is no plain label (compression pointers look like that), and a label
        // may not run past the datagram.
        if (len == 0 || len > 63 || at + 1 + len > query.size())
            break;
        labels << query.mid(at + 1, len);
        at += 1 + len;
    }
    // The loop also stops on bad lengths; a zero byte here, with four more bytes behind it, marks
    // a complete name.
    if (at >= query.size() || query[at] != 0 || at + 5 > query.size())
        return {};
    *questionEnd = at + 5; // the root label, type and class
    if (labels.size() != 6 || labels[4].toLower() != "in-addr" || labels[5].toLower() != "arpa")
        return {};
    return labels[3] + '.' + labels[2] + '.' + labels[1] + '.' + labels[0];
}

// DNS wire form: each label behind its length, then a zero. "pc.lan" becomes 2 p c 3 l a n 0, 8
// bytes.
QByteArray encodeName(const QByteArray &name)
{
    QByteArray out;
    for (const QByteArray &label : name.split('.')) {
        out += char(label.size());
        out += label;
    }
    out += '\0';
    return out;
}

QByteArray reply(const QByteArray &query, int questionEnd, const QByteArray &name)
{
    // Keeps the query's id and question but cuts off whatever follows, such as an EDNS record, so
    // the counts below are written anew to match.
    QByteArray r = query.left(questionEnd);
    r[2] = char(0x84 | (query[2] & 0x01)); // a response, authoritative, recursion as asked
    r[3] = char(name.isEmpty() ? 0x83 : 0x80); // recursion available; no such name, or found
    const char counts[8] = {0, 1, 0, char(name.isEmpty() ? 0 : 1), 0, 0, 0, 0};
    r.replace(4, 8, QByteArray(counts, 8));
    if (name.isEmpty())
        return r;
    const QByteArray rdata = encodeName(name);
    // 0xC0 12 is a compression pointer to offset 12, where the question's name starts. TTL 0 keeps
    // resolvers from caching, so a later Set() shows at the next lookup.
    const char head[] = {char(0xC0), 12, 0, 12, 0, 1, 0, 0, 0, 0, // to the question's name, PTR, IN, TTL 0
                         char(rdata.size() >> 8), char(rdata.size() & 0xFF)};
    r += QByteArray(head, sizeof head);
    r += rdata;
    return r;
}

} // namespace

NameServer::NameServer(const char *address)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Not an address would be the wildcard's port 53 on every interface.
    const std::optional<sockaddr_in> a = DottedAddress(address, 53);
    if (fd_ < 0 || !a || ::bind(fd_, reinterpret_cast<const sockaddr *>(&*a), sizeof *a) < 0) {
        error_ = QStringLiteral("cannot serve names on %1:53: %2")
                     .arg(QLatin1String(address),
                          a ? QString::fromLocal8Bit(strerror(errno)) : QStringLiteral("not an IPv4 address"));
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return;
    }
    // Started last, when fd_ is bound; after a failure there is no thread, and fd_ stays -1 for
    // Listening().
    thread_ = std::thread([this] { Serve(); });
}

NameServer::~NameServer()
{
    // Serve() sees the flag within about 5 ms, its longest poll. The socket is closed after the
    // join because the thread uses it until then.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void NameServer::Set(const QByteArray &address, const Answer &answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.insert(address, answer);
}

void NameServer::Reset()
{
    // The counts in queries_ are kept; a test that compares them across a Reset() has to take the
    // difference.
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
    default_ = Answer();
}

void NameServer::SetDefault(const Answer &answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    default_ = answer;
}

int NameServer::Queries(const QByteArray &address) const
{
    // Counts each datagram received, so a resolver's retries add up, and queries that are never
    // answered count too.
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_.value(address);
}

void NameServer::Serve()
{
    struct Due {
        QDeadlineTimer when;
        QByteArray bytes;
        sockaddr_in to;
    };
    // Used by this thread alone, so it needs no lock. A delayed reply waits here without holding
    // up the others.
    QList<Due> due;
    while (!stop_) {
        // The index moves on only past entries that stay, since removeAt() shifts the next one
        // into place.
        for (qsizetype i = 0; i < due.size();) {
            if (!due[i].when.hasExpired()) {
                ++i;
                continue;
            }
            ::sendto(fd_, due[i].bytes.constData(), size_t(due[i].bytes.size()), 0,
                     reinterpret_cast<const sockaddr *>(&due[i].to), sizeof due[i].to);
            due.removeAt(i);
        }
        // Sleeps until the earliest reply is due, but no more than 5 ms, so that stop_ is noticed.
        qint64 wait = 5;
        for (const Due &d : due)
            wait = qMin(wait, d.when.remainingTime());
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(wait)) <= 0)
            continue;
        char buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        // Covers a failed receive (-1) as well as datagrams shorter than a DNS header, whose
        // fields reply() overwrites by position.
        if (n < 12)
            continue;
        const QByteArray query(buf, int(n));
        int questionEnd = 0;
        const QByteArray address = reverseAddress(query, &questionEnd);
        if (address.isEmpty())
            continue;
        Answer answer;
        {
            // The answer is copied out under the lock, so building and sending the reply do not
            // block the test's thread.
            std::lock_guard<std::mutex> lock(mutex_);
            ++queries_[address];
            answer = answers_.value(address, default_);
        }
        // Even with no delay the reply goes through the list; it is sent at the top of the next
        // round.
        if (!answer.never)
            due.append({QDeadlineTimer(answer.delayMs), reply(query, questionEnd, answer.name), from});
    }
}

bool IsolateNameService(const char *nameServer, int timeoutSeconds, int attempts, QString *why)
{
    if (!EnterPrivateNamespaces(why))
        return false;
    const auto fail = [why](const char *step) {
        *why = QStringLiteral("needs root for private namespaces (%1: %2)")
                   .arg(QLatin1String(step), QString::fromLocal8Bit(strerror(errno)));
        return false;
    };

    // Loopback of our own, up.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    // The flags are read first and IFF_UP added, so the others stay as they were.
    const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0
        && (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
    if (s >= 0)
        ::close(s);
    if (!up)
        return fail("loopback up");

    QTemporaryDir dir; // the mounts keep the files; the folder goes
    if (!dir.isValid())
        return fail("temporary folder");
    // "files dns" makes the resolver try the hosts file first and then ask nameServer.
    const QList<QPair<QString, QByteArray>> files = {
        {"resolv.conf", QByteArray("nameserver ") + nameServer + "\noptions timeout:"
                            + QByteArray::number(timeoutSeconds) + " attempts:"
                            + QByteArray::number(attempts) + "\n"},
        {"hosts", "127.0.0.1 localhost\n"},
        {"nsswitch.conf", "hosts: files dns\n"},
    };
    for (const auto &[name, text] : files) {
        const QByteArray target = "/etc/" + name.toLatin1();
        if (!BindFileOver(dir.filePath(name), text, target.constData()))
            return fail("bind mount");
    }
    return true;
}
