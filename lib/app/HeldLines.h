#pragma once

#include "app/TextToCome.h"

#include <QDeadlineTimer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

// Lines in the order of their events, where a line's head may still be to come: a line waiting
// for its head holds back the lines after it; once it comes, all that are complete go out. A
// line waits about a second at most: then it goes out with its head's stand-in, so a name server
// that never answers does not stop the log.
class THeldLines {
public:
    static constexpr int kBoundMs = 1000;

    explicit THeldLines(std::function<void(const QString &)> out)
        : q_(std::make_shared<Queue>())
    {
        q_->out = std::move(out);
        q_->bound.setSingleShot(true);
        q_->bound.setTimerType(Qt::PreciseTimer);
        std::weak_ptr<Queue> queue = q_;
        QObject::connect(&q_->bound, &QTimer::timeout, [queue] {
            if (auto q = queue.lock())
                Release(*q);
        });
    }

    bool Holding() const { return !q_->lines.empty(); }

    // A line whose head is there already: out at once unless lines before it wait.
    void Add(const QString &line)
    {
        if (q_->lines.empty())
            q_->out(line);
        else
            Add(TTextToCome::Now(QString()), line);
    }

    void Add(const TTextToCome &head, const QString &rest)
    {
        if (q_->lines.empty() && head.Ready()) {
            q_->out(head.Text() + rest);
            return;
        }
        // Lines of one peer often share one head: one waiter for each head is enough.
        const bool newHead = q_->lines.empty() || !q_->lines.back().head.SameAs(head);
        q_->lines.push_back({head, rest, QDeadlineTimer(kBoundMs, Qt::PreciseTimer)});
        if (q_->lines.size() == 1)
            Arm(*q_);
        if (newHead && !head.Ready()) {
            std::weak_ptr<Queue> queue = q_;
            head.WhenReady([queue] {
                if (auto q = queue.lock())
                    Release(*q);
            });
        }
    }

private:
    struct Line {
        TTextToCome head;
        QString rest;
        QDeadlineTimer due;
    };
    struct Queue {
        std::function<void(const QString &)> out;
        std::deque<Line> lines;
        QTimer bound; // runs out when the first line's time is up
    };
    static void Arm(Queue &q)
    {
        if (q.lines.empty())
            q.bound.stop();
        else
            q.bound.start(int(qMax<qint64>(0, q.lines.front().due.remainingTime())));
    }
    static void Release(Queue &q)
    {
        while (!q.lines.empty()
               && (q.lines.front().head.Ready() || q.lines.front().due.hasExpired())) {
            Line line = std::move(q.lines.front());
            q.lines.pop_front();
            q.out(line.head.TextOrStandIn() + line.rest);
        }
        Arm(q);
    }

    std::shared_ptr<Queue> q_;
};
