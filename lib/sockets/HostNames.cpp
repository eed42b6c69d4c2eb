#include "HostNames.h"

#include "Rounds.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

struct THostNames::Mailbox {
    std::mutex mutex;
    THostNames *owner;
    std::vector<std::pair<uint32_t, QString>> answers;
    bool wake = false; // the next answer posts a wake-up to the owner
};

namespace {

// Enough for several name servers to hang at once without holding up the others.
constexpr int kLookupThreads = 8;

// The threads that look names up, started as lookups wait for them, up to kLookupThreads. Never
// ended nor joined: a thread stuck on a name server that does not answer must not hold up the
// end of the program. Plain std locks, so that a checker of threads sees every hand-over.
class TLookupPool {
public:
    static TLookupPool &Instance()
    {
        static auto *pool = new TLookupPool;
        return *pool;
    }

    void Start(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > size_t(idle_) && threads_ < kLookupThreads) {
            ++threads_;
            std::thread([this] { Work(); }).detach();
        }
        wake_.notify_one();
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            --idle_;
            const std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    int threads_ = 0;
    int idle_ = 0;
};

} // namespace

THostNames::THostNames(TRounds *rounds, QObject *parent)
    : QObject(parent), rounds_(rounds), mailbox_(std::make_shared<Mailbox>())
{
    mailbox_->owner = this;
    clock_.start();
    pickUp_.setSingleShot(true);
    pickUp_.setTimerType(Qt::PreciseTimer);
    pickUp_.setInterval(kPickUpMs);
    connect(&pickUp_, &QTimer::timeout, this, [this] {
        StartQueued();
        TakeAnswers(true);
    });
    rounds_->AfterEachRound([self = QPointer<THostNames>(this)] {
        if (self) {
            self->TakeAnswers(false);
            self->StartQueued();
        }
    });
}

THostNames::~THostNames()
{
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->owner = nullptr;
}

TTextToCome THostNames::Lookup(const TPeer &peer)
{
    const uint32_t address = peer.address;
    Address &a = addresses_[address];
    // Even while a lookup runs for earlier asks: their lines wait for it, in order, and the
    // answer that came this shortly ago is this ask's.
    if (a.answeredAt >= 0 && clock_.elapsed() - a.answeredAt < kReuseMs)
        return TTextToCome::Now(a.latest);
    if (!a.running) {
        a.running = TTextToCome();
        a.running->SetStandIn(a.latest);
        // Started once the handler that asks is done: waking a thread is not on a relay's path.
        if (toStart_.empty() && !rounds_->InRound())
            QMetaObject::invokeMethod(this, &THostNames::StartQueued, Qt::QueuedConnection);
        else if (!pickUp_.isActive())
            pickUp_.start(); // a handler that opens a modal box holds up the end of its round
        toStart_.push_back(address);
        return *a.running;
    }
    // The running lookup started before this ask; the one after it serves it.
    if (!a.waiting) {
        a.waiting = TTextToCome();
        a.waiting->SetStandIn(a.latest);
    }
    return *a.waiting;
}

void THostNames::StartQueued()
{
    for (const uint32_t address : std::exchange(toStart_, {}))
        Start(address);
}

void THostNames::Start(uint32_t address)
{
    ++running_;
    pickUp_.start();
    std::shared_ptr<Mailbox> mailbox = mailbox_;
    TLookupPool::Instance().Start([mailbox, address] {
        QString name = Shown(Sys::NameOf(address));
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        THostNames *owner = mailbox->owner;
        if (!owner)
            return;
        mailbox->answers.emplace_back(address, std::move(name));
        if (std::exchange(mailbox->wake, false))
            QMetaObject::invokeMethod(owner, "AnswersCame", Qt::QueuedConnection);
    });
}

void THostNames::AnswersCame()
{
    TakeAnswers(true);
}

void THostNames::TakeAnswers(bool wakeForNext)
{
    std::vector<std::pair<uint32_t, QString>> answers;
    {
        std::lock_guard<std::mutex> lock(mailbox_->mutex);
        answers.swap(mailbox_->answers);
        running_ -= int(answers.size());
        // No round nor timer may come before the rest are answered: their answers wake us.
        mailbox_->wake = running_ > 0 && (wakeForNext || mailbox_->wake);
    }
    for (auto &[address, name] : answers)
        Answered(address, name);
}

void THostNames::Answered(uint32_t address, const QString &name)
{
    auto found = addresses_.find(address);
    if (found == addresses_.end() || !found->running)
        return;
    found->latest = name;
    found->answeredAt = clock_.elapsed();
    TTextToCome done = *found->running;
    found->running = std::exchange(found->waiting, std::nullopt);
    if (found->running) {
        found->running->SetStandIn(name);
        Start(address);
    }
    done.Fill(name);
}

QString THostNames::Shown(const QString &name)
{
    const bool plain = std::all_of(name.begin(), name.end(), [](QChar c) {
        return c >= u' ' && c <= u'~';
    });
    if (plain)
        return name;
    QString shown = QStringLiteral("\u2068");
    for (const char32_t c : name.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            shown += c <= 0xFF ? QStringLiteral("\\x%1").arg(uint(c), 2, 16, QChar(u'0'))
                   : c <= 0xFFFF ? QStringLiteral("\\u%1").arg(uint(c), 4, 16, QChar(u'0'))
                                 : QStringLiteral("\\U%1").arg(uint(c), 8, 16, QChar(u'0'));
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown + u'\u2069';
}
