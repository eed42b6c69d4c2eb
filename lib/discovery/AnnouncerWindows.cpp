#include "Announcer.h"

#include "DnsSdLink.h"

#include <iterator>
#include <string>

// Announcing through dnsapi's DNS-SD; where it is missing nothing is announced and nothing shows.
namespace Discovery {

namespace {

// How many names a server tries ("#2", "#3", ...) before it stays unannounced.
constexpr int kTries = 20;

// Errors a registration may end with when another service holds the name.
bool NameTaken(DWORD status)
{
    switch (status) {
    case 183:  // ERROR_ALREADY_EXISTS
    case 9006: // DNS_ERROR_RCODE_YXDOMAIN
    case 9007: // DNS_ERROR_RCODE_YXRRSET
    case 9555: // DNS_ERROR_NOT_UNIQUE
    case 9711: // DNS_ERROR_RECORD_ALREADY_EXISTS
        return true;
    default:
        return false;
    }
}

QString ComputerName()
{
    wchar_t name[256];
    DWORD size = DWORD(std::size(name));
    if (GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return QString::fromWCharArray(name, int(size));
    size = DWORD(std::size(name));
    if (GetComputerNameW(name, &size))
        return QString::fromWCharArray(name, int(size));
    return QString();
}

} // namespace

// One registration at a time, on the announcer's thread; the system answers through the link.
class TAnnouncer::TPlatform : public TDnsSdLink {
public:
    explicit TPlatform(QObject *receiver) : TDnsSdLink(receiver) {}
    ~TPlatform() override { Withdraw(); }

    void Announce(uint16_t port)
    {
        Withdraw();
        if (!Api())
            return;
        host_ = ComputerName();
        base_ = QStringLiteral("LAN chat on ") + host_;
        name_ = base_;
        port_ = port;
        tries_ = 1;
        Register();
    }

    void Withdraw()
    {
        if (!context_)
            return;
        Call(context_, true, [this] { return Api()->DeRegister(&request_->request, nullptr); });
        Close(context_); // the request stays while the system still owes answers for it
        context_ = nullptr;
        request_.reset();
    }

private:
    // What the system reads while the service is registered.
    struct TRequest {
        std::wstring name, host;
        DnsSd::ServiceInstance instance{};
        DnsSd::RegisterRequest request{};
    };

    void Register()
    {
        auto kept = std::make_shared<TRequest>();
        kept->name = (name_ + u'.' + QLatin1String(ServiceType) + QStringLiteral(".local")).toStdWString();
        kept->host = (host_ + QStringLiteral(".local")).toStdWString();
        kept->instance.pszInstanceName = kept->name.data();
        kept->instance.pszHostName = kept->host.data();
        kept->instance.wPort = port_;
        void *context = Open([this](const TAnswer &answer) { Registered(answer); }, kept);
        kept->request.Version = DnsSd::RequestVersion1;
        kept->request.pServiceInstance = &kept->instance;
        kept->request.pRegisterCompletionCallback = &TDnsSdLink::Completed;
        kept->request.pQueryContext = context;
        if (!Call(context, true, [&] { return Api()->Register(&kept->request, nullptr); })) {
            Close(context, false);
            return;
        }
        context_ = context;
        request_ = std::move(kept);
    }

    void Registered(const TAnswer &answer)
    {
        if (answer.status == ERROR_SUCCESS)
            return;
        Close(context_);
        context_ = nullptr;
        request_.reset();
        if (NameTaken(answer.status) && tries_ < kTries) {
            name_ = QStringLiteral("%1 #%2").arg(base_).arg(++tries_);
            Register();
        }
    }

    QString host_, base_, name_;
    uint16_t port_ = 0;
    int tries_ = 0;
    void *context_ = nullptr; // while registering or registered
    std::shared_ptr<TRequest> request_;
};

TAnnouncer::TAnnouncer(QObject *parent) : QObject(parent), platform_(std::make_unique<TPlatform>(this)) {}

TAnnouncer::~TAnnouncer()
{
    platform_.reset(); // withdraws while this object can still be the receiver
}

void TAnnouncer::Announce(uint16_t port)
{
    platform_->Announce(port);
}

void TAnnouncer::Withdraw()
{
    platform_->Withdraw();
}

} // namespace Discovery
