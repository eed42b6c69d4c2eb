#pragma once

#include <QObject>
#include <cstdint>
#include <vector>

class QSocketNotifier;

// One descriptor registered with a poller; told which epoll events are ready.
class TSocketWatch {
public:
    virtual ~TSocketWatch() = default;
    virtual void Ready(uint32_t events) = 0;
    // Handled before the others of its round (a listening socket: its backlog is short).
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
    // Call before closing fd; events of this watch already fetched are then skipped.
    void Remove(int fd, TSocketWatch *watch);

private:
    void Dispatch();

    int epfd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    int depth_ = 0;
    std::vector<TSocketWatch *> removed_;
};
