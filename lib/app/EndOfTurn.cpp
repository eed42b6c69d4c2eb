#include "EndOfTurn.h"

#include "Reports.h"

#include <QMetaObject>
#include <QPointer>
#include <utility>
#include <vector>

namespace {

// Per thread: the relay's rounds and the window's are apart. Plain values only: a thread-local
// with a destructor hangs the exit of a MinGW program. What is left lives in the outermost round.
thread_local int g_rounds = 0;
thread_local TEndOfTurn::Left *g_left = nullptr;

} // namespace

void TEndOfTurn::Run(QObject *context, std::function<void()> work)
{
    if (g_rounds == 0) {
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
        return;
    }
    g_left->emplace_back(context, std::move(work));
}

TEndOfTurn::Round::Round()
{
    if (g_rounds++ == 0)
        g_left = &left_;
}

TEndOfTurn::Round::~Round()
{
    // A nested round (a handler running a loop of its own) also runs what the outer one left,
    // so nothing waits for a handler that has not returned.
    while (!g_left->empty()) {
        for (auto &[context, work] : std::exchange(*g_left, {}))
            if (context)
                TReports::Guard(work);
    }
    if (--g_rounds == 0)
        g_left = nullptr;
}
