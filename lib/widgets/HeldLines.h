#pragma once

#include "app/TextToCome.h"

#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

// Lines in the order of their events, where a line's head may still be to come: a line waiting
// for its head holds back the lines after it; once it comes, all that are complete go out.
class THeldLines {
public:
    explicit THeldLines(std::function<void(const QString &)> out)
        : q_(std::make_shared<Queue>())
    {
        q_->out = std::move(out);
    }

    bool Holding() const { return !q_->lines.empty(); }

    void Add(const TTextToCome &head, const QString &rest)
    {
        if (q_->lines.empty() && head.Ready()) {
            q_->out(head.Text() + rest);
            return;
        }
        // Lines of one peer often share one head: one waiter for each head is enough.
        const bool newHead = q_->lines.empty() || !q_->lines.back().first.SameAs(head);
        q_->lines.emplace_back(head, rest);
        if (newHead && !head.Ready()) {
            std::weak_ptr<Queue> queue = q_;
            head.WhenReady([queue] {
                if (auto q = queue.lock())
                    Release(*q);
            });
        }
    }

private:
    struct Queue {
        std::function<void(const QString &)> out;
        std::deque<std::pair<TTextToCome, QString>> lines;
    };
    static void Release(Queue &q)
    {
        while (!q.lines.empty() && q.lines.front().first.Ready()) {
            auto [head, rest] = std::move(q.lines.front());
            q.lines.pop_front();
            q.out(head.Text() + rest);
        }
    }

    std::shared_ptr<Queue> q_;
};
