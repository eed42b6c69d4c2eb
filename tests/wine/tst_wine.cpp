// The Windows programs' real windows under Wine, with native Linux peers over 127.0.0.1: the
// window host (windowhost.exe) runs the Server or Client window and is driven by commands,
// and everything is checked from outside, as a user on another machine would see it.
// Run by scripts/windows (WINDOWHOST, QT_WIN and RUN_UNDER_WINE name what it runs).
#include "Desktop.h"
#include "RawPeer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <sys/resource.h>

namespace {

// One window host under Wine: the Server or the Client window.
class WindowHost {
public:
    explicit WindowHost(const char *kind)
    {
        process_.setProgram(qEnvironmentVariable("RUN_UNDER_WINE"));
        process_.setArguments({QStringLiteral("--qt=") + qEnvironmentVariable("QT_WIN"),
                               qEnvironmentVariable("WINDOWHOST"), QLatin1String(kind)});
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        ready_ = process_.waitForStarted(10000) && Await(QStringLiteral("READY"), 60000);
    }
    ~WindowHost()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        Command(QStringLiteral("quit"));
        process_.closeWriteChannel();
        if (!process_.waitForFinished(20000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool Ready() const { return ready_; }

    void Command(const QString &line)
    {
        process_.write(line.toUtf8() + '\n');
        process_.waitForBytesWritten(1000);
    }
    // Runs a command and waits for the host to have done it.
    bool Run(const QString &line, int timeoutMs = 20000)
    {
        Command(line);
        return Await(QStringLiteral("DONE ") + line.section(u' ', 0, 0), timeoutMs);
    }
    // Waits for a line of the host's, the event loop turning; every line stays in Lines().
    bool Await(const QString &line, int timeoutMs = 20000)
    {
        return AwaitMatch([&](const QString &l) { return l == line; }, timeoutMs) >= 0;
    }
    template <class Match>
    qsizetype AwaitMatch(Match match, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            Take();
            for (qsizetype i = looked_; i < lines_.size(); ++i)
                if (match(lines_[i])) {
                    looked_ = i + 1;
                    return i;
                }
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return -1;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            process_.waitForReadyRead(10);
        }
    }
    // The log's lines so far.
    QStringList Log()
    {
        Take();
        QStringList log;
        for (const QString &l : lines_)
            if (l.startsWith(QLatin1String("LOG ")))
                log << l.mid(4);
        return log;
    }
    // Waits until the log has count lines that match.
    bool AwaitLog(const QRegularExpression &pattern, int count, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (Log().filter(pattern).size() >= count)
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            process_.waitForReadyRead(10);
        }
        return Log().filter(pattern).size() >= count;
    }
    QStringList Lines()
    {
        Take();
        return lines_;
    }

private:
    void Take()
    {
        partial_ += process_.readAllStandardError();
        for (qsizetype end; (end = partial_.indexOf('\n')) >= 0;) {
            QString line = QString::fromUtf8(partial_.left(end));
            partial_.remove(0, end + 1);
            if (line.endsWith(u'\r'))
                line.chop(1);
            lines_ << line;
        }
    }

    QProcess process_;
    QByteArray partial_;
    QStringList lines_;
    qsizetype looked_ = 0;
    bool ready_ = false;
};

uint16_t startServer(WindowHost &server, const QString &port = QStringLiteral("0"))
{
    server.Command(QStringLiteral("start ") + port);
    const qsizetype at = server.AwaitMatch([](const QString &l) {
        return l.startsWith(QLatin1String("LISTENING ")) || l.startsWith(QLatin1String("BOX "));
    });
    if (at < 0)
        return 0;
    const QString line = server.Lines().at(at);
    return line.startsWith(QLatin1String("LISTENING ")) ? uint16_t(line.mid(10).toUInt()) : 0;
}

const QRegularExpression connectedLine(QStringLiteral("^127\\.0\\.0\\.1 connected$"));

// The faces the windows and their boxes may be drawn in under Wine: the designed font's
// stand-ins, never a family that merely sorts first (a serif face, on a machine with the URW fonts).
bool standIn(const QString &line, const char *what)
{
    const QString family = line.mid(qsizetype(qstrlen(what)) + 1);
    return line.startsWith(QLatin1String(what) + u' ')
        && QStringList({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")})
               .contains(family);
}

} // namespace

class TestWine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("WINDOWHOST"))
            QSKIP("run by scripts/windows, which builds the Windows programs");
        // A thousand peers of the test's own.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    void serverRelaysEveryChunkToEveryClientInOrder()
    {
        WindowHost server("server");
        QVERIFY(server.Ready());
        const uint16_t port = startServer(server);
        QVERIFY(port != 0);
        QVERIFY(server.Run(QStringLiteral("chat")));
        RawPeer peers[3];
        for (RawPeer &p : peers)
            QVERIFY(p.Connect(port));
        QVERIFY(server.AwaitLog(connectedLine, 3));

        QVERIFY(peers[0].Send("hello"));
        for (RawPeer &p : peers)
            QCOMPARE(p.Read(5, 10000), QByteArray("hello"));
        QVERIFY(server.AwaitLog(QRegularExpression(QStringLiteral("^[^>]+>hello$")), 1));

        // Chunks from two peers at once, each peer's in its order, every byte to every client.
        QByteArray fromFirst, fromSecond;
        for (int i = 0; i < 200; ++i) {
            const QByteArray a = "a" + QByteArray::number(i) + ";";
            const QByteArray b = "b" + QByteArray::number(i) + ";";
            QVERIFY(peers[0].Send(a));
            QVERIFY(peers[1].Send(b));
            fromFirst += a;
            fromSecond += b;
        }
        const qsizetype total = fromFirst.size() + fromSecond.size();
        for (RawPeer &p : peers) {
            const QByteArray got = p.Read(total, 20000);
            QCOMPARE(got.size(), total);
            QByteArray onlyFirst, onlySecond;
            for (const QByteArray &piece : got.split(';')) {
                if (piece.startsWith('a'))
                    onlyFirst += piece + ';';
                else if (piece.startsWith('b'))
                    onlySecond += piece + ';';
            }
            QCOMPARE(onlyFirst, fromFirst);
            QCOMPARE(onlySecond, fromSecond);
        }

        peers[2].Close();
        QVERIFY(server.AwaitLog(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1 disconnected$")), 1));
    }

    void serverShowsAndSendsCyrillicAndTheOperatorsLine()
    {
        WindowHost server("server");
        QVERIFY(server.Ready());
        const uint16_t port = startServer(server);
        QVERIFY(port != 0);
        RawPeer a, b;
        QVERIFY(a.Connect(port));
        QVERIFY(b.Connect(port));
        QVERIFY(server.AwaitLog(connectedLine, 2));

        // "Привет" in Windows-1251, shown as such.
        QVERIFY(a.Send("\xcf\xf0\xe8\xe2\xe5\xf2"));
        QVERIFY(server.AwaitLog(QRegularExpression(QString::fromUtf8("^[^>]+>Привет$")), 1));

        QVERIFY(server.Run(QString::fromUtf8("say Всем привет")));
        const QByteArray expected("\xc2\xf1\xe5\xec \xef\xf0\xe8\xe2\xe5\xf2");
        QCOMPARE(a.Read(expected.size()), expected);
        QCOMPARE(b.Read(expected.size()), expected);
        QVERIFY(server.AwaitLog(QRegularExpression(QString::fromUtf8("^localhost> Всем привет$")), 1));
    }

    void serverRelaysAPeersLastBytesBeforeItsEnd()
    {
        // A peer that sends much and ends at once (its half, so that it still takes what is
        // relayed back to it): the system tells of the end while bytes still wait, and every one
        // of them must be relayed before the disconnect line.
        WindowHost server("server");
        QVERIFY(server.Ready());
        const uint16_t port = startServer(server);
        QVERIFY(port != 0);
        QVERIFY(server.Run(QStringLiteral("chat")));
        RawPeer reader, sender;
        QVERIFY(reader.Connect(port));
        QVERIFY(sender.Connect(port));
        QVERIFY(server.AwaitLog(connectedLine, 2));
        // Three megabytes, read as they come (a reader that lags a megabyte is cut off).
        QByteArray bytes;
        for (int i = 0; bytes.size() < 3 * 1024 * 1024; ++i)
            bytes += QByteArray::number(i) + ',';
        QByteArray got;
        for (qsizetype at = 0; at < bytes.size(); at += 16 * 1024) {
            QVERIFY(sender.Send(bytes.mid(at, 16 * 1024)));
            got += reader.Read(0, 0);
        }
        sender.ShutdownSending();
        got += reader.Read(bytes.size() - got.size(), 30000);
        QCOMPARE(got.size(), bytes.size());
        QVERIFY(got == bytes);
        QVERIFY(server.AwaitLog(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1 disconnected$")), 1));
    }

    void serverTakesAThousandClientsAtOnce()
    {
        WindowHost server("server");
        QVERIFY(server.Ready());
        const uint16_t port = startServer(server);
        QVERIFY(port != 0);
        QVERIFY(server.Run(QStringLiteral("chat")));
        constexpr int kClients = 1000;
        std::vector<RawPeer> peers(kClients);
        for (RawPeer &p : peers)
            QVERIFY(p.StartConnect(port));
        QVERIFY2(server.AwaitLog(connectedLine, kClients, 120000),
                 qPrintable(QString::number(server.Log().filter(connectedLine).size())));
        QVERIFY(peers[kClients / 2].Send("to all"));
        int reached = 0;
        for (RawPeer &p : peers)
            reached += p.Read(6, 20000) == "to all" ? 1 : 0;
        QCOMPARE(reached, kClients);
    }

    void secondServerOnThePortGetsTheBindError()
    {
        WindowHost first("server");
        QVERIFY(first.Ready());
        const uint16_t port = startServer(first);
        QVERIFY(port != 0);
        WindowHost second("server");
        QVERIFY(second.Ready());
        QCOMPARE(startServer(second, QString::number(port)), uint16_t(0));
        // Wine gives WSAEACCES where Windows gives WSAEADDRINUSE; either comes with the system's text.
        const QRegularExpression box(QStringLiteral(
            "^BOX Server: Windows socket error: (\\S.*\\S) \\((\\d+)\\), on API 'bind'$"));
        const QStringList boxes = second.Lines().filter(box);
        QCOMPARE(boxes.size(), 1);
        const QStringList codes{QStringLiteral("10013"), QStringLiteral("10048")};
        QVERIFY2(codes.contains(box.match(boxes[0]).captured(2)), qPrintable(boxes[0]));
        const QStringList lines = second.Lines();
        QVERIFY2(standIn(lines.filter(QRegularExpression(QStringLiteral("^FONT "))).value(0), "FONT"),
                 qPrintable(lines.join(u'|')));
        QVERIFY2(standIn(lines.filter(QRegularExpression(QStringLiteral("^BOXFONT "))).value(0), "BOXFONT"),
                 qPrintable(lines.join(u'|')));
        // The first goes on serving.
        RawPeer peer;
        QVERIFY(peer.Connect(port));
        QVERIFY(first.AwaitLog(connectedLine, 1));
    }

    void clientConnectsSendsAndShows()
    {
        RawListener listener;
        WindowHost client("client");
        QVERIFY(client.Ready());
        client.Command(QStringLiteral("connect 127.0.0.1 %1").arg(listener.Port()));
        RawPeer server = listener.Accept(20000);
        QVERIFY(server.Fd() >= 0);
        QVERIFY(client.Await(QStringLiteral("CONNECTED")));

        QVERIFY(client.Run(QString::fromUtf8("say hello Мир")));
        const QByteArray expected("hello \xcc\xe8\xf0");
        QCOMPARE(server.Read(expected.size()), expected);

        QVERIFY(server.Send("\xcf\xf0\xe8\xe2\xe5\xf2"));
        QVERIFY(client.AwaitLog(QRegularExpression(QString::fromUtf8("^[^>]+> Привет$")), 1));

        server.Close();
        QVERIFY(client.Await(QStringLiteral("DISCONNECTED")));
    }

    // FlashWindowEx, which QApplication::alert calls on Windows, reaches X11 as a request for the
    // attention state, for a window that is not the active one only.
    void serverAsksForAttentionOnlyWhenBehind()
    {
        Desktop::AttentionWatch watch;
        QVERIFY2(watch.Ok(), "the X display");
        WindowHost server("server");
        QVERIFY(server.Ready());
        const uint16_t port = startServer(server);
        QVERIFY(port != 0);
        const QString window = Desktop::FindWindow(QStringLiteral("^TCP server"));
        QVERIFY(!window.isEmpty());
        WindowHost client("client");
        QVERIFY(client.Ready());
        const QString other = Desktop::FindWindow(QStringLiteral("^TCP Client"));
        QVERIFY(!other.isEmpty());
        QVERIFY(Desktop::Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other}));

        // The connect line is the window's own: it asks for nothing.
        RawPeer peer;
        QVERIFY(peer.Connect(port));
        QVERIFY(server.AwaitLog(connectedLine, 1));
        QCOMPARE(watch.Requests(window, 1000), 0);
        QVERIFY(peer.Send("behind"));
        QVERIFY(server.AwaitLog(QRegularExpression(QStringLiteral(">behind$")), 1));
        QTRY_VERIFY_WITH_TIMEOUT(watch.Requests(window, 100) == 1, 10000);

        // Active, it asks for nothing.
        QVERIFY(Desktop::Xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
        QVERIFY(peer.Send("in front"));
        QVERIFY(server.AwaitLog(QRegularExpression(QStringLiteral(">in front$")), 1));
        QCOMPARE(watch.Requests(window, 1000), 1);
    }

    void clientReportsARefusedConnect()
    {
        quint16 freePort;
        {
            RawListener listener;
            freePort = listener.Port();
        }
        WindowHost client("client");
        QVERIFY(client.Ready());
        client.Command(QStringLiteral("connect 127.0.0.1 %1").arg(freePort));
        QVERIFY(client.AwaitMatch([](const QString &l) { return l.startsWith(QLatin1String("BOX ")); }) >= 0);
        QVERIFY(client.Lines().contains(QStringLiteral("BOX Client: Asynchronous socket error 10061.")));
    }
};

QTEST_GUILESS_MAIN(TestWine)
#include "tst_wine.moc"
