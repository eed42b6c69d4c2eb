/*
 * Runs the server form and client forms in one process, joined by real local connections, and
 * drives them with key presses and mouse clicks. A raw peer beside them sees the exact bytes
 * relayed, while the logs show how those bytes were decoded. Each test starts the server, reads
 * back its port, turns on chat and only then connects, waiting for the server's connection count
 * after each peer.
 */
#include "RawPeer.h"
#include "ServerUnit1.h"
#include "Unit1.h"
#include "sockets/ClientSocket.h"
#include "sockets/ServerSocket.h"
#include "widgets/Edit.h"
#include "log/Memo.h"
#include "widgets/SpeedButton.h"
#include "widgets/StatusBar.h"

#include <QCheckBox>
#include <QtTest>

namespace {

// Matches both the object name and the type T, so a control of another class under that name is
// not found either.
template <class T>
T *control(QWidget &form, const char *name)
{
    T *found = form.findChild<T *>(QLatin1String(name));
    Q_ASSERT(found);
    return found;
}

// Clears the field by keystrokes first, since typing alone would leave its preset text in place.
void retype(TEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    TypeText(edit, text);
}

void typeLine(TEdit *edit, const QString &text)
{
    TypeText(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}



} // namespace

class TestChat : public QObject {
    Q_OBJECT

private slots:
    void aLineTravelsFromOneClientToAll();
    void everyCharacterArrivesAsTyped();
};

void TestChat::aLineTravelsFromOneClientToAll()
{
    ServerUnit1::TForm1 server;
    server.show();
    auto *serverLog = control<TMemo>(server, "Memo1");
    auto *listener = control<TServerSocket>(server, "ServerSocket1");
    // Port 0 lets the system choose a free port; the number really in use is read from the
    // listening socket below.
    retype(control<TEdit>(server, "Edit1"), "0");
    QTest::mouseClick(control<TSpeedButton>(server, "SpeedButton2"), Qt::LeftButton);
    QVERIFY(listener->Active());
    const QString port = QString::number(listener->Socket()->LocalPort());
    // A check box takes clicks only on its indicator and label, so the click is aimed near the
    // left edge, not at the widget's centre.
    QTest::mouseClick(control<QCheckBox>(server, "CheckBox1"), Qt::LeftButton, {}, QPoint(5, 8));

    Unit1::TForm1 a, b;
    for (Unit1::TForm1 *client : {&a, &b}) {
        client->show();
        retype(control<TEdit>(*client, "Edit3"), port);
        QTest::mouseClick(control<TSpeedButton>(*client, "SpeedButton3"), Qt::LeftButton);
        QTRY_COMPARE(control<TStatusBar>(*client, "StatusBar1")->PanelText(0),
                     QStringLiteral("Connected to 127.0.0.1"));
        // Waiting for the server's count before the next client connects fixes the order of the
        // list: a, then b, then raw.
        QTRY_COMPARE(listener->Socket()->ActiveConnections(), client == &a ? 1 : 2);
    }
    RawPeer raw;
    QVERIFY(raw.Connect(port.toUShort()));
    QTRY_COMPARE(listener->Socket()->ActiveConnections(), 3);
    QTRY_COMPARE(listener->Socket()->HeardConnections(), 3);
    // The list holds them in the order they connected, and the relay walks it from the start.
    QCOMPARE(PeerPortOf(listener->Socket()->Connections(2)->SocketHandle()), LocalPortOf(raw.Fd()));

    auto *aLog = control<TMemo>(a, "Memo1");
    auto *bLog = control<TMemo>(b, "Memo1");
    typeLine(control<TEdit>(b, "Edit1"), "hello");
    QCOMPARE(raw.Read(5), QByteArray("hello"));
    QTRY_COMPARE(aLog->toPlainText(), QStringLiteral("localhost> hello"));
    QTRY_COMPARE(bLog->toPlainText(), QStringLiteral("localhost> hello"));
    // The relay does not wait for the sender's name; the server's line shows once it has come.
    QTRY_VERIFY(serverLog->toPlainText().endsWith("\nlocalhost>hello"));

    typeLine(control<TEdit>(b, "Edit1"), "Привет");
    // One byte per letter in windows-1251, so six letters make six bytes. They follow "hello"
    // directly in the stream: a line break sent after it would show up here.
    QCOMPARE(raw.Read(6), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"));
    QTRY_VERIFY(aLog->toPlainText().endsWith(QStringLiteral("\nlocalhost> Привет")));
    QTRY_VERIFY(serverLog->toPlainText().endsWith(QStringLiteral("\nlocalhost>Привет")));

    typeLine(control<TEdit>(server, "Edit2"), "from the operator");
    QCOMPARE(raw.Read(17), QByteArray("from the operator"));
    QTRY_VERIFY(aLog->toPlainText().endsWith("\nlocalhost> from the operator"));
    QTRY_VERIFY(bLog->toPlainText().endsWith("\nlocalhost> from the operator"));

    // Stopping the server also ends its open connections: both clients return to their unconnected
    // state and the raw peer sees the close.
    QTest::mouseClick(control<TSpeedButton>(server, "SpeedButton3"), Qt::LeftButton);
    for (Unit1::TForm1 *client : {&a, &b}) {
        QTRY_COMPARE(control<TStatusBar>(*client, "StatusBar1")->PanelText(0),
                     QStringLiteral("Not connected"));
        QVERIFY(control<TSpeedButton>(*client, "SpeedButton3")->isEnabled());
    }
    QVERIFY(raw.WaitClosed());
}

// A UTF-8 peer is read as UTF-8; a line the code page holds goes out in it, any other whole as
// UTF-8; a character cut between two sends shows whole, once; the relay stays byte for byte.
void TestChat::everyCharacterArrivesAsTyped()
{
    ReportRecorder reports;
    ServerUnit1::TForm1 server;
    server.show();
    auto *serverLog = control<TMemo>(server, "Memo1");
    auto *listener = control<TServerSocket>(server, "ServerSocket1");
    retype(control<TEdit>(server, "Edit1"), "0");
    QTest::mouseClick(control<TSpeedButton>(server, "SpeedButton2"), Qt::LeftButton);
    const QString port = QString::number(listener->Socket()->LocalPort());
    QTest::mouseClick(control<QCheckBox>(server, "CheckBox1"), Qt::LeftButton, {}, QPoint(5, 8));
    Unit1::TForm1 client;
    client.show();
    auto *clientLog = control<TMemo>(client, "Memo1");
    retype(control<TEdit>(client, "Edit3"), port);
    QTest::mouseClick(control<TSpeedButton>(client, "SpeedButton3"), Qt::LeftButton);
    QTRY_COMPARE(listener->Socket()->ActiveConnections(), 1);
    RawPeer raw;
    QVERIFY(raw.Connect(port.toUShort()));
    QTRY_COMPARE(listener->Socket()->ActiveConnections(), 2);
    // With fewer than n lines in the log the start is negative and mid gives the whole list; the
    // comparison then differs and is tried again.
    const auto lastLines = [](TMemo *log, int n) {
        const QStringList lines = log->toPlainText().split(u'\n');
        return lines.mid(lines.size() - n);
    };
    // Reads exactly as many bytes as were sent. Each line sent must be read back this way, or its
    // bytes would stand before the next one's.
    const auto relayed = [&](const QByteArray &bytes) { return raw.Read(bytes.size()) == bytes; };

    // A UTF-8 terminal's line, in both logs, and back to its sender as it was.
    const QByteArray utf8 = QStringLiteral("Grüße привет 👋").toUtf8();
    QVERIFY(raw.Send(utf8));
    QVERIFY(relayed(utf8));
    QTRY_COMPARE(lastLines(serverLog, 1), QStringList{"localhost>Grüße привет 👋"});
    QTRY_COMPARE(lastLines(clientLog, 1), QStringList{"localhost> Grüße привет 👋"});

    // What the client and the operator type: the code page where it holds the line, else UTF-8.
    const struct {
        // The field typed into: Edit1 is the client's input line, Edit2 the operator's line on the
        // server.
        const char *where;
        QString typed;
        // What the raw peer must read. One character outside the code page turns the whole line to
        // UTF-8, the Cyrillic and the euro sign included. In the last row the literal is split
        // after \x88, or the 5 would be taken as another hex digit.
        QByteArray bytes;
    } lines[] = {
        {"Edit1", QStringLiteral("Grüße 👋"), QStringLiteral("Grüße 👋").toUtf8()},
        {"Edit1", QStringLiteral("Привет"), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2")},
        {"Edit2", QStringLiteral("naïve €5 Привет 👋"), QStringLiteral("naïve €5 Привет 👋").toUtf8()},
        {"Edit2", QStringLiteral("Привет €5"), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2 \x88" "5")},
    };
    for (const auto &line : lines) {
        const bool fromClient = QByteArray(line.where) == "Edit1";
        typeLine(control<TEdit>(fromClient ? static_cast<QWidget &>(client) : server, line.where), line.typed);
        const QByteArray got = raw.Read(line.bytes.size());
        QVERIFY2(got == line.bytes, qPrintable(line.typed + " got " + got.toHex(' ')));
        // The server's log puts a space after ">" for the operator's lines only; the client's log
        // has it for both.
        const QString shown = (fromClient ? ">" : "> ") + line.typed;
        QTRY_COMPARE(lastLines(serverLog, 1), QStringList{"localhost" + shown});
        QTRY_COMPARE(lastLines(clientLog, 1), QStringList{"localhost> " + line.typed});
    }

    // A character cut between two sends, inside each of its bytes: whole in the later line.
    for (const QString &character : {QStringLiteral("ü"), QStringLiteral("€"), QStringLiteral("👋")}) {
        const QByteArray bytes = character.toUtf8();
        // Tries each inner boundary: one for ü, two for €, three for 👋. For € (E2 82 AC) and cut
        // 2, the first send ends in E2 82 and the second is AC and "!".
        for (int cut = 1; cut < bytes.size(); ++cut) {
            const QByteArray first = "Ж " + bytes.left(cut), second = bytes.mid(cut) + '!';
            QVERIFY(raw.Send(first));
            QVERIFY(relayed(first));
            // Lets the window deal with the first part on its own. The pause must stay shorter
            // than the time cut bytes are held, or they would be shown undecoded before the rest
            // came.
            SpinFor(150);
            QVERIFY(raw.Send(second));
            QVERIFY(relayed(second));
            QTRY_COMPARE(lastLines(serverLog, 2), QStringList({"localhost>Ж ", "localhost>" + character + '!'}));
            QTRY_COMPARE(lastLines(clientLog, 2), QStringList({"localhost> Ж ", "localhost> " + character + '!'}));
        }
    }

    // Held bytes with nothing after them show as they are within the bound, as a line of their own.
    QElapsedTimer waited;
    waited.start();
    QVERIFY(raw.Send("Ж \xe2\x82"));
    QVERIFY(relayed("Ж \xe2\x82"));
    // E2 82 is an unfinished UTF-8 character, so it is shown by the code page: E2 is "в" and 82 is
    // "‚". The timeout is longer than the bound checked next, so that a line that comes late is
    // reported with its time.
    QTRY_COMPARE_WITH_TIMEOUT(lastLines(serverLog, 2), QStringList({"localhost>Ж ", "localhost>в‚"}), 5000);
    QVERIFY2(waited.elapsed() < 3000, qPrintable(QString::number(waited.elapsed())));

    // ... and never after their connection's end.
    RawPeer leaving;
    QVERIFY(leaving.Connect(port.toUShort()));
    QTRY_COMPARE(listener->Socket()->ActiveConnections(), 3);
    QVERIFY(leaving.Send("Ж \xd0"));
    // The log ending here shows that D0 is still held when the peer closes; the close must then
    // bring it out, as "Р", ahead of the disconnect line.
    QTRY_VERIFY(lastLines(serverLog, 1) == QStringList{"localhost>Ж "});
    QCOMPARE(leaving.Read(4), QByteArray("Ж \xd0")); // read: it closes, not resets
    leaving.Close();
    QTRY_COMPARE(lastLines(serverLog, 3), QStringList({"localhost>Ж ", "localhost>Р", "127.0.0.1 disconnected"}));
    // Cut characters, undecodable bytes and a peer leaving are ordinary events: none may raise an
    // error report.
    QCOMPARE(reports.Texts(), QStringList());
}

QTEST_MAIN(TestChat)
#include "tst_chat.moc"
