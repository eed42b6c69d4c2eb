#pragma once

#include "ui_ServerUnit1.h"

#include <QChar>
#include <QWidget>

class TCustomWinSocket;
class TServerSocket;
class TTimer;
namespace Discovery {
class TAnnouncer;
}

namespace ServerUnit1 {

// The server window: toolbar, operator line, log and status bar over the listening component.
class TForm1 : public QWidget, private Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void SpeedButton1Click();
    void Edit1KeyPress(QChar &Key);
    void SpeedButton2Click();
    void SpeedButton3Click();
    void Timer1Timer();
    void FormClose();
    void Edit2KeyPress(QChar &Key);
    void ServerSocket1ClientConnect(TCustomWinSocket *Socket);
    void ServerSocket1ClientDisconnect(TCustomWinSocket *Socket);
    void ServerSocket1ClientRead(TCustomWinSocket *Socket);

    TServerSocket *ServerSocket1;
    TTimer *Timer1;
    Discovery::TAnnouncer *Announcer1; // the server on the LAN's DNS-SD while it listens
};

} // namespace ServerUnit1
