#include "Application.h"

#include "DescriptorReserve.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QWindow>
#include <QTimer>
#include <atomic>
#include <deque>

namespace {

struct ReportQueue {
    std::deque<QString> pending;
    bool drainPosted = false;
    bool showing = false;
    QString title;
    TApplication::Reporter reporter;
};

// Read by the relay thread, which must not look at the box itself.
std::atomic<bool> g_opening{false};
// Where reports raised on this thread go, when not to the boxes (a thread without a window).
// A plain pointer: a thread-local with a destructor hangs the exit of a MinGW program.
thread_local const TApplication::Route *t_route = nullptr;

ReportQueue &queue()
{
    static ReportQueue q;
    return q;
}

void show(const QString &title, const QString &text)
{
    auto &q = queue();
    if (q.reporter) {
        q.reporter(title, text);
        return;
    }
    // The box needs descriptors of its own; connections may have taken all the others.
    const bool reserved = DescriptorReserve::Held();
    DescriptorReserve::Release();
    {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
        QTimer exposed;
        QObject::connect(&exposed, &QTimer::timeout, &box, [&] {
            if (box.windowHandle() && box.windowHandle()->isExposed()) {
                g_opening = false;
                exposed.stop();
            }
        });
        g_opening = true;
        exposed.start(10);
        box.exec();
        g_opening = false;
    }
    if (reserved)
        DescriptorReserve::Take();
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
        show(TApplication::Title(), TApplication::ReportText(message));
    }
    q.showing = false;
}

} // namespace

TApplication::TApplication(int &argc, char **argv)
    : qt_(std::make_unique<QApplication>(argc, argv))
{
    DescriptorReserve::RaiseLimit();
}

TApplication::~TApplication() = default;

int TApplication::Run()
{
    return qt_->exec();
}

QString TApplication::TitleFromPath(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString TApplication::Title()
{
    auto &q = queue();
    if (q.title.isEmpty() && QCoreApplication::instance())
        q.title = TitleFromPath(QCoreApplication::applicationFilePath());
    return q.title;
}

void TApplication::SetTitle(const QString &title)
{
    queue().title = title;
}

QString TApplication::ReportText(const QString &message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void TApplication::HandleException(const QString &message)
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

bool TApplication::Reporting()
{
    return queue().showing;
}

bool TApplication::ReportOpening()
{
    return g_opening;
}

void TApplication::RouteReports(const Route *route)
{
    t_route = route;
}

void TApplication::SetReporter(Reporter reporter)
{
    queue().reporter = std::move(reporter);
}
