/*
 * Keeps a poller's sockets in one epoll set and lets the event loop watch only that set's
 * descriptor. When the notifier fires, Dispatch fetches what is ready and calls the watches' Ready
 * within a single round. The watch pointer travels in the epoll event itself, so no table of
 * sockets is kept here, and a watch must stay allocated until the round that fetched it ends.
 */
#include "Poller.h"

#include "SocketError.h"
#include "app/Reports.h"

#include <QSocketNotifier>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

struct TPoller::TSystem {
    int epfd = -1;
    QSocketNotifier *notifier = nullptr;

    static void Dispatch(TPoller *poller);
};

namespace {

uint32_t toEpoll(uint32_t events)
{
    // Error and HangUp are not requested: epoll reports both regardless, even when events is 0.
    return (events & Readiness::In ? uint32_t(EPOLLIN) : 0u)
         | (events & Readiness::Out ? uint32_t(EPOLLOUT) : 0u);
}

uint32_t fromEpoll(uint32_t events)
{
    return (events & EPOLLIN ? Readiness::In : 0u) | (events & EPOLLOUT ? Readiness::Out : 0u)
         | (events & EPOLLERR ? Readiness::Error : 0u)
         | (events & EPOLLHUP ? Readiness::HangUp : 0u);
}

void control(int epfd, int op, TSocketHandle s, TSocketWatch *watch, uint32_t events)
{
    epoll_event ev{};
    ev.events = toEpoll(events);
    ev.data.ptr = watch;
    if (epoll_ctl(epfd, op, int(s), &ev) < 0)
        throw ESocketError(SocketErrorText(errno, "epoll_ctl"));
}

} // namespace

TPoller::TPoller(QObject *parent)
    : QObject(parent), system_(std::make_unique<TSystem>())
{
    system_->epfd = epoll_create1(EPOLL_CLOEXEC);
    if (system_->epfd < 0)
        throw ESocketError(SocketErrorText(errno, "epoll_create1"));
    system_->notifier = new QSocketNotifier(system_->epfd, QSocketNotifier::Read, this);
    connect(system_->notifier, &QSocketNotifier::activated, this, [this] { TSystem::Dispatch(this); });
}

TPoller::~TPoller()
{
    // The notifier goes first, so that it does not watch a closed descriptor.
    delete system_->notifier;
    ::close(system_->epfd);
}

void TPoller::Add(TSocketHandle s, TSocketWatch *watch, uint32_t events)
{
    control(system_->epfd, EPOLL_CTL_ADD, s, watch, events);
}

void TPoller::Modify(TSocketHandle s, TSocketWatch *watch, uint32_t events)
{
    control(system_->epfd, EPOLL_CTL_MOD, s, watch, events);
}

void TPoller::Remove(TSocketHandle s)
{
    // The result is ignored: removing a socket that is not registered does not throw.
    epoll_ctl(system_->epfd, EPOLL_CTL_DEL, int(s), nullptr);
}

void TPoller::TellEndAgain(TSocketHandle)
{
    // Readiness here stays as long as its cause: the end is told until the socket is closed.
}

void TPoller::TSystem::Dispatch(TPoller *poller)
{
    epoll_event events[64];
    // Timeout 0 keeps the loop from blocking. With 100 sockets ready, 64 are fetched; the rest
    // stay ready and fire the notifier again.
    const int n = epoll_wait(poller->system_->epfd, events, 64, 0);
    poller->RunRound([&] {
        for (const bool urgent : {true, false}) {
            for (int i = 0; i < n; ++i) {
                auto *watch = static_cast<TSocketWatch *>(events[i].data.ptr);
                if (watch->Urgent() == urgent)
                    TReports::Guard([&] { watch->Ready(fromEpoll(events[i].events), 0); });
            }
        }
    });
}
