// The hub as it meets a LAN: peers whose names only a name server knows, name servers that
// answer late or never, and peers that vanish without a word. Runs in private mount and network
// namespaces of its own (it needs root for them), with a name server of its own on 127.0.0.53.
#include "ClientWindow.h"
#include "NameServer.h"
#include "ServerWindow.h"
#include "app/Application.h"
#include "sockets/WinSocket.h"
#include "widgets/Timer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QtTest>

namespace {

constexpr char kNameServer[] = "127.0.0.53";
// What the resolver waits for an answer that never comes (one try).
constexpr int kResolverTimeoutSeconds = 3;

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
    int Between(qint64 from, qint64 to) const
    {
        return int(std::count_if(at.begin(), at.end(), [&](qint64 t) { return t >= from && t <= to; }));
    }
    qint64 LongestGap() const
    {
        qint64 gap = 0;
        for (qsizetype i = 1; i < at.size(); ++i)
            gap = qMax(gap, at[i] - at[i - 1]);
        return gap;
    }
};

// Drops every packet of one loopback port, both ways, in this test's own network namespace.
struct Vanish {
    explicit Vanish(uint16_t port)
    {
        const QString p = QString::number(port);
        ok = QProcess::execute("nft", {"add", "table", "ip", "vanish"}) == 0
            && QProcess::execute("nft", {"add", "chain", "ip", "vanish", "in",
                                         "{ type filter hook input priority 0; }"}) == 0
            && QProcess::execute("nft", {"add", "rule", "ip", "vanish", "in", "tcp", "sport", p, "drop"}) == 0
            && QProcess::execute("nft", {"add", "rule", "ip", "vanish", "in", "tcp", "dport", p, "drop"}) == 0;
    }
    ~Vanish() { QProcess::execute("nft", {"delete", "table", "ip", "vanish"}); }
    bool ok = false;
};

} // namespace

class TestLan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void relayAndWindowGoOnWhileALookupHangs();
    void aChangedAnswerShowsOnTheNextChunk();
    void aFloodWhileLookupsHangCostsTwoLookups();
    void clientSendsWhileALookupHangs();
    void vanishedPeersAreNoticed_data();
    void vanishedPeersAreNoticed();

private:
    std::unique_ptr<NameServer> names_;
};

void TestLan::initTestCase()
{
    if (!g_notIsolated.isEmpty())
        QSKIP(qPrintable(g_notIsolated));
    names_ = std::make_unique<NameServer>(kNameServer);
    QVERIFY2(names_->Listening(), qPrintable(names_->Error()));
}

void TestLan::init()
{
    TApplication::SetTitle(QStringLiteral("Server"));
}

void TestLan::relayAndWindowGoOnWhileALookupHangs()
{
    names_->Set("127.0.0.5", {{}, 0, true});
    names_->Set("127.0.0.6", {"pc-b.lan"});
    ServerWindow s;
    const uint16_t port = s.Start();
    s.chat->setChecked(true);
    Ticks ticks(s);
    RawPeer a, b, c;
    QVERIFY(a.ConnectFrom("127.0.0.5", port));
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), 1);
    QVERIFY(b.ConnectFrom("127.0.0.6", port));
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), 2);

    QElapsedTimer hang;
    hang.start();
    const qint64 sentAt = ticks.clock.elapsed();
    QVERIFY(a.Send("hello"));
    QCOMPARE(b.Read(5), QByteArray("hello"));
    const qint64 relayMs = hang.elapsed();
    QCOMPARE(a.Read(5), QByteArray("hello"));
    // Relayed while the sender's name is still being looked up: its line waits.
    QVERIFY(!s.log->toPlainText().contains("hello"));

    QVERIFY(b.Send("hi"));
    QCOMPARE(a.Read(2), QByteArray("hi"));
    s.Operator("op");
    QCOMPARE(a.Read(2), QByteArray("op"));
    QCOMPARE(b.Read(4), QByteArray("hiop"));
    QVERIFY(c.Connect(port));
    QTRY_COMPARE(s.Panel(1), QStringLiteral("Connections: 3"));
    // b's name has come long since, but its line is behind a's.
    QVERIFY(!s.log->toPlainText().contains("hi"));

    QTRY_VERIFY_WITH_TIMEOUT(s.log->toPlainText().contains("op"), 3000 * kResolverTimeoutSeconds);
    const qint64 shownAt = ticks.clock.elapsed();
    QCOMPARE(s.Lines(), QStringList({"127.0.0.5 connected", "127.0.0.6 connected", ">hello",
                                     "pc-b.lan>hi", "localhost> op", "127.0.0.1 connected"}));
    QVERIFY2(ticks.Between(sentAt, shownAt) >= kResolverTimeoutSeconds - 1,
             qPrintable(QStringLiteral("%1 ticks while the lookup hung").arg(ticks.Between(sentAt, shownAt))));
    qInfo("relay while a lookup hangs: %lld ms; the line shown after %lld ms; longest tick gap %lld ms",
          relayMs, shownAt - sentAt, ticks.LongestGap());
}

void TestLan::aChangedAnswerShowsOnTheNextChunk()
{
    names_->Set("127.0.0.7", {"one.lan"});
    ServerWindow s;
    const uint16_t port = s.Start();
    RawPeer peer;
    QVERIFY(peer.ConnectFrom("127.0.0.7", port));
    QVERIFY(peer.Send("x"));
    QTRY_VERIFY(s.log->toPlainText().endsWith("\none.lan>x"));
    names_->Set("127.0.0.7", {"two.lan"});
    QVERIFY(peer.Send("y"));
    QTRY_VERIFY(s.log->toPlainText().endsWith("\ntwo.lan>y"));
    names_->Set("127.0.0.7", {});
    QVERIFY(peer.Send("z"));
    QTRY_VERIFY(s.log->toPlainText().endsWith("\n>z"));

    // A chunk that comes while a lookup runs is not served by that older lookup's answer.
    names_->Set("127.0.0.7", {"old.lan", 1000});
    QVERIFY(peer.Send("a"));
    QTRY_COMPARE(names_->Queries("127.0.0.7"), 4);
    names_->Set("127.0.0.7", {"new.lan", 1000});
    QVERIFY(peer.Send("b"));
    QTRY_VERIFY_WITH_TIMEOUT(s.log->toPlainText().endsWith("\nold.lan>a\nnew.lan>b"), 5000);
}

void TestLan::aFloodWhileLookupsHangCostsTwoLookups()
{
    names_->Set("127.0.0.8", {{}, 0, true});
    ServerWindow s;
    const uint16_t port = s.Start();
    RawPeer peer;
    QVERIFY(peer.ConnectFrom("127.0.0.8", port));
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), 1);
    QByteArray sent;
    QDeadlineTimer bound(20000); // a window that waits on each lookup would take ten minutes
    for (int i = 0; i < 200; ++i) {
        QVERIFY2(!bound.hasExpired(), "the window waits on the lookups");
        const QByteArray line = QByteArray::number(i) + ';';
        QVERIFY(peer.Send(line));
        sent += line;
        SpinFor(2); // most arrive as chunks of their own
    }
    // One lookup runs, one waits for every chunk that came meanwhile.
    QCOMPARE(names_->Queries("127.0.0.8"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(s.log->toPlainText().endsWith(">199;"), 3000 * kResolverTimeoutSeconds);
    QCOMPARE(names_->Queries("127.0.0.8"), 2);
    QStringList lines = s.Lines();
    QCOMPARE(lines.takeFirst(), QStringLiteral("127.0.0.8 connected"));
    QString text;
    for (const QString &line : lines) {
        QVERIFY2(line.startsWith(u'>'), qPrintable(line));
        text += line.mid(1);
    }
    QCOMPARE(text, QString::fromLatin1(sent));
}

void TestLan::clientSendsWhileALookupHangs()
{
    names_->Set("127.0.0.9", {"srv.lan", 2000});
    RawListener listener("127.0.0.9");
    ClientWindow c;
    RawPeer server = c.ConnectTo(listener, QStringLiteral("127.0.0.9"));
    QVERIFY(c.ShowsConnected("127.0.0.9"));
    QVERIFY(server.Send("hi"));
    SpinFor(100);
    c.Type("typed");
    QCOMPARE(server.Read(5, 1000), QByteArray("typed"));
    QVERIFY(c.log->toPlainText().isEmpty()); // the name is still to come
    QVERIFY(server.Send("more"));
    QTRY_COMPARE_WITH_TIMEOUT(c.log->toPlainText(), QStringLiteral("srv.lan> hi\nsrv.lan> more"), 6000);
}

void TestLan::vanishedPeersAreNoticed_data()
{
    QTest::addColumn<QString>("side");
    QTest::newRow("a quiet client") << "server";
    QTest::newRow("a client with output waiting") << "server with output";
    QTest::newRow("the client's server") << "client";
}

void TestLan::vanishedPeersAreNoticed()
{
    QFETCH(QString, side);
    ReportRecorder reports;
    // LAN_SHIPPED_TIMINGS=1 measures the timings the programs ship with (about two minutes).
    const bool shipped = qEnvironmentVariableIsSet("LAN_SHIPPED_TIMINGS");
    if (!shipped)
        SetDeadPeerTimings({1, 1, 2, 3000});
    const auto restore = qScopeGuard([] { SetDeadPeerTimings({}); });
    const int bound = shipped ? 150000 : 20000;
    QElapsedTimer noticed;

    if (side == "client") {
        RawListener listener;
        ClientWindow c;
        RawPeer server = c.ConnectTo(listener);
        Vanish vanish(listener.Port());
        QVERIFY(vanish.ok);
        noticed.start();
        QTRY_VERIFY_WITH_TIMEOUT(c.ShowsNotConnected(), bound);
        qInfo("the client noticed its server vanish after %lld ms", noticed.elapsed());
        QCOMPARE(reports.Texts(), QStringList("Asynchronous socket error 110."));
        return;
    }

    ServerWindow s;
    const uint16_t port = s.Start();
    RawPeer gone, other;
    QVERIFY(s.Connect(gone, 1));
    QVERIFY(s.Connect(other, 2));
    Vanish vanish(LocalPortOf(gone.Fd()));
    QVERIFY(vanish.ok);
    noticed.start();
    if (side == "server with output")
        s.Operator("to everyone");
    QTRY_VERIFY_WITH_TIMEOUT(s.log->toPlainText().endsWith("127.0.0.1 disconnected"), bound);
    qInfo("the server noticed %s vanish after %lld ms", QTest::currentDataTag(), noticed.elapsed());
    QCOMPARE(reports.Texts(), QStringList("Asynchronous socket error 110."));
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), 1);
    QVERIFY(other.Send("still here"));
    QTRY_VERIFY(s.log->toPlainText().endsWith("localhost>still here"));
    Q_UNUSED(port);
}

int main(int argc, char **argv)
{
    // Before any thread starts: a process that has threads cannot enter a mount namespace.
    IsolateNameService(kNameServer, kResolverTimeoutSeconds, &g_notIsolated);
    QApplication app(argc, argv);
    TestLan test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lan.moc"
