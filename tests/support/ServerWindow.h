#pragma once

#include "RawPeer.h"
#include "ServerUnit1.h"
#include "sockets/ServerSocket.h"
#include "widgets/Edit.h"
#include "log/Memo.h"
#include "widgets/SpeedButton.h"
#include "widgets/StatusBar.h"

#include <QCheckBox>
#include <QtTest>

// The server window as a person sees it, its controls found by name.
struct ServerWindow {
    ServerUnit1::TForm1 form;
    TSpeedButton *exit = form.findChild<TSpeedButton *>("SpeedButton1");
    TSpeedButton *start = form.findChild<TSpeedButton *>("SpeedButton2");
    TSpeedButton *stop = form.findChild<TSpeedButton *>("SpeedButton3");
    TEdit *port = form.findChild<TEdit *>("Edit1");
    TEdit *line = form.findChild<TEdit *>("Edit2");
    QCheckBox *chat = form.findChild<QCheckBox *>("CheckBox1");
    TMemo *log = form.findChild<TMemo *>("Memo1");
    TStatusBar *status = form.findChild<TStatusBar *>("StatusBar1");
    TServerSocket *socket = form.findChild<TServerSocket *>("ServerSocket1");

    ServerWindow() { form.show(); }
    // Listening on a port the system picks, chat mode as asked.
    explicit ServerWindow(bool chatMode) : ServerWindow()
    {
        Start();
        chat->setChecked(chatMode);
    }

    void TypePort(const QString &text)
    {
        port->selectAll();
        QTest::keyClick(port, Qt::Key_Delete);
        QTest::keyClicks(port, text);
    }
    // Starts on a port the system picks and returns it.
    uint16_t Start()
    {
        TypePort("0");
        QTest::mouseClick(start, Qt::LeftButton);
        return uint16_t(socket->Socket()->LocalPort());
    }
    void Operator(const QString &text)
    {
        QTest::keyClicks(line, text);
        QTest::keyClick(line, Qt::Key_Return);
    }
    QStringList Lines() const { return log->toPlainText().split(u'\n'); }
    QString Panel(int i) const { return status->PanelText(i); }
    // Connects a raw peer and waits until the window's server counts `expected` connections,
    // and the window has heard of them all.
    bool Connect(RawPeer &peer, int expected, int receiveBuffer = 0)
    {
        if (!peer.Connect(uint16_t(socket->Socket()->LocalPort()), receiveBuffer))
            return false;
        return QTest::qWaitFor([&] { return Counted(expected); }, 5000);
    }
    bool Counted(int expected) const
    {
        return socket->Socket()->ActiveConnections() == expected
            && socket->Socket()->HeardConnections() == expected;
    }
};

