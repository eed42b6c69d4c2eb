#pragma once

#include "app/TextToCome.h"

#include <QHash>
#include <QObject>
#include <memory>
#include <netinet/in.h>
#include <optional>

// Reverse lookups of peer addresses, made off the window's thread; the answers come back to it
// as events. Each ask is served by a lookup that starts after it: per address at most one
// lookup runs and one waits, and the waiting one serves every ask made while the other runs, so
// a peer that floods while its name server hangs costs two lookups, not one per chunk.
// A changed answer shows at the next ask. The latest answer for an address is kept as the
// stand-in of the names still to come for it.
class THostNames : public QObject {
public:
    explicit THostNames(QObject *parent = nullptr);
    ~THostNames() override;

    // The name of the address as shown, empty when none is found.
    TTextToCome Lookup(const sockaddr_in &peer);

    // A name as a log shows it: one that is not plain printable ASCII is set apart as a
    // bidirectional isolate, its control and invisible format characters written as escapes,
    // so that it cannot reorder or hide the text after it.
    static QString Shown(const QString &name);

private:
    struct Mailbox; // where workers post their answers while this object lives
    struct Address {
        std::optional<TTextToCome> running;
        std::optional<TTextToCome> waiting;
        QString latest;
    };
    void Start(in_addr_t address);
    void Answered(in_addr_t address, const QString &name);

    QHash<in_addr_t, Address> addresses_;
    std::shared_ptr<Mailbox> mailbox_;
};
