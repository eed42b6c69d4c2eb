// The hub without a window, as its users run it: the program itself, with raw peers on
// 127.0.0.1, its journal read from its standard output and its failures from standard error.
#include "Journal.h"
#include "RawPeer.h"
#include "SystemTexts.h"
#include "text/Text.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QtTest>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

// A port no one listens on just now.
uint16_t freePort()
{
    RawListener listener;
    const uint16_t port = listener.Port();
    listener.Close();
    return port;
}

#ifdef Q_OS_WIN
BOOL WINAPI swallow(DWORD kind)
{
    return kind == CTRL_C_EVENT;
}

// The hubs share a console of the suite's own, as a console's programs do, so a Ctrl+C on it
// reaches them (and no program that ran the suite). The suite itself lets its own go by.
void ownConsole()
{
    static const bool done = [] {
        FreeConsole();
        AllocConsole();
        ShowWindow(GetConsoleWindow(), SW_HIDE);
        SetConsoleCtrlHandler(nullptr, FALSE); // what the hubs inherit: Ctrl+C not ignored
        SetConsoleCtrlHandler(swallow, TRUE);
        return true;
    }();
    Q_UNUSED(done);
}
#endif

// One lanchat-hub process, stopped by its id.
class Hub {
public:
    explicit Hub(QStringList arguments)
    {
#ifdef Q_OS_WIN
        ownConsole();
#endif
        process_.start(QStringLiteral(HUB_BINARY), arguments);
        process_.waitForStarted(5000);
    }
#ifdef Q_OS_WIN
    // In a process group of its own, as Ctrl+Break is sent to one.
    struct OwnGroup {};
    Hub(QStringList arguments, OwnGroup)
    {
        ownConsole();
        process_.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *a) {
            a->flags |= CREATE_NEW_PROCESS_GROUP;
        });
        process_.start(QStringLiteral(HUB_BINARY), arguments);
        process_.waitForStarted(5000);
    }
#endif
    ~Hub()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Connects a peer, trying until the hub listens (bounded). Failing, it says how the hub is
    // and what it reported.
    bool Connect(RawPeer &peer, uint16_t port, int receiveBuffer = 0)
    {
        QDeadlineTimer bound(5000);
        while (!peer.Connect(port, receiveBuffer)) {
            if (bound.hasExpired() || process_.state() != QProcess::Running) {
                qWarning("no hub on port %u: state %d, exit code %d; standard error:\n%s", port,
                         int(process_.state()), ExitCode(), qPrintable(Errors()));
                return false;
            }
            QTest::qWait(20);
        }
        return true;
    }
    // The journal's lines so far (a Windows console's CR LF read as one break).
    QStringList Lines()
    {
        out_ += process_.readAllStandardOutput();
        QString text = QString::fromUtf8(out_);
        text.remove(u'\r');
        QStringList lines = text.split(u'\n');
        lines.removeLast(); // after the last break: nothing, or a line still being written
        return lines;
    }
    QByteArray Out()
    {
        out_ += process_.readAllStandardOutput();
        return out_;
    }
    bool WaitForLines(const QStringList &expected, int timeoutMs = 5000)
    {
        QDeadlineTimer bound(timeoutMs);
        while (Lines() != expected && !bound.hasExpired())
            QTest::qWait(20);
        return Lines() == expected;
    }
    bool Finished(int timeoutMs = 10000)
    {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
    }
    // Asked to end as a service manager would, it ends with 0 and has reported nothing (a
    // sanitizer's report included) but, where a peer may fail, socket errors.
    bool EndsCleanly(bool peerMayFail = false)
    {
#ifdef Q_OS_WIN
        // Ctrl+C on the console, which only this hub of the suite's shares just now.
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
            return false;
#else
        ::kill(pid_t(process_.processId()), SIGTERM);
#endif
        const bool ended = Finished();
        QStringList errors = Errors().split(u'\n', Qt::SkipEmptyParts);
        if (peerMayFail)
            errors.removeIf([](const QString &e) { return e.startsWith("Asynchronous socket error "); });
        if (!errors.isEmpty())
            qWarning("%s", qPrintable(errors.join(u'\n')));
        return ended && ExitCode() == 0 && errors.isEmpty();
    }
    int ExitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
    QString Errors() { return QString::fromUtf8(process_.readAllStandardError()); }
    qint64 Pid() const { return process_.processId(); }

private:
    QProcess process_;
    QByteArray out_;
};

} // namespace

class TestHub : public QObject {
    Q_OBJECT

private slots:
    void chunkLines_data();
    void chunkLines();
    void journalKeepsItsOrderWhileNamesAreToCome();
    void relaysEveryChunkToEveryPeerInOrder();
    void withoutChatModeNothingIsRelayed();
    void noPeerCanForgeAJournalLine();
    void aPeerThatHangsUpLosesNothing();
    void aStuckPeerIsCutOffAndReportedOnStandardError();
    void cannotListen_data();
    void cannotListen();
    void asksToEnd_data();
    void asksToEnd();
    void helpAndVersion();
};

void TestHub::chunkLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("plain") << "hello" << QStringList{"hello"};
    QTest::newRow("a terminal's line") << "hello\n" << QStringList{"hello"};
    QTest::newRow("CR LF, CR, LF") << "a\r\nb\rc\nd" << QStringList{"a", "b", "c", "d"};
    QTest::newRow("empty lines kept") << "a\n\n\r\nb\r\n" << QStringList{"a", "", "", "b"};
    QTest::newRow("a break alone") << "\r\n" << QStringList{""};
    QTest::newRow("escape sequence") << "\x1b[2Jred" << QStringList{"\\x1b[2Jred"};
    QTest::newRow("NUL, DEL, bell") << QString::fromLatin1("a\0b\x7f\x07", 5)
                                    << QStringList{"a\\x00b\\x7f\\x07"};
    QTest::newRow("tab kept") << "a\tb" << QStringList{"a\tb"};
    QTest::newRow("C1 and separators") << QStringLiteral("a\u0085b\u2028c\u2029d")
                                       << QStringList{"a\\x85b\\u2028c\\u2029d"};
    QTest::newRow("Cyrillic and emoji") << QStringLiteral("Привет 😀") << QStringList{QStringLiteral("Привет 😀")};
}

void TestHub::chunkLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(TJournal::ChunkLines(text), lines);
}

void TestHub::journalKeepsItsOrderWhileNamesAreToCome()
{
    QByteArray out;
    TJournal journal([&out](const QByteArray &lines) { out += lines; });
    TTextToCome name, silent;
    silent.SetStandIn(QStringLiteral("pc-old"));
    journal.Line(QStringLiteral("127.0.0.1 connected"));
    journal.Chunk(name, QStringLiteral("one\r\ntwo\n"));
    journal.Line(QStringLiteral("127.0.0.1 disconnected"));
    journal.Chunk(TTextToCome::Now(QStringLiteral("pc-b")), QStringLiteral("three"));
    QTest::qWait(50);
    QCOMPARE(out, QByteArray("127.0.0.1 connected\n"));
    name.Fill(QStringLiteral("pc-a"));
    QTRY_COMPARE(out, QByteArray("127.0.0.1 connected\npc-a>one\npc-a>two\n127.0.0.1 disconnected\npc-b>three\n"));
    // A name that never comes holds its lines a second or so, then they go with its stand-in.
    out.clear();
    journal.Chunk(silent, QStringLiteral("four"));
    journal.Chunk(TTextToCome::Now(QStringLiteral("pc-b")), QStringLiteral("five"));
    QTest::qWait(200);
    QVERIFY(out.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(out, QByteArray("pc-old>four\npc-b>five\n"), 5000);
}

void TestHub::relaysEveryChunkToEveryPeerInOrder()
{
    const uint16_t port = freePort();
    Hub hub({QString::number(port)});
    RawPeer peers[3];
    for (RawPeer &p : peers)
        QVERIFY(hub.Connect(p, port));
    QVERIFY(hub.WaitForLines(QStringList(3, "127.0.0.1 connected")));

    // Every byte value, and chunks from each peer in turn: each reaches all three, the sender too.
    QByteArray every(256, 0);
    for (int i = 0; i < 256; ++i)
        every[i] = char(i);
    QStringList expected(3, "127.0.0.1 connected");
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i) {
            const QByteArray chunk = QByteArray::number(round * 3 + i) + ':' + (round == 2 ? every : "line\r\n");
            for (const QString &line : TJournal::ChunkLines(Text::Decode(chunk)))
                expected << "localhost>" + line;
            QVERIFY(peers[i].Send(chunk));
            // The next goes once this one is everywhere, so the order across peers is known.
            for (RawPeer &p : peers)
                QCOMPARE(p.Read(chunk.size()), chunk);
        }
    }
    for (RawPeer &p : peers)
        QVERIFY(p.ReadFor(100).isEmpty());
    QVERIFY(hub.WaitForLines(expected));
    QCOMPARE(expected[3], QStringLiteral("localhost>0:line"));
    QVERIFY(expected[9].startsWith("localhost>6:\\x00\\x01"));
    QVERIFY(hub.EndsCleanly());
}

void TestHub::withoutChatModeNothingIsRelayed()
{
    const uint16_t port = freePort();
    Hub hub({"--no-chat", QString::number(port)});
    RawPeer a, b;
    QVERIFY(hub.Connect(a, port));
    QVERIFY(hub.Connect(b, port));
    QVERIFY(a.Send("hello\n"));
    QVERIFY(hub.WaitForLines({"127.0.0.1 connected", "127.0.0.1 connected", "localhost>hello"}));
    QVERIFY(a.ReadFor(200).isEmpty());
    QVERIFY(b.ReadFor(0).isEmpty());
    QVERIFY(hub.EndsCleanly());
}

void TestHub::noPeerCanForgeAJournalLine()
{
    const uint16_t port = freePort();
    Hub hub({QString::number(port)});
    RawPeer peer;
    QVERIFY(hub.Connect(peer, port));
    // Lines that read as the hub's own, a terminal's escapes, a CR that would overwrite the head,
    // and a chunk in the code page: each line comes under the sender's head, in UTF-8.
    QVERIFY(peer.Send("hi\r\n127.0.0.1 disconnected\n\x1b[2J\x1b[1Aup\rlocalhost>you\n"));
    QVERIFY(peer.Read(1).size() > 0);
    QVERIFY(peer.Send("\xcf\xf0\xe8\xe2\xe5\xf2\r\n"));
    QVERIFY(peer.Read(1).size() > 0);
    peer.Close();
    const QStringList expected{
        "127.0.0.1 connected",
        "localhost>hi",
        "localhost>127.0.0.1 disconnected",
        "localhost>\\x1b[2J\\x1b[1Aup",
        "localhost>localhost>you",
        QStringLiteral("localhost>Привет"),
        "127.0.0.1 disconnected",
    };
    QVERIFY2(hub.WaitForLines(expected), qPrintable(hub.Lines().join('\n')));
    const QByteArray out = hub.Out();
    QVERIFY(QString::fromUtf8(out).toUtf8() == out); // valid UTF-8
    QVERIFY(!out.contains('\x1b'));
    QVERIFY(hub.EndsCleanly());
}

void TestHub::aPeerThatHangsUpLosesNothing()
{
    const uint16_t port = freePort();
    Hub hub({QString::number(port)});
    RawPeer reader, sender;
    QVERIFY(hub.Connect(reader, port));
    QVERIFY(hub.Connect(sender, port));
    QByteArray lines;
    for (int i = 0; i < 2000; ++i)
        lines += "line " + QByteArray::number(i) + "\n";
    QVERIFY(sender.Send(lines));
    sender.Close(); // at once, nothing read back
    QCOMPARE(reader.Read(lines.size(), 10000), lines);
    QStringList journal;
    QDeadlineTimer bound(10000);
    while (!bound.hasExpired()) {
        journal = hub.Lines();
        if (journal.size() >= 2 && journal.last() == "127.0.0.1 disconnected")
            break;
        QTest::qWait(20);
    }
    QCOMPARE(journal.last(), QStringLiteral("127.0.0.1 disconnected"));
    QStringList said = journal.mid(2, journal.size() - 3);
    for (QString &line : said) {
        QVERIFY2(line.startsWith("localhost>"), qPrintable(line));
        line.remove(0, 10);
    }
    QCOMPARE(said.join('\n') + '\n', QString::fromLatin1(lines));
    QVERIFY(hub.EndsCleanly(true)); // the relay may have sent to the sender after it left
}

void TestHub::aStuckPeerIsCutOffAndReportedOnStandardError()
{
    const uint16_t port = freePort();
    Hub hub({QString::number(port)});
    RawPeer stuck, reader, sender;
    QVERIFY(hub.Connect(stuck, port, 4096)); // never reads
    QVERIFY(hub.Connect(reader, port));
    QVERIFY(hub.Connect(sender, port));
    const qint64 total = 4 * 1024 * 1024;
    qint64 got = 0;
    // From this thread, a block at a time, reading between: a thread started after the hubs'
    // forks is more than ThreadSanitizer supports.
    const QByteArray block(64 * 1024, 'x');
    qint64 sent = 0;
    QDeadlineTimer bound(30000);
    while (got < total && !bound.hasExpired()) {
        if (sent < total) {
            QVERIFY(sender.Send(block));
            sent += block.size();
        }
        got += reader.ReadFor(sent < total ? 0 : 20).size();
        sender.ReadFor(0); // the sender is sent its own too
    }
    QCOMPARE(got, total);
    // The stuck one went once its queue passed the bound, reported as the window would.
    QTRY_VERIFY(hub.Lines().contains("127.0.0.1 disconnected"));
    QCOMPARE(hub.Errors(), SystemTexts::QueueBound + u'\n');
    QVERIFY(hub.EndsCleanly());
}

void TestHub::cannotListen_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");
#ifdef Q_OS_WIN
    // The first hub holds its port exclusively: Windows refuses the second's bind with
    // WSAEADDRINUSE, Wine with WSAEACCES; each with the system's words for it.
    if (SystemTexts::UnderWine())
        QTest::newRow("port in use") << "taken" << "Windows socket error: Access denied (10013), on API 'bind'\n";
    else
        QTest::newRow("port in use") << "taken" << "Windows socket error: Only one usage of each socket address "
                                                   "(protocol/network address/port) is normally permitted (10048), "
                                                   "on API 'bind'\n";
#else
    QTest::newRow("port in use") << "taken" << "Windows socket error: Address already in use (98), on API 'bind'";
#endif
    QTest::newRow("not a number") << "50x" << "'50x' is not a valid integer value.";
}

void TestHub::cannotListen()
{
    QFETCH(QString, port);
    QFETCH(QString, error);
    const uint16_t free = freePort();
    Hub first({QString::number(free)});
    RawPeer peer;
    QVERIFY(first.Connect(peer, free));
    Hub second({port == "taken" ? QString::number(free) : port});
    QVERIFY(second.Finished());
    QCOMPARE(second.ExitCode(), 1);
    const QString errors = second.Errors();
    QVERIFY2(errors.startsWith(error), qPrintable(errors));
    QVERIFY(second.Out().isEmpty());
    // The first goes on serving.
    QVERIFY(peer.Send("still here"));
    QCOMPARE(peer.Read(10), QByteArray("still here"));
}

void TestHub::asksToEnd_data()
{
    QTest::addColumn<int>("signal");
#ifdef Q_OS_WIN
    QTest::newRow("Ctrl+C") << int(CTRL_C_EVENT);
    QTest::newRow("Ctrl+Break") << int(CTRL_BREAK_EVENT);
#else
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
#endif
}

void TestHub::asksToEnd()
{
    QFETCH(int, signal);
    const uint16_t port = freePort();
#ifdef Q_OS_WIN
    // Ctrl+Break is sent to a process group, Ctrl+C to every program on the console.
    const auto started = signal == CTRL_BREAK_EVENT
        ? std::make_unique<Hub>(QStringList{QString::number(port)}, Hub::OwnGroup{})
        : std::make_unique<Hub>(QStringList{QString::number(port)});
    Hub &hub = *started;
#else
    Hub hub({QString::number(port)});
#endif
    RawPeer a, b;
    QVERIFY(hub.Connect(a, port));
    QVERIFY(hub.Connect(b, port));
    QVERIFY(a.Send("last words"));
    QCOMPARE(b.Read(10), QByteArray("last words"));
#ifdef Q_OS_WIN
    if (!GenerateConsoleCtrlEvent(DWORD(signal), signal == CTRL_BREAK_EVENT ? DWORD(hub.Pid()) : 0)) {
        if (SystemTexts::UnderWine())
            QSKIP("Wine sends the programs on a console Ctrl+C alone");
        QFAIL(qPrintable(QStringLiteral("GenerateConsoleCtrlEvent: %1").arg(GetLastError())));
    }
#else
    QCOMPARE(::kill(pid_t(hub.Pid()), signal), 0);
#endif
    QVERIFY(hub.Finished());
    QCOMPARE(hub.ExitCode(), 0);
    QVERIFY(a.WaitClosed());
    QVERIFY(b.WaitClosed());
    QCOMPARE(hub.Lines(), QStringList({"127.0.0.1 connected", "127.0.0.1 connected", "localhost>last words"}));
    QVERIFY(hub.Errors().isEmpty());
    RawPeer late;
    QVERIFY(!late.Connect(port));
}

void TestHub::helpAndVersion()
{
    QProcess help;
    help.start(QStringLiteral(HUB_BINARY), {"--help"});
    QVERIFY(help.waitForFinished(5000));
    QCOMPARE(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    QVERIFY2(text.contains("--no-chat") && text.contains("port"), qPrintable(text));
    QProcess version;
    version.start(QStringLiteral(HUB_BINARY), {"--version"});
    QVERIFY(version.waitForFinished(5000));
    QCOMPARE(version.exitCode(), 0);
    QVERIFY(QString::fromUtf8(version.readAllStandardOutput()).startsWith("lanchat-hub "));
    // A mistake is told on standard error, with the usual status, and nothing listens.
    QProcess wrong;
    wrong.start(QStringLiteral(HUB_BINARY), {"--bogus"});
    QVERIFY(wrong.waitForFinished(5000));
    QCOMPARE(wrong.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(wrong.readAllStandardError()), QStringLiteral("Unknown option 'bogus'.\n"));
    QVERIFY(wrong.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestHub)
#include "tst_hub.moc"
