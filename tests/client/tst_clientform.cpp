/*
 * Drives a client window through its own widgets against raw listening sockets opened in the same
 * program, then compares the field texts, the log, the status and the error reports. Each test
 * makes its own window, and its own listener where it needs one, so the tests share nothing but
 * the application title set at the start. What arrives through the event loop is awaited with the
 * QTRY_ macros; a plain check right after a click demands that the change is already made when the
 * click returns.
 */
#include "ClientWindow.h"
#include "SystemTexts.h"
#include "app/Application.h"
#include "sockets/ClientSocket.h"
#include "widgets/Edit.h"
#include "log/Memo.h"
#include "widgets/SpeedButton.h"
#include "widgets/StatusBar.h"

#include <QLabel>
#include <QtTest>

// Qt Test runs the private slots as test cases in the order declared. A slot ending in _data is no
// case itself: it fills the table, and the slot of the same name without the ending runs once for
// each row.
class TestClientForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startUpState();
    void layoutAndKeyboardOrder();
    void portFieldTakesAnything();
    void connectsAndSendsTypedLines();
    void enterWhileNotConnectedKeepsTheLine();
    void logsEveryArrivingChunk_data();
    void logsEveryArrivingChunk();
    void showsACutCharacterWholeAndHeldBytesBeforeTheEnd();
    void serverClosingReturnsToNotConnected_data();
    void serverClosingReturnsToNotConnected();
    void linesWaitingWhenTheServerResetsAreShownBeforeTheEnd();
    void disconnectThenConnectAgain();
    void connectErrors_data();
    void connectErrors();
    void connectPressedTwiceKeepsOneConnection();
    void exitDisconnects();
};

void TestClientForm::initTestCase()
{
    QCOMPARE(TApplication::TitleFromPath(QStringLiteral(CLIENT_BINARY)), QStringLiteral("Client"));
    // The title is static and stays set for the later tests; connectErrors expects it as the title
    // of its report.
    TApplication::SetTitle(TApplication::TitleFromPath(QStringLiteral(CLIENT_BINARY)));
}

void TestClientForm::startUpState()
{
    ClientWindow w;
    QCOMPARE(w.form.windowTitle(), QStringLiteral("TCP Client (Sample from Torvane)"));
    QCOMPARE(w.form.pos(), QPoint(192, 103));
    QCOMPARE(w.form.size(), QSize(287, 348));
    QVERIFY(w.ShowsNotConnected());
    QCOMPARE(w.address->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w.port->text(), QStringLiteral("5000"));
    QVERIFY(w.line->text().isEmpty());
    QVERIFY(w.log->toPlainText().isEmpty());
    QCOMPARE(w.connect->toolTip(), QStringLiteral("Соединиться"));
    QCOMPARE(w.disconnect->toolTip(), QStringLiteral("Отключиться"));
    QCOMPARE(w.exit->toolTip(), QStringLiteral("Выход"));
    auto *colon = w.form.findChild<QLabel *>("Label1");
    QCOMPARE(colon->text(), QStringLiteral(":"));
    QVERIFY(colon->font().bold());
    // The bold colon must fit the label's width, or it would be cut off.
    QVERIFY(QFontMetrics(colon->font()).horizontalAdvance(":") <= colon->width());
    QCOMPARE(w.status->PanelCount(), 1);
}

void TestClientForm::layoutAndKeyboardOrder()
{
    ClientWindow w;
    QCOMPARE(w.connect->geometry(), QRect(5, 5, 23, 22));
    QCOMPARE(w.address->geometry(), QRect(64, 6, 121, 21));
    QCOMPARE(w.line->geometry(), QRect(3, 3, 280, 21));
    QCOMPARE(w.log->geometry(), QRect(0, 59, 287, 270));
    // Widening from 287 to 400 must stretch the log with the window, while the Exit button keeps
    // its place at x 258.
    w.form.resize(400, 348);
    QTRY_COMPARE(w.log->width(), 400);
    QCOMPARE(w.exit->geometry(), QRect(258, 5, 23, 22));

    // The window system activates a window it shows: on Wayland no client may activate itself.
    QTRY_VERIFY(w.form.isActiveWindow());
    w.log->setFocus();
    QTRY_VERIFY(w.log->hasFocus());
    // Starting from the log, the first Tab has to wrap round to the address, so four presses cover
    // the whole ring. The log must also pass Tab on instead of taking it as text.
    for (QWidget *next : QList<QWidget *>{w.address, w.port, w.line, w.log}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TestClientForm::portFieldTakesAnything()
{
    ClientWindow w;
    // Moves the cursor to the end without selecting, so the typing adds to "5000": it becomes
    // "5000x-п", and Backspace takes off the last letter. A bad port is refused only on
    // connecting, see connectErrors.
    w.port->end(false);
    TypeText(w.port, "x-п");
    QTest::keyClick(w.port, Qt::Key_Backspace);
    QCOMPARE(w.port->text(), QStringLiteral("5000x-"));
}

void TestClientForm::connectsAndSendsTypedLines()
{
    RawListener listener;
    ClientWindow w;
    RawPeer server = w.ConnectTo(listener);
    QVERIFY(w.ShowsConnected("127.0.0.1"));

    w.Type("hello");
    QCOMPARE(server.Read(5), QByteArray("hello")); // no CR, no LF
    QVERIFY(w.line->text().isEmpty());
    w.Type("Привет");
    // Six letters leave as six bytes, one each in Windows-1251; UTF-8 would take twelve.
    QCOMPARE(server.Read(6), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"));
    w.Type(""); // zero bytes
    QCOMPARE(server.ReadFor(100), QByteArray());
    QVERIFY(w.log->toPlainText().isEmpty()); // the client does not log its own lines
}

void TestClientForm::enterWhileNotConnectedKeepsTheLine()
{
    ClientWindow w;
    w.Type("draft");
    QCOMPARE(w.line->text(), QStringLiteral("draft"));
    QVERIFY(w.log->toPlainText().isEmpty());
}

void TestClientForm::logsEveryArrivingChunk_data()
{
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QString>("logged");
    QTest::newRow("two bytes") << QList<QByteArray>{"hi"} << "localhost> hi";
    // Both chunks are sent without a pause and share one prefix: a log entry stands for what one
    // read brings, not for one send.
    QTest::newRow("two lines run together") << QList<QByteArray>{"one", "two"} << "localhost> onetwo";
    // These bytes are not valid UTF-8, since 0xCF would need a continuation byte and 0xF0 is none,
    // so they must show as Windows-1251. The last row is valid UTF-8 and must show as that.
    QTest::newRow("above 127") << QList<QByteArray>{"\xcf\xf0\xe8\xe2\xe5\xf2"}
                               << QString::fromUtf8("localhost> Привет");
    QTest::newRow("crlf inside") << QList<QByteArray>{"a\r\nb"} << "localhost> a\nb";
    QTest::newRow("utf-8") << QList<QByteArray>{QStringLiteral("Grüße 👋").toUtf8()} << QStringLiteral("localhost> Grüße 👋");
}

// A character cut between two chunks shows whole in the later line; bytes still held when the
// server leaves show as they are.
void TestClientForm::showsACutCharacterWholeAndHeldBytesBeforeTheEnd()
{
    RawListener listener;
    ClientWindow w;
    RawPeer server = w.ConnectTo(listener);
    // D0 96 is a whole Ж; E2 82 are the first two of the three bytes of €, and must be held back.
    QVERIFY(server.Send("\xd0\x96 \xe2\x82"));
    QTRY_COMPARE(w.log->toPlainText(), QStringLiteral("localhost> Ж "));
    SpinFor(100);
    // AC completes the €, which opens the second entry. F0 9F begins a four-byte character that
    // never gets its end.
    QVERIFY(server.Send("\xac! \xf0\x9f"));
    QTRY_COMPARE(w.log->toPlainText(), QStringLiteral("localhost> Ж \nlocalhost> €! "));
    server.Close();
    QTRY_VERIFY(w.ShowsNotConnected());
    // The two held bytes come out singly in Windows-1251: F0 as р, 9F as џ.
    QTRY_COMPARE(w.log->toPlainText(), QStringLiteral("localhost> Ж \nlocalhost> €! \nlocalhost> рџ"));
}

void TestClientForm::logsEveryArrivingChunk()
{
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QString, logged);
    RawListener listener;
    ClientWindow w;
    RawPeer server = w.ConnectTo(listener);
    for (const QByteArray &bytes : sent)
        QVERIFY(server.Send(bytes));
    QTRY_COMPARE(w.log->toPlainText(), logged);
}

void TestClientForm::serverClosingReturnsToNotConnected_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("reports");
    QTest::newRow("orderly close") << false << QStringList();
    QTest::newRow("reset") << true << QStringList(SystemTexts::Reset);
}

void TestClientForm::serverClosingReturnsToNotConnected()
{
    QFETCH(bool, reset);
    QFETCH(QStringList, reports);
    // Declared before the window, so it is in place before the window exists and outlives it.
    ReportRecorder recorder;
    RawListener listener;
    ClientWindow w;
    RawPeer server = w.ConnectTo(listener);
    TypeText(w.line, "half a li");
    reset ? server.Reset() : server.Close();
    QTRY_VERIFY(w.ShowsNotConnected());
    // Gives a late report time to come in; without this, the empty list expected for an orderly
    // close could match too early.
    SpinFor(50);
    if (reset && SystemTexts::UnderWine())
        QEXPECT_FAIL("", "Wine tells of a reset as of an orderly end", Continue);
    QCOMPARE(recorder.Texts(), reports);
    QCOMPARE(w.line->text(), QStringLiteral("half a li"));
    QTest::keyClick(w.line, Qt::Key_Return);
    QCOMPARE(w.line->text(), QStringLiteral("half a li"));
}

void TestClientForm::linesWaitingWhenTheServerResetsAreShownBeforeTheEnd()
{
    // The server sends its last lines and resets while the window is busy, so they wait in the
    // client's socket; a line typed then fails to go. The waiting lines are still shown, the
    // window returns to "Not connected", and the failed send is reported once.
    ReportRecorder recorder;
    RawListener listener;
    ClientWindow w;
    RawPeer server = w.ConnectTo(listener);
    QVERIFY(server.Send("last\r\nwords"));
    server.Reset();
    // Lets the data and the reset reach the client's socket unread. Waiting with the event loop
    // running would let the client handle both before the line is typed.
    QThread::msleep(200); // no turn of the event loop
    TypeText(w.line, "too late");
    QTest::keyClick(w.line, Qt::Key_Return);
    QTRY_VERIFY(w.ShowsNotConnected());
    QTRY_COMPARE(w.log->toPlainText(), QStringLiteral("localhost> last\nwords"));
    SpinFor(50);
    if (SystemTexts::UnderWine())
        return; // where a reset comes as an orderly end, the send may find nothing amiss
    QCOMPARE(recorder.Texts().size(), 1);
    // Only the end is compared, so whichever error the send met will do.
    QVERIFY2(recorder.Texts()[0].endsWith("on API 'send'"), qPrintable(recorder.Texts()[0]));
}

void TestClientForm::disconnectThenConnectAgain()
{
    RawListener listener;
    ClientWindow w;
    RawPeer first = w.ConnectTo(listener);
    QTest::mouseClick(w.disconnect, Qt::LeftButton);
    // No retry here: the status must change within the click. The server's end is given time to
    // notice.
    QVERIFY(w.ShowsNotConnected());
    QVERIFY(first.WaitClosed());

    RawPeer second = w.ConnectTo(listener);
    QVERIFY(w.ShowsConnected("127.0.0.1"));
    w.Type("again");
    QCOMPARE(second.Read(5), QByteArray("again"));
}

void TestClientForm::connectErrors_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port"); // "free": a port nobody listens on
    QTest::addColumn<QString>("reportPattern");
    // The column holds regular expressions. Escaping keeps dots literal, and anchoring makes the
    // whole report match, not just a part of it.
    const auto exactly = [](const QString &text) {
        return QRegularExpression::anchoredPattern(QRegularExpression::escape(text));
    };
    QTest::newRow("bad port") << "127.0.0.1" << "abc" << exactly("'abc' is not a valid integer value.");
    QTest::newRow("empty port") << "127.0.0.1" << "" << exactly("'' is not a valid integer value.");
    QTest::newRow("empty address") << "" << "5000" << exactly("No address specified.");
    QTest::newRow("refused") << "127.0.0.1" << "free" << exactly(SystemTexts::Refused);
    QTest::newRow("host name") << "localhost" << "5000" << SystemTexts::ConnectInvalidPattern;
    // Has the form of an address, but 999 is above 255; it must fail just as a host name does.
    QTest::newRow("not an address") << "999.1.1.1" << "5000" << SystemTexts::ConnectInvalidPattern;
}

void TestClientForm::connectErrors()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, reportPattern);
    ReportRecorder recorder;
    quint16 freePort;
    {
        // Listening yields a port number, and leaving the block destroys the listener, so the
        // later connection to that number is refused.
        RawListener probe;
        freePort = probe.Port();
    }
    ClientWindow w;
    w.ConnectTo(address, port == "free" ? QString::number(freePort) : port);
    QTRY_COMPARE(recorder.reports.size(), 1);
    QCOMPARE(recorder.reports[0].first, QStringLiteral("Client"));
    QVERIFY2(QRegularExpression(reportPattern).match(recorder.reports[0].second).hasMatch(),
             qPrintable(recorder.reports[0].second));
    QVERIFY(w.ShowsNotConnected());

    // Connect can be pressed again.
    RawListener listener;
    RawPeer server = w.ConnectTo(listener);
    QVERIFY(w.ShowsConnected("127.0.0.1"));
}

void TestClientForm::connectPressedTwiceKeepsOneConnection()
{
    RawListener listener;
    ClientWindow w;
    w.ConnectTo("127.0.0.1", QString::number(listener.Port()));
    QTest::mouseClick(w.connect, Qt::LeftButton);
    // Accepted in the order of the presses: the second press drops the first connection, and the
    // typed line must arrive on the second.
    RawPeer first = listener.Accept();
    RawPeer second = listener.Accept();
    QTRY_VERIFY(w.ShowsConnected("127.0.0.1"));
    QVERIFY(first.WaitClosed());
    w.Type("one");
    QCOMPARE(second.Read(3), QByteArray("one"));
}

void TestClientForm::exitDisconnects()
{
    RawListener listener;
    ClientWindow w;
    RawPeer server = w.ConnectTo(listener);
    QTest::mouseClick(w.exit, Qt::LeftButton);
    QVERIFY(!w.form.isVisible());
    QVERIFY(!w.socket->Active());
    QVERIFY(w.ShowsNotConnected());
    QVERIFY(server.WaitClosed());
}

// Supplies a main that makes the QApplication the widgets need and runs the cases.
QTEST_MAIN(TestClientForm)
#include "tst_clientform.moc"
