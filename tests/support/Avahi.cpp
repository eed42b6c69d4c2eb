/*
 * Builds a two-machine LAN inside one test process and runs the daemons that talk over it.
 * IsolateLan comes first: it gives the process its own /run, hosts file and second network
 * namespace, joined to the first by a veth pair, and makes the folders the daemons use. A TestBus
 * then starts a dbus-daemon on a socket, and a TestAvahi starts an avahi-daemon pointed at a bus
 * by address, in this network namespace or in a named one. So a bus has to be up before the
 * avahi-daemon that uses it.
 */
#include "Avahi.h"
#include "Namespaces.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool shell(const char *command)
{
    return std::system(command) == 0;
}

} // namespace

// Succeeds only on a normal exit with code 0 within 10 seconds. A program that cannot be started
// takes the same path as one that hangs, and output is then left untouched; a nonzero exit still
// fills it, stderr included.
bool Run(const QString &program, const QStringList &args, QString *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool IsolateLan(QString *why)
{
    const char *needs = "private namespaces and a veth pair";
    if (!EnterPrivateNamespaces(why, needs))
        return false;
    // Reads errno, so it has to be called directly after the failing system call.
    const auto fail = [why, needs](const char *step) {
        *why = QStringLiteral("needs root for %1 (%2: %3)")
                   .arg(QLatin1String(needs), QLatin1String(step), QString::fromLocal8Bit(strerror(errno)));
        return false;
    };
    // /run of our own: the system bus's socket, the daemons' runtime folders, the namespace.
    if (::mount("lanrun", "/run", "tmpfs", 0, "mode=0755") < 0)
        return fail("tmpfs on /run");
    for (const char *dir : {"/run/dbus", "/run/dbus-b", "/run/avahi-daemon", "/run/netns"})
        if (::mkdir(dir, 0755) < 0)
            return fail("mkdir");
    // The other machine's network namespace, kept by a bind mount.
    const int here = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    // From here until setns below, the process itself sits in the new namespace; here is the way
    // back.
    if (here < 0 || ::unshare(CLONE_NEWNET) < 0)
        return fail("second namespace");
    // A bind mount needs an existing file as its target, so an empty one is made first.
    const int keep = ::open(kThereNetns, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (keep < 0)
        return fail("namespace file");
    ::close(keep);
    // The mount keeps the namespace alive once this process has left it.
    if (::mount("/proc/self/ns/net", kThereNetns, nullptr, MS_BIND, nullptr) < 0)
        return fail("bind namespace");
    if (::setns(here, CLONE_NEWNET) < 0)
        return fail("setns back");
    ::close(here);
    // Names of our own for the two ends, as a LAN's hosts would know them.
    const QByteArray hosts = QByteArray("127.0.0.1 localhost\n") + kHereAddress + " pc-a\n"
        + kThereAddress + " pc-b\n";
    if (!BindFileOver("/run/hosts", hosts, "/etc/hosts")
        || !BindFileOver("/run/nsswitch.conf", "hosts: files\n", "/etc/nsswitch.conf"))
        return fail("bind hosts");
    const QByteArray b("b"); // ip finds it in /run/netns
    // Order matters: dlb is made here and moved before it gets its address, because "ip -n b" sees
    // only devices already in that namespace.
    for (const QByteArray &command :
         {QByteArray("ip link set lo up"), "ip -n " + b + " link set lo up",
          QByteArray("ip link add dla type veth peer name dlb"), "ip link set dlb netns " + b,
          QByteArray("ip addr add 198.18.0.1/24 dev dla"), QByteArray("ip link set dla multicast on up"),
          "ip -n " + b + " addr add 198.18.0.2/24 dev dlb", "ip -n " + b + " link set dlb multicast on up"}) {
        if (!shell(command.constData())) {
            *why = QStringLiteral("cannot make the test's LAN: '%1' failed").arg(QString::fromLatin1(command));
            return false;
        }
    }
    return true;
}

TestBus::TestBus(const QString &folder) : folder_(folder)
{
    // "/run/dbus" gives "unix:path=/run/dbus/system_bus_socket"; "/run/dbus-b" gives
    // "unix:path=/run/dbus-b/bus".
    socketPath_ = folder + (folder == "/run/dbus" ? "/system_bus_socket" : "/bus");
    address_ = "unix:path=" + socketPath_;
}

bool TestBus::Start()
{
    const QString config = folder_ + "/bus.conf";
    const QByteArray text = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>system</type><listen>"
        + address_.toUtf8()
        + "</listen><auth>EXTERNAL</auth>"
          "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
          "<allow send_type=\"method_call\"/><allow send_destination=\"*\"/>"
          "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    if (!WriteWholeFile(config, text))
        return false;
    // A socket file left by an earlier run would end the wait below before the new daemon had made
    // its own.
    QFile::remove(socketPath_);
    process_.start("dbus-daemon", {"--nofork", "--nopidfile", "--config-file=" + config});
    if (!process_.waitForStarted(5000))
        return false;
    QDeadlineTimer bound(5000);
    while (!QFile::exists(socketPath_) && !bound.hasExpired())
        QThread::msleep(10);
    return QFile::exists(socketPath_);
}

void TestBus::Stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

TestAvahi::TestAvahi(const QString &hostName, const QString &interface, const QString &busAddress,
                     const QString &netns)
    : host_(hostName), interface_(interface), bus_(busAddress), netns_(netns)
{
    // Directly in /run, since the tmpfs that Start mounts on /run/avahi-daemon would hide a file
    // there.
    config_ = QStringLiteral("/run/avahi-%1.conf").arg(hostName);
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

bool TestAvahi::Start()
{
    const QByteArray text = "[server]\nhost-name=" + host_.toUtf8() + "\nuse-ipv4=yes\nuse-ipv6=no\n"
        "allow-interfaces=" + interface_.toUtf8() + "\nenable-dbus=yes\n"
        "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
        "[wide-area]\nenable-wide-area=no\n"
        "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    if (!WriteWholeFile(config_, text))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus_);
    process_.setProcessEnvironment(env);
    // Each run in a mount namespace of its own with a fresh runtime folder (pid file, socket);
    // unshare, nsenter and sh each run the next in their place, so the pid is the daemon's.
    QStringList args;
    if (!netns_.isEmpty())
        args << "--net=" + netns_ << "--";
    args << "unshare" << "--mount" << "--propagation" << "private" << "--" << "sh" << "-c"
         << "mount -t tmpfs avahi /run/avahi-daemon && exec avahi-daemon --no-chroot --no-drop-root "
            "--no-rlimits -f " + config_;
    // Without a namespace, "unshare" leaves the list to become the program; otherwise nsenter runs
    // it as its arguments.
    if (netns_.isEmpty())
        process_.start(args.takeFirst(), args);
    else
        process_.start("nsenter", args);
    // True means only that the first program was launched; the daemon may not be on the bus yet.
    return process_.waitForStarted(5000);
}

void TestAvahi::Stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // A paused process does not act on SIGTERM until continued, and would use up the whole 5
    // seconds.
    Resume();
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

void TestAvahi::Kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(3000);
}

void TestAvahi::Pause()
{
    // The pid is 0 when nothing runs, and kill with pid 0 would stop the test's own process group.
    if (process_.processId() > 0)
        ::kill(pid_t(process_.processId()), SIGSTOP);
}

void TestAvahi::Resume()
{
    if (process_.processId() > 0)
        ::kill(pid_t(process_.processId()), SIGCONT);
}
