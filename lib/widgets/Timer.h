#pragma once

#include "app/Event.h"

#include <QObject>

class QTimer;

// A repeating timer whose handler runs under the application's guard.
class TTimer : public QObject {
public:
    explicit TTimer(QObject *parent = nullptr);

    int Interval() const;
    void SetInterval(int ms);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    TEvent<> OnTimer;

private:
    QTimer *timer_;
};
