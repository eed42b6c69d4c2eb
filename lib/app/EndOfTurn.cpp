#include "EndOfTurn.h"

#include "Application.h"

#include <QMetaObject>
#include <QPointer>
#include <utility>
#include <vector>

namespace {

// Per thread: the relay's rounds and the window's are apart.
thread_local int g_rounds = 0;
thread_local std::vector<std::pair<QPointer<QObject>, std::function<void()>>> g_left;

} // namespace

void TEndOfTurn::Run(QObject *context, std::function<void()> work)
{
    if (g_rounds == 0) {
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
        return;
    }
    g_left.emplace_back(context, std::move(work));
}

TEndOfTurn::Round::Round()
{
    ++g_rounds;
}

TEndOfTurn::Round::~Round()
{
    // A nested round (a handler running a loop of its own) also runs what the outer one left,
    // so nothing waits for a handler that has not returned.
    while (!g_left.empty()) {
        for (auto &[context, work] : std::exchange(g_left, {}))
            if (context)
                TApplication::Guard(work);
    }
    --g_rounds;
}
