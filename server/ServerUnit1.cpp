/*
 * Runs the server's window: the constructor binds the handlers for buttons, key presses, timer and
 * socket, and these start and stop ServerSocket1, send the operator's lines and log what clients
 * do. The socket's Active() is the state the rest follows: the start and stop handlers set the
 * controls at once, and Timer1Timer sets them again from Active() every second. The LAN
 * announcement is made after listening starts and withdrawn on stop and on close.
 */
#include "ServerUnit1.h"

#include "app/Application.h"
#include "discovery/Announcer.h"
#include "sockets/ServerSocket.h"
#include "text/Convert.h"
#include "text/Text.h"
#include "widgets/Form.h"
#include "widgets/Timer.h"

#include <QCheckBox>
#include <QCloseEvent>

namespace ServerUnit1 {

TForm1::TForm1(QWidget *parent)
    : QWidget(parent), ServerSocket1(new TServerSocket(this)), Timer1(new TTimer(this)),
      Announcer1(new Discovery::TAnnouncer(this))
{
    UseDesignedFonts();
    // Creates the buttons, edits and other designed widgets, so it must come before the bindings
    // below use them.
    setupUi(this);
    PlaceAtDesignedPosition(this);
    ServerSocket1->setObjectName(QStringLiteral("ServerSocket1"));
    Timer1->setObjectName(QStringLiteral("Timer1"));

    SpeedButton1->OnClick.Bind(this, &TForm1::SpeedButton1Click);
    SpeedButton2->OnClick.Bind(this, &TForm1::SpeedButton2Click);
    SpeedButton3->OnClick.Bind(this, &TForm1::SpeedButton3Click);
    Edit1->OnKeyPress.Bind(this, &TForm1::Edit1KeyPress);
    Edit2->OnKeyPress.Bind(this, &TForm1::Edit2KeyPress);
    Timer1->OnTimer.Bind(this, &TForm1::Timer1Timer);
    ServerSocket1->OnClientConnect.Bind(this, &TForm1::ServerSocket1ClientConnect);
    ServerSocket1->OnClientDisconnect.Bind(this, &TForm1::ServerSocket1ClientDisconnect);
    ServerSocket1->OnClientRead.Bind(this, &TForm1::ServerSocket1ClientRead);
    // Chat mode is the component's: it relays on its own thread as soon as a chunk comes.
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { ServerSocket1->SetRelaying(on); });
    // toggled fires only on a change, so the state the box starts with has to be passed on by
    // hand.
    ServerSocket1->SetRelaying(CheckBox1->isChecked());

    Timer1->SetInterval(1000);
    Timer1->SetEnabled(true);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Guard keeps an exception from FormClose from leaving this handler, so the base class still
    // gets the event.
    TApplication::Guard([this] { FormClose(); });
    QWidget::closeEvent(event);
}

void TForm1::SpeedButton1Click()
{
    close();
}

void TForm1::Edit1KeyPress(QChar &Key)
{
    // Only the ASCII digits pass: 'a' (0x61) lies above '9' (0x39) and is replaced by a null
    // character.
    if (Key < u'0' || Key > u'9')
        Key = QChar();
}

void TForm1::SpeedButton2Click()
{
    if (ServerSocket1->Active())
        ServerSocket1->SetActive(false);
    // An exception here or in the next steps skips the rest, so the controls do not show a running
    // server that never started.
    ServerSocket1->SetPort(StrToInt(Edit1->text()));
    ServerSocket1->SetActive(true);
    // The port is read from the socket, not from Edit1, so this has to follow SetActive(true).
    Announcer1->Announce(uint16_t(ServerSocket1->Socket()->LocalPort()));
    SpeedButton2->setEnabled(false);
    SpeedButton3->setEnabled(true);
    Edit1->setEnabled(false);
    // Stays until the next tick, when Timer1Timer writes "Listening..." over it.
    StatusBar1->SetPanelText(0, QStringLiteral("Running..."));
}

void TForm1::SpeedButton3Click()
{
    SpeedButton2->setEnabled(true);
    SpeedButton3->setEnabled(false);
    Edit1->setEnabled(true);
    StatusBar1->SetPanelText(0, QStringLiteral("Stopped"));
    ServerSocket1->SetActive(false);
    Announcer1->Withdraw();
}

void TForm1::Timer1Timer()
{
    const bool active = ServerSocket1->Active();
    SpeedButton2->setEnabled(!active);
    SpeedButton3->setEnabled(active);
    Edit1->setEnabled(!active);
    if (active) {
        StatusBar1->SetPanelText(0, QStringLiteral("Listening..."));
        StatusBar1->SetPanelText(1, QStringLiteral("Connections: %1")
                                        .arg(ServerSocket1->Socket()->ActiveConnections()));
    } else {
        StatusBar1->SetPanelText(0, QStringLiteral("Stopped"));
    }
}

void TForm1::FormClose()
{
    if (ServerSocket1->Active())
        ServerSocket1->SetActive(false);
    ServerSocket1->Close();
    Announcer1->Withdraw();
}

void TForm1::Edit2KeyPress(QChar &Key)
{
    // While the server is stopped, Enter does nothing and the typed text stays in Edit2.
    if (Key != u'\r' || !ServerSocket1->Active())
        return;
    const QString text = Edit2->text();
    // Sending comes first: if it throws, the line is not logged and stays in Edit2 for another
    // try.
    ServerSocket1->Socket()->SendToAll(Text::Encode(text));
    Memo1->AppendLine(QStringLiteral("localhost> ") + text);
    Edit2->clear();
}

void TForm1::ServerSocket1ClientConnect(TCustomWinSocket *Socket)
{
    Memo1->AppendLine(Socket->RemoteAddress() + QStringLiteral(" connected"));
}

void TForm1::ServerSocket1ClientDisconnect(TCustomWinSocket *Socket)
{
    Memo1->AppendLine(Socket->RemoteAddress() + QStringLiteral(" disconnected"));
}

void TForm1::ServerSocket1ClientRead(TCustomWinSocket *Socket)
{
    const QString text = Socket->ReceiveText();
    const TTextToCome host = Socket->RemoteHost();
    // A client's line has no space after the sign, as in "localhost>hello", while the operator's
    // own reads "localhost> hello".
    Memo1->AppendLine(host, u'>' + text);
    // Only text from a client asks for attention; connects, disconnects and the operator's lines
    // are just logged.
    AskForAttention(this);
}

} // namespace ServerUnit1
