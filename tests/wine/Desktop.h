#pragma once

#include <QString>
#include <QList>
#include <QStringList>

// The X display the Wine programs' windows are on, as a user's pointer, keyboard and taskbar
// meet them (xdotool and xprop, on $DISPLAY).
namespace Desktop {

// Runs xdotool to its end, bounded; false when it failed.
bool Xdotool(const QStringList &args, QByteArray *output = nullptr);
// The first visible window whose title matches, waiting for it to show; empty when none came.
QString FindWindow(const QString &titlePattern, int timeoutMs = 60000);
// Watches the requests to mark a window as demanding attention that reach the X server: the
// _NET_WM_STATE client messages sent to the root window, which EWMH window managers act on.
// (Wine sends them to the root's SubstructureNotify listeners only; openbox, which takes them
// with SubstructureRedirect, does not see them.)
class AttentionWatch {
public:
    AttentionWatch();
    ~AttentionWatch();
    AttentionWatch(const AttentionWatch &) = delete;
    AttentionWatch &operator=(const AttentionWatch &) = delete;
    bool Ok() const;
    // The requests to add the state to the window seen so far, reading for waitMs more.
    int Requests(const QString &window, int waitMs);

private:
    struct Connection;
    Connection *c_;
    QList<quint32> asked_;
};

} // namespace Desktop
