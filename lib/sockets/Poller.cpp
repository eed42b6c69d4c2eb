/*
 * Runs one round of handlers, then each registered after-round work under its own guard.
 */
#include "Poller.h"

#include "app/Application.h"
#include "app/EndOfTurn.h"

void TPoller::RunRound(const std::function<void()> &handlers)
{
    TEndOfTurn::Round round;
    ++depth_;
    handlers();
    --depth_;
    for (const auto &work : afterRound_)
        TApplication::Guard(work);
}
