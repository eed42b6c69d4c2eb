// Finding the server on Windows, through dnsapi's DNS-SD: the real windows, on real sockets on
// 127.0.0.1, against dnssd-standin.dll, a stand-in of the tests' own for the system's calls that
// records them and answers from a thread of its own; and against Wine's own dnsapi, which lacks
// the calls, where the windows must behave as if there were no such thing.
#include "ClientWindow.h"
#include "Offers.h"
#include "ServerWindow.h"
#include "app/Application.h"
#include "discovery/DnsSdLink.h"
#include "standin.h"

#include <QSysInfo>
#include <QtTest>
#include <optional>
#include <string>

namespace {

QString StandinPath()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(GetModuleHandleW(L"dnssd-standin.dll"), path, MAX_PATH);
    return QString::fromWCharArray(path, int(n));
}

QStringList Calls()
{
    std::wstring text(size_t(StandinCalls(nullptr, 0)) + 1, L'\0');
    StandinCalls(text.data(), int(text.size()));
    return QString::fromWCharArray(text.c_str()).split(u'\n', Qt::SkipEmptyParts);
}

QString FullName(const QString &name)
{
    return name + QStringLiteral("._lanchat._tcp.local");
}

std::wstring W(const QString &s)
{
    return s.toStdWString();
}

// The name a server on this computer announces itself by.
QString OwnName()
{
    return QStringLiteral("LAN chat on ") + QSysInfo::machineHostName();
}

QString Registered(const QString &name, int port)
{
    return QStringLiteral("register %1 host %2.local port %3")
        .arg(FullName(name), QSysInfo::machineHostName())
        .arg(port);
}

// Waits until the stand-in has sent all it holds and the window's thread has taken it in.
bool Settle()
{
    const bool idle = QTest::qWaitFor([] { return StandinBusy() == 0; }, 5000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return idle;
}

} // namespace

class TestDiscoveryWindows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void announcedWhileListening_data();
    void announcedWhileListening();
    void takenNameTakesTheNext_data();
    void takenNameTakesTheNext();
    void offersWhatTheBrowseFinds();
    void instanceNames_data();
    void instanceNames();
    void answersAfterTheWindowHasGone_data();
    void answersAfterTheWindowHasGone();
    void withoutDnsSd_data();
    void withoutDnsSd();

private:
    // Everything handed over came back through the stand-in's free calls, and every request
    // was in the documented form.
    void CheckAllReturned();
};

void TestDiscoveryWindows::initTestCase()
{
    TApplication::SetTitle(QStringLiteral("Client"));
    QVERIFY2(!StandinPath().isEmpty(), "dnssd-standin.dll is not loaded");
}

void TestDiscoveryWindows::init()
{
    Discovery::UseServiceLibrary(StandinPath());
    StandinReset();
}

void TestDiscoveryWindows::cleanup()
{
    StandinHold(FALSE);
    Settle();
}

void TestDiscoveryWindows::CheckAllReturned()
{
    QVERIFY(Settle());
    QCOMPARE(StandinOutstanding(), 0);
    const QStringList calls = Calls();
    for (const QString &call : calls)
        QVERIFY2(!call.startsWith("refused") && call != "bad free", qPrintable(calls.join('\n')));
}

void TestDiscoveryWindows::announcedWhileListening_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop") << "stop";
    QTest::newRow("Exit") << "exit";
    QTest::newRow("window destroyed") << "destroy";
}

void TestDiscoveryWindows::announcedWhileListening()
{
    QFETCH(QString, how);
    ReportRecorder reports;
    std::optional<ServerWindow> w(std::in_place);
    QVERIFY(Calls().isEmpty()); // nothing while stopped
    const uint16_t port = w->Start();
    QVERIFY(port != 0);
    QTRY_COMPARE(Calls(), QStringList{Registered(OwnName(), port)});
    QVERIFY(Settle());

    if (how == "stop")
        QTest::mouseClick(w->stop, Qt::LeftButton);
    else if (how == "exit")
        QTest::mouseClick(w->exit, Qt::LeftButton);
    else
        w.reset();
    const QStringList withdrawn{Registered(OwnName(), port), "deregister " + FullName(OwnName())};
    QTRY_COMPARE(Calls(), withdrawn);

    if (how == "stop") {
        // The window is as ever, and a new start announces the new port.
        QCOMPARE(w->Panel(0), QStringLiteral("Stopped"));
        QVERIFY(w->log->toPlainText().isEmpty());
        const uint16_t again = w->Start();
        QTRY_COMPARE(Calls(), withdrawn + QStringList{Registered(OwnName(), again)});
        w.reset();
        QTRY_COMPARE(Calls().size(), 4);
        QCOMPARE(Calls().last(), "deregister " + FullName(OwnName()));
    }
    w.reset();
    CheckAllReturned();
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
}

void TestDiscoveryWindows::takenNameTakesTheNext_data()
{
    QTest::addColumn<int>("taken");     // names taken, from the plain one on
    QTest::addColumn<uint>("status");   // what a registration of one of them ends with
    QTest::addColumn<int>("tried");     // registrations made
    QTest::addColumn<bool>("holds");    // whether the last one holds, to be withdrawn at Stop
    QTest::newRow("name exists (YXDOMAIN)") << 1 << 9006u << 2 << true;
    QTest::newRow("records exist (YXRRSET)") << 1 << 9007u << 2 << true;
    QTest::newRow("not unique") << 1 << 9555u << 2 << true;
    QTest::newRow("record already exists") << 1 << 9711u << 2 << true;
    QTest::newRow("already exists") << 1 << 183u << 2 << true;
    QTest::newRow("#2 taken too") << 2 << 9006u << 3 << true;
    QTest::newRow("every name taken: bounded") << 30 << 9006u << 20 << false;
    QTest::newRow("another error: no other name") << 1 << 5u << 1 << false; // ERROR_ACCESS_DENIED
}

void TestDiscoveryWindows::takenNameTakesTheNext()
{
    QFETCH(int, taken);
    QFETCH(uint, status);
    QFETCH(int, tried);
    QFETCH(bool, holds);
    const auto nameAt = [](int i) { return i == 0 ? OwnName() : QStringLiteral("%1 #%2").arg(OwnName()).arg(i + 1); };
    for (int i = 0; i < taken; ++i)
        StandinTakeName(W(FullName(nameAt(i))).c_str(), DWORD(status));
    ReportRecorder reports;
    ServerWindow w;
    const uint16_t port = w.Start();
    QStringList expected;
    for (int i = 0; i < tried; ++i)
        expected << Registered(nameAt(i), port);
    QTRY_COMPARE(Calls(), expected);
    QVERIFY(Settle());
    QCOMPARE(Calls(), expected); // and no more

    QTest::mouseClick(w.stop, Qt::LeftButton);
    if (holds)
        expected << "deregister " + FullName(nameAt(tried - 1));
    QTRY_COMPARE(Calls(), expected);
    QVERIFY(Settle());
    QCOMPARE(Calls(), expected);
    QCOMPARE(w.Panel(0), QStringLiteral("Stopped"));
    QVERIFY(w.log->toPlainText().isEmpty());
    CheckAllReturned();
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
}

void TestDiscoveryWindows::offersWhatTheBrowseFinds()
{
    ReportRecorder reports;
    RawListener listener;
    const QString b = QStringLiteral("LAN chat on pc-b"), c = QStringLiteral("LAN chat on pc-c");
    {
        ClientWindow w;
        QTRY_COMPARE(Calls(), QStringList{"browse _lanchat._tcp.local"});
        StandinAnnounce(W(FullName(b)).c_str(), "127.0.0.1", listener.Port());
        StandinAnnounce(W(FullName(c)).c_str(), "127.0.0.2", 6000);
        QTRY_COMPARE(Offers(w), (QList<Offer>{{b, "127.0.0.1", listener.Port()}, {c, "127.0.0.2", 6000}}));
        QCOMPARE(Calls(), (QStringList{"browse _lanchat._tcp.local", "resolve " + FullName(b),
                                       "resolve " + FullName(c)}));

        // A goodbye takes one back.
        StandinGoodbye(W(FullName(c)).c_str());
        QTRY_COMPARE(Offers(w), (QList<Offer>{{b, "127.0.0.1", listener.Port()}}));

        // Picking puts the number and the port in the fields; the client connects to them.
        ClientWindow::Retype(w.address, "10.0.0.1");
        ClientWindow::Retype(w.port, "1");
        QVERIFY(Pick(w, b));
        QCOMPARE(w.address->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(w.port->text(), QString::number(listener.Port()));
        QTest::mouseClick(w.connect, Qt::LeftButton);
        RawPeer peer = listener.Accept();
        QTRY_VERIFY(w.ShowsConnected("127.0.0.1"));

        // Connected: the browse is cancelled and the list is empty, whatever was on its way.
        QTRY_COMPARE(Calls().last(), QStringLiteral("browse-cancel"));
        QVERIFY(Offers(w).isEmpty());
        StandinLateBrowse(W(FullName(c)).c_str());
        QVERIFY(Settle());
        QVERIFY(Offers(w).isEmpty());
        QCOMPARE(Calls().size(), 4);

        // Not connected again: browsing again finds the server still there.
        peer.Close();
        QTRY_VERIFY(w.ShowsNotConnected());
        QTRY_COMPARE(Offers(w), (QList<Offer>{{b, "127.0.0.1", listener.Port()}}));
        QCOMPARE(Calls().mid(4), (QStringList{"browse _lanchat._tcp.local", "resolve " + FullName(b)}));
        StandinGoodbye(W(FullName(b)).c_str());
        QTRY_VERIFY(Offers(w).isEmpty());
        QVERIFY(w.log->toPlainText().isEmpty());
    }
    QCOMPARE(Calls().last(), QStringLiteral("browse-cancel"));
    CheckAllReturned();
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
}

void TestDiscoveryWindows::instanceNames_data()
{
    QTest::addColumn<QString>("target"); // the PTR record's target
    QTest::addColumn<QString>("shown");  // empty: not offered
    QTest::newRow("plain") << "LAN chat on pc-b._lanchat._tcp.local" << "LAN chat on pc-b";
    QTest::newRow("final dot") << "LAN chat on pc-b._lanchat._tcp.local." << "LAN chat on pc-b";
    QTest::newRow("type in capitals") << "LAN chat on pc-b._LANCHAT._TCP.LOCAL" << "LAN chat on pc-b";
    QTest::newRow("escaped dot") << "pc\\.b._lanchat._tcp.local" << "pc.b";
    QTest::newRow("decimal escapes") << "Caf\\195\\169 #2._lanchat._tcp.local" << "Café #2";
    QTest::newRow("another service type") << "LAN chat on pc-b._http._tcp.local" << "";
    QTest::newRow("the type alone") << "_lanchat._tcp.local" << "";
}

void TestDiscoveryWindows::instanceNames()
{
    QFETCH(QString, target);
    QFETCH(QString, shown);
    ClientWindow w;
    QTRY_COMPARE(Calls().size(), 1);
    StandinAnnounce(W(target).c_str(), "127.0.0.1", 5000);
    if (shown.isEmpty()) {
        QVERIFY(Settle());
        QVERIFY(Offers(w).isEmpty());
        QCOMPARE(Calls(), QStringList{"browse _lanchat._tcp.local"}); // not even resolved
    } else {
        QTRY_COMPARE(Offers(w), (QList<Offer>{{shown, "127.0.0.1", 5000}}));
        QCOMPARE(Calls().last(), "resolve " + target); // asked by the very name the browse gave
        StandinGoodbye(W(target).c_str());
        QTRY_VERIFY(Offers(w).isEmpty());
    }
}

void TestDiscoveryWindows::answersAfterTheWindowHasGone_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("server window") << true;
    QTest::newRow("client window") << false;
}

void TestDiscoveryWindows::answersAfterTheWindowHasGone()
{
    QFETCH(bool, server);
    ReportRecorder reports;
    const QString b = FullName(QStringLiteral("LAN chat on pc-b"));
    StandinHold(TRUE);
    if (server) {
        {
            ServerWindow w;
            const uint16_t port = w.Start();
            QTRY_COMPARE(Calls(), QStringList{Registered(OwnName(), port)});
        } // gone while its registration is unanswered
        QCOMPARE(Calls().last(), "deregister " + FullName(OwnName()));
    } else {
        StandinAnnounce(W(b).c_str(), "127.0.0.1", 5000);
        {
            ClientWindow w;
            QTRY_COMPARE(Calls(), (QStringList{"browse _lanchat._tcp.local", "resolve " + b}));
        } // gone while its resolve is unanswered
        QCOMPARE(Calls().mid(2), (QStringList{"resolve-cancel " + b, "browse-cancel"}));
        StandinGoodbye(W(b).c_str());
    }
    // Windows made now may take the memory the gone ones had; the late answers must reach neither.
    ServerWindow s;
    ClientWindow c;
    const int calls = Calls().size();
    StandinLateBrowse(W(b).c_str());
    StandinHold(FALSE);
    QVERIFY(Settle());
    QVERIFY(Offers(c).isEmpty());
    QVERIFY(s.log->toPlainText().isEmpty());
    QCOMPARE(Calls().size(), calls); // nothing asked again
    CheckAllReturned();
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));
}

void TestDiscoveryWindows::withoutDnsSd_data()
{
    QTest::addColumn<bool>("system");
    QTest::newRow("the system's dnsapi without the calls") << true;
    QTest::newRow("calls that fail at once") << false;
}

void TestDiscoveryWindows::withoutDnsSd()
{
    QFETCH(bool, system);
    if (system) {
        HMODULE dnsapi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (dnsapi && GetProcAddress(dnsapi, "DnsServiceRegister") && GetProcAddress(dnsapi, "DnsServiceBrowse"))
            QSKIP("this system's dnsapi has DNS-SD");
        Discovery::UseServiceLibrary(QString());
    } else {
        StandinFailAtOnce(50); // ERROR_NOT_SUPPORTED
    }
    ReportRecorder reports;
    ServerWindow s;
    ClientWindow c;
    const uint16_t port = s.Start();
    QVERIFY(port != 0);
    QCOMPARE(s.Panel(0), QStringLiteral("Running..."));
    QTRY_COMPARE_WITH_TIMEOUT(s.Panel(0), QStringLiteral("Listening..."), 2000);
    QVERIFY(Offers(c).isEmpty());

    // The chat goes on as ever.
    c.ConnectTo("127.0.0.1", QString::number(port));
    QTRY_VERIFY(c.ShowsConnected("127.0.0.1"));
    c.Type("hello");
    QTRY_COMPARE(s.Lines(), QStringList({"127.0.0.1 connected", "localhost>hello"}));
    QTest::mouseClick(c.disconnect, Qt::LeftButton);
    QTRY_VERIFY(c.ShowsNotConnected());
    QTRY_COMPARE(s.Lines(), QStringList({"127.0.0.1 connected", "localhost>hello", "127.0.0.1 disconnected"}));
    QTest::mouseClick(s.stop, Qt::LeftButton);
    QCOMPARE(s.Panel(0), QStringLiteral("Stopped"));
    QVERIFY(c.log->toPlainText().isEmpty());

    // Down in the address field opens nothing.
    c.address->setFocus();
    QTest::keyClick(c.address, Qt::Key_Down);
    QVERIFY(Offers(c).isEmpty());
    QVERIFY(!OffersOf(c)->popup()->isVisible());
    QVERIFY2(reports.reports.isEmpty(), qPrintable(reports.Texts().join('\n')));

    if (!system) {
        // Tried once each time, and nothing left to withdraw or cancel.
        QCOMPARE(Calls(), (QStringList{"browse _lanchat._tcp.local", Registered(OwnName(), port),
                                       "browse _lanchat._tcp.local"}));
        CheckAllReturned();
    }
}

QTEST_MAIN(TestDiscoveryWindows)

#include "tst_discovery_windows.moc"
