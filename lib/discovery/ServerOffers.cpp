/*
 * Keeps a table of found servers and shows it as a completion popup on the address field.
 * SetBrowsing starts a numbered round; the platform part answers with that number through Found,
 * Gone and Cleared, which drop answers from any other round. Accepted changes go into offers_,
 * from which Refill rebuilds the model the completer reads. Typed and eventFilter open the popup,
 * and Pick copies the chosen row's address and port into the two fields.
 */
#include "ServerOffers.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStandardItemModel>

namespace Discovery {

TServerOffers::TServerOffers(QLineEdit *address, QLineEdit *port, QObject *parent)
    : QObject(parent), address_(address), port_(port), model_(new QStandardItemModel(this)),
      completer_(new QCompleter(model_, this))
{
    // The field keeps its own text while the list is open: only a pick changes it.
    completer_->setWidget(address_);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setFilterMode(Qt::MatchContains);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setObjectName(QStringLiteral("ServerOffers"));
    connect(completer_, qOverload<const QModelIndex &>(&QCompleter::activated), this, &TServerOffers::Pick);
    connect(address_, &QLineEdit::textEdited, this, &TServerOffers::Typed);
    address_->installEventFilter(this);

    StartPlatform();
}

TServerOffers::~TServerOffers()
{
    platform_.reset(); // while this object can still be the receiver
}

void TServerOffers::SetBrowsing(bool on)
{
    // Raised before the platform is told, so that answers still queued from the previous round no
    // longer match.
    const int round = ++round_;
    PlatformBrowsing(on, round);
    browsing_ = on;
    Cleared(round);
}

bool TServerOffers::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == address_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && model_->rowCount() > 0) {
        // An empty prefix matches every row, so Down lists all offers whatever the field holds.
        completer_->setCompletionPrefix(QString());
        completer_->complete();
        // The first is chosen, so that Down and Enter pick it.
        completer_->popup()->setCurrentIndex(completer_->completionModel()->index(0, 0));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TServerOffers::Found(int round, int interface, const QString &name, const QString &address, quint16 port)
{
    if (round != round_ || !browsing_)
        return;
    // A repeated answer for the same name and interface replaces the old address and port.
    offers_[name][interface] = {address, port};
    Refill();
}

void TServerOffers::Gone(int round, int interface, const QString &name)
{
    const auto found = offers_.find(name);
    if (round != round_ || found == offers_.end())
        return;
    found->second.erase(interface);
    // Refill reads the first entry of each name, so a name may not stay with none. Seen on
    // interfaces 2 and 3, a server lost on 2 is still offered, now at 3's address.
    if (found->second.empty())
        offers_.erase(found);
    Refill();
}

void TServerOffers::Cleared(int round)
{
    if (round != round_)
        return;
    offers_.clear();
    Refill();
}

void TServerOffers::Refill()
{
    model_->clear();
    for (const auto &[name, seen] : offers_) {
        // A server seen on two interfaces is offered once, at the address of the first.
        const Offer &offer = seen.begin()->second;
        auto *item = new QStandardItem(name);
        item->setData(offer.address, AddressRole);
        item->setData(offer.port, PortRole);
        item->setEditable(false);
        model_->appendRow(item);
    }
    if (model_->rowCount() == 0)
        completer_->popup()->hide();
}

void TServerOffers::Pick(const QModelIndex &index)
{
    // setText does not emit textEdited, so a pick does not run Typed and reopen the list.
    address_->setText(index.data(AddressRole).toString());
    port_->setText(QString::number(index.data(PortRole).toUInt()));
}

void TServerOffers::Typed(const QString &text)
{
    completer_->setCompletionPrefix(text);
    if (!text.isEmpty() && completer_->completionCount() > 0)
        completer_->complete();
    else
        completer_->popup()->hide();
}

} // namespace Discovery
