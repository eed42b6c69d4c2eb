#include "ServerOffers.h"

#include "Announcer.h"
#include "DnsSdLink.h"

#include <cctype>
#include <string>

// Browsing through dnsapi's DNS-SD; where it is missing the list stays empty.
namespace Discovery {

namespace {

QString BrowsedType()
{
    return QLatin1String(ServiceType) + QStringLiteral(".local");
}

// The instance's own name in a PTR target "<name>._lanchat._tcp.local", with the escapes of a
// name's text form (\. and \DDD) undone; null for another service type.
QString InstanceName(QString target)
{
    if (target.endsWith(u'.'))
        target.chop(1);
    const QString suffix = u'.' + BrowsedType();
    if (!target.endsWith(suffix, Qt::CaseInsensitive) || target.size() == suffix.size())
        return QString();
    const QString label = target.left(target.size() - suffix.size());
    QByteArray bytes;
    const QByteArray text = label.toUtf8();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            bytes += text[i];
        } else if (i + 3 < text.size() && std::isdigit(uchar(text[i + 1])) && std::isdigit(uchar(text[i + 2]))
                   && std::isdigit(uchar(text[i + 3]))) {
            bytes += char(text.mid(i + 1, 3).toInt());
            i += 3;
        } else {
            bytes += text[++i];
        }
    }
    return QString::fromUtf8(bytes);
}

} // namespace

// On the offers' thread (the window's): one browse of the service type while browsing, one
// resolve for each instance it reports; a goodbye (a PTR record with no time to live) takes the
// offer back. The system answers through the link.
class TServerOffers::TPlatform : public TDnsSdLink {
public:
    explicit TPlatform(TServerOffers *offers) : TDnsSdLink(offers), offers_(offers) {}
    ~TPlatform() override { Stop(); }

    void Set(bool on, int round)
    {
        Stop();
        round_ = round;
        if (on)
            Start();
    }

private:
    // What the system reads while a query runs.
    struct TQuery {
        std::wstring name;
        DnsSd::ServiceCancel cancel{};
        DnsSd::BrowseRequest browse{};
        DnsSd::ResolveRequest resolve{};
    };
    struct TResolve {
        QString shown;
        void *context = nullptr; // null once answered
        std::shared_ptr<TQuery> query;
    };

    void Start()
    {
        if (!Api())
            return;
        auto query = std::make_shared<TQuery>();
        query->name = BrowsedType().toStdWString();
        void *context = Open([this](const TAnswer &answer) { Browsed(answer); }, query);
        query->browse = {DnsSd::RequestVersion1, 0, query->name.c_str(), &TDnsSdLink::Browsed, context};
        if (!Call(context, false, [&] { return DWORD(Api()->Browse(&query->browse, &query->cancel)); })) {
            Close(context, false);
            return;
        }
        browse_ = context;
        browseQuery_ = std::move(query);
    }

    void Stop()
    {
        for (auto &[key, resolve] : resolves_)
            Cancel(resolve);
        resolves_.clear();
        if (!browse_)
            return;
        Api()->BrowseCancel(&browseQuery_->cancel);
        Close(browse_, false);
        browse_ = nullptr;
        browseQuery_.reset();
    }

    void Cancel(TResolve &resolve)
    {
        if (!resolve.context)
            return;
        const bool running = !Answered(resolve.context);
        if (running)
            Api()->ResolveCancel(&resolve.query->cancel);
        Close(resolve.context, false);
        resolve.context = nullptr;
    }

    void Browsed(const TAnswer &answer)
    {
        for (const auto &[target, ttl] : answer.pointers) {
            const QString shown = InstanceName(target);
            if (shown.isEmpty())
                continue;
            const QString key = target.toLower();
            const auto found = resolves_.find(key);
            if (ttl == 0) {
                if (found != resolves_.end()) {
                    Cancel(found->second);
                    resolves_.erase(found);
                }
                offers_->Gone(round_, 0, shown);
            } else if (found == resolves_.end()) {
                Resolve(key, target, shown);
            }
        }
    }

    void Resolve(const QString &key, const QString &target, const QString &shown)
    {
        auto query = std::make_shared<TQuery>();
        query->name = target.toStdWString();
        void *context = Open([this, key](const TAnswer &answer) { Resolved(key, answer); }, query);
        query->resolve = {DnsSd::RequestVersion1, 0, query->name.data(), &TDnsSdLink::Completed, context};
        if (!Call(context, true, [&] { return DWORD(Api()->Resolve(&query->resolve, &query->cancel)); })) {
            Close(context, false);
            return;
        }
        resolves_[key] = TResolve{shown, context, std::move(query)};
    }

    void Resolved(const QString &key, const TAnswer &answer)
    {
        const auto found = resolves_.find(key);
        if (found == resolves_.end())
            return;
        Close(found->second.context);
        found->second.context = nullptr;
        found->second.query.reset();
        if (answer.status != ERROR_SUCCESS || answer.address.isEmpty()) {
            resolves_.erase(found); // tried again when the browse reports the name again
            return;
        }
        // Kept, answered, so that the browse's repeats of the name are not resolved again.
        offers_->Found(round_, 0, found->second.shown, answer.address, answer.port);
    }

    TServerOffers *offers_;
    int round_ = 0;
    void *browse_ = nullptr;
    std::shared_ptr<TQuery> browseQuery_;
    std::map<QString, TResolve> resolves_; // by the lowercase full name
};

void TServerOffers::StartPlatform()
{
    platform_ = std::make_shared<TPlatform>(this);
}

void TServerOffers::PlatformBrowsing(bool on, int round)
{
    platform_->Set(on, round);
}

} // namespace Discovery
