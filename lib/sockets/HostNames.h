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
// Nothing is kept: a changed answer shows at the next ask.
class THostNames : public QObject {
public:
    explicit THostNames(QObject *parent = nullptr);
    ~THostNames() override;

    // The name of the address, empty when none is found.
    TTextToCome Lookup(const sockaddr_in &peer);

private:
    struct Mailbox; // where workers post their answers while this object lives
    struct Address {
        TTextToCome running;
        std::optional<TTextToCome> waiting;
    };
    void Start(in_addr_t address);
    void Answered(in_addr_t address, const QString &name);

    QHash<in_addr_t, Address> addresses_;
    std::shared_ptr<Mailbox> mailbox_;
};
