#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

// Work left for the end of this turn of the event loop. Left during a round of socket handlers,
// it runs as the round ends; left elsewhere, through a posted event. A posted event costs the loop
// a wake-up and a turn of its own, once a chunk while chunks stream.
class TEndOfTurn {
public:
    using Left = std::vector<std::pair<QPointer<QObject>, std::function<void()>>>;

    // Runs work on this thread, whose object context is, unless context is gone by then.
    static void Run(QObject *context, std::function<void()> work);

    // Held by whoever runs a round of handlers: what is left meanwhile runs as it ends.
    class Round {
    public:
        Round();
        ~Round();
        Round(const Round &) = delete;
        Round &operator=(const Round &) = delete;

    private:
        Left left_; // what is left meanwhile, when this is the thread's outermost round
    };
};
