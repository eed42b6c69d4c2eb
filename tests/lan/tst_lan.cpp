// The hub as it meets a LAN: peers whose names only a name server knows, name servers that
// answer late or never, and peers that vanish without a word. Runs in private mount and network
// namespaces of its own (it needs root for them), with a name server of its own on 127.0.0.53.
#include "ClientWindow.h"
#include "NameServer.h"
#include "Pixels.h"
#include "ServerWindow.h"
#include "app/Application.h"
#include "sockets/HostNames.h"
#include "sockets/WinSocket.h"
#include "log/Memo.h"
#include "widgets/Timer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QProcess>
#include <QTimer>
#include <QtTest>

namespace {

constexpr char kNameServer[] = "127.0.0.53";
// The resolver as Debian sets it up: 5 s for an answer, two tries, so a name server that never
// answers costs each lookup 10 s.
constexpr int kResolverTimeoutSeconds = 5;
constexpr int kResolverAttempts = 2;
constexpr int kSilentMs = 1000 * kResolverTimeoutSeconds * kResolverAttempts;
// A line shows by the log's own bound (about a second), not by the resolver: with a margin no
// busy machine reaches, and still far below kSilentMs.
constexpr int kShownWithinMs = 3000;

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

// When each line of a log first showed: the log is read every 20 ms while this lives.
struct Shown {
    Shown(TMemo *log, const QElapsedTimer &clock) : log(log), clock(clock)
    {
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &poll, [this] { Take(); });
        poll.start();
    }
    void Take()
    {
        const QString text = log->toPlainText();
        const QStringList now = text.isEmpty() ? QStringList() : text.split(u'\n');
        for (qsizetype i = lines.size(); i < now.size(); ++i) {
            lines << now[i];
            at << clock.elapsed();
        }
    }
    TMemo *log;
    const QElapsedTimer &clock;
    QTimer poll;
    QStringList lines;
    QList<qint64> at;
};

// Tokens "name;" sent by peers, each with the time it was sent, and when it showed in a log.
struct Lags {
    QHash<QString, qint64> sent;
    QList<qint64> lags;
    QStringList order; // tokens in the order the log shows them
    // Reads tokens from log lines "head" + separator + "token;token;...".
    void Read(const Shown &shown, const QString &head, const QString &separator)
    {
        for (qsizetype i = 0; i < shown.lines.size(); ++i) {
            const QString &line = shown.lines[i];
            if (!line.startsWith(head + separator))
                continue;
            for (const QString &token : line.mid(head.size() + separator.size()).split(u';', Qt::SkipEmptyParts)) {
                order << token;
                lags << shown.at[i] - sent.value(token, shown.at[i]);
            }
        }
    }
    qint64 Percentile(int p) const
    {
        QList<qint64> sorted = lags;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? -1 : sorted[qMin(sorted.size() - 1, sorted.size() * p / 100)];
    }
    qint64 Max() const { return lags.isEmpty() ? -1 : *std::max_element(lags.begin(), lags.end()); }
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
    void cleanup();
    void relayAndWindowGoOnWhileALookupHangs();
    void aChangedAnswerShowsOnTheNextChunk();
    void aFloodWhileLookupsHangCostsTwoLookups();
    void aStreamCostsOneLookupForEachFreshSpell();
    void streamingPeersShowByTheBoundWhileTheNameServerIsSilent();
    void anAddressKeepsItsLatestName();
    void oneLineFromEachOfAHundredAddresses();
    void clientShowsLinesByTheBound();
    void namesCannotRewriteTheirLine_data();
    void namesCannotRewriteTheirLine();
    void vanishedPeersAreNoticed_data();
    void vanishedPeersAreNoticed();

private:
    void Silence(const QByteArray &address = {});
    std::unique_ptr<NameServer> names_;
    bool silenced_ = false;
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

// The name server stops answering the address, or every address.
void TestLan::Silence(const QByteArray &address)
{
    silenced_ = true;
    if (address.isEmpty())
        names_->SetDefault({{}, 0, true});
    else
        names_->Set(address, {{}, 0, true});
}

void TestLan::cleanup()
{
    // Lookups still hanging would hold the lookup threads into the next test: answered from
    // now on, each ends at its next try.
    names_->Reset();
    if (std::exchange(silenced_, false))
        SpinFor(1000 * kResolverTimeoutSeconds + 1000);
}

void TestLan::relayAndWindowGoOnWhileALookupHangs()
{
    Silence("127.0.0.5");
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

    QVERIFY(b.Send("hi"));
    QCOMPARE(a.Read(2), QByteArray("hi"));
    // The relay sent it on at once; the window takes it in at its next turn (its line then
    // waits for a's name). Only a line already taken in is logged before the operator's.
    SpinFor(100);
    s.Operator("op");
    QCOMPARE(a.Read(2), QByteArray("op"));
    QCOMPARE(b.Read(4), QByteArray("hiop"));
    QVERIFY(c.Connect(port));
    QTRY_COMPARE(s.Panel(1), QStringLiteral("Connections: 3"));

    // a's name never comes: its line shows by the bound with none, the ones after it in order.
    QTRY_VERIFY_WITH_TIMEOUT(s.log->toPlainText().contains("127.0.0.1 connected"), kSilentMs);
    const qint64 shownAt = ticks.clock.elapsed();
    QCOMPARE(s.Lines(), QStringList({"127.0.0.5 connected", "127.0.0.6 connected", ">hello",
                                     "pc-b.lan>hi", "localhost> op", "127.0.0.1 connected"}));
    QVERIFY2(shownAt - sentAt < kShownWithinMs,
             qPrintable(QStringLiteral("shown after %1 ms").arg(shownAt - sentAt)));
    qInfo("relay while a lookup hangs: %lld ms; the line shown after %lld ms; longest tick gap %lld ms",
          relayMs, shownAt - sentAt, ticks.LongestGap());
}

void TestLan::aChangedAnswerShowsOnTheNextChunk()
{
    // Each chunk after the last answer has stopped serving: a lookup of its own.
    const auto reuseOver = [] { SpinFor(THostNames::kReuseMs + 50); };
    names_->Set("127.0.0.7", {"one.lan"});
    ServerWindow s;
    const uint16_t port = s.Start();
    RawPeer peer;
    QVERIFY(peer.ConnectFrom("127.0.0.7", port));
    QTRY_COMPARE(names_->Queries("127.0.0.7"), 1);
    reuseOver();
    QVERIFY(peer.Send("x"));
    QTRY_VERIFY(s.log->toPlainText().endsWith("\none.lan>x"));
    names_->Set("127.0.0.7", {"two.lan"});
    reuseOver();
    QVERIFY(peer.Send("y"));
    QTRY_VERIFY(s.log->toPlainText().endsWith("\ntwo.lan>y"));
    names_->Set("127.0.0.7", {});
    reuseOver();
    QVERIFY(peer.Send("z"));
    QTRY_VERIFY(s.log->toPlainText().endsWith("\n>z"));
    QCOMPARE(s.Lines(), QStringList({"127.0.0.7 connected", "one.lan>x", "two.lan>y", ">z"}));

    // A chunk that comes while a lookup runs is not served by that older lookup's answer (the
    // answers come within the log's bound: every line has its own lookup's name).
    names_->Set("127.0.0.7", {"old.lan", 200});
    reuseOver();
    QVERIFY(peer.Send("a"));
    QTRY_COMPARE(names_->Queries("127.0.0.7"), 5); // the connect's lookup, then one a chunk
    names_->Set("127.0.0.7", {"new.lan", 200});
    QVERIFY(peer.Send("b"));
    QTRY_VERIFY_WITH_TIMEOUT(s.log->toPlainText().endsWith("\nold.lan>a\nnew.lan>b"), 5000);
}

void TestLan::aFloodWhileLookupsHangCostsTwoLookups()
{
    Silence("127.0.0.8");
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
    QElapsedTimer last;
    last.start();
    // The lookup begun as the peer connected runs (its first try); one waits for every chunk.
    QCOMPARE(names_->Queries("127.0.0.8"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(s.log->toPlainText().endsWith(">199;"), kSilentMs);
    QVERIFY2(last.elapsed() < kShownWithinMs, qPrintable(QString::number(last.elapsed())));
    // Answered from now on: the running lookup ends at its second try, the waiting one at once.
    names_->Reset();
    QTRY_COMPARE_WITH_TIMEOUT(names_->Queries("127.0.0.8"), 3, kSilentMs);
    SpinFor(1000);
    QCOMPARE(names_->Queries("127.0.0.8"), 3);
    QStringList lines = s.Lines();
    QCOMPARE(lines.takeFirst(), QStringLiteral("127.0.0.8 connected"));
    QString text;
    for (const QString &line : lines) {
        QVERIFY2(line.startsWith(u'>'), qPrintable(line));
        text += line.mid(1);
    }
    QCOMPARE(text, QString::fromLatin1(sent));
}

void TestLan::streamingPeersShowByTheBoundWhileTheNameServerIsSilent()
{
    Silence();
    ReportRecorder reports; // peers leave without reading what was relayed to them
    ServerWindow s;
    const uint16_t port = s.Start();
    s.chat->setChecked(true);
    QElapsedTimer clock;
    clock.start();
    Shown shown(s.log, clock);
    constexpr int kPeers = 30, kRounds = 40; // ten lines a second each, for four seconds
    std::vector<RawPeer> peers(kPeers);
    for (int p = 0; p < kPeers; ++p)
        QVERIFY(peers[p].ConnectFrom(qPrintable(QStringLiteral("127.0.0.%1").arg(10 + p)), port));
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), kPeers);
    Lags lags;
    for (int round = 0; round < kRounds; ++round) {
        for (int p = 0; p < kPeers; ++p) {
            const QString token = QStringLiteral("p%1-%2").arg(p).arg(round);
            lags.sent.insert(token, clock.elapsed());
            QVERIFY(peers[p].Send(token.toLatin1() + ';'));
        }
        SpinFor(100);
    }
    const QString lastToken = QStringLiteral("p%1-%2;").arg(kPeers - 1).arg(kRounds - 1);
    QTRY_VERIFY_WITH_TIMEOUT(s.log->toPlainText().contains(lastToken), kSilentMs);
    for (RawPeer &peer : peers)
        peer.Close();
    const qint64 closedAt = clock.elapsed();
    QTRY_COMPARE_WITH_TIMEOUT(s.log->toPlainText().count(" disconnected"), kPeers, kSilentMs);
    const qint64 disconnectsShown = clock.elapsed() - closedAt;
    shown.Take();

    lags.Read(shown, QString(), QStringLiteral(">"));
    // Every line once, each peer's in its order, each by the bound.
    QCOMPARE(lags.order.size(), kPeers * kRounds);
    for (int p = 0; p < kPeers; ++p) {
        QStringList expected, got;
        for (int round = 0; round < kRounds; ++round)
            expected << QStringLiteral("p%1-%2").arg(p).arg(round);
        const QString prefix = QStringLiteral("p%1-").arg(p);
        for (const QString &token : lags.order)
            if (token.startsWith(prefix))
                got << token;
        QCOMPARE(got, expected);
    }
    qInfo("log lag of %d streaming peers: p50 %lld ms, max %lld ms; disconnect lines after %lld ms",
          kPeers, lags.Percentile(50), lags.Max(), disconnectsShown);
    QVERIFY2(lags.Max() < kShownWithinMs, qPrintable(QString::number(lags.Max())));
    QVERIFY2(disconnectsShown < kShownWithinMs, qPrintable(QString::number(disconnectsShown)));
}

// A peer that streams costs a lookup per spell of THostNames::kReuseMs, not one per chunk; a
// name changed on the name server shows once the answer before the change has stopped serving.
void TestLan::aStreamCostsOneLookupForEachFreshSpell()
{
    names_->Set("127.0.0.9", {"a.lan"});
    ServerWindow s;
    const uint16_t port = s.Start();
    RawPeer peer;
    QVERIFY(peer.ConnectFrom("127.0.0.9", port));
    QTRY_COMPARE(names_->Queries("127.0.0.9"), 1);
    SpinFor(THostNames::kReuseMs + 50);

    // A burst of about 50 ms: the first chunk's lookup (and one waiting behind it) serves the
    // rest; answered in a millisecond here, each chunk would otherwise cost one of its own.
    QByteArray burst;
    for (int i = 0; i < 20; ++i) {
        const QByteArray chunk = QByteArray::number(i) + ';';
        QVERIFY(peer.Send(chunk));
        burst += chunk;
        SpinFor(2); // most arrive as chunks of their own
    }
    QTRY_VERIFY(s.log->toPlainText().endsWith(">19;"));
    const int afterBurst = names_->Queries("127.0.0.9");
    QVERIFY2(afterBurst >= 2 && afterBurst <= 5, qPrintable(QString::number(afterBurst)));
    QStringList lines = s.Lines();
    QCOMPARE(lines.takeFirst(), QStringLiteral("127.0.0.9 connected"));
    QCOMPARE(lines.join(QString()).remove(QStringLiteral("a.lan>")), QString::fromLatin1(burst));
    QCOMPARE(lines.filter(QRegularExpression("^a\\.lan>")).size(), lines.size());

    // The name changes: lines already shown keep theirs, and the first chunk after the reuse
    // has run out is looked up anew and shows the new one.
    names_->Set("127.0.0.9", {"b.lan"});
    SpinFor(THostNames::kReuseMs + 50);
    QVERIFY(peer.Send("after"));
    QTRY_VERIFY(s.log->toPlainText().endsWith("\nb.lan>after"));
    QCOMPARE(names_->Queries("127.0.0.9"), afterBurst + 1);
    QCOMPARE(s.Lines().filter("a.lan>").size(), lines.size());
}

void TestLan::anAddressKeepsItsLatestName()
{
    names_->Set("127.0.0.40", {"pc-a"});
    ServerWindow s;
    const uint16_t port = s.Start();
    RawPeer peer;
    QVERIFY(peer.ConnectFrom("127.0.0.40", port));
    QVERIFY(peer.Send("one"));
    QTRY_VERIFY(s.log->toPlainText().endsWith("\npc-a>one"));
    Silence("127.0.0.40");
    for (const char *text : {"two", "three"}) {
        QElapsedTimer waited;
        waited.start();
        QVERIFY(peer.Send(text));
        QTRY_VERIFY_WITH_TIMEOUT(s.log->toPlainText().endsWith(QStringLiteral("\npc-a>") + text), kSilentMs);
        QVERIFY2(waited.elapsed() < kShownWithinMs, qPrintable(QString::number(waited.elapsed())));
    }
    QCOMPARE(s.Lines(), QStringList({"127.0.0.40 connected", "pc-a>one", "pc-a>two", "pc-a>three"}));
}

void TestLan::oneLineFromEachOfAHundredAddresses()
{
    Silence();
    ServerWindow s;
    const uint16_t port = s.Start();
    QElapsedTimer clock;
    clock.start();
    Shown shown(s.log, clock);
    constexpr int kPeers = 100;
    std::vector<RawPeer> peers(kPeers);
    for (int p = 0; p < kPeers; ++p)
        QVERIFY(peers[p].ConnectFrom(qPrintable(QStringLiteral("127.0.0.%1").arg(100 + p)), port));
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), kPeers);
    Lags lags;
    for (int p = 0; p < kPeers; ++p) {
        const QString token = QStringLiteral("line%1").arg(p);
        lags.sent.insert(token, clock.elapsed());
        QVERIFY(peers[p].Send(token.toLatin1() + ';'));
    }
    QTRY_COMPARE_WITH_TIMEOUT(s.log->toPlainText().count(QStringLiteral(">line")), kPeers, kSilentMs);
    shown.Take();
    lags.Read(shown, QString(), QStringLiteral(">"));
    QStringList order = lags.order;
    std::sort(order.begin(), order.end());
    QStringList expected;
    for (int p = 0; p < kPeers; ++p)
        expected << QStringLiteral("line%1").arg(p);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(order, expected);
    qInfo("log lag of %d one-line peers: p50 %lld ms, max %lld ms", kPeers, lags.Percentile(50), lags.Max());
    QVERIFY2(lags.Max() < kShownWithinMs, qPrintable(QString::number(lags.Max())));
}

void TestLan::clientShowsLinesByTheBound()
{
    names_->Set("127.0.0.41", {"srv.lan"});
    RawListener listener("127.0.0.41");
    ClientWindow c;
    RawPeer server = c.ConnectTo(listener, QStringLiteral("127.0.0.41"));
    QVERIFY(c.ShowsConnected("127.0.0.41"));
    QVERIFY(server.Send("hi;"));
    QTRY_COMPARE(c.log->toPlainText(), QStringLiteral("srv.lan> hi;"));
    Silence("127.0.0.41");

    QElapsedTimer clock;
    clock.start();
    Shown shown(c.log, clock);
    Lags lags;
    QStringList expected;
    for (int i = 0; i < 20; ++i) {
        const QString token = QStringLiteral("s%1").arg(i);
        lags.sent.insert(token, clock.elapsed());
        expected << token;
        QVERIFY(server.Send(token.toLatin1() + ';'));
        if (i == 10) {
            // The window is free: what is typed goes out at once and comes back as a line.
            c.Type("typed;");
            QCOMPARE(server.Read(6, 1000), QByteArray("typed;"));
            lags.sent.insert("typed", clock.elapsed());
            expected << "typed";
            QVERIFY(server.Send("typed;"));
        }
        SpinFor(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(c.log->toPlainText().endsWith("s19;"), kSilentMs);
    shown.Take();
    lags.Read(shown, QStringLiteral("srv.lan"), QStringLiteral("> "));
    QCOMPARE(lags.order, QStringList("hi") + expected);
    lags.lags.removeFirst(); // "hi", shown before the name server fell silent
    qInfo("client's line lag: p50 %lld ms, max %lld ms", lags.Percentile(50), lags.Max());
    QVERIFY2(lags.Max() < kShownWithinMs, qPrintable(QString::number(lags.Max())));
}

void TestLan::namesCannotRewriteTheirLine_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("plain"); // drawn as the shown name is
    QTest::newRow("right-to-left override") << QByteArray("127.0.0.42") << "rlo\u202Eevil"
                                            << "\u2068rlo\\u202eevil\u2069" << "rlo\\u202eevil";
    QTest::newRow("escape") << QByteArray("127.0.0.43") << "esc\x1b[7mred"
                            << "\u2068esc\\x1b[7mred\u2069" << "esc\\x1b[7mred";
}

void TestLan::namesCannotRewriteTheirLine()
{
    QFETCH(QByteArray, address);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, plain);
    // Names come from the hosts file too, which no one checks.
    QFile hosts("/etc/hosts");
    QVERIFY(hosts.open(QIODevice::Append));
    QVERIFY(hosts.write(address + ' ' + name.toUtf8() + '\n') > 0);
    hosts.close();
    ServerWindow s;
    const uint16_t port = s.Start();
    RawPeer peer;
    QVERIFY(peer.ConnectFrom(address.constData(), port));
    QVERIFY(peer.Send("live;0-47\r\nnext"));
    const QString connected = QString::fromLatin1(address) + " connected";
    QTRY_COMPARE(s.Lines(), QStringList({connected, shown + ">live;0-47", "next"}));
    if (QGuiApplication::platformName() != "xcb")
        return;
    // On the display: drawn as the same characters without the isolate's marks would be, in a
    // log of the same size, font and colours beside it.
    TMemo same;
    same.setFont(s.log->font());
    same.setPalette(s.log->palette());
    same.setFrameShape(s.log->frameShape());
    const QPoint at = s.log->mapToGlobal(QPoint(0, 0));
    same.setGeometry(QRect(QPoint(at.x(), at.y() + s.log->height() + 40), s.log->size()));
    same.show();
    QVERIFY(QTest::qWaitForWindowExposed(&same));
    same.AppendLine(connected);
    same.AppendLine(TTextToCome::Now(plain), ">live;0-47\r\nnext");
    const auto rows = [](TMemo *log) {
        const QImage shot = log->screen()->grabWindow(log->window()->winId()).toImage();
        const QRect area(log->viewport()->mapTo(log->window(), QPoint(0, 0)),
                         QSize(log->viewport()->width(), 3 * log->RowHeight()));
        return shot.copy(area).convertToFormat(QImage::Format_RGB32);
    };
    QTRY_VERIFY(HasInk(rows(s.log)) && HasInk(rows(&same)));
    QTRY_COMPARE(rows(s.log), rows(&same));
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
    IsolateNameService(kNameServer, kResolverTimeoutSeconds, kResolverAttempts, &g_notIsolated);
    QApplication app(argc, argv);
    TestLan test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lan.moc"
