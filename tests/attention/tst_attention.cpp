// Asking for attention, as the display sees it. On the xcb platform, under Xvfb with openbox
// (started and stopped by this test, by pid), read back from the X server. On the wayland
// platform, under a headless weston whose module records the xdg-activation requests it gets
// ($XDG_RUNTIME_DIR/activations.log). A line logged while its window is behind another asks for
// attention; an active window, and the window's own connect, disconnect and operator lines, ask
// for nothing.
#include "ClientWindow.h"
#include "RawPeer.h"
#include "ServerWindow.h"
#include "app/Application.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

bool OnWayland()
{
    return QGuiApplication::platformName() == "wayland";
}

// The compositor's record: how many times each window title asked for attention, or for focus.
int Requests(const QString &kind, QWidget *w)
{
    QFile log(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/activations.log");
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = (kind + u' ' + w->windowTitle()).toUtf8();
    int n = 0;
    for (const QByteArray &l : log.readAll().split('\n'))
        n += l == line;
    return n;
}

// Asks since the window was last activated, on Wayland.
QHash<QWidget *, int> g_askedBefore;

// What the X server holds for the window: _NET_WM_STATE_DEMANDS_ATTENTION or the urgency hint;
// on Wayland, whether it asked since it was last active.
bool DemandsAttention(QWidget *w)
{
    if (OnWayland())
        return Requests("attention", w) > g_askedBefore.value(w);
    QProcess p;
    p.start("xprop", {"-id", QString::number(w->winId()), "_NET_WM_STATE", "WM_HINTS"});
    if (!p.waitForFinished(5000))
        return false;
    const QString out = QString::fromLocal8Bit(p.readAll());
    return out.contains("_NET_WM_STATE_DEMANDS_ATTENTION") || out.contains("urgen", Qt::CaseInsensitive);
}

// Activates the window as a pager or a click on it would. On Wayland no client can: the window is
// mapped anew, and the compositor activates a window as it maps it.
bool Activate(QWidget *w)
{
    if (OnWayland()) {
        w->hide();
        w->show();
        // The platform window knows it is active a little before the application does.
        const bool active = QTest::qWaitFor([w] { return QGuiApplication::focusWindow() == w->windowHandle(); }, 5000);
        g_askedBefore[w] = Requests("attention", w);
        return active;
    }
    if (QProcess::execute("xdotool", {"windowactivate", "--sync", QString::number(w->winId())}) != 0)
        return false;
    return QTest::qWaitFor([w] { return w->isActiveWindow(); }, 5000);
}

} // namespace

class TestAttention : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void lineAsksForAttention_data();
    void lineAsksForAttention();

private:
    QProcess wm_;
};

void TestAttention::initTestCase()
{
    if (OnWayland()) {
        QVERIFY2(QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/activations.log"),
                 "runs under weston with the activation module (tests/wayland/run-in-weston)");
        return;
    }
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs the xcb or the wayland platform (run under xvfb-run or tests/wayland/run-in-weston)");
    wm_.start("openbox", {"--sm-disable"});
    QVERIFY2(wm_.waitForStarted(5000), "openbox");
    // The window manager is there once it names itself on the root window.
    QVERIFY(QTest::qWaitFor([] {
        QProcess p;
        p.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return p.waitForFinished(5000) && p.readAll().contains("window id");
    }, 10000));
    // It manages windows once it has mapped one of ours: one mapped while it was still starting
    // up can stay unmapped, so map the probe again until it shows.
    QWidget probe;
    bool shown = false;
    for (int i = 0; i < 10 && !shown; ++i) {
        probe.show();
        shown = QTest::qWaitForWindowExposed(&probe, 1000);
        if (!shown)
            probe.hide();
    }
    QVERIFY2(shown, "openbox maps no window");
}

void TestAttention::cleanupTestCase()
{
    if (wm_.state() == QProcess::NotRunning)
        return;
    wm_.terminate();
    if (!wm_.waitForFinished(5000)) {
        wm_.kill();
        wm_.waitForFinished(3000);
    }
}

void TestAttention::init()
{
    TApplication::SetTitle(QStringLiteral("Server"));
}

void TestAttention::lineAsksForAttention_data()
{
    QTest::addColumn<QString>("active");   // the window that is active: server, client or other
    QTest::addColumn<QString>("event");    // what happens
    QTest::addColumn<bool>("serverAsks");
    QTest::addColumn<bool>("clientAsks");
    QTest::newRow("client's line, server behind") << "other" << "client line" << true << false;
    QTest::newRow("client's line, server active") << "server" << "client line" << false << false;
    QTest::newRow("relayed line, both behind") << "other" << "relayed line" << true << true;
    QTest::newRow("relayed line, client active") << "client" << "relayed line" << true << false;
    QTest::newRow("operator's line, client behind") << "server" << "operator line" << false << true;
    QTest::newRow("operator's line, client active") << "client" << "operator line" << false << false;
    QTest::newRow("connect and disconnect, server behind") << "other" << "peer comes and goes" << false << false;
}

void TestAttention::lineAsksForAttention()
{
    QFETCH(QString, active);
    QFETCH(QString, event);
    QFETCH(bool, serverAsks);
    QFETCH(bool, clientAsks);
    ReportRecorder reports;
    ServerWindow s;
    ClientWindow c;
    QWidget other;
    other.setWindowTitle("other");
    other.resize(200, 100);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.form));
    QVERIFY(QTest::qWaitForWindowExposed(&c.form));
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    const uint16_t port = s.Start();
    s.chat->setChecked(event == "relayed line");
    c.ConnectTo("127.0.0.1", QString::number(port));
    QTRY_VERIFY(c.ShowsConnected("127.0.0.1"));
    QTRY_COMPARE(s.Lines(), QStringList("127.0.0.1 connected"));
    QWidget *front = active == "server" ? &s.form : active == "client" ? &c.form : &other;
    for (QWidget *w : {static_cast<QWidget *>(&s.form), static_cast<QWidget *>(&c.form)})
        g_askedBefore[w] = Requests("attention", w); // the record holds the rows before
    QVERIFY(Activate(front));
    QVERIFY(!DemandsAttention(&s.form));
    QVERIFY(!DemandsAttention(&c.form));

    if (event == "client line" || event == "relayed line") {
        c.Type("hello");
        QTRY_VERIFY(s.log->toPlainText().endsWith("localhost>hello"));
        if (event == "relayed line")
            QTRY_COMPARE(c.log->toPlainText(), QStringLiteral("localhost> hello"));
    } else if (event == "operator line") {
        s.Operator("op");
        QTRY_COMPARE(c.log->toPlainText(), QStringLiteral("localhost> op"));
    } else {
        RawPeer peer;
        QVERIFY(s.Connect(peer, 2));
        peer.Close();
        QTRY_VERIFY(s.log->toPlainText().endsWith("127.0.0.1 disconnected"));
    }
    // What is asked comes at once; give what is not asked the same time to show.
    if (serverAsks)
        QTRY_VERIFY(DemandsAttention(&s.form));
    if (clientAsks)
        QTRY_VERIFY(DemandsAttention(&c.form));
    QTest::qWait(300);
    QCOMPARE(DemandsAttention(&s.form), serverAsks);
    QCOMPARE(DemandsAttention(&c.form), clientAsks);
    QVERIFY(front->isActiveWindow());

    // Asked once until the window is active again (the compositor is told once, not per line);
    // activating it ends its asking, and behind once more it asks again.
    if (event == "client line" && serverAsks) {
        c.Type("more");
        QTRY_VERIFY(s.log->toPlainText().endsWith("localhost>more"));
        QTest::qWait(300);
        if (OnWayland())
            QCOMPARE(Requests("attention", &s.form), g_askedBefore.value(&s.form) + 1);
        QVERIFY(Activate(&s.form));
        QTRY_VERIFY(!DemandsAttention(&s.form));
        QVERIFY(Activate(front));
        c.Type("again");
        QTRY_VERIFY(s.log->toPlainText().endsWith("localhost>again"));
        QTRY_VERIFY(DemandsAttention(&s.form));
    } else if (serverAsks) {
        QVERIFY(Activate(&s.form));
        QTRY_VERIFY(!DemandsAttention(&s.form));
    }
    // Asking never asks for focus.
    if (OnWayland()) {
        QCOMPARE(Requests("focus", &s.form), 0);
        QCOMPARE(Requests("focus", &c.form), 0);
    }
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
}

QTEST_MAIN(TestAttention)
#include "tst_attention.moc"
