// Finding the hub on a LAN: the Server window announces itself through an avahi-daemon and the
// Client window offers what its own daemon finds. Runs in private mount and network namespaces
// (it needs root for them) with a veth pair to a second namespace, the other machine: a system
// bus and a daemon of the test's own on each side, all started and stopped by pid.
#include "Avahi.h"
#include "ClientWindow.h"
#include "Offers.h"
#include "ServerWindow.h"
#include "app/Application.h"
#include "widgets/Timer.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

QString g_notIsolated; // why the namespaces could not be made; empty when they were

// The times of the server window's one-second ticks.
struct Ticks {
    QElapsedTimer clock;
    QList<qint64> at;
    explicit Ticks(ServerWindow &w)
    {
        clock.start();
        QTimer *timer = w.form.findChild<TTimer *>("Timer1")->findChild<QTimer *>();
        QObject::connect(timer, &QTimer::timeout, timer, [this] { at << clock.elapsed(); });
    }
    qint64 LongestGap() const
    {
        qint64 gap = 0;
        for (qsizetype i = 1; i < at.size(); ++i)
            gap = qMax(gap, at[i] - at[i - 1]);
        return qMax(gap, clock.elapsed() - (at.isEmpty() ? 0 : at.last()));
    }
};

// The real Server window on the other machine, as a process in its namespace.
class ServerThere {
public:
    ServerThere()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", kThereBus);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(env);
        process_.start("nsenter", {QStringLiteral("--net=") + kThereNetns, "--", SERVER_THERE});
        process_.waitForStarted(5000);
    }
    ~ServerThere()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    void Send(const QByteArray &command) { process_.write(command + '\n'); }
    // Waits for a line of its output that starts with the given text; returns the rest.
    std::optional<QString> WaitFor(const QString &start, int timeoutMs = 5000)
    {
        QDeadlineTimer bound(timeoutMs);
        while (true) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
                seen_ << line;
                if (line.startsWith(start))
                    return line.mid(start.size());
            }
            if (bound.hasExpired() || process_.state() != QProcess::Running)
                return std::nullopt;
            QTest::qWait(20);
        }
    }
    QStringList Seen() const { return seen_; }

private:
    QProcess process_;
    QStringList seen_;
};

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void offeredAcrossTheLan();
    void twoServersOnTwoPorts();
    void hubIsFoundAndWithdrawsWhenAskedToEnd();
    void noDaemon_data();
    void noDaemon();
    void daemonGoesAndComesBack_data();
    void daemonGoesAndComesBack();

private:
    std::unique_ptr<TestBus> busHere_, busThere_;
    std::unique_ptr<TestAvahi> avahiHere_, avahiThere_;
};

void TestDiscovery::initTestCase()
{
    if (!g_notIsolated.isEmpty())
        QSKIP(qPrintable(g_notIsolated));
    busHere_ = std::make_unique<TestBus>("/run/dbus");
    busThere_ = std::make_unique<TestBus>("/run/dbus-b");
    QVERIFY(busThere_->Start());
    avahiHere_ = std::make_unique<TestAvahi>("pc-a", "dla", busHere_->Address());
    avahiThere_ = std::make_unique<TestAvahi>("pc-b", "dlb", busThere_->Address(), kThereNetns);
    QVERIFY(avahiThere_->Start());
}

void TestDiscovery::init()
{
    TApplication::SetTitle(QStringLiteral("Client"));
    // Each case starts with this machine's bus and daemon up.
    QVERIFY(busHere_->Running() || busHere_->Start());
    QVERIFY(avahiHere_->Running() || avahiHere_->Start());
}

void TestDiscovery::cleanupTestCase()
{
    avahiHere_.reset();
    avahiThere_.reset();
    busHere_.reset();
    busThere_.reset();
}

void TestDiscovery::offeredAcrossTheLan()
{
    ReportRecorder reports;
    ClientWindow c;
    ServerThere there;
    there.Send("start");
    const std::optional<QString> port = there.WaitFor("LISTENING ");
    QVERIFY(port);
    QElapsedTimer clock;
    clock.start();
    const Offer expected{"LAN chat on pc-b", kThereAddress, port->toInt()};
    QTRY_VERIFY_WITH_TIMEOUT(OfferNamed(c, expected.name), 10000);
    const qint64 offeredMs = clock.elapsed();
    QCOMPARE(Offers(c), QList<Offer>{expected});

    QVERIFY(Pick(c, expected.name));
    QCOMPARE(c.address->text(), QString(kThereAddress));
    QCOMPARE(c.port->text(), *port);

    QTest::mouseClick(c.connect, Qt::LeftButton);
    QTRY_VERIFY(c.ShowsConnected(kThereAddress));
    QVERIFY(Offers(c).isEmpty()); // nothing to offer while connected
    c.Type("hello");
    QVERIFY(there.WaitFor("LOG pc-a>hello"));
    there.Send("say hi");
    QTRY_COMPARE(c.log->toPlainText(), QStringLiteral("pc-b> hi"));

    QTest::mouseClick(c.disconnect, Qt::LeftButton);
    QTRY_VERIFY(c.ShowsNotConnected());
    QTRY_COMPARE_WITH_TIMEOUT(Offers(c), QList<Offer>{expected}, 10000);

    there.Send("stop");
    QVERIFY(there.WaitFor("STOPPED"));
    clock.restart();
    QTRY_VERIFY_WITH_TIMEOUT(Offers(c).isEmpty(), 10000);
    const qint64 goneMs = clock.elapsed();
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
    QVERIFY(!there.Seen().join('\n').contains("REPORT"));
    qInfo("across the LAN: offered %lld ms after listening; gone %lld ms after stopping", offeredMs, goneMs);
}

void TestDiscovery::twoServersOnTwoPorts()
{
    ReportRecorder reports;
    ClientWindow c;
    ServerWindow one, two;
    const uint16_t p1 = one.Start();
    const uint16_t p2 = two.Start();
    QElapsedTimer clock;
    clock.start();
    // Both are "LAN chat on pc-a"; whichever comes second takes the daemon's alternative name.
    QTRY_COMPARE_WITH_TIMEOUT(Offers(c).size(), 2, 10000);
    qInfo("on this machine: both offered %lld ms after listening", clock.elapsed());
    QList<Offer> offers = Offers(c);
    std::sort(offers.begin(), offers.end(), [](const Offer &a, const Offer &b) { return a.port < b.port; });
    QStringList names{offers[0].name, offers[1].name};
    names.sort();
    QCOMPARE(names, QStringList({"LAN chat on pc-a", "LAN chat on pc-a #2"}));
    QCOMPARE(offers[0].port, int(qMin(p1, p2)));
    QCOMPARE(offers[1].port, int(qMax(p1, p2)));
    for (const Offer &o : offers) {
        QCOMPARE(o.address, QString(kHereAddress));
        QVERIFY(Pick(c, o.name));
        QCOMPARE(c.address->text(), QString(kHereAddress));
        QCOMPARE(c.port->text(), QString::number(o.port));
    }
    // By keyboard: Down opens the list on the first name, Enter picks it.
    c.port->setText("5000");
    c.address->setFocus();
    QTest::keyClick(c.address, Qt::Key_Down);
    QTRY_VERIFY(OffersOf(c)->popup()->isVisible());
    QTest::keyClick(OffersOf(c)->popup(), Qt::Key_Return);
    QCOMPARE(c.port->text(), QString::number(OfferNamed(c, "LAN chat on pc-a")->port));

    // The first one stops: only its offer goes.
    QTest::mouseClick(one.stop, Qt::LeftButton);
    clock.restart();
    QTRY_COMPARE_WITH_TIMEOUT(Offers(c).size(), 1, 10000);
    qInfo("on this machine: gone %lld ms after stopping", clock.elapsed());
    QCOMPARE(Offers(c)[0].port, int(p2));
    // Closing the window withdraws too.
    two.form.close();
    QTRY_VERIFY_WITH_TIMEOUT(Offers(c).isEmpty(), 10000);
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
}

void TestDiscovery::hubIsFoundAndWithdrawsWhenAskedToEnd()
{
    // The hub without a window on the other machine, as its service would run it.
    ReportRecorder reports;
    ClientWindow c;
    QProcess hub;
    auto stop = qScopeGuard([&] {
        hub.kill();
        hub.waitForFinished(5000);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", kThereBus);
    hub.setProcessEnvironment(env);
    hub.start("nsenter", {QStringLiteral("--net=") + kThereNetns, "--", HUB_BINARY, "5123"});
    QVERIFY(hub.waitForStarted(5000));
    const Offer expected{"LAN chat on pc-b", kThereAddress, 5123};
    QTRY_VERIFY_WITH_TIMEOUT(OfferNamed(c, expected.name), 10000);
    QCOMPARE(Offers(c), QList<Offer>{expected});

    QVERIFY(Pick(c, expected.name));
    QTest::mouseClick(c.connect, Qt::LeftButton);
    QTRY_VERIFY(c.ShowsConnected(kThereAddress));
    c.Type("hello");
    // Relayed back to its sender, and in the hub's journal under the sender's name.
    QTRY_COMPARE(c.log->toPlainText(), QStringLiteral("pc-b> hello"));
    QByteArray journal;
    QTRY_VERIFY2((journal += hub.readAllStandardOutput()).contains("pc-a>hello\n"), journal.constData());

    // Offered again once the client has left; asked to end (nsenter runs the hub in its own
    // place, so the signal is the hub's), it withdraws and exits with 0.
    QTest::mouseClick(c.disconnect, Qt::LeftButton);
    QTRY_VERIFY(c.ShowsNotConnected());
    QTRY_COMPARE_WITH_TIMEOUT(Offers(c), QList<Offer>{expected}, 10000);
    hub.terminate();
    QVERIFY(hub.waitForFinished(10000));
    QCOMPARE(hub.exitStatus(), QProcess::NormalExit);
    QCOMPARE(hub.exitCode(), 0);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(Offers(c).isEmpty(), 10000);
    qInfo("the hub's offer gone %lld ms after it ended", clock.elapsed());
    QCOMPARE(hub.readAllStandardError(), QByteArray());
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
}

void TestDiscovery::noDaemon_data()
{
    QTest::addColumn<bool>("bus");
    QTest::newRow("no system bus") << false;
    QTest::newRow("a bus without the daemon") << true;
}

void TestDiscovery::noDaemon()
{
    QFETCH(bool, bus);
    avahiHere_->Stop();
    if (!bus)
        busHere_->Stop();
    ReportRecorder reports;
    QElapsedTimer startUp;
    startUp.start();
    ServerWindow s;
    ClientWindow c;
    const qint64 startUpMs = startUp.elapsed();
    Ticks ticks(s);
    const uint16_t port = s.Start();
    QVERIFY(port != 0);
    QTest::qWait(1500);
    QVERIFY(Offers(c).isEmpty());

    // The chat goes on as ever.
    c.ConnectTo("127.0.0.1", QString::number(port));
    QTRY_VERIFY(c.ShowsConnected("127.0.0.1"));
    c.Type("hello");
    QTRY_COMPARE(s.Lines(), QStringList({"127.0.0.1 connected", "localhost>hello"}));
    s.Operator("hi");
    QTRY_COMPARE(c.log->toPlainText(), QStringLiteral("localhost> hi"));
    QTest::mouseClick(c.disconnect, Qt::LeftButton);
    QTRY_VERIFY(c.ShowsNotConnected());
    QTest::qWait(1500);
    QCOMPARE(s.Lines(), QStringList({"127.0.0.1 connected", "localhost>hello", "localhost> hi",
                                     "127.0.0.1 disconnected"}));

    // The daemon comes: the server is announced and offered without anyone touching them.
    QVERIFY(busHere_->Running() || busHere_->Start());
    QVERIFY(avahiHere_->Start());
    QElapsedTimer back;
    back.start();
    QTRY_VERIFY_WITH_TIMEOUT(OfferNamed(c, "LAN chat on pc-a"), 15000);
    QCOMPARE(OfferNamed(c, "LAN chat on pc-a")->port, int(port));
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
    QVERIFY2(ticks.LongestGap() < 2000, qPrintable(QString::number(ticks.LongestGap())));
    qInfo("%s: windows made in %lld ms; offered %lld ms after the daemon started; longest tick gap %lld ms",
          QTest::currentDataTag(), startUpMs, back.elapsed(), ticks.LongestGap());
}

void TestDiscovery::daemonGoesAndComesBack_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("daemon killed") << "kill";
    QTest::newRow("daemon and bus killed") << "kill bus";
    QTest::newRow("daemon hangs") << "hang";
}

void TestDiscovery::daemonGoesAndComesBack()
{
    QFETCH(QString, how);
    ReportRecorder reports;
    ServerWindow s;
    ClientWindow c;
    Ticks ticks(s);
    uint16_t port = s.Start();
    // This very server: the daemon may still hold the previous case's for a second.
    QTRY_VERIFY_WITH_TIMEOUT(OfferNamed(c, "LAN chat on pc-a") && OfferNamed(c, "LAN chat on pc-a")->port == port,
                             10000);

    if (how == "hang") {
        // Every call to the daemon now waits; the windows must not.
        avahiHere_->Pause();
        QTest::mouseClick(s.stop, Qt::LeftButton);
        port = s.Start();
        {
            ClientWindow another; // made and closed while the daemon hangs
            another.Type("x");
        }
        c.ConnectTo("127.0.0.1", QString::number(port));
        QTRY_VERIFY(c.ShowsConnected("127.0.0.1"));
        c.Type("hello");
        QTRY_VERIFY(s.log->toPlainText().endsWith("localhost>hello"));
        QTest::mouseClick(c.disconnect, Qt::LeftButton);
        QTest::qWait(2500);
        avahiHere_->Resume();
    } else {
        avahiHere_->Kill();
        if (how == "kill bus")
            busHere_->Stop();
        QTRY_VERIFY_WITH_TIMEOUT(Offers(c).isEmpty(), 10000); // nothing left to vouch for them
        QTest::qWait(2500);
        c.ConnectTo("127.0.0.1", QString::number(port));
        QTRY_VERIFY(c.ShowsConnected("127.0.0.1"));
        c.Type("hello");
        QTRY_VERIFY(s.log->toPlainText().endsWith("localhost>hello"));
        QTest::mouseClick(c.disconnect, Qt::LeftButton);
        QVERIFY(busHere_->Running() || busHere_->Start());
        QVERIFY(avahiHere_->Start());
    }
    QElapsedTimer back;
    back.start();
    // Under its name, or the alternative one when the daemon still held the old registration.
    const auto offeredAgain = [&] {
        const QList<Offer> offers = Offers(c);
        return std::any_of(offers.begin(), offers.end(), [&](const Offer &o) {
            return o.name.startsWith("LAN chat on pc-a") && o.address == kHereAddress && o.port == port;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(offeredAgain(), 20000);
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
    QVERIFY2(ticks.LongestGap() < 2000, qPrintable(QString::number(ticks.LongestGap())));
    qInfo("%s: offered again %lld ms after the daemon came back; longest tick gap %lld ms",
          QTest::currentDataTag(), back.elapsed(), ticks.LongestGap());
}

int main(int argc, char **argv)
{
    // Before any thread starts: a process that has threads cannot enter a mount namespace.
    IsolateLan(&g_notIsolated);
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS"); // this side's bus is the one at the default place
    QApplication app(argc, argv);
    TestDiscovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_discovery.moc"
