#pragma once

#include "SocketSystem.h"
#include "app/TextToCome.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class TRounds;

// Reverse lookups of peer addresses, made off the window's thread; the answers come back to it
// as events. Each ask is served by a lookup that starts after it: per address at most one
// lookup runs and one waits, and the waiting one serves every ask made while the other runs, so
// a peer that floods while its name server hangs costs two lookups, not one per chunk.
// An answer also serves the asks for its address in the kReuseMs after it came, so a streaming
// peer costs a lookup per spell, not one per chunk; a changed answer shows at the first ask after
// that. The latest answer for an address is kept as the stand-in of the names still to come for it.
//
// Lookups start, and answers are taken in, after each round of handlers, so neither
// costs a turn of the event loop of its own while chunks come; when none come, answers are
// taken in a few milliseconds after the last lookup started, or as they come after that.
class THostNames : public QObject {
    Q_OBJECT

public:
    // How long an answer may wait for a round before it is fetched anyway.
    static constexpr int kPickUpMs = 3;
    // How long an answer serves the asks that come after it (no person tells 100 ms apart, and
    // caching resolvers keep answers for seconds).
    static constexpr int kReuseMs = 100;

    explicit THostNames(TRounds *rounds, QObject *parent = nullptr);
    ~THostNames() override;

    // The name of the address as shown, empty when none is found.
    TTextToCome Lookup(const TPeer &peer);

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
        qint64 answeredAt = -1; // on clock_; -1: no answer yet
    };
    void Start(uint32_t address);
    void StartQueued();
    // Invoked by name from a lookup's thread, when asked to wake this one.
    Q_INVOKABLE void AnswersCame();
    // Takes in the answers that came; when asked to, the next answer to come wakes the window's
    // thread if any lookup is still running.
    void TakeAnswers(bool wakeForNext);
    void Answered(uint32_t address, const QString &name);

    TRounds *rounds_;
    QHash<uint32_t, Address> addresses_;
    std::shared_ptr<Mailbox> mailbox_;
    std::vector<uint32_t> toStart_;
    int running_ = 0; // lookups started whose answers are not yet taken in
    QTimer pickUp_;
    QElapsedTimer clock_;
};
