/*
 * Gives the process its own mount and network namespaces and lays files of its own over system
 * ones there. EnterPrivateNamespaces has to succeed before BindFileOver, or the mount would land
 * in the namespace shared with the rest of the system.
 */
#include "Namespaces.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

bool EnterPrivateNamespaces(QString *why, const char *needs)
{
    const auto fail = [why, needs](const char *step) {
        *why = QStringLiteral("needs root for %1 (%2: %3)")
                   .arg(QLatin1String(needs), QLatin1String(step), QString::fromLocal8Bit(strerror(errno)));
        return false;
    };
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) < 0)
        return fail("unshare");
    // A new mount namespace may still share propagation with the old one; making the whole tree
    // private keeps later mounts from spreading back.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        return fail("mount private");
    return true;
}

bool WriteWholeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    // write may only fill QFile's buffer, so flush is what brings out a failed disk write.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush();
}

bool BindFileOver(const QString &path, const QByteArray &text, const char *target)
{
    return WriteWholeFile(path, text) && ::mount(path.toLocal8Bit().constData(), target, nullptr, MS_BIND, nullptr) == 0;
}
