#include "RawPeer.h"
#include "ServerUnit1.h"
#include "Unit1.h"
#include "sockets/ClientSocket.h"
#include "sockets/ServerSocket.h"
#include "widgets/Edit.h"
#include "widgets/Memo.h"
#include "widgets/SpeedButton.h"
#include "widgets/StatusBar.h"

#include <QCheckBox>
#include <QtTest>
#include <arpa/inet.h>

namespace {

template <class T>
T *control(QWidget &form, const char *name)
{
    T *found = form.findChild<T *>(QLatin1String(name));
    Q_ASSERT(found);
    return found;
}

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
};

void TestChat::aLineTravelsFromOneClientToAll()
{
    ServerUnit1::TForm1 server;
    server.show();
    auto *serverLog = control<TMemo>(server, "Memo1");
    auto *listener = control<TServerSocket>(server, "ServerSocket1");
    retype(control<TEdit>(server, "Edit1"), "0");
    QTest::mouseClick(control<TSpeedButton>(server, "SpeedButton2"), Qt::LeftButton);
    QVERIFY(listener->Active());
    const QString port = QString::number(listener->Socket()->LocalPort());
    QTest::mouseClick(control<QCheckBox>(server, "CheckBox1"), Qt::LeftButton, {}, QPoint(5, 8));

    Unit1::TForm1 a, b;
    for (Unit1::TForm1 *client : {&a, &b}) {
        client->show();
        retype(control<TEdit>(*client, "Edit3"), port);
        QTest::mouseClick(control<TSpeedButton>(*client, "SpeedButton3"), Qt::LeftButton);
        QTRY_COMPARE(control<TStatusBar>(*client, "StatusBar1")->PanelText(0),
                     QStringLiteral("Connected to 127.0.0.1"));
        QTRY_COMPARE(listener->Socket()->ActiveConnections(), client == &a ? 1 : 2);
    }
    RawPeer raw;
    QVERIFY(raw.Connect(port.toUShort()));
    QTRY_COMPARE(listener->Socket()->ActiveConnections(), 3);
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
    QCOMPARE(raw.Read(6), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"));
    QTRY_VERIFY(aLog->toPlainText().endsWith(QStringLiteral("\nlocalhost> Привет")));
    QTRY_VERIFY(serverLog->toPlainText().endsWith(QStringLiteral("\nlocalhost>Привет")));

    typeLine(control<TEdit>(server, "Edit2"), "from the operator");
    QCOMPARE(raw.Read(17), QByteArray("from the operator"));
    QTRY_VERIFY(aLog->toPlainText().endsWith("\nlocalhost> from the operator"));
    QTRY_VERIFY(bLog->toPlainText().endsWith("\nlocalhost> from the operator"));

    QTest::mouseClick(control<TSpeedButton>(server, "SpeedButton3"), Qt::LeftButton);
    for (Unit1::TForm1 *client : {&a, &b}) {
        QTRY_COMPARE(control<TStatusBar>(*client, "StatusBar1")->PanelText(0),
                     QStringLiteral("Not connected"));
        QVERIFY(control<TSpeedButton>(*client, "SpeedButton3")->isEnabled());
    }
    QVERIFY(raw.WaitClosed());
}

QTEST_MAIN(TestChat)
#include "tst_chat.moc"
