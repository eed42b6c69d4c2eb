#include "AvahiLink.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/timeval.h>
#include <chrono>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Discovery {

namespace {
// How long a link waits between tries while there is no system bus to reach the daemon through.
constexpr int kRetryMs = 1000;
// How long a closing window waits for the link to withdraw its registrations.
constexpr auto kFinishWait = std::chrono::milliseconds(500);
} // namespace

std::shared_ptr<TAvahiLink> TAvahiLink::Start(std::unique_ptr<TAvahiWorker> worker, QObject *receiver)
{
    std::shared_ptr<TAvahiLink> link(new TAvahiLink(std::move(worker), receiver));
    if (link->wake_ < 0)
        return link; // no thread, no discovery: the window works as without a daemon
    // The thread keeps the link alive, so a window may go while a daemon call still hangs.
    link->thread_ = std::thread([self = link] { self->Run(); });
    return link;
}

TAvahiLink::TAvahiLink(std::unique_ptr<TAvahiWorker> worker, QObject *receiver)
    : worker_(std::move(worker)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), receiver_(receiver)
{
    worker_->link_ = this;
}

TAvahiLink::~TAvahiLink()
{
    if (thread_.joinable())
        thread_.detach(); // only when the last owner is the thread itself, on its way out
    if (wake_ >= 0)
        ::close(wake_);
}

void TAvahiLink::Post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_)
            return;
        jobs_.push_back(std::move(job));
    }
    const uint64_t one = 1;
    if (wake_ >= 0)
        (void)!::write(wake_, &one, sizeof one);
}

void TAvahiLink::Finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        receiver_ = nullptr;
        quit_ = true;
    }
    const uint64_t one = 1;
    if (wake_ >= 0)
        (void)!::write(wake_, &one, sizeof one);
    if (!thread_.joinable())
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    const bool done = finished_.wait_for(lock, kFinishWait, [this] { return done_; });
    lock.unlock();
    if (done)
        thread_.join();
    else
        thread_.detach();
}

void TAvahiLink::Deliver(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (receiver_)
        QMetaObject::invokeMethod(receiver_, std::move(fn), Qt::QueuedConnection);
}

void TAvahiLink::Run()
{
    poll_ = avahi_simple_poll_new();
    if (poll_) {
        const AvahiPoll *api = avahi_simple_poll_get(poll_);
        watch_ = api->watch_new(api, wake_, AVAHI_WATCH_IN, &TAvahiLink::Woken, this);
        Connect();
        while (avahi_simple_poll_iterate(poll_, -1) == 0) {
        }
        worker_->Down();
        if (client_)
            avahi_client_free(client_);
        client_ = nullptr;
        if (retry_)
            api->timeout_free(retry_);
        if (watch_)
            api->watch_free(watch_);
        avahi_simple_poll_free(poll_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    finished_.notify_all();
}

void TAvahiLink::Connect()
{
    if (client_)
        avahi_client_free(client_);
    client_ = nullptr;
    int error = 0;
    // NO_FAIL: with the bus up but no daemon, the client waits for one to appear.
    AvahiClient *client = avahi_client_new(avahi_simple_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                           [](AvahiClient *c, AvahiClientState s, void *self) {
                                               ClientChanged(c, int(s), self);
                                           },
                                           this, &error);
    if (client)
        client_ = client;
    else
        ConnectLater(kRetryMs); // no system bus yet
}

void TAvahiLink::ConnectLater(int ms)
{
    const AvahiPoll *api = avahi_simple_poll_get(poll_);
    timeval when;
    avahi_elapse_time(&when, unsigned(ms), 0);
    if (retry_)
        api->timeout_update(retry_, &when);
    else
        retry_ = api->timeout_new(api, &when, &TAvahiLink::Retry, this);
}

void TAvahiLink::Woken(AvahiWatch *, int fd, AvahiWatchEvent, void *self)
{
    auto *link = static_cast<TAvahiLink *>(self);
    uint64_t count;
    (void)!::read(fd, &count, sizeof count);
    std::deque<std::function<void()>> jobs;
    bool quit;
    {
        std::lock_guard<std::mutex> lock(link->mutex_);
        jobs.swap(link->jobs_);
        quit = link->quit_;
    }
    for (auto &job : jobs)
        job();
    if (quit)
        avahi_simple_poll_quit(link->poll_);
}

void TAvahiLink::Retry(AvahiTimeout *timeout, void *self)
{
    auto *link = static_cast<TAvahiLink *>(self);
    avahi_simple_poll_get(link->poll_)->timeout_update(timeout, nullptr); // one shot
    link->Connect();
}

void TAvahiLink::ClientChanged(AvahiClient *client, int state, void *self)
{
    auto *link = static_cast<TAvahiLink *>(self);
    switch (AvahiClientState(state)) {
    case AVAHI_CLIENT_S_RUNNING:
        link->client_ = client; // the first call comes from inside avahi_client_new
        link->worker_->Running(client);
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        link->worker_->Renaming();
        break;
    case AVAHI_CLIENT_FAILURE:
        // The daemon or the bus went away: a new client waits for them to come back. It is
        // made from the loop, not inside the old client's own callback.
        link->worker_->Down();
        link->ConnectLater(0);
        break;
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

} // namespace Discovery
