#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

namespace Discovery {

// The service type the server announces and the client looks for.
inline constexpr char ServiceType[] = "_lanchat._tcp";

// Announces a listening server (the Server's window, or the hub) on the LAN through the system's
// DNS-SD (the Avahi daemon on Linux, dnsapi on Windows), as "LAN chat on <host>", or the next
// free name when another server has that one. Never waits for the system: with no DNS-SD there,
// nothing is announced (on Linux, until a daemon comes). Needs Qt Core alone.
class TAnnouncer : public QObject {
public:
    explicit TAnnouncer(QObject *parent = nullptr);
    ~TAnnouncer() override; // withdraws

    void Announce(uint16_t port);
    void Withdraw();

private:
    // What speaks to the system: a class of each platform's own, in AnnouncerAvahi.cpp (a worker
    // on a thread of its own) or AnnouncerWindows.cpp (on this object's thread).
    class TPlatform;
    std::unique_ptr<TPlatform> platform_;
};

} // namespace Discovery
