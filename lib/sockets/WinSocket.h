#pragma once

#include "SocketSystem.h"
#include "app/TextToCome.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class THostNames;
class TIncomingText;

// A connection as the handlers see it, on the window's thread: its peer's address and name, the
// text a read event brings, and sending. The socket components move the bytes (the server's on
// its relay thread); this object never touches a socket.
class TCustomWinSocket : public QObject {
public:
    using Sender = std::function<void(const QByteArray &text)>;
    using Reader = std::function<void(TCustomWinSocket *socket)>;

    // send hands text to whoever owns the socket; read delivers the component's read event.
    TCustomWinSocket(THostNames *names, Sender send, Reader read, QObject *parent = nullptr);

    // The peer's dotted address, kept from the moment of connection; empty when not connected.
    QString RemoteAddress() const;
    // The peer's name from a reverse lookup that starts after this call, made off the window's
    // thread; empty when none is found or not connected.
    TTextToCome RemoteHost() const;
    // The text the read event being delivered brings, as a log shows it. A character cut between
    // two chunks comes whole with the later one; the first bytes of one whose rest does not come
    // have a read event of their own, a second later or just before the disconnect event.
    QString ReceiveText() { return std::exchange(text_, QString()); }
    // Sends all of text, in order after what was sent before. A failure closes the connection
    // once what its peer sent has been read, and is reported then.
    void SendText(const QByteArray &text);

    bool Connected() const { return handle_ != kNoSocket; }
    // The system's handle of the socket, for tests that set its options from outside.
    TSocketHandle SocketHandle() const { return handle_; }

    // What the component tells of the connection, in the order it happened.
    void Begin(TSocketHandle handle, const TPeer &peer);
    // A chunk came: a read event follows unless all of it is held.
    void Arrived(const QByteArray &chunk);
    // The connection is closing: held bytes have their read event now.
    void Leaving();
    void End();

private:
    void ShowHeld();

    THostNames *names_;
    Sender send_;
    Reader read_;
    TSocketHandle handle_ = kNoSocket;
    TPeer peer_;
    QString address_;
    QString text_;
    TIncomingText *incoming_ = nullptr; // begun afresh with each connection
};
