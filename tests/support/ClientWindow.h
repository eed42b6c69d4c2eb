/*
 * Drives a real client form the way a person would, with key presses and mouse clicks sent through
 * Qt Test, and reads back what the form shows. The form is built first, its controls are then
 * looked up by object name and class, and the constructor shows it. ConnectTo fills in the address
 * and port and clicks the button, Type sends a line, and the Shows checks compare button states
 * and status text.
 */
#pragma once

#include "RawPeer.h"
#include "Unit1.h"
#include "sockets/ClientSocket.h"
#include "widgets/Edit.h"
#include "log/Memo.h"
#include "widgets/SpeedButton.h"
#include "widgets/StatusBar.h"

#include <QtTest>

// The client window as a person sees it, its controls found by name.
struct ClientWindow {
    Unit1::TForm1 form;
    // These initializers run in declaration order, so form has to stay above them; findChild gives
    // null when no child has both this name and this type.
    TSpeedButton *exit = form.findChild<TSpeedButton *>("SpeedButton1");
    TSpeedButton *disconnect = form.findChild<TSpeedButton *>("SpeedButton2");
    TSpeedButton *connect = form.findChild<TSpeedButton *>("SpeedButton3");
    TEdit *line = form.findChild<TEdit *>("Edit1");
    TEdit *address = form.findChild<TEdit *>("Edit2");
    TEdit *port = form.findChild<TEdit *>("Edit3");
    TMemo *log = form.findChild<TMemo *>("Memo1");
    TStatusBar *status = form.findChild<TStatusBar *>("StatusBar1");
    TClientSocket *socket = form.findChild<TClientSocket *>("ClientSocket1");

    ClientWindow() { form.show(); }

    static void Retype(TEdit *edit, const QString &text)
    {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        TypeText(edit, text);
    }
    void ConnectTo(const QString &host, const QString &portText)
    {
        Retype(address, host);
        Retype(port, portText);
        QTest::mouseClick(connect, Qt::LeftButton);
    }
    // Connects to the listener and returns the server's end of the connection.
    RawPeer ConnectTo(RawListener &listener, const QString &host = QStringLiteral("127.0.0.1"))
    {
        ConnectTo(host, QString::number(listener.Port()));
        RawPeer peer = listener.Accept();
        // QTRY_VERIFY leaves its function with a plain return on failure, which would not compile
        // in one returning a RawPeer, hence the lambda. A failure is recorded, yet peer is still
        // returned.
        [&] { QTRY_VERIFY(socket->Active()); }();
        return peer;
    }
    void Type(const QString &text)
    {
        TypeText(line, text);
        QTest::keyClick(line, Qt::Key_Return);
    }
    QString Status() const { return status->PanelText(0); }
    bool ShowsConnected(const QString &server) const
    {
        return !connect->isEnabled() && disconnect->isEnabled() && !address->isEnabled()
            && !port->isEnabled() && Status() == "Connected to " + server;
    }
    bool ShowsNotConnected() const
    {
        return connect->isEnabled() && !disconnect->isEnabled() && address->isEnabled()
            && port->isEnabled() && Status() == "Not connected";
    }
};

