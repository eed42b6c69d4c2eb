/*
 * Keeps the service registered with the Avahi daemon while a port is set. Announce and Withdraw
 * post a port to the worker on the link's thread, with 0 meaning withdrawn. The worker remembers
 * the port, so a job and a daemon coming up may arrive in either order: each ends in Apply, which
 * registers once both are there. Worker state is touched on the link's thread only and needs no
 * lock.
 */
#include "Announcer.h"

#include "AvahiLink.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <string>

namespace Discovery {

namespace {

// On the link's thread: keeps one entry group holding the service while a port is set.
class TAvahiAnnounceWorker : public TAvahiWorker {
public:
    void Set(uint16_t port)
    {
        port_ = port;
        Apply();
    }
    void Running(AvahiClient *client) override
    {
        client_ = client;
        Apply();
    }
    void Renaming() override
    {
        if (group_)
            avahi_entry_group_reset(group_);
    }
    void Down() override
    {
        // The port and name stay, so the next Running announces the service again by itself.
        client_ = nullptr;
        group_ = nullptr; // freed with its client
    }

private:
    void Apply()
    {
        // Too early, or the host is being renamed: the stored port is applied by the next Running.
        if (!client_ || avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING)
            return;
        if (port_ == 0) {
            if (group_)
                avahi_entry_group_free(group_);
            group_ = nullptr;
            return;
        }
        if (!group_)
            group_ = avahi_entry_group_new(client_, &TAvahiAnnounceWorker::GroupChanged, this);
        if (!group_)
            return;
        if (name_.empty()) {
            const char *host = avahi_client_get_host_name(client_);
            name_ = std::string("LAN chat on ") + (host ? host : "");
        }
        // Empties the group first, so that a changed port replaces the old entry instead of
        // colliding with it.
        avahi_entry_group_reset(group_);
        Register();
    }

    void Register()
    {
        // A name another service here already holds is refused at once; one held elsewhere on
        // the LAN comes back as a collision of the group.
        for (int tries = 0; tries < 20; ++tries) {
            // Registers on every interface, over IPv4 only; the null domain and host leave both to
            // the daemon.
            const int r = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                        AvahiPublishFlags(0), name_.c_str(),
                                                        ServiceType, nullptr, nullptr, port_, nullptr);
            if (r == AVAHI_ERR_COLLISION) {
                Rename();
                continue;
            }
            // Entries are published only by the commit. On any other error nothing is announced
            // until the next Set or Running.
            if (r == AVAHI_OK)
                avahi_entry_group_commit(group_);
            return;
        }
    }

    // "LAN chat on box" becomes "LAN chat on box #2", then "#3". The result is kept for later
    // registrations.
    void Rename()
    {
        char *other = avahi_alternative_service_name(name_.c_str());
        name_ = other;
        avahi_free(other);
    }

    static void GroupChanged(AvahiEntryGroup *group, AvahiEntryGroupState state, void *self)
    {
        auto *w = static_cast<TAvahiAnnounceWorker *>(self);
        if (state != AVAHI_ENTRY_GROUP_COLLISION || group != w->group_)
            return;
        w->Rename();
        avahi_entry_group_reset(group);
        w->Register();
    }

    AvahiClient *client_ = nullptr;
    AvahiEntryGroup *group_ = nullptr;
    uint16_t port_ = 0; // 0: not announced
    std::string name_;
};

} // namespace

// On the announcer's thread: the link, and the worker it runs.
class TAnnouncer::TPlatform {
public:
    TPlatform()
    {
        auto worker = std::make_unique<TAvahiAnnounceWorker>();
        // Taken before the move, which leaves the unique_ptr empty.
        worker_ = worker.get();
        link_ = TAvahiLink::Start(std::move(worker), nullptr);
    }
    ~TPlatform() { link_->Finish(); }

    void Set(uint16_t port)
    {
        link_->Post([w = worker_, port] { w->Set(port); });
    }

private:
    TAvahiAnnounceWorker *worker_; // the link's
    std::shared_ptr<TAvahiLink> link_;
};

TAnnouncer::TAnnouncer(QObject *parent) : QObject(parent), platform_(std::make_unique<TPlatform>()) {}

TAnnouncer::~TAnnouncer() = default;

void TAnnouncer::Announce(uint16_t port)
{
    platform_->Set(port);
}

void TAnnouncer::Withdraw()
{
    platform_->Set(0);
}

} // namespace Discovery
