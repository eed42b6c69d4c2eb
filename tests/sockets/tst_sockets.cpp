// The socket components against raw peers on 127.0.0.1, on Linux and (cross-built) under Wine;
// where the systems differ, each platform's own answer is expected.
#include "RawPeer.h"
#include "SystemTexts.h"
#include "app/Exceptions.h"
#include "sockets/ClientSocket.h"
#include "sockets/Relay.h"
#include "sockets/ServerSocket.h"

#include <QRegularExpression>
#include <QtTest>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

uint16_t freePort()
{
    RawListener probe;
    return probe.Port();
}

// A server component with its events recorded, as a window would bind them. Its relay runs on a
// thread of its own.
struct Recorder {
    QStringList events;
    QList<QByteArray> chunks;
    TServerSocket server;

    Recorder()
    {
        server.OnClientConnect.Bind(this, &Recorder::Connect);
        server.OnClientDisconnect.Bind(this, &Recorder::Disconnect);
        server.OnClientRead.Bind(this, &Recorder::Read);
        server.SetPort(0);
        server.SetActive(true);
    }
    uint16_t Port() const { return uint16_t(server.Socket()->LocalPort()); }
    // The connections, once the relay and the window agree on them; -1 before.
    int Count() const
    {
        const int heard = server.Socket()->HeardConnections();
        return heard == server.Socket()->ActiveConnections() ? heard : -1;
    }
    void Connect(TCustomWinSocket *s) { events << s->RemoteAddress() + " connected"; }
    void Disconnect(TCustomWinSocket *s) { events << s->RemoteAddress() + " disconnected"; }
    void Read(TCustomWinSocket *s) { chunks << s->ReceiveText().toUtf8(); }
};

// The relay on this thread, what it tells taken as it hands it over, so that what a connection
// does between two sends can be looked at in between.
struct RelayRecorder {
    TRelayLink link;
    std::deque<TRelayEvent> told;
    TRelay relay{&link, [this] { link.TakeEvents(told); }};

    RelayRecorder() { relay.Listen(0); }
    uint16_t Port() const { return uint16_t(relay.LocalPort()); }
    // What the relay told, each connection by its name, taken: "gone sent x", "gone left".
    QStringList Steps(const QStringList &names)
    {
        QStringList steps;
        for (const TRelayEvent &e : std::exchange(told, {})) {
            const QString name = names.value(int(e.id) - 1, "?");
            if (e.kind == TRelayEvent::Read)
                steps << name + " sent " + QString::fromLatin1(e.chunk);
            else if (e.kind == TRelayEvent::Disconnect)
                steps << name + " left";
        }
        return steps;
    }
};

// Bytes of one stream from offset on, each 4-byte word its own index: any byte lost, repeated or
// moved shows at the place it happened.
QByteArray streamBytes(qint64 offset, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        const qint64 at = offset + i;
        bytes[i] = char((at / 4) >> (8 * (3 - at % 4)));
    }
    return bytes;
}

// Where two streams first differ, for a failure message.
QString firstDifference(const QByteArray &got, const QByteArray &expected)
{
    qsizetype i = 0;
    const qsizetype n = qMin(got.size(), expected.size());
    while (i < n && got[i] == expected[i])
        ++i;
    return QStringLiteral("%1 of %2 bytes arrived; the first wrong one at offset %3")
        .arg(got.size()).arg(expected.size()).arg(i);
}

// Whether the reports are one, which the pattern matches whole.
bool oneReportMatching(const QStringList &texts, const QString &pattern)
{
    return texts.size() == 1 && QRegularExpression(pattern).match(texts[0]).hasMatch();
}

} // namespace

class TestSockets : public QObject {
    Q_OBJECT

private slots:
    void acceptsInOrderWithStableIndices();
    void clientsConnectingWhileTheServerIsBusyAreAllAdmitted();
    void receivesAllWaitingBytesAsOneChunk();
    void aBusyReaderTakesBoundedChunks_data();
    void aBusyReaderTakesBoundedChunks();
    void peerCloseDeliversDisconnectThenReleases();
    void resetIsReportedAndEndsTheConnection();
    void slowPeerQueuesThenFailsAtTheBoundAlone();
    void aPausedReaderGetsEveryQueuedByteInOrder_data();
    void aPausedReaderGetsEveryQueuedByteInOrder();
    void aFailedSendReadsWhatThePeerSentBeforeItLeaves_data();
    void aFailedSendReadsWhatThePeerSentBeforeItLeaves();
    void deactivateClosesAllWithoutEvents();
    void whatWasReadBeforeAStopIsShownOnceAndNothingAfter();
    void outOfDescriptorsNeitherSpinsNorFloods();
    void bindFailureNamesTheCall();
    void portUsesItsLow16Bits();
    void clientConnectsSendsAndReceives();
    void clientErrors_data();
    void clientErrors();
    void clientAbandonsAPendingAttempt();
    void clientSeesServerResetAsDisconnect();
};

void TestSockets::acceptsInOrderWithStableIndices()
{
    Recorder r;
    RawPeer peers[3];
    for (auto &p : peers)
        QVERIFY(p.Connect(r.Port()));
    QTRY_COMPARE(r.Count(), 3);
    QCOMPARE(r.events, QStringList(3, "127.0.0.1 connected"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(PeerPortOf(r.server.Socket()->Connections(i)->SocketHandle()),
                 LocalPortOf(peers[i].Fd()));
}

void TestSockets::clientsConnectingWhileTheServerIsBusyAreAllAdmitted()
{
    // A burst of connects while the window's thread is busy elsewhere (here: in this wait). The
    // relay admits them all meanwhile; one whose handshake is dropped leaves a client waiting
    // seconds for a retry, or believing itself connected while the server never hears of it.
    Recorder r;
    std::vector<RawPeer> peers(64);
    for (RawPeer &p : peers)
        QVERIFY(p.StartConnect(r.Port()));
    QDeadlineTimer deadline(2000);
    int connected = 0;
    while (connected < int(peers.size()) && !deadline.hasExpired()) {
        QThread::msleep(10);
        connected = int(std::count_if(peers.begin(), peers.end(),
                                      [](const RawPeer &p) { return p.Established(); }));
    }
    QCOMPARE(connected, int(peers.size()));
    while (r.server.Socket()->ActiveConnections() < int(peers.size()) && !deadline.hasExpired())
        QThread::msleep(10);
    QCOMPARE(r.server.Socket()->ActiveConnections(), int(peers.size()));
    QCOMPARE(r.server.Socket()->HeardConnections(), 0); // the window has not had a turn
    QTRY_COMPARE(r.Count(), int(peers.size()));
    QCOMPARE(PeerPortOf(r.server.Socket()->Connections(63)->SocketHandle()),
             LocalPortOf(peers.back().Fd()));
}

void TestSockets::receivesAllWaitingBytesAsOneChunk()
{
    // Both sends wait before the relay's next turn (here it runs on this thread).
    RelayRecorder r;
    RawPeer p;
    QVERIFY(p.Connect(r.Port()));
    QTRY_COMPARE(r.relay.Count(), 1);
    r.Steps({"p"});
    QVERIFY(p.Send("abc"));
    QVERIFY(p.Send("def\r\n"));
    QDeadlineTimer arrived(2000);
    while (IncomingBytes(r.relay.Connection(0)->SocketHandle()) < 8 && !arrived.hasExpired())
        QThread::msleep(1);
    QStringList steps;
    QTRY_VERIFY(!(steps += r.Steps({"p"})).isEmpty());
    QCOMPARE(steps, QStringList("p sent abcdef\r\n"));
}

void TestSockets::aBusyReaderTakesBoundedChunks_data()
{
    QTest::addColumn<bool>("serverSide");
    QTest::newRow("server") << true;
    QTest::newRow("client") << false;
}

void TestSockets::aBusyReaderTakesBoundedChunks()
{
    // A read takes all that waits as one chunk; what waits while the window is busy must stay
    // bounded, or neither the chunk nor the time the window then spends on it is.
    QFETCH(bool, serverSide);
    // It keeps up for a while, which lets the system grow the buffer when nothing bounds it,
    // then is busy once, as a window is with a long line.
    struct Reader {
        qsizetype largest = 0, total = 0;
        bool rested = false;
        void Read(TCustomWinSocket *s)
        {
            const QString chunk = s->ReceiveText();
            largest = qMax(largest, chunk.size());
            total += chunk.size();
            if (!rested && total >= 16 * 1024 * 1024) {
                rested = true;
                QThread::msleep(300);
            }
        }
    } reader;
    Recorder r;
    r.server.OnClientRead.Bind(&reader, &Reader::Read);
    RawListener listener;
    TClientSocket client;
    client.OnRead.Bind(&reader, &Reader::Read);
    RawPeer peer;
    if (serverSide) {
        QVERIFY(peer.Connect(r.Port()));
    } else {
        client.SetAddress("127.0.0.1");
        client.SetPort(listener.Port());
        client.SetActive(true);
        peer = listener.Accept();
        QTRY_VERIFY(client.Active());
    }

    constexpr qsizetype total = 32 * 1024 * 1024;
    RawFlood flood(peer.Fd(), total, 's');
    QTRY_COMPARE_WITH_TIMEOUT(reader.total, total, 30000);
    // The socket's receive buffer bounds a chunk: 2 MiB on Linux and Windows, with some room.
    // Wine hands Windows's 2 MiB on to Linux, which doubles what it is asked for.
    const qsizetype bound = (SystemTexts::UnderWine() ? 2 : 1) * 5 * 512 * 1024;
    QVERIFY2(reader.largest <= bound, qPrintable(QStringLiteral("a chunk of %1 bytes").arg(reader.largest)));
}

void TestSockets::peerCloseDeliversDisconnectThenReleases()
{
    Recorder r;
    RawPeer a, b;
    QVERIFY(a.Connect(r.Port()));
    QVERIFY(b.Connect(r.Port()));
    QTRY_COMPARE(r.Count(), 2);
    a.Close();
    QTRY_COMPARE(r.events.size(), 3);
    QCOMPARE(r.events.last(), QStringLiteral("127.0.0.1 disconnected"));
    QTRY_COMPARE(r.Count(), 1);
    QCOMPARE(PeerPortOf(r.server.Socket()->Connections(0)->SocketHandle()), LocalPortOf(b.Fd()));
}

void TestSockets::resetIsReportedAndEndsTheConnection()
{
    ReportRecorder reports;
    Recorder r;
    RawPeer p;
    QVERIFY(p.Connect(r.Port()));
    QTRY_COMPARE(r.Count(), 1);
    p.Reset();
    if (SystemTexts::UnderWine()) {
        // Wine tells of a reset as of an orderly end, where Windows gives the error.
        QTRY_COMPARE(r.events.last(), QStringLiteral("127.0.0.1 disconnected"));
        SpinFor(50);
        QCOMPARE(reports.Texts(), QStringList());
    } else {
        QTRY_COMPARE(reports.Texts(), QStringList(SystemTexts::Reset));
        QCOMPARE(r.events.last(), QStringLiteral("127.0.0.1 disconnected"));
    }
    QTRY_COMPARE(r.Count(), 0);
}

void TestSockets::slowPeerQueuesThenFailsAtTheBoundAlone()
{
    ReportRecorder reports;
    RelayRecorder r;
    RawPeer stuck, good;
    QVERIFY(stuck.Connect(r.Port(), 4096));
    QVERIFY(good.Connect(r.Port()));
    QTRY_COMPARE(r.relay.Count(), 2);
    QPointer<TConnection> stuckConnection = r.relay.Connection(0); // released once failed
    SetSendBuffer(stuckConnection->SocketHandle(), 16384);

    QByteArray block(64 * 1024, Qt::Uninitialized);
    QByteArray expected, got;
    bool queued = false;
    for (int i = 0; i < 40; ++i) {
        block.fill(char('a' + i % 26));
        r.relay.SendToAll(block);
        expected += block;
        const bool open = stuckConnection && stuckConnection->Connected();
        if (open && stuckConnection->PendingOutput() > 0)
            queued = true;
        if (open)
            QVERIFY(stuckConnection->PendingOutput() <= TConnection::MaxPendingOutput);
        got += good.Read(block.size());
    }
    QVERIFY(queued);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QTRY_COMPARE(reports.Texts(), QStringList(SystemTexts::QueueBound));
    QVERIFY(r.Steps({"stuck", "good"}).contains("stuck left"));
    QTRY_COMPARE(r.relay.Count(), 1);
    QVERIFY(stuck.WaitClosed());
}

void TestSockets::aPausedReaderGetsEveryQueuedByteInOrder_data()
{
    QTest::addColumn<int>("buffers");
    QTest::newRow("system's buffers") << 0;
    // The kernel then takes a few kilobytes a time, so a queued chunk leaves in many pieces.
    // (Windows tells of room again only after a send it refused, not after one it took in part.)
    QTest::newRow("small buffers") << 4096;
}

void TestSockets::aPausedReaderGetsEveryQueuedByteInOrder()
{
    // A live reader that stops reading for a while: the kernel's queues toward it fill up, then
    // the connection's own queue holds several chunks. Once it reads again, every byte must come,
    // in the order sent.
    QFETCH(int, buffers);
    RelayRecorder r;
    RawPeer reader;
    QVERIFY(reader.Connect(r.Port(), buffers));
    QTRY_COMPARE(r.relay.Count(), 1);
    TConnection *c = r.relay.Connection(0);
    const qintptr serverFd = c->SocketHandle();
    if (buffers > 0)
        SetSendBuffer(serverFd, buffers);

    QByteArray expected;
    const auto send = [&](qsizetype size) {
        const QByteArray bytes = streamBytes(expected.size(), size);
        expected += bytes;
        c->SendText(bytes);
    };
    // Fill the kernel: send whenever the connection holds nothing, and let it flush as the
    // kernel takes more, until the kernel's own queues stop growing.
    constexpr qsizetype chunk = 48 * 1024;
    int outq = -1, inq = -1, steady = 0;
    QDeadlineTimer deadline(10000);
    while (steady < 5 && !deadline.hasExpired() && expected.size() < 64 * 1024 * 1024) {
        if (c->PendingOutput() == 0) {
            send(chunk);
            steady = 0;
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(10);
        const int o = OutgoingBytes(serverFd), i = IncomingBytes(reader.Fd());
        steady = c->PendingOutput() > 0 && o == outq && i == inq ? steady + 1 : 0;
        outq = o;
        inq = i;
    }
    QVERIFY2(steady >= 5, qPrintable(QStringLiteral("the kernel took %1 bytes and went on taking")
                                         .arg(expected.size())));
#ifdef Q_OS_WIN
    // Windows tells no socket's send queue: what the reader's and the connection's do not hold
    // must be in it.
    QVERIFY(inq > 0 && qint64(inq) + c->PendingOutput() < qint64(expected.size()));
#else
    QVERIFY(outq > 0); // the kernel's send queue is full, not empty
    QCOMPARE(qint64(outq) + inq + c->PendingOutput(), qint64(expected.size())); // nothing lost yet
#endif

    // Several chunks more, of odd sizes, all behind what already waits.
    const qsizetype before = c->PendingOutput();
    qsizetype added = 0;
    for (int k = 0; k < 4; ++k) {
        send(2 * chunk + 1 + 7 * k);
        added += 2 * chunk + 1 + 7 * k;
    }
    QCOMPARE(c->PendingOutput(), before + added);
    QVERIFY(c->PendingOutput() < TConnection::MaxPendingOutput / 2);
    qInfo("kernel: %d bytes in the send queue, %d in the reader's; the connection's queue: %lld",
          outq, inq, qint64(c->PendingOutput()));

    const QByteArray got = reader.Read(expected.size(), 20000);
    QVERIFY2(got == expected, qPrintable(firstDifference(got, expected)));
    QCOMPARE(c->PendingOutput(), 0);
}

void TestSockets::aFailedSendReadsWhatThePeerSentBeforeItLeaves_data()
{
    QTest::addColumn<QByteArray>("unread");
    QTest::newRow("peer sent nothing") << QByteArray();
    QTest::newRow("peer's lines wait") << QByteArray("one\ntwo\nthree\n");
}

void TestSockets::aFailedSendReadsWhatThePeerSentBeforeItLeaves()
{
    // Two connections fail in one fan-out, each its own way. Neither leaves during it: what
    // each peer sent is read first, then each leaves, in list order; the one between them is
    // served, and only the first failure in the list is reported.
    QFETCH(QByteArray, unread);
    ReportRecorder reports;
    RelayRecorder r;
    RawPeer gone, good, stuck;
    QVERIFY(gone.Connect(r.Port()));
    QTRY_COMPARE(r.relay.Count(), 1);
    QVERIFY(good.Connect(r.Port()));
    QTRY_COMPARE(r.relay.Count(), 2);
    QVERIFY(stuck.Connect(r.Port(), 4096));
    QTRY_COMPARE(r.relay.Count(), 3);
    TConnection *goneConnection = r.relay.Connection(0);
    TConnection *stuckConnection = r.relay.Connection(2);
    const QStringList names{"gone", "good", "stuck"};
    r.Steps(names);

    // The stuck one's queue so near its bound that the fan-out's block does not fit.
    SetSendBuffer(stuckConnection->SocketHandle(), 16384);
    stuckConnection->SendText(QByteArray(TConnection::MaxPendingOutput, 's'));
    const QByteArray block(64 * 1024, 'b');
    QVERIFY(stuckConnection->PendingOutput() + block.size() > TConnection::MaxPendingOutput);

    // Both send (the stuck one is slow to read, not silent); then the first resets. The server
    // sees the reset only through its next send, as no turn of the event loop comes between.
    if (!unread.isEmpty()) {
        QVERIFY(gone.Send(unread));
        QVERIFY(stuck.Send(unread));
        QDeadlineTimer arrived(2000);
        while ((IncomingBytes(goneConnection->SocketHandle()) < unread.size()
                || IncomingBytes(stuckConnection->SocketHandle()) < unread.size())
               && !arrived.hasExpired())
            QThread::msleep(1);
    }
    gone.Reset();
    QVERIFY(WaitHungUp(goneConnection->SocketHandle(), 2000));

    r.relay.SendToAll(block);
    QVERIFY(r.told.empty());
    QVERIFY(goneConnection->SendingFailed() && stuckConnection->SendingFailed());
    QVERIFY(good.Read(block.size()) == block);
    // Each one's bytes before its leaving; how the two interleave is the event loop's choice.
    QStringList steps;
    QTRY_VERIFY((steps += r.Steps(names)).contains("stuck left"));
    QStringList ofGone, ofStuck;
    for (const QString &step : std::as_const(steps))
        (step.startsWith("gone") ? ofGone : ofStuck) << step;
    QStringList expectedGone, expectedStuck;
    if (!unread.isEmpty()) {
        expectedGone << "gone sent " + unread;
        expectedStuck << "stuck sent " + unread;
    }
    expectedGone << "gone left";
    expectedStuck << "stuck left";
    QCOMPARE(ofGone, expectedGone);
    QCOMPARE(ofStuck, expectedStuck);
    QVERIFY(steps.indexOf("gone left") < steps.indexOf("stuck left"));
    QTRY_VERIFY2(oneReportMatching(reports.Texts(), SystemTexts::SendResetPattern),
                 qPrintable(reports.Texts().join(u'\n')));
    QTRY_COMPARE(r.relay.Count(), 1);
    SpinFor(50);
    QCOMPARE(reports.Texts().size(), 1);
}

void TestSockets::deactivateClosesAllWithoutEvents()
{
    Recorder r;
    RawPeer peers[3];
    for (auto &p : peers)
        QVERIFY(p.Connect(r.Port()));
    QTRY_COMPARE(r.Count(), 3);
    r.events.clear();
    r.server.SetActive(false);
    QVERIFY(!r.server.Active());
    QCOMPARE(r.server.Socket()->ActiveConnections(), 0);
    QCOMPARE(r.server.Socket()->HeardConnections(), 0);
    for (auto &p : peers)
        QVERIFY(p.WaitClosed());
    SpinFor(50);
    QVERIFY(r.events.isEmpty());
    r.server.SetActive(false); // again: no effect
    QVERIFY(!r.server.Active());
}

void TestSockets::whatWasReadBeforeAStopIsShownOnceAndNothingAfter()
{
    // Both peers' bytes are read before the window's turn; the first read stops the server. The
    // other chunk, read and relayed before the stop, is still shown, once; nothing after it is.
    struct StopOnRead : Recorder {
        StopOnRead() { server.OnClientRead.Bind(this, &StopOnRead::ReadAndStop); }
        void ReadAndStop(TCustomWinSocket *s)
        {
            chunks << s->ReceiveText().toUtf8();
            server.SetActive(false);
        }
    } r;
    RawPeer a, b;
    QVERIFY(a.Connect(r.Port()));
    QVERIFY(b.Connect(r.Port()));
    QTRY_COMPARE(r.Count(), 2);
    QVERIFY(a.Send("one"));
    QVERIFY(b.Send("two"));
    QThread::msleep(20);
    QTRY_VERIFY(!r.chunks.isEmpty());
    QVERIFY(a.WaitClosed());
    QVERIFY(b.WaitClosed());
    SpinFor(50);
    QVERIFY(r.chunks.size() <= 2);
    QVERIFY(r.chunks[0] == "one" || r.chunks[0] == "two");
    if (r.chunks.size() == 2)
        QCOMPARE(r.chunks[1], r.chunks[0] == "one" ? QByteArray("two") : QByteArray("one"));
    QCOMPARE(r.events, QStringList(2, "127.0.0.1 connected"));
}

void TestSockets::outOfDescriptorsNeitherSpinsNorFloods()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no per-process descriptor limit for a test to lower and exhaust");
#else
    ReportRecorder reports;
    Recorder r;
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = 512;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; filler.size() < 1024 && (fd = dup(0)) >= 0;)
        filler.push_back(fd);
    ::close(filler.back()); // one left, for the peer's own socket
    filler.pop_back();

    RawPeer peer;
    QVERIFY(peer.Connect(r.Port())); // completes in the backlog; the server cannot take it
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    SpinFor(2000);
    getrusage(RUSAGE_SELF, &after);
    const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec)
        + (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6
        + (after.ru_stime.tv_sec - before.ru_stime.tv_sec)
        + (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    QCOMPARE(reports.Texts(),
             QStringList("Windows socket error: Too many open files (24), on API 'accept'"));
    QCOMPARE(r.server.Socket()->ActiveConnections(), 0);

    for (const int fd : filler)
        ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    QTRY_COMPARE(r.Count(), 1);
    // Spinning burns nearly all of the two seconds; resting burns next to nothing.
    QVERIFY2(cpu < 1.0, qPrintable(QStringLiteral("%1 s of CPU in 2 s").arg(cpu)));
#endif
}

void TestSockets::bindFailureNamesTheCall()
{
    RawListener taken;
    TServerSocket server;
    server.SetPort(taken.Port());
    try {
        server.SetActive(true);
        QFAIL("bound a port in use");
    } catch (const ESocketError &e) {
        // Windows refuses the bind with WSAEADDRINUSE, Wine with WSAEACCES.
        QVERIFY2(QRegularExpression(SystemTexts::BindInUsePattern).match(e.Message()).hasMatch(),
                 qPrintable(e.Message()));
    }
    QVERIFY(!server.Active());
}

void TestSockets::portUsesItsLow16Bits()
{
    const uint16_t port = freePort();
    TServerSocket server;
    server.SetPort(65536 * 3 + port);
    server.SetActive(true);
    QCOMPARE(server.Socket()->LocalPort(), int(port));
    QVERIFY_EXCEPTION_THROWN(server.SetPort(1), ESocketError);
}

void TestSockets::clientConnectsSendsAndReceives()
{
    RawListener listener;
    TClientSocket client;
    QStringList events;
    QString received;
    struct Sink {
        QStringList *events;
        QString *received;
        void Connect(TCustomWinSocket *s) { *events << "connect " + s->RemoteAddress(); }
        void Disconnect(TCustomWinSocket *) { *events << "disconnect"; }
        void Read(TCustomWinSocket *s) { *received += s->ReceiveText(); }
    } sink{&events, &received};
    client.OnConnect.Bind(&sink, &Sink::Connect);
    client.OnDisconnect.Bind(&sink, &Sink::Disconnect);
    client.OnRead.Bind(&sink, &Sink::Read);
    client.SetAddress("127.0.0.1");
    client.SetPort(listener.Port());
    client.SetActive(true);
    QVERIFY(!client.Active()); // only once the connection is established
    RawPeer server = listener.Accept();
    QTRY_COMPARE(events, QStringList("connect 127.0.0.1"));
    QVERIFY(client.Active());
    QVERIFY_EXCEPTION_THROWN(client.SetPort(1), ESocketError);

    client.Socket()->SendText("hi");
    QCOMPARE(server.Read(2), QByteArray("hi"));
    QVERIFY(server.Send("one\xe9"));
    QTRY_COMPARE(received, QStringLiteral("one\u0439")); // read as the legacy code page

    client.SetActive(false);
    QCOMPARE(events.last(), QStringLiteral("disconnect"));
    QVERIFY(!client.Active());
    QVERIFY(server.WaitClosed());
}

void TestSockets::clientErrors_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<QString>("errorPattern"); // raised at once, or reported later
    const auto exactly = [](const QString &text) {
        return QRegularExpression::anchoredPattern(QRegularExpression::escape(text));
    };
    QTest::newRow("empty") << "" << false << exactly("No address specified");
    QTest::newRow("host name") << "localhost" << false << SystemTexts::ConnectInvalidPattern;
    QTest::newRow("octet too large") << "999.1.1.1" << false << SystemTexts::ConnectInvalidPattern;
    QTest::newRow("nobody listening") << "127.0.0.1" << true << exactly(SystemTexts::Refused);
}

void TestSockets::clientErrors()
{
    QFETCH(QString, address);
    QFETCH(bool, refusedPort);
    QFETCH(QString, errorPattern);
    ReportRecorder reports;
    TClientSocket client;
    bool connected = false;
    struct Sink {
        bool *connected;
        void Connect(TCustomWinSocket *) { *connected = true; }
    } sink{&connected};
    client.OnConnect.Bind(&sink, &Sink::Connect);
    client.SetAddress(address);
    client.SetPort(refusedPort ? freePort() : 5000);
    QString raised;
    try {
        client.SetActive(true);
    } catch (const ESocketError &e) {
        raised = e.Message();
    }
    if (!refusedPort) {
        QVERIFY2(QRegularExpression(errorPattern).match(raised).hasMatch(), qPrintable(raised));
    } else {
        QVERIFY(raised.isEmpty());
        QTRY_VERIFY2(oneReportMatching(reports.Texts(), errorPattern), qPrintable(reports.Texts().join(u'\n')));
    }
    SpinFor(20);
    QVERIFY(!connected);
    QVERIFY(!client.Active());
    QVERIFY(!client.Connecting());
}

void TestSockets::clientAbandonsAPendingAttempt()
{
    RawListener listener;
    TClientSocket client;
    int connects = 0;
    struct Sink {
        int *connects;
        void Connect(TCustomWinSocket *) { ++*connects; }
    } sink{&connects};
    client.OnConnect.Bind(&sink, &Sink::Connect);
    client.SetAddress("127.0.0.1");
    client.SetPort(listener.Port());
    client.SetActive(true);
    client.SetActive(true); // pressed again before the first attempt reported
    RawPeer first = listener.Accept();
    RawPeer second = listener.Accept();
    QTRY_COMPARE(connects, 1);
    QVERIFY(first.WaitClosed());
    QVERIFY(client.Active());
    client.Socket()->SendText("x");
    QCOMPARE(second.Read(1), QByteArray("x"));
    SpinFor(50);
    QCOMPARE(connects, 1);
}

void TestSockets::clientSeesServerResetAsDisconnect()
{
    ReportRecorder reports;
    RawListener listener;
    TClientSocket client;
    QStringList events;
    struct Sink {
        QStringList *events;
        void Connect(TCustomWinSocket *) { *events << "connect"; }
        void Disconnect(TCustomWinSocket *) { *events << "disconnect"; }
    } sink{&events};
    client.OnConnect.Bind(&sink, &Sink::Connect);
    client.OnDisconnect.Bind(&sink, &Sink::Disconnect);
    client.SetAddress("127.0.0.1");
    client.SetPort(listener.Port());
    client.SetActive(true);
    RawPeer server = listener.Accept();
    QTRY_COMPARE(events, QStringList("connect"));
    server.Reset();
    QTRY_COMPARE(events, QStringList({"connect", "disconnect"}));
    if (SystemTexts::UnderWine()) {
        // Wine tells of a reset as of an orderly end, where Windows gives the error.
        SpinFor(50);
        QCOMPARE(reports.Texts(), QStringList());
    } else {
        QTRY_COMPARE(reports.Texts(), QStringList(SystemTexts::Reset));
    }
    QVERIFY(!client.Active());
}

QTEST_MAIN(TestSockets)
#include "tst_sockets.moc"
