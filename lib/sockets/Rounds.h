#pragma once

#include <functional>
#include <vector>

// Handlers run in rounds: a poller's readiness, or a batch of events the relay handed over.
// Work that should not hold up a relay, yet needs no wake-up of its own, runs around them in the
// same turn of the event loop.
class TRounds {
public:
    // Work run after each round's handlers.
    void AfterEachRound(std::function<void()> work) { after_.push_back(std::move(work)); }
    // Work run before each round's handlers.
    void BeforeEachRound(std::function<void()> work) { before_.push_back(std::move(work)); }
    // Whether handlers of a round are running, so that work left for AfterEachRound will run.
    bool InRound() const { return depth_ > 0; }

    // Runs one round: what was left meanwhile for the end of the turn runs as it ends.
    void RunRound(const std::function<void()> &handlers);

private:
    std::vector<std::function<void()>> before_;
    std::vector<std::function<void()>> after_;
    int depth_ = 0; // rounds running: a handler may run a nested event loop
};
