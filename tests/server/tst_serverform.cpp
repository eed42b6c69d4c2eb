/*
 * Drives a real TCP server window with simulated clicks and keys and with raw client sockets, then
 * checks three views of the outcome: the window's widgets, its log lines and the bytes the peers
 * receive. Each test that needs a window builds its own, so the error title set once at the start
 * is what carries over between tests. Button clicks change the toolbar at once, while the status
 * panels are also refreshed by a periodic tick, and relayed chunks reach the log from another
 * thread. Checks on those later effects therefore poll with a timeout, and plain compares follow
 * once the state has settled.
 */
#include "ServerWindow.h"
#include "SystemTexts.h"
#include "app/Application.h"

#include <QLabel>
#include <QThread>
#include <atomic>
#include <thread>


class TestServerForm : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the others, and runs a slot ending in _data first to
    // supply the rows for the test of the same name.
    void initTestCase();
    void startUpStateAndFirstTick();
    void layoutFollowsTheWindow();
    void keyboardOrder();
    void startStopAndTimerResync();
    void portFieldTakesDigitsOnly_data();
    void portFieldTakesDigitsOnly();
    void logsConnectChunkOperatorLineAndDisconnect();
    void operatorLineWhileStoppedStays();
    void chatRelaysEveryChunkToAll_data();
    void chatRelaysEveryChunkToAll();
    void twoQuickSendsAreRelayedAndLoggedAsTheyCame();
    void stopCutsClientsOffWithoutLogLines();
    void operatorLineGoesAfterWhatWasShownAndBeforeWhatComesNext();
    void chatModeFollowsTheBoxAsItChanges();
    void eachPeersLinesKeepTheirOrderAcrossTheRelay();
    void startFailures_data();
    void startFailures();
    void exitClosesAndStopsListening();
};

void TestServerForm::initTestCase()
{
    // The deliverable's file name makes the title of its error reports.
    QCOMPARE(TApplication::TitleFromPath(QStringLiteral(SERVER_BINARY)), QStringLiteral("Server"));
    // startFailures() later expects this title on the error report, so it must be set before any
    // window is used.
    TApplication::SetTitle(TApplication::TitleFromPath(QStringLiteral(SERVER_BINARY)));
}

void TestServerForm::startUpStateAndFirstTick()
{
    ServerWindow w;
    QCOMPARE(w.form.windowTitle(), QStringLiteral("TCP server (Sample from Torvane)"));
    QCOMPARE(w.form.pos(), QPoint(192, 107));
    QCOMPARE(w.form.size(), QSize(307, 348));
    QVERIFY(w.start->isEnabled());
    QVERIFY(!w.stop->isEnabled());
    QCOMPARE(w.start->toolTip(), QStringLiteral("Запустить сервер"));
    QCOMPARE(w.stop->toolTip(), QStringLiteral("Остановить сервер"));
    QCOMPARE(w.exit->toolTip(), QStringLiteral("Выход"));
    auto *portLabel = w.form.findChild<QLabel *>("Label1");
    QCOMPARE(portLabel->text(), QStringLiteral("Порт:"));
    // The caption must fit its label in the font actually in use, or it would be cut off on
    // screen.
    QVERIFY(QFontMetrics(portLabel->font()).horizontalAdvance(portLabel->text()) <= portLabel->width());
    QCOMPARE(w.chat->text(), QStringLiteral("Чат"));
    QCOMPARE(w.port->text(), QStringLiteral("5000"));
    QVERIFY(w.port->isEnabled());
    QVERIFY(!w.chat->isChecked());
    QVERIFY(w.log->toPlainText().isEmpty());
    QVERIFY(w.line->text().isEmpty());
    QCOMPARE(w.Panel(0), QString());
    QCOMPARE(w.Panel(1), QString());
    QVERIFY(!w.socket->Active());
    // Both panels are blank until the first tick. That tick fills only the state panel, as the
    // connection count stays empty while the server has never run.
    QTRY_COMPARE_WITH_TIMEOUT(w.Panel(0), QStringLiteral("Stopped"), 2000);
    QCOMPARE(w.Panel(1), QString());
}

void TestServerForm::layoutFollowsTheWindow()
{
    ServerWindow w;
    QCOMPARE(w.start->geometry(), QRect(6, 5, 23, 22));
    QCOMPARE(w.port->geometry(), QRect(109, 7, 47, 21));
    QCOMPARE(w.log->geometry(), QRect(0, 61, 307, 268));
    QCOMPARE(w.status->geometry(), QRect(0, 329, 307, 19));
    w.form.resize(500, 400);
    // The window grows by 52 in height (348 to 400), and the log takes all of it: 268 + 52 = 320.
    // The status bar keeps its height of 19 and moves from 329 to 381.
    QTRY_COMPARE(w.log->geometry(), QRect(0, 61, 500, 320));
    QCOMPARE(w.form.findChild<QWidget *>("Panel1")->width(), 500);
    QCOMPARE(w.form.findChild<QWidget *>("Panel2")->width(), 500);
    // The exit button keeps its place from the left and does not follow the right edge.
    QCOMPARE(w.exit->geometry(), QRect(279, 5, 23, 22));
    QCOMPARE(w.status->geometry(), QRect(0, 381, 500, 19));

    // On a scaled screen the glyphs come from pixel-doubled art, never smoothed.
    const qreal ratio = w.form.devicePixelRatioF();
    qInfo("device pixel ratio %g", ratio);
    const QImage glyph = w.start->icon().pixmap(QSize(16, 16), ratio).toImage();
    QCOMPARE(glyph.size(), (QSizeF(16, 16) * ratio).toSize());
    // At ratio 2 each 2x2 block must be one colour. Clearing the lowest bit gives the block's top
    // left pixel, so (5, 7) is compared with (4, 6).
    if (ratio == 2)
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x)
                QCOMPARE(glyph.pixel(x, y), glyph.pixel(x & ~1, y & ~1));
}

void TestServerForm::keyboardOrder()
{
    ServerWindow w;
    // The window system activates a window it shows: on Wayland no client may activate itself.
    QTRY_VERIFY(w.form.isActiveWindow());
    w.port->setFocus();
    QTRY_VERIFY(w.port->hasFocus());
    // Starting from the port field, four Tabs come back to it. The tool buttons are not in the
    // ring, and the log passes Tab on instead of keeping it.
    const QList<QWidget *> order = {w.chat, w.log, w.line, w.port};
    for (QWidget *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TestServerForm::startStopAndTimerResync()
{
    ServerWindow w;
    w.Start();
    QVERIFY(w.socket->Active());
    QVERIFY(!w.start->isEnabled());
    QVERIFY(w.stop->isEnabled());
    QVERIFY(!w.port->isEnabled());
    // The click itself writes this text; the next tick replaces it and fills in the count, which
    // is why the count needs no wait of its own below.
    QCOMPARE(w.Panel(0), QStringLiteral("Running..."));
    QTRY_COMPARE_WITH_TIMEOUT(w.Panel(0), QStringLiteral("Listening..."), 2000);
    QCOMPARE(w.Panel(1), QStringLiteral("Connections: 0"));

    // Whatever put the toolbar out of step, the next tick sets it from the socket.
    w.start->setEnabled(true);
    w.port->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(!w.start->isEnabled() && !w.port->isEnabled(), 2000);

    QTest::mouseClick(w.stop, Qt::LeftButton);
    QVERIFY(!w.socket->Active());
    QVERIFY(w.start->isEnabled());
    QVERIFY(!w.stop->isEnabled());
    QVERIFY(w.port->isEnabled());
    // Stopping updates the state panel without waiting for a tick and leaves the count as it was.
    QCOMPARE(w.Panel(0), QStringLiteral("Stopped"));
    QCOMPARE(w.Panel(1), QStringLiteral("Connections: 0"));

    // A stop and a start on the same port work at once.
    w.TypePort(QString::number(w.Start()));
    // The field now holds the port the server is listening on, so the second start must bind the
    // very port just released.
    QTest::mouseClick(w.stop, Qt::LeftButton);
    QTest::mouseClick(w.start, Qt::LeftButton);
    QVERIFY(w.socket->Active());
}

void TestServerForm::portFieldTakesDigitsOnly_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    // The field starts with 5000, so a refused key leaves that text, while accepted digits are
    // appended. Typing is not limited by range: 500012 is above the highest TCP port and still
    // goes in.
    QTest::newRow("letters") << "ab" << "5000";
    QTest::newRow("minus") << "-" << "5000";
    QTest::newRow("blank") << " " << "5000";
    QTest::newRow("cyrillic") << "п" << "5000";
    QTest::newRow("digits") << "12" << "500012";
}

void TestServerForm::portFieldTakesDigitsOnly()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    ServerWindow w;
    w.port->setFocus();
    // The cursor goes to the end with nothing selected; otherwise typed digits could replace the
    // text or land inside it.
    w.port->end(false);
    TypeText(w.port, typed);
    QCOMPARE(w.port->text(), text);
}

void TestServerForm::logsConnectChunkOperatorLineAndDisconnect()
{
    ServerWindow w;
    w.Start();
    RawPeer a, b;
    QVERIFY(w.Connect(a, 1));
    QVERIFY(w.Connect(b, 2));
    QTRY_COMPARE_WITH_TIMEOUT(w.Panel(1), QStringLiteral("Connections: 2"), 2000);
    QVERIFY(a.Send("abc"));
    // Waiting for the chunk's line before the operator speaks fixes the order of the log compared
    // below.
    QTRY_COMPARE(w.Lines().size(), 3);
    QCOMPARE(a.ReadFor(100), QByteArray()); // chat is off

    w.Operator("hi");
    QCOMPARE(a.Read(2), QByteArray("hi"));
    QCOMPARE(b.Read(2), QByteArray("hi"));
    QVERIFY(w.line->text().isEmpty());
    w.Operator(""); // an empty line still logs
    a.Close();
    QTRY_COMPARE(w.Lines().size(), 6);
    // A peer's chunk follows the > directly, while the operator's line has a space after it. The
    // empty operator line is therefore logged as the bare prefix and that space.
    QCOMPARE(w.Lines(), QStringList({"127.0.0.1 connected", "127.0.0.1 connected", "localhost>abc",
                                     "localhost> hi", "localhost> ", "127.0.0.1 disconnected"}));
    QTRY_COMPARE_WITH_TIMEOUT(w.Panel(1), QStringLiteral("Connections: 1"), 2000);
}

void TestServerForm::operatorLineWhileStoppedStays()
{
    ServerWindow w;
    w.Operator("hello");
    QCOMPARE(w.line->text(), QStringLiteral("hello"));
    QVERIFY(w.log->toPlainText().isEmpty());
}

void TestServerForm::chatRelaysEveryChunkToAll_data()
{
    QTest::addColumn<bool>("chat");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("logged");
    QTest::newRow("off") << false << QByteArray("abc") << "localhost>abc";
    QTest::newRow("plain") << true << QByteArray("abc") << "localhost>abc";
    // The bytes are Windows-1251 for the Cyrillic word in the expected text. 0x98 has no letter in
    // that code page and must come out as U+0098 rather than be lost.
    QTest::newRow("above 127") << true << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2 \x98")
                               << QString::fromUtf8("localhost>Привет \u0098");
    // The log shows the pair as a single line break, but the peers must still get both bytes.
    QTest::newRow("crlf inside") << true << QByteArray("one\r\ntwo") << "localhost>one\ntwo";
    // Both lengths are given because a plain literal would end at the NUL. The 13 is 10 characters
    // of prefix plus the three of the chunk.
    QTest::newRow("nul inside") << true << QByteArray("a\0b", 3) << QString::fromUtf16(u"localhost>a\0b", 13);
}

void TestServerForm::chatRelaysEveryChunkToAll()
{
    QFETCH(bool, chat);
    QFETCH(QByteArray, sent);
    QFETCH(QString, logged);
    ServerWindow w;
    w.Start();
    // Without a point, mouseClick aims at the widget's centre; this one lies near the left edge,
    // and the compare below proves that it toggled the box.
    if (chat)
        QTest::mouseClick(w.chat, Qt::LeftButton, {}, QPoint(5, 8));
    QCOMPARE(w.chat->isChecked(), chat);
    RawPeer a, b;
    QVERIFY(w.Connect(a, 1));
    QVERIFY(w.Connect(b, 2));
    QVERIFY(b.Send(sent));
    QTRY_COMPARE(w.log->toPlainText().endsWith(logged), true);
    if (chat) {
        QCOMPARE(a.Read(sent.size()), sent);
        QCOMPARE(b.Read(sent.size()), sent); // the sender included
    }
    // With the expected bytes already taken, silence shows that no chunk is relayed twice, or at
    // all when chat is off. The wait on the first peer serves the second too, hence its 0.
    QCOMPARE(a.ReadFor(100), QByteArray());
    QCOMPARE(b.ReadFor(0), QByteArray());
}

void TestServerForm::twoQuickSendsAreRelayedAndLoggedAsTheyCame()
{
    // The relay reads as soon as bytes come: two sends may be one chunk or two. Either way each
    // chunk is one line under its sender's name, and the bytes go on unchanged.
    ServerWindow w(true);
    // Built with true, the window is already listening and has chat on, so neither a start nor a
    // click on the box is needed.
    RawPeer a, b;
    QVERIFY(w.Connect(a, 1));
    QVERIFY(w.Connect(b, 2));
    QVERIFY(b.Send("one"));
    QVERIFY(b.Send("two"));
    QCOMPARE(a.Read(6), QByteArray("onetwo"));
    // Compares only the end of the log, past the connect lines: with four lines and a tail of two,
    // mid(2) gives the last two.
    const auto endsWith = [&](const QStringList &tail) {
        const QStringList lines = w.Lines();
        return lines.mid(lines.size() - tail.size()) == tail;
    };
    // The bytes can reach a peer before the line is in the log, so this polls even though the read
    // above has finished.
    QTRY_VERIFY(endsWith({"localhost>onetwo"}) || endsWith({"localhost>one", "localhost>two"}));
}

void TestServerForm::stopCutsClientsOffWithoutLogLines()
{
    ServerWindow w;
    w.Start();
    RawPeer a, b;
    QVERIFY(w.Connect(a, 1));
    QVERIFY(w.Connect(b, 2));
    QTRY_COMPARE_WITH_TIMEOUT(w.Panel(1), QStringLiteral("Connections: 2"), 2000);
    QTest::mouseClick(w.stop, Qt::LeftButton);
    QVERIFY(a.WaitClosed());
    QVERIFY(b.WaitClosed());
    SpinFor(1200); // a tick passes
    // Only the connect lines remain: clients cut off by the server leave no disconnect lines, even
    // after the wait.
    QCOMPARE(w.Lines(), QStringList({"127.0.0.1 connected", "127.0.0.1 connected"}));
    QCOMPARE(w.Panel(0), QStringLiteral("Stopped"));
    // The count is not refreshed while stopped, so it keeps the last value shown, although both
    // clients are gone.
    QCOMPARE(w.Panel(1), QStringLiteral("Connections: 2"));
}

void TestServerForm::operatorLineGoesAfterWhatWasShownAndBeforeWhatComesNext()
{
    // A peer's chunk is shown, the operator presses Enter, the peer sends again at once: every
    // client gets the three in that order, each time.
    ServerWindow w(true);
    RawPeer a, b;
    QVERIFY(w.Connect(a, 1));
    QVERIFY(w.Connect(b, 2));
    QByteArray expected;
    for (int k = 0; k < 20; ++k) {
        const QByteArray before = "[before " + QByteArray::number(k) + "]";
        const QByteArray after = "[after " + QByteArray::number(k) + "]";
        const QString line = QStringLiteral("operator %1").arg(k);
        QVERIFY(a.Send(before));
        // The operator's line must come after a chunk already on screen, so wait for it. Only the
        // end is checked, as the chunk may arrive joined to the previous round's last one.
        QTRY_VERIFY(w.log->toPlainText().endsWith(QString::fromLatin1(before)));
        w.Operator(line);
        QVERIFY(a.Send(after));
        // Nothing is added between the parts: round 0 gives "[before 0]operator 0[after 0]", 29
        // bytes. A line ending or a swapped pair would break the compare after the loop.
        expected += before + line.toLatin1() + after;
    }
    QCOMPARE(b.Read(expected.size()), expected);
    QCOMPARE(a.Read(expected.size()), expected);
}

void TestServerForm::chatModeFollowsTheBoxAsItChanges()
{
    // The operator turns chat mode off and on again while connected: the relay, on its own
    // thread, follows the box from the next chunk on.
    ServerWindow w(true);
    RawPeer a, b;
    QVERIFY(w.Connect(a, 1));
    QVERIFY(w.Connect(b, 2));
    QVERIFY(a.Send("one"));
    // Reading the chunk before the click makes sure it was relayed while the box was still on.
    QCOMPARE(b.Read(3), QByteArray("one"));
    QTest::mouseClick(w.chat, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(!w.chat->isChecked());
    QVERIFY(a.Send("two"));
    // Once the line is logged the chunk has been handled with the box off, so the silence that
    // follows is not just delay.
    QTRY_VERIFY(w.log->toPlainText().endsWith("localhost>two"));
    QCOMPARE(b.ReadFor(100), QByteArray());
    QTest::mouseClick(w.chat, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(w.chat->isChecked());
    QVERIFY(a.Send("three"));
    QCOMPARE(b.Read(5), QByteArray("three"));
    // The sender gets its own chunks back, but not the one sent while chat was off: 3 + 5 = 8
    // bytes.
    QCOMPARE(a.Read(8), QByteArray("onethree"));

    // The box turned to and fro while another thread keeps a sending: the relay reads the box's
    // state at every chunk meanwhile (a checker of threads watches this), and every chunk is
    // logged whichever way it went.
    std::atomic<bool> sending{true};
    std::atomic<int> sent{0};
    // Until the join, only this thread uses the sending peer. No check may stand in between,
    // because a failing one returns from the test and destroying a joinable std::thread ends the
    // program.
    std::thread stream([&] {
        for (int k = 0; k < 100 && sending; ++k) {
            a.Send("s");
            ++sent;
            QThread::msleep(2);
        }
    });
    for (int k = 0; k < 10; ++k) {
        QTest::mouseClick(w.chat, Qt::LeftButton, {}, QPoint(5, 8));
        SpinFor(20);
    }
    sending = false;
    stream.join();
    // Counts characters, not lines, since several sends may arrive as one chunk. sizeof includes
    // the closing NUL, so "localhost>sss" gives 13 - 11 + 1 = 3. The earlier "one", "two" and
    // "three" lines do not match the prefix.
    const auto logged = [&] {
        qsizetype n = 0;
        for (const QString &line : w.Lines())
            if (line.startsWith("localhost>s"))
                n += line.size() - int(sizeof "localhost>") + 1;
        return n;
    };
    QTRY_COMPARE(logged(), qsizetype(sent));
    // Chunks that came while the box was off were not relayed, so the other peer may have fewer
    // bytes than were sent, but never more.
    QVERIFY(b.ReadFor(100).size() <= sent);
}

void TestServerForm::eachPeersLinesKeepTheirOrderAcrossTheRelay()
{
    // Peers on five addresses connect, send and leave at once, together: each one's connect,
    // chunk and disconnect lines come in that order, and each chunk once.
    ServerWindow w;
    w.Start();
    const uint16_t port = uint16_t(w.socket->Socket()->LocalPort());
    constexpr int kPeers = 5;
    std::vector<RawPeer> peers(kPeers);
    for (int i = 0; i < kPeers; ++i) {
        const QByteArray source = "127.0.0." + QByteArray::number(i + 2);
        QVERIFY(peers[i].ConnectFrom(source.constData(), port));
    }
    for (int i = 0; i < kPeers; ++i) {
        QVERIFY(peers[i].Send("said by " + QByteArray::number(i + 2)));
        peers[i].Close();
    }
    QTRY_COMPARE(w.log->toPlainText().count("disconnected"), kPeers);
    const QStringList lines = w.Lines();
    for (int i = 0; i < kPeers; ++i) {
        const QString address = QStringLiteral("127.0.0.%1").arg(i + 2);
        // Starts at the > so that the search does not depend on the name logged for the peer's
        // address.
        const QString said = QStringLiteral(">said by %1").arg(i + 2);
        const qsizetype connected = lines.indexOf(address + " connected");
        const qsizetype left = lines.indexOf(address + " disconnected");
        const auto chunk = std::find_if(lines.cbegin(), lines.cend(),
                                        [&](const QString &l) { return l.endsWith(said); });
        // All three lines must be found before their positions are compared: a missing one would
        // give -1 or the end iterator and make the order meaningless.
        QVERIFY2(connected >= 0 && chunk != lines.cend() && left >= 0, qPrintable(lines.join(" | ")));
        QVERIFY2(connected < chunk - lines.cbegin() && chunk - lines.cbegin() < left,
                 qPrintable(lines.join(" | ")));
        // filter() matches any line containing the text; the numbers 2 to 6 have one digit each,
        // so no peer's text is part of another's.
        QCOMPARE(lines.filter(said).size(), 1);
    }
}

void TestServerForm::startFailures_data()
{
    QTest::addColumn<bool>("portInUse");
    QTest::addColumn<QString>("reportPattern");
    // An empty field is refused as a number, before there is any port to bind.
    QTest::newRow("empty port") << false << "^'' is not a valid integer value\\.$";
    QTest::newRow("port in use") << true << SystemTexts::BindInUsePattern;
}

void TestServerForm::startFailures()
{
    QFETCH(bool, portInUse);
    QFETCH(QString, reportPattern);
    ReportRecorder reports;
    RawListener taken;
    ServerWindow w;
    // Let the first tick write its text before the click, so that the last check finds the panel
    // filled whatever the failed start does.
    QTRY_COMPARE_WITH_TIMEOUT(w.Panel(0), QStringLiteral("Stopped"), 2000);
    // The listener holds its port for the whole test, so binding to the same number must fail.
    w.TypePort(portInUse ? QString::number(taken.Port()) : QString());
    QTest::mouseClick(w.start, Qt::LeftButton);
    QTRY_COMPARE(reports.reports.size(), 1);
    QCOMPARE(reports.reports[0].first, QStringLiteral("Server"));
    QVERIFY2(QRegularExpression(reportPattern).match(reports.reports[0].second).hasMatch(),
             qPrintable(reports.reports[0].second));
    // A failed start must leave the window as if stopped, with the port field open for another
    // try.
    QVERIFY(!w.socket->Active());
    QVERIFY(w.start->isEnabled());
    QVERIFY(!w.stop->isEnabled());
    QVERIFY(w.port->isEnabled());
    QCOMPARE(w.Panel(0), QStringLiteral("Stopped"));
}

void TestServerForm::exitClosesAndStopsListening()
{
    ServerWindow w;
    const uint16_t port = w.Start();
    RawPeer a;
    QVERIFY(w.Connect(a, 1));
    QTest::mouseClick(w.exit, Qt::LeftButton);
    // Exit hides the window, closes the listening socket and cuts off the connected peer; the late
    // connection then proves that the port no longer answers.
    QVERIFY(!w.form.isVisible());
    QVERIFY(!w.socket->Active());
    QVERIFY(a.WaitClosed());
    RawPeer late;
    QVERIFY(!late.Connect(port));
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestServerForm)
#include "tst_serverform.moc"
