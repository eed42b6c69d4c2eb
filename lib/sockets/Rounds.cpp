#include "Rounds.h"

#include "app/Application.h"
#include "app/EndOfTurn.h"

void TRounds::RunRound(const std::function<void()> &handlers)
{
    TEndOfTurn::Round round;
    ++depth_;
    for (const auto &work : before_)
        TApplication::Guard(work);
    handlers();
    --depth_;
    for (const auto &work : after_)
        TApplication::Guard(work);
}
