#include "Reports.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <atomic>
#include <cstdio>
#include <deque>

namespace {

struct ReportQueue {
    std::deque<QString> pending;
    bool drainPosted = false;
    bool showing = false;
    QString title;
    TReports::Reporter reporter;
    TReports::Reporter byDefault;
};

// Read by the relay thread, which must not look at the box itself.
std::atomic<bool> g_opening{false};
// Where reports raised on this thread go, when not to the report (a thread without a window).
// A plain pointer: a thread-local with a destructor hangs the exit of a MinGW program.
thread_local const TReports::Route *t_route = nullptr;

ReportQueue &queue()
{
    static ReportQueue q;
    return q;
}

void show(const QString &title, const QString &text)
{
    auto &q = queue();
    if (q.reporter)
        q.reporter(title, text);
    else if (q.byDefault)
        q.byDefault(title, text);
    else
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void drain()
{
    auto &q = queue();
    q.drainPosted = false;
    if (q.showing)
        return;
    q.showing = true;
    // A box runs its own loop; reports raised meanwhile join the queue and wait their turn.
    while (!q.pending.empty()) {
        const QString message = q.pending.front();
        q.pending.pop_front();
        show(TReports::Title(), TReports::ReportText(message));
    }
    q.showing = false;
}

} // namespace

QString TReports::TitleFromPath(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString TReports::Title()
{
    auto &q = queue();
    if (q.title.isEmpty() && QCoreApplication::instance())
        q.title = TitleFromPath(QCoreApplication::applicationFilePath());
    return q.title;
}

void TReports::SetTitle(const QString &title)
{
    queue().title = title;
}

QString TReports::ReportText(const QString &message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void TReports::HandleException(const QString &message)
{
    if (t_route) {
        (*t_route)(message);
        return;
    }
    auto &q = queue();
    q.pending.push_back(message);
    if (q.showing || q.drainPosted || !QCoreApplication::instance())
        return;
    q.drainPosted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), drain, Qt::QueuedConnection);
}

bool TReports::Reporting()
{
    return queue().showing;
}

bool TReports::ReportOpening()
{
    return g_opening;
}

void TReports::SetReportOpening(bool opening)
{
    g_opening = opening;
}

void TReports::RouteReports(const Route *route)
{
    t_route = route;
}

void TReports::SetDefaultReporter(Reporter reporter)
{
    queue().byDefault = std::move(reporter);
}

void TReports::SetReporter(Reporter reporter)
{
    queue().reporter = std::move(reporter);
}
