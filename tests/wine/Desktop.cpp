#include "Desktop.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

namespace Desktop {

namespace {

QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput() + ' '; // never null on success
}

} // namespace

bool Xdotool(const QStringList &args, QByteArray *output)
{
    const QByteArray out = run(QStringLiteral("xdotool"), args);
    if (output)
        *output = out;
    return !out.isNull();
}

QString FindWindow(const QString &titlePattern, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        QByteArray found;
        Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern}, &found);
        const QString first = QString::fromLatin1(found).trimmed().section(u'\n', 0, 0);
        if (!first.isEmpty())
            return first;
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return {};
}

bool DemandsAttention(const QString &window)
{
    const QString out = QString::fromLatin1(
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE"), QStringLiteral("WM_HINTS")}));
    return out.contains(QLatin1String("_NET_WM_STATE_DEMANDS_ATTENTION")) || out.contains(QLatin1String("rgen"));
}

} // namespace Desktop
