#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <avahi-common/simple-watch.h>
#include <avahi-common/watch.h>

struct AvahiClient;

namespace Discovery {

class TAvahiLink;

// What a link does with the daemon: runs on the link's own thread only.
class TAvahiWorker {
public:
    virtual ~TAvahiWorker() = default;
    // The daemon is there and the client can be used (again, after a restart).
    virtual void Running(AvahiClient *client) = 0;
    // The daemon is renaming the host: what was registered must be taken back for now.
    virtual void Renaming() {}
    // The client is gone; everything made with it goes with it.
    virtual void Down() = 0;

protected:
    TAvahiLink *link_ = nullptr; // set before the link's thread starts

private:
    friend class TAvahiLink;
};

// One connection to the Avahi daemon, on a thread of its own. libavahi-client waits on D-Bus
// inside many of its calls (entry groups, browsers, commits), so none of them may run on the
// window's thread (as they would with the poll adapted to Qt's loop), nor may that thread take a
// lock such a call holds (as avahi_threaded_poll_lock is, around every callback; its stop takes
// it too). So the window only queues jobs here (a short lock on the queue and an eventfd), the
// link's thread runs a simple poll of its own, and answers come back as queued calls on the
// receiver's thread. A missing, stopped or restarted daemon (or system bus) is picked up again by
// the link itself.
class TAvahiLink : public std::enable_shared_from_this<TAvahiLink> {
public:
    static std::shared_ptr<TAvahiLink> Start(std::unique_ptr<TAvahiWorker> worker, QObject *receiver);
    ~TAvahiLink();

    // Window's thread: runs the job on the link's thread, in order. A job may use the link's
    // worker, which lives as long as the link.
    void Post(std::function<void()> job);
    // Window's thread: ends the link. The client is freed on the link's thread, which withdraws
    // what it registered; a daemon that hangs is waited for a short while at most.
    void Finish();

    // Link's thread: calls fn on the receiver's thread, unless the receiver has gone.
    void Deliver(std::function<void()> fn);

private:
    TAvahiLink(std::unique_ptr<TAvahiWorker> worker, QObject *receiver);
    void Run();
    void Connect();
    void ConnectLater(int ms);
    static void Woken(AvahiWatch *, int fd, AvahiWatchEvent, void *self);
    static void Retry(AvahiTimeout *, void *self);
    static void ClientChanged(AvahiClient *client, int state, void *self);

    std::unique_ptr<TAvahiWorker> worker_;
    int wake_ = -1; // eventfd

    // Shared with the window's thread, under mutex_ (never held across a daemon call).
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    bool done_ = false;
    QObject *receiver_; // cleared by Finish, before the receiver goes
    std::condition_variable finished_;

    // The link's thread only.
    AvahiSimplePoll *poll_ = nullptr;
    AvahiWatch *watch_ = nullptr;
    AvahiTimeout *retry_ = nullptr;
    AvahiClient *client_ = nullptr;
    std::thread thread_;
};

} // namespace Discovery
