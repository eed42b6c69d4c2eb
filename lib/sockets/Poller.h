#pragma once

#include <QObject>
#include <cstdint>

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

private:
    void Dispatch();

    int epfd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};
