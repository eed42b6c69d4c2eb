#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <vector>

class QSocketNotifier;

// One descriptor registered with a poller; told which epoll events are ready. An event fetched
// in the same round as the watch's closing may still come: Ready ignores it when closed, and a
// watch is freed only at a later turn of the event loop.
class TSocketWatch {
public:
    virtual ~TSocketWatch() = default;
    virtual void Ready(uint32_t events) = 0;
    // Handled before the others of its round (a listening socket: clients wait on it).
    virtual bool Urgent() const { return false; }
};

// Readiness for all descriptors of one socket component through one epoll set, seen by the
// window's event loop as a single notifier: the loop's cost does not grow with the connections.
class TPoller : public QObject {
public:
    explicit TPoller(QObject *parent = nullptr);
    ~TPoller() override;

    void Add(int fd, TSocketWatch *watch, uint32_t events);
    void Modify(int fd, TSocketWatch *watch, uint32_t events);
    // Call before closing fd.
    void Remove(int fd);

    // Work run after each round of handlers, in the same turn of the event loop: what should
    // not hold up a relay, yet needs no wake-up of its own.
    void AfterEachRound(std::function<void()> work) { afterRound_.push_back(std::move(work)); }
    // Whether handlers of a round are running, so that work left for AfterEachRound will run.
    bool InRound() const { return depth_ > 0; }

private:
    void Dispatch();

    int epfd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    std::vector<std::function<void()>> afterRound_;
    int depth_ = 0; // rounds running: a handler may run a nested event loop
};
