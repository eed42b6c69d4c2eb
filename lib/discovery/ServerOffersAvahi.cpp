#include "ServerOffers.h"

#include "Announcer.h"
#include "AvahiLink.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <string>
#include <utility>

namespace Discovery {

// On the offers' thread: the link, and the worker it runs.
class TServerOffers::TPlatform {
public:
    explicit TPlatform(TServerOffers *offers);
    ~TPlatform() { link_->Finish(); }

    void Set(bool on, int round);

private:
    class TAvahiBrowseWorker; // nested, so that it may hand the offers what it finds
    TAvahiBrowseWorker *worker_; // the link's
    std::shared_ptr<TAvahiLink> link_;
};

// On the link's thread: one browser for the service type while browsing, one resolver for each
// service seen; what they find goes to the offers on the window's thread.
// Each answer carries the round of browsing it belongs to, so that one still on its way when
// browsing stops or starts again is dropped.
class TServerOffers::TPlatform::TAvahiBrowseWorker : public TAvahiWorker {
public:
    explicit TAvahiBrowseWorker(TServerOffers *offers) : offers_(offers) {}

    void Set(bool on, int round)
    {
        Apply(false); // a new round starts afresh
        wanted_ = on;
        round_ = round;
        Apply(on);
    }
    void Running(AvahiClient *client) override
    {
        client_ = client;
        Apply(wanted_);
    }
    void Down() override
    {
        client_ = nullptr;
        browser_ = nullptr; // freed with their client
        resolvers_.clear();
        Deliver([](TServerOffers *o, int round) { o->Cleared(round); });
    }

private:
    using Key = std::pair<int, std::string>;

    void Deliver(std::function<void(TServerOffers *, int)> fn)
    {
        link_->Deliver([fn = std::move(fn), o = offers_, round = round_] { fn(o, round); });
    }

    void Apply(bool on)
    {
        if (!on) {
            for (auto &[key, resolver] : resolvers_)
                avahi_service_resolver_free(resolver);
            resolvers_.clear();
            if (browser_)
                avahi_service_browser_free(browser_);
            browser_ = nullptr;
            return;
        }
        if (client_ && !browser_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING)
            browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, ServiceType,
                                                 nullptr, AvahiLookupFlags(0), &TAvahiBrowseWorker::Browsed, this);
    }

    static void Browsed(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                        AvahiLookupResultFlags, void *self)
    {
        auto *w = static_cast<TAvahiBrowseWorker *>(self);
        const Key key{interface, name ? name : ""};
        if (event == AVAHI_BROWSER_NEW && !w->resolvers_.count(key)) {
            AvahiServiceResolver *r = avahi_service_resolver_new(
                w->client_, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                AvahiLookupFlags(0), &TAvahiBrowseWorker::Resolved, w);
            if (r)
                w->resolvers_[key] = r;
        } else if (event == AVAHI_BROWSER_REMOVE) {
            const auto found = w->resolvers_.find(key);
            if (found != w->resolvers_.end()) {
                avahi_service_resolver_free(found->second);
                w->resolvers_.erase(found);
            }
            const QString shown = QString::fromUtf8(key.second.c_str());
            w->Deliver([interface, shown](TServerOffers *o, int round) { o->Gone(round, interface, shown); });
        }
    }

    // A resolver stays while its service does: a server that comes back under the same name on
    // another port changes only its SRV record, which the browser does not report.
    static void Resolved(AvahiServiceResolver *r, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char *name, const char *, const char *,
                         const char *, const AvahiAddress *a, uint16_t port, AvahiStringList *,
                         AvahiLookupResultFlags, void *self)
    {
        auto *w = static_cast<TAvahiBrowseWorker *>(self);
        const Key key{interface, name ? name : ""};
        const auto found = w->resolvers_.find(key);
        if (found == w->resolvers_.end() || found->second != r)
            return;
        const QString shown = QString::fromUtf8(key.second.c_str());
        if (event != AVAHI_RESOLVER_FOUND) {
            w->resolvers_.erase(found);
            avahi_service_resolver_free(r);
            w->Deliver([interface, shown](TServerOffers *o, int round) { o->Gone(round, interface, shown); });
            return;
        }
        if (!a || a->proto != AVAHI_PROTO_INET)
            return;
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, a);
        const QString address = QString::fromLatin1(text);
        w->Deliver([interface, shown, address, port](TServerOffers *o, int round) {
            o->Found(round, interface, shown, address, port);
        });
    }

    TServerOffers *offers_;
    bool wanted_ = false;
    int round_ = 0;
    AvahiClient *client_ = nullptr;
    AvahiServiceBrowser *browser_ = nullptr;
    std::map<Key, AvahiServiceResolver *> resolvers_;
};

TServerOffers::TPlatform::TPlatform(TServerOffers *offers)
{
    auto worker = std::make_unique<TAvahiBrowseWorker>(offers);
    worker_ = worker.get();
    link_ = TAvahiLink::Start(std::move(worker), offers);
}

void TServerOffers::TPlatform::Set(bool on, int round)
{
    link_->Post([w = worker_, on, round] { w->Set(on, round); });
}

void TServerOffers::StartPlatform()
{
    platform_ = std::make_shared<TPlatform>(this);
}

void TServerOffers::PlatformBrowsing(bool on, int round)
{
    platform_->Set(on, round);
}

} // namespace Discovery
