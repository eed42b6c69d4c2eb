#pragma once

#include "Rounds.h"
#include "SocketSystem.h"

#include <QObject>
#include <cstdint>
#include <memory>

// What a watch is told is ready.
namespace Readiness {
inline constexpr uint32_t In = 1;     // to read, or a client to accept
inline constexpr uint32_t Out = 2;    // to write, or a connect's outcome
inline constexpr uint32_t Error = 4;
inline constexpr uint32_t HangUp = 8; // the peer has gone
} // namespace Readiness

// One socket registered with a poller. An event fetched in the same round as the watch's
// closing may still come: Ready ignores it when closed, and a watch is freed only at a later
// turn of the event loop.
class TSocketWatch {
public:
    virtual ~TSocketWatch() = default;
    // error: the code the event carries where the system gives one with it, else 0.
    virtual void Ready(uint32_t events, int error) = 0;
    // Handled before the others of its round (a listening socket: clients wait on it).
    virtual bool Urgent() const { return false; }
};

// Readiness for all sockets of one socket component, seen by the event loop of the thread it
// lives on as one source: the loop's cost does not grow with the connections. On Linux one epoll
// set behind a single notifier; on Windows a hidden window of the component's own, made on that
// thread, that the system tells of its sockets by messages. Each readiness is one round.
class TPoller : public QObject, public TRounds {
public:
    explicit TPoller(QObject *parent = nullptr);
    ~TPoller() override;

    void Add(TSocketHandle s, TSocketWatch *watch, uint32_t events);
    void Modify(TSocketHandle s, TSocketWatch *watch, uint32_t events);
    // Call before closing s.
    void Remove(TSocketHandle s);
    // The peer's end, just told with data still waiting, is told again at a later turn: where
    // the system tells it only once (Windows), it would otherwise go untold.
    void TellEndAgain(TSocketHandle s);

private:
    struct TSystem; // the platform's own: it dispatches through RunRound

    std::unique_ptr<TSystem> system_;
};
