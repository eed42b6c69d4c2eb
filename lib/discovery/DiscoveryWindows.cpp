#include "Announcer.h"
#include "ServerOffers.h"

// Windows has no Avahi daemon: nothing is announced, and the address field offers nothing.
namespace Discovery {

class TLink {};

TAnnouncer::TAnnouncer(QObject *parent) : QObject(parent) {}
TAnnouncer::~TAnnouncer() = default;
void TAnnouncer::Announce(uint16_t) {}
void TAnnouncer::Withdraw() {}

TServerOffers::TServerOffers(QLineEdit *address, QLineEdit *port, QObject *parent)
    : QObject(parent), address_(address), port_(port), model_(nullptr), completer_(nullptr)
{
}

TServerOffers::~TServerOffers() = default;

void TServerOffers::SetBrowsing(bool on)
{
    browsing_ = on;
}

bool TServerOffers::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}

} // namespace Discovery
