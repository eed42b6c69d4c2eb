#include "HostNames.h"

#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>

struct THostNames::Mailbox {
    std::mutex mutex;
    THostNames *owner;
};

namespace {

// Enough for several name servers to hang at once without holding up the others.
constexpr int kLookupThreads = 8;

// Never destroyed: a thread stuck on a name server that does not answer must not hold up the
// end of the program.
QThreadPool &pool()
{
    static QThreadPool *p = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(kLookupThreads);
        return pool;
    }();
    return *p;
}

QString nameOf(in_addr_t address)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&peer), sizeof peer, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return QString::fromLocal8Bit(host);
}

} // namespace

THostNames::THostNames(QObject *parent)
    : QObject(parent), mailbox_(std::make_shared<Mailbox>())
{
    mailbox_->owner = this;
}

THostNames::~THostNames()
{
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->owner = nullptr;
}

TTextToCome THostNames::Lookup(const sockaddr_in &peer)
{
    const in_addr_t address = peer.sin_addr.s_addr;
    auto found = addresses_.find(address);
    if (found == addresses_.end()) {
        const auto added = addresses_.insert(address, Address());
        // Started once the handler that asks is done: waking a thread is not on a relay's path.
        QMetaObject::invokeMethod(this, [this, address] { Start(address); }, Qt::QueuedConnection);
        return added->running;
    }
    // The running lookup started before this ask; the one after it serves it.
    if (!found->waiting)
        found->waiting = TTextToCome();
    return *found->waiting;
}

void THostNames::Start(in_addr_t address)
{
    std::shared_ptr<Mailbox> mailbox = mailbox_;
    pool().start([mailbox, address] {
        const QString name = nameOf(address);
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (THostNames *owner = mailbox->owner)
            QMetaObject::invokeMethod(owner, [owner, address, name] {
                owner->Answered(address, name);
            }, Qt::QueuedConnection);
    });
}

void THostNames::Answered(in_addr_t address, const QString &name)
{
    auto found = addresses_.find(address);
    if (found == addresses_.end())
        return;
    TTextToCome done = found->running;
    if (found->waiting) {
        found->running = *found->waiting;
        found->waiting.reset();
        Start(address);
    } else {
        addresses_.erase(found);
    }
    done.Fill(name);
}
