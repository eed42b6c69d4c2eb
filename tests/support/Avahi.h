#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A small LAN for DNS-SD: this process in private mount and network namespaces with a tmpfs of
// its own on /run, and a veth pair, multicast on, from here (dla, 198.18.0.1, "pc-a") to a
// second network namespace (/run/netns/b: dlb, 198.18.0.2, "pc-b"), another machine. Call before
// any thread starts; needs root; on failure, says why.
bool IsolateLan(QString *why);

inline constexpr char kHereAddress[] = "198.18.0.1";
inline constexpr char kThereAddress[] = "198.18.0.2";
inline constexpr char kThereNetns[] = "/run/netns/b";
// The system bus here is at the default place; the other machine's bus is here.
inline constexpr char kThereBus[] = "unix:path=/run/dbus-b/bus";

// A D-Bus system bus of the test's own, started and stopped by pid.
class TestBus {
public:
    explicit TestBus(const QString &folder); // the socket is folder + "/system_bus_socket" or "/bus"
    ~TestBus() { Stop(); }
    bool Start();
    void Stop();
    QString Address() const { return address_; }
    bool Running() const { return process_.state() == QProcess::Running; }

private:
    QString folder_, socketPath_, address_;
    QProcess process_;
};

// An avahi-daemon of the test's own on one interface of one network namespace, reached through
// the given bus; its runtime folder is private to it. Started and stopped by pid.
class TestAvahi {
public:
    TestAvahi(const QString &hostName, const QString &interface, const QString &busAddress,
              const QString &netns = {});
    ~TestAvahi() { Stop(); }
    bool Start();
    void Stop();   // SIGTERM: the daemon says goodbye
    void Kill();   // SIGKILL: gone without a word
    void Pause();  // SIGSTOP: hangs, every call to it waits
    void Resume(); // SIGCONT
    bool Running() const { return process_.state() == QProcess::Running; }
    QString Output() { return QString::fromLocal8Bit(process_.readAll()); }

private:
    QString host_, interface_, bus_, netns_, config_;
    QProcess process_;
};

// Runs a command to its end (bounded in time); true when it exits with 0.
bool Run(const QString &program, const QStringList &args, QString *output = nullptr);
