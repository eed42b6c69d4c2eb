#pragma once

#include "ClientWindow.h"
#include "discovery/ServerOffers.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QtTest>
#include <optional>

// The servers the client window's address field offers, as a person sees and picks them.
struct Offer {
    QString name, address;
    int port = 0;
    bool operator==(const Offer &o) const { return name == o.name && address == o.address && port == o.port; }
};

inline QCompleter *OffersOf(ClientWindow &c)
{
    return c.form.findChild<QCompleter *>(QStringLiteral("ServerOffers"));
}

// What the address field offers now, as its list holds it.
inline QList<Offer> Offers(ClientWindow &c)
{
    QList<Offer> out;
    QAbstractItemModel *m = OffersOf(c)->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex i = m->index(r, 0);
        out << Offer{i.data().toString(), i.data(Discovery::TServerOffers::AddressRole).toString(),
                     i.data(Discovery::TServerOffers::PortRole).toInt()};
    }
    return out;
}

inline std::optional<Offer> OfferNamed(ClientWindow &c, const QString &name)
{
    for (const Offer &o : Offers(c))
        if (o.name == name)
            return o;
    return std::nullopt;
}

// Opens the list with Down in the address field and clicks the server's name in it.
inline bool Pick(ClientWindow &c, const QString &name)
{
    c.address->setFocus();
    QTest::keyClick(c.address, Qt::Key_Down);
    QAbstractItemView *popup = OffersOf(c)->popup();
    if (!QTest::qWaitFor([&] { return popup->isVisible(); }, 2000))
        return false;
    const QModelIndexList found = popup->model()->match(popup->model()->index(0, 0), Qt::DisplayRole, name,
                                                        1, Qt::MatchExactly);
    if (found.isEmpty())
        return false;
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(found[0]).center());
    return QTest::qWaitFor([&] { return !popup->isVisible(); }, 2000);
}
