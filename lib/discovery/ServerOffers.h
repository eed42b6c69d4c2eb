#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>

class QCompleter;
class QLineEdit;
class QModelIndex;
class QStandardItemModel;

namespace Discovery {

// Offers the servers announced on the LAN, by name, as completions of the client's address
// field: typing part of a name, or Down in the field, opens the list; picking one puts the
// server's numeric IPv4 address in the address field and its port in the port field, so the
// client still connects to a number. Answers come from the system's DNS-SD (the Avahi daemon, or
// dnsapi on Windows) through a link of its own; without one the list stays empty and nothing else
// changes.
class TServerOffers : public QObject {
    Q_OBJECT

public:
    // Roles of the list's rows besides the name they show.
    enum Role { AddressRole = Qt::UserRole + 1, PortRole };

    TServerOffers(QLineEdit *address, QLineEdit *port, QObject *parent = nullptr);
    ~TServerOffers() override;

    // Looks for servers, or stops looking and empties the list.
    void SetBrowsing(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Offer {
        QString address;
        quint16 port = 0;
    };
    // From the link, each with the round of browsing it belongs to.
    void Found(int round, int interface, const QString &name, const QString &address, quint16 port);
    void Gone(int round, int interface, const QString &name);
    void Cleared(int round);
    void Refill();
    void Pick(const QModelIndex &index);
    void Typed(const QString &text);
    // What speaks to the system: a class of each platform's own, in ServerOffersAvahi.cpp (a
    // worker on a thread of its own) or ServerOffersWindows.cpp (on this object's thread). It
    // answers through Found, Gone and Cleared.
    class TPlatform;
    void StartPlatform();
    void PlatformBrowsing(bool on, int round);

    QLineEdit *address_;
    QLineEdit *port_;
    QStandardItemModel *model_;
    QCompleter *completer_;
    // Each name as each network interface sees it.
    std::map<QString, std::map<int, Offer>> offers_;
    int round_ = 0;
    bool browsing_ = false;
    std::shared_ptr<TPlatform> platform_; // made where its type is known, released where it is not
};

} // namespace Discovery
