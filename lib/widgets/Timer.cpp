/*
 * Wraps a QTimer, idle until SetEnabled(true), and runs OnTimer under TApplication::Guard at each
 * timeout.
 */
#include "Timer.h"

#include "app/Application.h"

#include <QTimer>

TTimer::TTimer(QObject *parent)
    : QObject(parent), timer_(new QTimer(this))
{
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { TApplication::Guard([this] { OnTimer(); }); });
}

int TTimer::Interval() const
{
    return timer_->interval();
}

void TTimer::SetInterval(int ms)
{
    timer_->setInterval(ms);
}

bool TTimer::Enabled() const
{
    return timer_->isActive();
}

void TTimer::SetEnabled(bool enabled)
{
    // Enabling a timer that already runs starts its interval afresh.
    if (enabled)
        timer_->start();
    else
        timer_->stop();
}
