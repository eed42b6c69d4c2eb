/*
 * Ties the window's widgets to one client socket: clicks and keys drive the socket, and the
 * socket's events drive the widgets back. Buttons and address fields are switched in the connect
 * and disconnect handlers, not in the clicks, so they follow what the socket reports. Browsing for
 * servers stops on connect and resumes on disconnect.
 */
#include "Unit1.h"

#include "app/Application.h"
#include "discovery/ServerOffers.h"
#include "sockets/ClientSocket.h"
#include "text/Convert.h"
#include "text/Text.h"
#include "widgets/Form.h"

#include <QCloseEvent>

namespace Unit1 {

TForm1::TForm1(QWidget *parent)
    : QWidget(parent), ClientSocket1(new TClientSocket(this))
{
    UseDesignedFonts();
    setupUi(this);
    PlaceAtDesignedPosition(this);
    ClientSocket1->setObjectName(QStringLiteral("ClientSocket1"));
    // Edit2 and Edit3 exist only once setupUi has run, as do the widgets bound below.
    Offers1 = new Discovery::TServerOffers(Edit2, Edit3, this);
    Offers1->SetBrowsing(true);

    SpeedButton1->OnClick.Bind(this, &TForm1::SpeedButton1Click);
    SpeedButton2->OnClick.Bind(this, &TForm1::SpeedButton2Click);
    SpeedButton3->OnClick.Bind(this, &TForm1::SpeedButton3Click);
    Edit1->OnKeyPress.Bind(this, &TForm1::Edit1KeyPress);
    ClientSocket1->OnConnect.Bind(this, &TForm1::ClientSocket1Connect);
    ClientSocket1->OnDisconnect.Bind(this, &TForm1::ClientSocket1Disconnect);
    ClientSocket1->OnRead.Bind(this, &TForm1::ClientSocket1Read);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The socket is shut down before the base class handles the close.
    TApplication::Guard([this] { FormClose(); });
    QWidget::closeEvent(event);
}

void TForm1::SpeedButton3Click()
{
    if (ClientSocket1->Active())
        ClientSocket1->SetActive(false);
    // Text that is no integer makes StrToInt throw EConvertError: the address is then left as it
    // was and no connection is started.
    ClientSocket1->SetPort(StrToInt(Edit3->text()));
    ClientSocket1->SetAddress(Edit2->text());
    ClientSocket1->SetActive(true);
}

void TForm1::FormClose()
{
    if (ClientSocket1->Active())
        ClientSocket1->SetActive(false);
    ClientSocket1->Close();
}

void TForm1::SpeedButton1Click()
{
    close();
}

void TForm1::SpeedButton2Click()
{
    ClientSocket1->SetActive(false);
}

void TForm1::ClientSocket1Connect(TCustomWinSocket *Socket)
{
    SpeedButton3->setEnabled(false);
    SpeedButton2->setEnabled(true);
    Edit2->setEnabled(false);
    Edit3->setEnabled(false);
    StatusBar1->SetPanelText(0, QStringLiteral("Connected to ") + Socket->RemoteAddress());
    Offers1->SetBrowsing(false);
}

void TForm1::ClientSocket1Disconnect(TCustomWinSocket *)
{
    SpeedButton3->setEnabled(true);
    SpeedButton2->setEnabled(false);
    Edit2->setEnabled(true);
    Edit3->setEnabled(true);
    StatusBar1->SetPanelText(0, QStringLiteral("Not connected"));
    Offers1->SetBrowsing(true);
}

void TForm1::Edit1KeyPress(QChar &Key)
{
    // Enter arrives as a carriage return. Without a connection it does nothing, so the typed text
    // stays in the field.
    if (Key != u'\r' || !ClientSocket1->Active())
        return;
    ClientSocket1->Socket()->SendText(Text::Encode(Edit1->text()));
    Edit1->clear();
}

void TForm1::ClientSocket1Read(TCustomWinSocket *Socket)
{
    // The name may still be on its way, so it is passed on as a TTextToCome instead of being
    // waited for here.
    const TTextToCome host = Socket->RemoteHost();
    const QString text = Socket->ReceiveText();
    Memo1->AppendLine(host, QStringLiteral("> ") + text);
    AskForAttention(this);
}

} // namespace Unit1
