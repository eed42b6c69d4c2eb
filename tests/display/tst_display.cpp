// The server window on a real display (an X server, Xvfb, on the xcb platform; a headless
// compositor on the wayland platform), where the display connection itself needs descriptors:
// a report box's buffers are passed as such.
#include "ServerWindow.h"
#include "app/Application.h"
#include "widgets/Timer.h"

#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QtTest>
#include <sys/resource.h>

namespace {

// The peers program with a hundred clients of the window's port; they connect and send on "go",
// and are stopped, by their process, when this goes.
class HundredPeers : public QProcess {
public:
    explicit HundredPeers(uint16_t port)
    {
        start(QStringLiteral(PEERS_BINARY), {QString::number(port), QStringLiteral("100")});
    }
    ~HundredPeers() override
    {
        closeWriteChannel();
        if (!waitForFinished(5000))
            kill();
        waitForFinished(5000);
    }
    bool Started() { return waitForStarted(); }
};

// This process's descriptor limit lowered to room more than are open now, until Restore or the end.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int room)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        const qlonglong open = QDir("/proc/self/fd").count() - 3; // ".", ".." and the listing's own
        low.rlim_cur = rlim_t(open + room);
        qInfo("descriptors open before the limit: %lld; the limit: %lld", open, qlonglong(low.rlim_cur));
        lowered_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~DescriptorLimit() { Restore(); }
    bool Lowered() const { return lowered_; }
    void Restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
    bool lowered_ = false;
};

} // namespace

class TestDisplay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void outOfDescriptorsTheWindowPaintsReportsAndRecovers();
    void aReportLeftOnScreenDoesNotStopTheServing();
};

void TestDisplay::initTestCase()
{
    QVERIFY2(QGuiApplication::platformName() == "xcb" || QGuiApplication::platformName() == "wayland",
             "runs on a real display only");
    TApplication::ShowReportsAsBoxes();
    TApplication::SetTitle(QStringLiteral("Server"));
}

void TestDisplay::outOfDescriptorsTheWindowPaintsReportsAndRecovers()
{
    ServerWindow s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.form));
    const uint16_t port = s.Start();
    s.chat->setChecked(true);
    int ticks = 0;
    QTimer *timer = s.form.findChild<TTimer *>("Timer1")->findChild<QTimer *>();
    connect(timer, &QTimer::timeout, this, [&] { ++ticks; });

    HundredPeers peers(port);
    QVERIFY(peers.Started());

    // Room for ten clients beyond what is open now (the window's reserve included), so that the
    // reserve is taken back after the box and accepting runs out once more.
    DescriptorLimit limit(10);
    QVERIFY(limit.Lowered());

    // Inside the box's own loop: once it is on screen, make the window paint anew at another
    // size, let it tick twice, then press OK.
    QString title, text;
    int ticksAtBox = -1;
    bool pressed = false;
    QTimer drive;
    drive.setInterval(50);
    connect(&drive, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || pressed)
            return;
        if (ticksAtBox < 0) {
            ticksAtBox = ticks;
            title = box->windowTitle();
            text = box->text();
            s.form.resize(s.form.width() + 60, s.form.height() + 40);
            return;
        }
        if (ticks >= ticksAtBox + 2 && box->windowHandle()->isExposed()) {
            pressed = true;
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    });
    drive.start();
    peers.write("go\n");
    QTRY_VERIFY_WITH_TIMEOUT(pressed, 30000);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(title, QStringLiteral("Server"));
    QCOMPARE(text, QStringLiteral("Windows socket error: Too many open files (24), on API 'accept'"));
    QVERIFY(s.socket->Socket()->ActiveConnections() < 100);
    QCOMPARE(s.log->size(), s.form.size() - QSize(0, 61 + 19)); // laid out at the new size

    // Still out of descriptors, with no box: the window keeps what it needs to paint anew, and
    // to open a window of its own (a button's tooltip).
    const int ticksAfterBox = ticks;
    QTRY_VERIFY(ticks >= ticksAfterBox + 1); // accepting has been tried again meanwhile
    s.form.resize(s.form.width() + 60, s.form.height() + 40);
    // On Wayland a tooltip is a popup tied to pointer input over its button: checked on X only.
    const bool tooltip = QGuiApplication::platformName() == "xcb";
    if (tooltip)
        QToolTip::showText(s.exit->mapToGlobal(QPoint(4, 4)), s.exit->toolTip(), s.exit);
    QTRY_VERIFY(ticks >= ticksAfterBox + 3);
    QVERIFY(s.form.windowHandle()->isExposed());
    QCOMPARE(s.log->size(), s.form.size() - QSize(0, 61 + 19));
    if (tooltip)
        QTRY_VERIFY(QToolTip::isVisible());

    limit.Restore();
    QTRY_COMPARE_WITH_TIMEOUT(s.Panel(1), QStringLiteral("Connections: 100"), 10000);
    RawPeer late;
    QVERIFY(s.Connect(late, 101));
    QVERIFY(late.Send("still here"));
    QCOMPARE(late.Read(10), QByteArray("still here"));
}

void TestDisplay::aReportLeftOnScreenDoesNotStopTheServing()
{
    ServerWindow s;
    QVERIFY(QTest::qWaitForWindowExposed(&s.form));
    const uint16_t port = s.Start();
    s.chat->setChecked(true);
    HundredPeers peers(port);
    QVERIFY(peers.Started());
    DescriptorLimit limit(10);
    QVERIFY(limit.Lowered());

    // Inside the box's own loop, nobody pressing OK: once it is on screen, the limit goes up
    // and a new client connects and sends; its line must come back while the box stays.
    RawPeer late;
    QByteArray echoed;
    bool boxSeen = false, sent = false, done = false;
    QElapsedTimer sinceBox;
    QTimer drive;
    drive.setInterval(50);
    connect(&drive, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || done)
            return;
        if (!boxSeen) {
            boxSeen = true;
            sinceBox.start();
            limit.Restore();
            QVERIFY(late.StartConnect(port));
            return;
        }
        if (!sent) {
            if (s.socket->Socket()->ActiveConnections() < 101 && !sinceBox.hasExpired(20000))
                return;
            sent = true;
            QVERIFY(late.Send("still served"));
            echoed = late.Read(12, 10000); // the event loop turns meanwhile
            done = true;
            QVERIFY(QApplication::activeModalWidget() == box);
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    });
    drive.start();
    peers.write("go\n");
    QTRY_VERIFY_WITH_TIMEOUT(boxSeen, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QCOMPARE(echoed, QByteArray("still served"));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTRY_VERIFY(s.log->toPlainText().contains("localhost>still served"));
}

QTEST_MAIN(TestDisplay)
#include "tst_display.moc"
