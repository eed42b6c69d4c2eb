#pragma once

#include "ui_Unit1.h"

#include <QChar>
#include <QWidget>

class TClientSocket;
class TCustomWinSocket;
namespace Discovery {
class TServerOffers;
}

namespace Unit1 {

// The client window: toolbar with the server's address and port, input line, log, status.
class TForm1 : public QWidget, private Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void SpeedButton3Click();
    void FormClose();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void ClientSocket1Connect(TCustomWinSocket *Socket);
    void ClientSocket1Disconnect(TCustomWinSocket *Socket);
    void Edit1KeyPress(QChar &Key);
    void ClientSocket1Read(TCustomWinSocket *Socket);

    TClientSocket *ClientSocket1;
    Discovery::TServerOffers *Offers1; // servers found on the LAN, offered in the address field
};

} // namespace Unit1
