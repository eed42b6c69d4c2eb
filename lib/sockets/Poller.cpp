#include "Poller.h"

#include "SocketError.h"
#include "app/Application.h"
#include "app/EndOfTurn.h"

#include <QSocketNotifier>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

TPoller::TPoller(QObject *parent)
    : QObject(parent)
{
    epfd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epfd_ < 0)
        throw ESocketError(SocketErrorText(errno, "epoll_create1"));
    notifier_ = new QSocketNotifier(epfd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TPoller::Dispatch);
}

TPoller::~TPoller()
{
    delete notifier_;
    ::close(epfd_);
}

namespace {

void control(int epfd, int op, int fd, TSocketWatch *watch, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = watch;
    if (epoll_ctl(epfd, op, fd, &ev) < 0)
        throw ESocketError(SocketErrorText(errno, "epoll_ctl"));
}

} // namespace

void TPoller::Add(int fd, TSocketWatch *watch, uint32_t events)
{
    control(epfd_, EPOLL_CTL_ADD, fd, watch, events);
}

void TPoller::Modify(int fd, TSocketWatch *watch, uint32_t events)
{
    control(epfd_, EPOLL_CTL_MOD, fd, watch, events);
}

void TPoller::Remove(int fd)
{
    epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
}

void TPoller::Dispatch()
{
    epoll_event events[64];
    const int n = epoll_wait(epfd_, events, 64, 0);
    TEndOfTurn::Round round;
    ++depth_;
    for (const bool urgent : {true, false}) {
        for (int i = 0; i < n; ++i) {
            auto *watch = static_cast<TSocketWatch *>(events[i].data.ptr);
            if (watch->Urgent() == urgent)
                TApplication::Guard([&] { watch->Ready(events[i].events); });
        }
    }
    --depth_;
    for (const auto &work : afterRound_)
        TApplication::Guard(work);
}
