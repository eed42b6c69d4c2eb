#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

namespace Discovery {

class TLink;

// The service type the server announces and the client looks for.
inline constexpr char ServiceType[] = "_lanchat._tcp";

// Announces a listening server on the LAN through the Avahi daemon, as "LAN chat on <host>"
// (or the daemon's alternative name when another server has that name). Never waits for the
// daemon: with none, nothing is announced until one comes.
class TAnnouncer : public QObject {
public:
    explicit TAnnouncer(QObject *parent = nullptr);
    ~TAnnouncer() override; // withdraws

    void Announce(uint16_t port);
    void Withdraw();

private:
    std::shared_ptr<TLink> link_;
};

} // namespace Discovery
