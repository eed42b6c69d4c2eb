/*
 * Turns the events of one connection into decoded text and read events for the handler. Begin
 * comes first, since it creates the incoming_ that Arrived uses unchecked; Arrived then runs for
 * the chunks, Leaving brings out held bytes, and End clears the state, after which Connected is
 * false and SendText does nothing.
 */
#include "WinSocket.h"

#include "HostNames.h"
#include "app/Reports.h"
#include "text/Text.h"

TCustomWinSocket::TCustomWinSocket(THostNames *names, Sender send, Reader read, QObject *parent)
    : QObject(parent), names_(names), send_(std::move(send)), read_(std::move(read))
{
}

QString TCustomWinSocket::RemoteAddress() const
{
    return Connected() ? address_ : QString();
}

TTextToCome TCustomWinSocket::RemoteHost() const
{
    if (!Connected())
        return TTextToCome::Now(QString());
    return names_->Lookup(peer_);
}

void TCustomWinSocket::SendText(const QByteArray &text)
{
    if (Connected() && !text.isEmpty())
        send_(text);
}

void TCustomWinSocket::Begin(TSocketHandle handle, const TPeer &peer)
{
    handle_ = handle;
    peer_ = peer;
    address_ = Sys::AddressText(peer);
    text_.clear();
    delete incoming_;
    incoming_ = new TIncomingText(this);
    connect(incoming_, &TIncomingText::heldTooLong, this,
            [this] { TReports::Guard([this] { ShowHeld(); }); });
    // Looked up as the peer connects, so that its first line usually has its name at once.
    names_->Lookup(peer);
}

void TCustomWinSocket::Arrived(const QByteArray &chunk)
{
    if (std::optional<QString> text = incoming_->Take(chunk)) {
        // Set before read_ runs, because the handler fetches it through ReceiveText.
        text_ = std::move(*text);
        read_(this);
    }
}

void TCustomWinSocket::Leaving()
{
    ShowHeld();
}

void TCustomWinSocket::ShowHeld()
{
    // Connected is tested first because incoming_ is null before Begin and after End.
    if (!Connected() || !incoming_->Holds())
        return;
    text_ = incoming_->TakeHeld();
    read_(this);
}

void TCustomWinSocket::End()
{
    handle_ = kNoSocket;
    text_.clear();
    delete std::exchange(incoming_, nullptr);
}
