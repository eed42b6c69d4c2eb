#include "app/Application.h"
#include "app/EndOfTurn.h"
#include "RawPeer.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class TestApp : public QObject {
    Q_OBJECT

private slots:
    void title_data();
    void title();
    void reportText_data();
    void reportText();
    void guardReportsEachFailureOnceInOrder();
    void reportsDoNotNest();
    void boxShowsTheReport();
    void workLeftInARoundRunsAsItEnds();
};

void TestApp::title_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/Server" << "Server";
    QTest::newRow("extension") << "C:/apps/CLIENT.EXE" << "Client";
    QTest::newRow("cut at first dot") << "/opt/chat/my.server.bin" << "my";
    QTest::newRow("first character kept") << "/x/server" << "server";
    QTest::newRow("mixed case") << "/x/TcpChat" << "Tcpchat";
}

void TestApp::title()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(TApplication::TitleFromPath(path), title);
}

void TestApp::reportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a stop") << "No address specified" << "No address specified.";
    QTest::newRow("digit gets a stop") << "Asynchronous socket error 111" << "Asynchronous socket error 111.";
    QTest::newRow("conversion message") << "'' is not a valid integer value"
                                        << "'' is not a valid integer value.";
    QTest::newRow("quote gets none") << "'abc'" << "'abc'";
    QTest::newRow("api quote gets none") << "Windows socket error: x (1), on API 'bind'"
                                         << "Windows socket error: x (1), on API 'bind'";
    QTest::newRow("stop gets none") << "Done." << "Done.";
    QTest::newRow("cyrillic gets a stop") << "Ошибка" << "Ошибка.";
    QTest::newRow("empty stays empty") << "" << "";
}

void TestApp::reportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::ReportText(message), shown);
}

void TestApp::guardReportsEachFailureOnceInOrder()
{
    ReportRecorder recorder;
    TApplication::SetTitle(QStringLiteral("Server"));
    bool after = false;
    TApplication::Guard([&] {
        throw ESocketError(QStringLiteral("first"));
        after = true;
    });
    TApplication::Guard([] { throw std::runtime_error("second"); });
    TApplication::Guard([] {});
    QVERIFY(!after);
    QVERIFY(recorder.reports.isEmpty()); // shown from the event loop, not inside the handler
    QTRY_COMPARE(recorder.reports.size(), 2);
    QCOMPARE(recorder.reports[0], qMakePair(QStringLiteral("Server"), QStringLiteral("first.")));
    QCOMPARE(recorder.reports[1].second, QStringLiteral("second."));
    SpinFor(50);
    QCOMPARE(recorder.reports.size(), 2);
}

void TestApp::reportsDoNotNest()
{
    // While one report is up (its box runs a loop), a new failure waits for it to be closed.
    int depth = 0, deepest = 0;
    QStringList order;
    TApplication::SetReporter([&](const QString &, const QString &text) {
        deepest = qMax(deepest, ++depth);
        order << text;
        if (text == "a.")
            TApplication::HandleException(QStringLiteral("b"));
        SpinFor(20);
        --depth;
    });
    TApplication::HandleException(QStringLiteral("a"));
    QTRY_COMPARE(order.size(), 2);
    TApplication::SetReporter(nullptr);
    QCOMPARE(order, QStringList({"a.", "b."}));
    QCOMPARE(deepest, 1);
}

void TestApp::boxShowsTheReport()
{
    // The real box, as the window system shows and activates it: critical, titled, one OK
    // button, and pressing OK ends it. Its own loop runs meanwhile, so a timer looks at it,
    // and presses OK after a while even if the box never became active.
    TApplication::ShowReportsAsBoxes();
    TApplication::SetTitle(QStringLiteral("Client"));
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton *> buttons;
    bool active = false;
    QElapsedTimer waited;
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || (!box->isActiveWindow() && waited.elapsed() < 10000))
            return;
        look.stop();
        active = box->isActiveWindow();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    waited.start();
    look.start(10);
    TApplication::HandleException(QStringLiteral("No address specified"));
    QTRY_VERIFY_WITH_TIMEOUT(!look.isActive(), 20000);
    QVERIFY(active);
    QCOMPARE(title, QStringLiteral("Client"));
    QCOMPARE(text, QStringLiteral("No address specified."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons.size(), 1);
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

void TestApp::workLeftInARoundRunsAsItEnds()
{
    QObject context;
    QStringList ran;
    const auto leave = [&](QObject *on, const QString &what) {
        TEndOfTurn::Run(on, [&ran, what] { ran << what; });
    };
    {
        TEndOfTurn::Round round;
        leave(&context, "a");
        leave(&context, "b");
        QVERIFY(ran.isEmpty());
    }
    QCOMPARE(ran, QStringList({"a", "b"})); // as the round ends, in order, with no turn of the loop

    // Outside a round: at the next turn of the loop.
    leave(&context, "c");
    QCOMPARE(ran.size(), 2);
    QTRY_COMPARE(ran.size(), 3);

    // A context gone by the end: its work is dropped.
    {
        TEndOfTurn::Round round;
        auto *gone = new QObject;
        leave(gone, "gone");
        delete gone;
    }
    QCOMPARE(ran.size(), 3);

    // A round nested in a handler (a loop of its own) runs what the outer one left; what is left
    // while the work runs goes too.
    {
        TEndOfTurn::Round outer;
        leave(&context, "d");
        {
            TEndOfTurn::Round inner;
            TEndOfTurn::Run(&context, [&] {
                ran << "e";
                TEndOfTurn::Run(&context, [&] { ran << "f"; });
            });
        }
        QCOMPARE(ran, QStringList({"a", "b", "c", "d", "e", "f"}));
    }
    QCoreApplication::processEvents();
    QCOMPARE(ran.size(), 6);
}

QTEST_MAIN(TestApp)
#include "tst_app.moc"
