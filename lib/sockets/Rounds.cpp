/*
 * Runs a round's handlers between the registered before and after work, raising depth_ until the
 * handlers return.
 */
#include "Rounds.h"

#include "app/Reports.h"
#include "app/EndOfTurn.h"

void TRounds::RunRound(const std::function<void()> &handlers)
{
    TEndOfTurn::Round round;
    ++depth_;
    for (const auto &work : before_)
        TReports::Guard(work);
    handlers();
    --depth_;
    for (const auto &work : after_)
        TReports::Guard(work);
}
