#include "ServerWindow.h"
#include "SystemTexts.h"
#include "widgets/Timer.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Waits without a turn of the window's event loop, as if the window were busy, until the
// condition holds; bounded.
template <class Condition>
bool waitWithoutTheWindow(Condition condition, int ms = 2000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        usleep(1000);
    }
    return true;
}

QByteArray lineOf(int i, int size)
{
    QByteArray line = QByteArray::number(i).rightJustified(8, '0');
    line += QByteArray(size - line.size(), char('a' + i % 26));
    return line;
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void stuckClientIsCutOffAloneAtTheBound();
    void resetDuringARelayLosesNothingForTheOthers();
    void aPeerThatResetsHasItsWaitingLinesRelayedAndLoggedBeforeItLeaves();
    void peersThatSendAndResetAtOnceLoseNothing();
    void floodKeepsTheWindowResponsive();
    void relayingGoesOnWhileTheWindowIsHeld_data();
    void relayingGoesOnWhileTheWindowIsHeld();
    void stopDuringAFloodSendsNothingAfterAndLogsEachChunkOnce();
    void aOneMebibyteChunkCrossesWhole();
};

void TestFaults::stuckClientIsCutOffAloneAtTheBound()
{
    ReportRecorder reports;
    ServerWindow s(true);
    RawPeer stuck, reader, sender;
    QVERIFY(s.Connect(stuck, 1, 4096));
    QVERIFY(s.Connect(reader, 2));
    QVERIFY(s.Connect(sender, 3));
    const int small = 16384;
    SetSendBuffer(s.socket->Socket()->Connections(0)->SocketHandle(), small);

    QByteArray sent, got;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray line = lineOf(i, 1024);
        QVERIFY(sender.Send(line));
        sent += line;
        got += reader.Read(0, 0);
        sender.Read(0, 0); // the sender's own copy, so it never becomes a stuck one
    }
    got += reader.Read(sent.size() - got.size(), 10000);
    QCOMPARE(got.size(), sent.size());
    QVERIFY(got == sent); // every line, in order
    QTRY_VERIFY(s.log->toPlainText().contains("127.0.0.1 disconnected"));
    QTRY_COMPARE(reports.Texts(), QStringList(SystemTexts::QueueBound));
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), 2);
    QVERIFY(stuck.WaitClosed());
}

void TestFaults::resetDuringARelayLosesNothingForTheOthers()
{
    ReportRecorder reports;
    ServerWindow s(true);
    RawPeer a, b, gone;
    QVERIFY(s.Connect(a, 1));
    QVERIFY(s.Connect(gone, 2));
    QVERIFY(s.Connect(b, 3));
    gone.Reset();
    QVERIFY(b.Send("still here"));
    QCOMPARE(a.Read(10), QByteArray("still here"));
    QCOMPARE(b.Read(10), QByteArray("still here"));
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(s.status->PanelText(1), QStringLiteral("Connections: 2"), 3000);
    SpinFor(100);
    QCOMPARE(reports.reports.size(), 1);
    QVERIFY2(reports.Texts()[0] == "Asynchronous socket error 104."
                 || reports.Texts()[0].startsWith("Windows socket error: "),
             qPrintable(reports.Texts()[0]));
    QTRY_COMPARE(s.log->toPlainText().count("disconnected"), 1); // it may wait behind a line whose name is to come
}

void TestFaults::aPeerThatResetsHasItsWaitingLinesRelayedAndLoggedBeforeItLeaves()
{
    // One peer, holding an echo it never read, sends three lines and closes: its system answers
    // the close with a reset, which the relay meets reading or relaying. Its lines must still
    // reach everyone and the log, before its disconnect line, and the failure is told once; a
    // line another peer sends meanwhile reaches everyone.
    ReportRecorder reports;
    ServerWindow s(true);
    RawPeer observer, a, b;
    QVERIFY(s.Connect(observer, 1));
    QVERIFY(s.Connect(a, 2));
    QVERIFY(s.Connect(b, 3));
    QVERIFY(a.Send("hello\n"));
    QCOMPARE(observer.Read(6), QByteArray("hello\n"));
    QCOMPARE(a.Read(6), QByteArray("hello\n"));
    QTRY_COMPARE(IncomingBytes(b.Fd()), 6);

    const QByteArray aLine = "a-line\n", bLines = "b1\nb2\nb3\n";
    for (const QByteArray &line : bLines.split('\n').mid(0, 3))
        QVERIFY(b.Send(line + '\n'));
    // All of it taken by the server's system: a close with echoes unread resets at once, and
    // throws away what the peer's own system still held.
    QTRY_COMPARE(OutgoingBytes(b.Fd()), 0); // acknowledged by the peer's system
    b.Close();
    QVERIFY(a.Send(aLine));

    const QByteArray seen = observer.Read(aLine.size() + bLines.size());
    QVERIFY2(seen.size() == aLine.size() + bLines.size() && seen.contains(aLine)
                 && seen.contains(bLines),
             qPrintable(QString::fromLatin1(seen).replace('\n', '|')));
    QCOMPARE(a.Read(seen.size()).size(), seen.size());
    QTRY_COMPARE(s.log->toPlainText().count("disconnected"), 1);
    const QStringList lines = s.Lines();
    const qsizetype left = lines.indexOf("127.0.0.1 disconnected");
    for (const char *line : {"b1", "b2", "b3"}) {
        const qsizetype at = std::find_if(lines.cbegin(), lines.cend(), [&](const QString &l) {
            return l.endsWith(QLatin1String(line));
        }) - lines.cbegin();
        QVERIFY2(at < left, qPrintable(lines.join(" | ")));
    }
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), 2);
    SpinFor(50);
    QCOMPARE(reports.Texts().size(), 1);
    QVERIFY2(reports.Texts()[0] == "Asynchronous socket error 104."
                 || QRegularExpression("^Windows socket error: .+ \\((104|32)\\), on API 'send'$")
                        .match(reports.Texts()[0]).hasMatch(),
             qPrintable(reports.Texts()[0]));
}

void TestFaults::peersThatSendAndResetAtOnceLoseNothing()
{
    // Twenty peers send five lines each, 5 ms apart, and close without reading their echoes, as
    // a script that sends and exits does: their systems answer with resets while the relay is
    // still sending to them. Every line reaches the observer and the log, each peer's in its
    // order, and each peer leaves with one disconnect line.
    ReportRecorder reports;
    ServerWindow s(true);
    RawPeer observer;
    QVERIFY(s.Connect(observer, 1));
    constexpr int peers = 20, linesEach = 5;
    std::vector<RawPeer> senders(peers);
    for (int i = 0; i < peers; ++i)
        QVERIFY(s.Connect(senders[i], i + 2));

    // Each line leaves at once: a line its own system still held back (waiting for the last
    // one's acknowledgement) would be thrown away there by the reset, never reaching the server.
    const int on = 1;
    for (RawPeer &peer : senders)
        setsockopt(int(peer.Fd()), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<std::thread> threads;
    for (int i = 0; i < peers; ++i) {
        threads.emplace_back([&peer = senders[i], i] {
            for (int k = 0; k < linesEach; ++k) {
                const QByteArray line = QStringLiteral("peer %1 line %2\n").arg(i, 2, 10, QChar(u'0')).arg(k).toLatin1();
                if (k > 0)
                    usleep(5000);
                ::send(int(peer.Fd()), line.constData(), size_t(line.size()), MSG_NOSIGNAL);
            }
            peer.Close(); // at once after the last line, which the relay may not have read yet
        });
    }
    const qsizetype total = qsizetype(peers) * linesEach * QByteArrayLiteral("peer 00 line 0\n").size();
    const QByteArray seen = observer.Read(total, 10000);
    for (std::thread &t : threads)
        t.join();

    QCOMPARE(seen.size(), total);
    QList<QByteArray> got = seen.split('\n');
    got.removeLast();
    QStringList log;
    QTRY_COMPARE((log = s.Lines()).filter("disconnected").size(), peers);
    const QString text = log.join(u'\n');
    for (int i = 0; i < peers; ++i) {
        const QString peer = QStringLiteral("peer %1 line ").arg(i, 2, 10, QChar(u'0'));
        QList<QByteArray> ofPeer;
        for (const QByteArray &line : got)
            if (line.startsWith(peer.toLatin1()))
                ofPeer << line;
        QCOMPARE(ofPeer.size(), linesEach);
        for (int k = 0; k < linesEach; ++k) {
            QCOMPARE(ofPeer[k], (peer + QString::number(k)).toLatin1());
            QCOMPARE(text.count(peer + QString::number(k)), 1);
        }
    }
    QTRY_COMPARE(s.socket->Socket()->ActiveConnections(), 1);
    QVERIFY(reports.Texts().size() <= peers);
}

void TestFaults::floodKeepsTheWindowResponsive()
{
    ServerWindow s(false);
    QList<qint64> ticks{0};
    QElapsedTimer clock;
    clock.start();
    QTimer *tick = s.form.findChild<TTimer *>("Timer1")->findChild<QTimer *>();
    QVERIFY(tick);
    connect(tick, &QTimer::timeout, this, [&] { ticks << clock.elapsed(); });

    RawPeer flooder, other;
    QVERIFY(s.Connect(flooder, 1));
    QVERIFY(s.Connect(other, 2));
    constexpr qint64 total = 50LL * 1000 * 1000;
    // Held a tenth of the way in: a fast machine sends all of it between two looks.
    constexpr qint64 held = 4LL * 1000 * 1000;
    RawFlood flood(flooder.Fd(), total, 'f', held);

    // The other client's line is taken in while the flood goes on: sent the moment the rest of
    // the flood is let go, it must not wait for the flood's end.
    QVERIFY(QTest::qWaitFor([&] { return flood.Sent() == held; }, 5000));
    flood.Release();
    QVERIFY(other.Send("ping"));
    const int otherOnServer = s.socket->Socket()->Connections(1)->SocketHandle();
    QVERIFY(QTest::qWaitFor([&] { return IncomingBytes(otherOnServer) == 0; }, 2000));
    QVERIFY(QTest::qWaitFor([&] { return flood.Sent() >= total; }, 60000));
    QCOMPARE(flood.Sent(), total);
    // Everything the flood sent is taken in by the window. The log holds more characters than
    // the flood (names, line breaks), so its size says only that the last chunks are near.
    QVERIFY(QTest::qWaitFor([&] { return s.log->CharacterCount() > total; }, 60000));
    ticks << clock.elapsed();
    QString text;
    QVERIFY(QTest::qWaitFor([&] {
        text = s.log->toPlainText();
        return text.count(u'f') >= total;
    }, 10000));
    QCOMPARE(text.count(u'f'), total);
    QCOMPARE(text.count("localhost>ping"), 1);
    QVERIFY(text.indexOf("localhost>ping") < text.lastIndexOf(u'f')); // not kept waiting for the end
    // Each chunk is one log line after its own "localhost>": the most that one read took in.
    qsizetype largest = 0;
    for (qsizetype at = text.indexOf("localhost>"); at >= 0;) {
        const qsizetype next = text.indexOf("localhost>", at + 1);
        largest = qMax(largest, QStringView(text).mid(at, (next < 0 ? text.size() : next) - at).count(u'f'));
        at = next;
    }
    qint64 longest = 0;
    for (int i = 1; i < ticks.size(); ++i)
        longest = qMax(longest, ticks[i] - ticks[i - 1]);
    qInfo("flood: %lld bytes taken in %lld ms, largest chunk %lld bytes, longest gap between ticks "
          "%lld ms", total, clock.elapsed(), qint64(largest), longest);
    // What one read takes in is bounded, and so is the time the window spends on it.
    QVERIFY2(largest <= 5 * 512 * 1024, qPrintable(QStringLiteral("a chunk of %1 bytes").arg(largest)));
    // A frozen window misses ticks by seconds; the figure itself is measured, not asserted,
    // as this machine is shared and a sanitizer build is slow.
    QVERIFY2(longest < 5000, qPrintable(QStringLiteral("a tick came %1 ms after the one before").arg(longest)));
}

void TestFaults::aOneMebibyteChunkCrossesWhole()
{
    ServerWindow s(true);
    RawPeer a, b;
    QVERIFY(s.Connect(a, 1));
    QVERIFY(s.Connect(b, 2));
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 131 + i / 7) & 0xFF); // every byte value, NUL, CR and LF included
    QVERIFY(b.Send(chunk));
    QVERIFY(a.Read(chunk.size(), 20000) == chunk);
    QVERIFY(b.Read(chunk.size(), 20000) == chunk);
    QTRY_VERIFY(s.log->toPlainText().size() > chunk.size() / 2);
    QVERIFY(s.log->toPlainText().startsWith("127.0.0.1 connected\n127.0.0.1 connected\nlocalhost>"));
}

void TestFaults::relayingGoesOnWhileTheWindowIsHeld_data()
{
    QTest::addColumn<bool>("box");
    QTest::newRow("busy handler") << false; // no turn of its event loop at all
    QTest::newRow("modal box") << true;     // a loop of the box's own
}

void TestFaults::relayingGoesOnWhileTheWindowIsHeld()
{
    // For two seconds the window's thread is held. Meanwhile three peers send ten lines each,
    // from a thread of their own, and read: every line reaches every peer while the window is
    // still held. Afterwards the log shows every line, each peer's in its order, then the
    // disconnects.
    QFETCH(bool, box);
    ServerWindow s(true);
    constexpr int kPeers = 3, kLines = 10;
    std::vector<RawPeer> peers(kPeers);
    for (int i = 0; i < kPeers; ++i)
        QVERIFY(s.Connect(peers[i], i + 1));
    const auto lineOf = [](int peer, int k) {
        return QStringLiteral("peer %1 line %2;").arg(peer).arg(k, 2, 10, QChar(u'0')).toLatin1();
    };
    qsizetype total = 0;
    for (int i = 0; i < kPeers; ++i)
        for (int k = 0; k < kLines; ++k)
            total += lineOf(i, k).size();

    std::atomic<bool> done{false};
    std::vector<QByteArray> received(kPeers);
    std::thread talk([&] {
        for (int k = 0; k < kLines; ++k)
            for (int i = 0; i < kPeers; ++i) {
                const QByteArray line = lineOf(i, k);
                ::send(int(peers[i].Fd()), line.constData(), size_t(line.size()), MSG_NOSIGNAL);
            }
        QDeadlineTimer deadline(1500);
        for (int i = 0; i < kPeers; ++i) {
            char buffer[4096];
            while (received[i].size() < total && !deadline.hasExpired()) {
                pollfd p{int(peers[i].Fd()), POLLIN, 0};
                if (poll(&p, 1, 10) != 1)
                    continue;
                const ssize_t got = ::recv(int(peers[i].Fd()), buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                received[i].append(buffer, got);
            }
        }
        done = true;
    });
    bool doneWhileHeld = false;
    if (box) {
        QMessageBox held(QMessageBox::Information, "held", "held");
        QTimer::singleShot(2000, &held, [&] {
            doneWhileHeld = done;
            held.accept();
        });
        held.exec();
    } else {
        waitWithoutTheWindow([] { return false; });
        doneWhileHeld = done;
    }
    talk.join();
    QVERIFY(doneWhileHeld);

    for (int i = 0; i < kPeers; ++i) {
        QCOMPARE(received[i].size(), total);
        for (int from = 0; from < kPeers; ++from) {
            qsizetype at = 0;
            for (int k = 0; k < kLines; ++k) {
                at = received[i].indexOf(lineOf(from, k), at);
                QVERIFY2(at >= 0, qPrintable(QStringLiteral("peer %1 lacks or misorders %2")
                                                 .arg(i).arg(QString::fromLatin1(lineOf(from, k)))));
            }
        }
    }
    for (RawPeer &peer : peers)
        peer.Close();
    QTRY_COMPARE(s.log->toPlainText().count("disconnected"), kPeers);
    const QString text = s.log->toPlainText();
    const qsizetype firstLeft = text.indexOf("disconnected");
    for (int from = 0; from < kPeers; ++from) {
        qsizetype at = 0;
        for (int k = 0; k < kLines; ++k) {
            at = text.indexOf(QString::fromLatin1(lineOf(from, k)), at);
            QVERIFY2(at >= 0 && at < firstLeft, qPrintable(QString::fromLatin1(lineOf(from, k))));
        }
    }
}

void TestFaults::stopDuringAFloodSendsNothingAfterAndLogsEachChunkOnce()
{
    // One peer floods in chat mode, another reads it; the operator presses Stop. The log then
    // shows the stream up to some point, every chunk once and in order; the reader got a part of
    // what the log shows, then its connection ends; and the log grows no more.
    ReportRecorder reports;
    ServerWindow w(true);
    RawPeer sender, reader;
    QVERIFY(w.Connect(sender, 1));
    QVERIFY(w.Connect(reader, 2));
    // Numbers with no line break, so that each chunk is one line of the log.
    QByteArray stream;
    for (int i = 0; stream.size() < 64 * 1024 * 1024; ++i)
        stream += QByteArray::number(i).rightJustified(9, '0') + ',';
    std::atomic<qint64> sent{0}, got{0};
    std::thread flood([&] { // about 16 MB/s, which the reader keeps up with
        for (qsizetype at = 0; at < stream.size(); usleep(1000)) {
            const ssize_t n = ::send(int(sender.Fd()), stream.constData() + at,
                                     size_t(qMin<qsizetype>(16 * 1024, stream.size() - at)), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += n;
            sent = at;
        }
    });
    std::thread echo([&] { // the sender reads its echo, as a terminal does
        char buffer[65536];
        while (::recv(int(sender.Fd()), buffer, sizeof buffer, 0) > 0) {
        }
    });
    QByteArray relayed;
    std::thread read([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::recv(int(reader.Fd()), buffer, sizeof buffer, 0)) > 0;) {
            relayed.append(buffer, n);
            got = relayed.size();
        }
    });
    QVERIFY(QTest::qWaitFor([&] { return got >= 2 * 1024 * 1024; }, 10000));
    QTest::mouseClick(w.stop, Qt::LeftButton);
    QCOMPARE(w.Panel(0), QStringLiteral("Stopped"));
    read.join(); // the reader's connection has ended
    ::shutdown(int(sender.Fd()), SHUT_RDWR);
    flood.join();
    echo.join();

    const auto logged = [&] {
        QByteArray text;
        for (const QString &line : w.Lines())
            if (const qsizetype head = line.indexOf(u'>'); head >= 0)
                text += line.mid(head + 1).toLatin1();
        return text;
    };
    // The window has caught up once a spell of its own turns adds nothing.
    QByteArray shown = logged();
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
        SpinFor(300);
        if (std::exchange(shown, logged()).size() == shown.size())
            break;
    }
    QVERIFY(shown.size() >= relayed.size());
    QVERIFY2(stream.startsWith(shown), "the log is not the stream's beginning, once and in order");
    QVERIFY2(shown.startsWith(relayed), "the reader got what the log does not show");
    SpinFor(200);
    QCOMPARE(logged().size(), shown.size());
    qInfo("%lld bytes sent, %lld shown, %lld relayed to the reader", qint64(sent), qint64(shown.size()),
          qint64(relayed.size()));
    QVERIFY2(reports.Texts().isEmpty(), qPrintable(reports.Texts().join(" / ")));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
