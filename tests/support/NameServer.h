#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

// A name server of the test's own, for reverse lookups of IPv4 addresses, on UDP port 53 of a
// loopback address. Each address is answered as the test says: with a name, with no name, late,
// or never, as a LAN's name server may. Runs on a thread of its own; bounded in time by its owner.
class NameServer {
public:
    struct Answer {
        QByteArray name;    // empty: no such name
        int delayMs = 0;
        bool never = false; // the query is dropped
    };

    explicit NameServer(const char *address);
    ~NameServer();
    NameServer(const NameServer &) = delete;
    NameServer &operator=(const NameServer &) = delete;

    bool Listening() const { return fd_ >= 0; }
    QString Error() const { return error_; }
    // How the dotted address is answered from now on; unknown addresses get no name.
    void Set(const QByteArray &address, const Answer &answer);
    // How addresses not set one by one are answered (at first: no name, at once).
    void SetDefault(const Answer &answer);
    // Forgets every answer set: from now on all are answered with no name, at once.
    void Reset();
    // Queries for the dotted address so far.
    int Queries(const QByteArray &address) const;

private:
    void Serve();

    int fd_ = -1;
    QString error_;
    mutable std::mutex mutex_;
    QHash<QByteArray, Answer> answers_;
    Answer default_;
    QHash<QByteArray, int> queries_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Puts this process, before it starts any thread, into private mount and network namespaces:
// its own /etc/resolv.conf naming nameServer (attempts tries, timeoutSeconds each), its own
// /etc/hosts that names 127.0.0.1 only (the test may add to it), and a loopback of its own on
// which 127.0.0.0/8 is up and nftables rules touch nobody else. Needs root; on failure, says why.
bool IsolateNameService(const char *nameServer, int timeoutSeconds, int attempts, QString *why);
