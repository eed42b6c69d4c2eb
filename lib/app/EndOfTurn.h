#pragma once

#include <QObject>
#include <functional>

// Work left for the end of this turn of the event loop. Left during a round of socket handlers,
// it runs as the round ends; left elsewhere, through a posted event. A posted event costs the loop
// a wake-up and a turn of its own, once a chunk while chunks stream.
class TEndOfTurn {
public:
    // Runs work on this thread, whose object context is, unless context is gone by then.
    static void Run(QObject *context, std::function<void()> work);

    // Held by whoever runs a round of handlers: what is left meanwhile runs as it ends.
    class Round {
    public:
        Round();
        ~Round();
        Round(const Round &) = delete;
        Round &operator=(const Round &) = delete;
    };
};
