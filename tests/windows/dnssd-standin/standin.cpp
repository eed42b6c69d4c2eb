// A stand-in for dnsapi.dll's DNS-SD calls, loaded by the programs' code in place of the system's.
// It is written against MinGW's own declarations (windns.h), not the programs' ones, so a layout
// of theirs that differs from the documented one shows. It records every call, answers from a
// thread of its own as the system does, and hands over records and instances that must come back
// through its own free calls.
#define DNSSD_STANDIN_BUILD
#define UNICODE
#define _UNICODE
#include <winsock2.h>

#include "standin.h"

#include <windns.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#undef DnsRecordListFree

namespace {

constexpr DWORD kPending = 9506; // DNS_REQUEST_PENDING
constexpr DWORD kNameError = 9003; // DNS_ERROR_RCODE_NAME_ERROR: no such instance

// The address is kept as inet_addr gives it, in network byte order, and the port as a plain
// number.
struct Server {
    IP4_ADDRESS ip;
    WORD port;
};

// The record points into the two strings beside it, so an object must stay where it was built.
// That is why g_records keeps it behind a unique_ptr, which can move without moving the record.
struct PtrRecord {
    DNS_RECORDW record{};
    std::wstring owner, target;
};

// Built like PtrRecord: the instance's pointers lead to the name, host and ip in this same object.
// The ip is set only when NewInstance is given a server.
struct Instance {
    DNS_SERVICE_INSTANCE instance{};
    std::wstring name, host;
    IP4_ADDRESS ip;
};

// A null callback means that there is no such browse, and SendPtr then sends nothing.
struct Browse {
    PDNS_SERVICE_BROWSE_CALLBACK callback = nullptr;
    void *context = nullptr;
    PDNS_SERVICE_CANCEL cancel = nullptr;
};

struct Resolve {
    std::wstring name;
    PDNS_SERVICE_RESOLVE_COMPLETE callback;
    void *context;
};

// Guards all the state below. It is not recursive, and the callbacks may call the free functions,
// which take it, so a callback must never run while it is held.
std::mutex g_mutex;
std::condition_variable g_wake;
std::deque<std::function<void()>> g_jobs;
// 1 while Worker is inside a job, otherwise 0. The job has left g_jobs by then, so without this
// StandinBusy would miss it.
int g_running = 0;
bool g_started = false;

std::vector<std::wstring> g_calls;
std::map<std::wstring, DWORD> g_taken;
DWORD g_failAtOnce = 0;
std::map<std::wstring, Server> g_servers;
Browse g_browse, g_cancelledBrowse;
// Keyed by the caller's cancel pointer, which is how DnsServiceResolveCancel finds the request
// again.
std::map<PDNS_SERVICE_CANCEL, Resolve> g_resolves;
bool g_hold = false;
std::vector<std::function<void()>> g_held;
// Keyed by the address that was handed out. An entry lives until the matching free call erases it,
// so what is left here has not come back.
std::map<void *, std::unique_ptr<PtrRecord>> g_records;
std::map<void *, std::unique_ptr<Instance>> g_instances;

// Runs the jobs one at a time in the order queued. The lock is held while waiting and taking a
// job, and let go only around the job itself.
void Worker()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    while (true) {
        g_wake.wait(lock, [] { return !g_jobs.empty(); });
        std::function<void()> job = std::move(g_jobs.front());
        g_jobs.pop_front();
        ++g_running;
        lock.unlock();
        job();
        lock.lock();
        --g_running;
    }
}

// Under the lock.
void Queue(std::function<void()> job)
{
    // The thread starts with the first job and is never joined; it then serves the rest of the
    // process.
    if (!g_started) {
        std::thread(Worker).detach();
        g_started = true;
    }
    g_jobs.push_back(std::move(job));
    g_wake.notify_one();
}

// Needs the lock, as Queue does. Registrations, deregistrations and resolves answer through here
// and so can be held; PTR records go straight to Queue, hold or not.
void Answer(std::function<void()> job)
{
    if (g_hold)
        g_held.push_back(std::move(job));
    else
        Queue(std::move(job));
}

// Under the lock.
PDNS_RECORDW NewPtr(const std::wstring &name, DWORD ttl)
{
    auto r = std::make_unique<PtrRecord>();
    r->owner = L"_lanchat._tcp.local";
    r->target = name;
    r->record.pName = r->owner.data();
    r->record.wType = DNS_TYPE_PTR;
    r->record.wDataLength = sizeof(DNS_PTR_DATAW);
    r->record.dwTtl = ttl;
    r->record.Data.PTR.pNameHost = r->target.data();
    // The plain pointer is taken first because r is empty once it has been moved into the map.
    PDNS_RECORDW record = &r->record;
    g_records[record] = std::move(r);
    return record;
}

// Under the lock.
PDNS_SERVICE_INSTANCE NewInstance(const std::wstring &name, const Server *server)
{
    auto i = std::make_unique<Instance>();
    i->name = name;
    i->host = L"standin.local";
    i->instance.pszInstanceName = i->name.data();
    i->instance.pszHostName = i->host.data();
    // Without a server, as for registration answers, the address pointer stays null and the port
    // 0.
    if (server) {
        i->ip = server->ip;
        i->instance.ip4Address = &i->ip;
        i->instance.wPort = server->port;
    }
    PDNS_SERVICE_INSTANCE instance = &i->instance;
    g_instances[instance] = std::move(i);
    return instance;
}

// Under the lock: a PTR record to a browse, from the stand-in's thread.
void SendPtr(const Browse &browse, const std::wstring &name, DWORD ttl)
{
    if (!browse.callback)
        return;
    PDNS_RECORDW record = NewPtr(name, ttl);
    // The browse is copied into the job, so a record already queued still reaches its callback
    // after a cancel has cleared g_browse.
    Queue([browse, record] { browse.callback(ERROR_SUCCESS, browse.context, record); });
}

std::wstring Text(const wchar_t *s)
{
    return s ? s : L"(null)";
}

} // namespace

STANDIN_API DWORD WINAPI DnsServiceRegister(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!request || request->Version != DNS_QUERY_REQUEST_VERSION1 || !request->pServiceInstance
        || !request->pRegisterCompletionCallback) {
        g_calls.push_back(L"refused register");
        return ERROR_INVALID_PARAMETER;
    }
    const DNS_SERVICE_INSTANCE &in = *request->pServiceInstance;
    const std::wstring name = Text(in.pszInstanceName);
    g_calls.push_back(L"register " + name + L" host " + Text(in.pszHostName) + L" port "
                      + std::to_wstring(in.wPort));
    // The call is already logged here, so a test sees the attempt, but no instance is made and no
    // callback will come.
    if (g_failAtOnce)
        return g_failAtOnce;
    const auto taken = g_taken.find(name);
    const DWORD status = taken == g_taken.end() ? ERROR_SUCCESS : taken->second;
    // An instance is handed over even when the status is an error, so the receiver has to free it
    // in both cases.
    PDNS_SERVICE_INSTANCE answer = NewInstance(name, nullptr);
    Answer([callback = request->pRegisterCompletionCallback, context = request->pQueryContext, status,
            answer] { callback(status, context, answer); });
    return kPending;
}

STANDIN_API DWORD WINAPI DnsServiceDeRegister(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!request || !request->pServiceInstance || !request->pRegisterCompletionCallback) {
        g_calls.push_back(L"refused deregister");
        return ERROR_INVALID_PARAMETER;
    }
    const std::wstring name = Text(request->pServiceInstance->pszInstanceName);
    g_calls.push_back(L"deregister " + name);
    // Ends in success for any name, whether or not it was ever registered.
    PDNS_SERVICE_INSTANCE answer = NewInstance(name, nullptr);
    Answer([callback = request->pRegisterCompletionCallback, context = request->pQueryContext, answer] {
        callback(ERROR_SUCCESS, context, answer);
    });
    return kPending;
}

STANDIN_API DNS_STATUS WINAPI DnsServiceBrowse(PDNS_SERVICE_BROWSE_REQUEST request, PDNS_SERVICE_CANCEL cancel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!request || request->Version != DNS_QUERY_REQUEST_VERSION1 || !request->pBrowseCallback || !cancel) {
        g_calls.push_back(L"refused browse");
        return ERROR_INVALID_PARAMETER;
    }
    g_calls.push_back(L"browse " + Text(request->QueryName));
    if (g_failAtOnce)
        return LONG(g_failAtOnce);
    // One browse is remembered at a time; a new one takes the place of the last.
    g_browse = {request->pBrowseCallback, request->pQueryContext, cancel};
    // A new query hears from every server there is.
    for (const auto &[name, server] : g_servers)
        SendPtr(g_browse, name, 120);
    return LONG(kPending);
}

STANDIN_API DNS_STATUS WINAPI DnsServiceBrowseCancel(PDNS_SERVICE_CANCEL cancel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The null test matters: with no browse running g_browse.cancel is null too, and a null
    // argument would match it.
    if (!cancel || cancel != g_browse.cancel) {
        g_calls.push_back(L"refused browse-cancel");
        return ERROR_INVALID_PARAMETER;
    }
    g_calls.push_back(L"browse-cancel");
    g_cancelledBrowse = g_browse;
    g_browse = {};
    return ERROR_SUCCESS;
}

STANDIN_API DNS_STATUS WINAPI DnsServiceResolve(PDNS_SERVICE_RESOLVE_REQUEST request, PDNS_SERVICE_CANCEL cancel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!request || request->Version != DNS_QUERY_REQUEST_VERSION1 || !request->QueryName
        || !request->pResolveCompletionCallback || !cancel) {
        g_calls.push_back(L"refused resolve");
        return ERROR_INVALID_PARAMETER;
    }
    const std::wstring name = request->QueryName;
    g_calls.push_back(L"resolve " + name);
    // The outcome is settled now, not at delivery. If a server is announced, its resolve held and
    // a goodbye then sent, the held answer still carries the address.
    const auto server = g_servers.find(name);
    const DWORD status = server == g_servers.end() ? kNameError : ERROR_SUCCESS;
    PDNS_SERVICE_INSTANCE answer = server == g_servers.end() ? nullptr : NewInstance(name, &server->second);
    g_resolves[cancel] = {name, request->pResolveCompletionCallback, request->pQueryContext};
    Answer([cancel, callback = request->pResolveCompletionCallback, context = request->pQueryContext, status,
            answer] {
        {
            // The block ends before the callback so that the lock is free when the callback frees
            // its instance or starts another request.
            std::lock_guard<std::mutex> lock(g_mutex);
            g_resolves.erase(cancel);
        }
        callback(status, context, answer);
    });
    return LONG(kPending);
}

STANDIN_API DNS_STATUS WINAPI DnsServiceResolveCancel(PDNS_SERVICE_CANCEL cancel)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_resolves.find(cancel);
    if (found == g_resolves.end()) {
        g_calls.push_back(L"refused resolve-cancel");
        return ERROR_INVALID_PARAMETER;
    }
    g_calls.push_back(L"resolve-cancel " + found->second.name);
    // Only the entry goes. The answer already queued or held is still delivered, and a second
    // cancel is refused.
    g_resolves.erase(found);
    return ERROR_SUCCESS;
}

STANDIN_API VOID WINAPI DnsServiceFreeInstance(PDNS_SERVICE_INSTANCE instance)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A null pointer, a second free or a foreign pointer erases nothing and is logged.
    if (!g_instances.erase(instance))
        g_calls.push_back(L"bad free");
}

STANDIN_API VOID WINAPI DnsRecordListFree(PDNS_RECORDW records, DNS_FREE_TYPE type)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (type != DnsFreeRecordList)
        g_calls.push_back(L"refused free type");
    for (PDNS_RECORDW r = records; r;) {
        // Read before the erase, which destroys the record that holds it.
        PDNS_RECORDW next = r->pNext;
        if (!g_records.erase(r)) {
            g_calls.push_back(L"bad free");
            return;
        }
        r = next;
    }
}

STANDIN_API void WINAPI StandinReset()
{
    // Records and instances not yet freed are kept, so they still count in StandinOutstanding and
    // can still be freed.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_taken.clear();
    g_failAtOnce = 0;
    g_servers.clear();
    g_browse = g_cancelledBrowse = {};
    g_hold = false;
    for (auto &job : g_held)
        Queue(std::move(job));
    g_held.clear();
}

// The length returned is that of the whole text without its terminator, even if the buffer is too
// small. "browse-cancel" and "bad free" give 13 + 1 + 8 = 22, so a buffer of 23 holds them.
STANDIN_API int WINAPI StandinCalls(wchar_t *buffer, int size)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::wstring all;
    for (const std::wstring &call : g_calls)
        all += (all.empty() ? L"" : L"\n") + call;
    if (buffer && size > 0)
        lstrcpynW(buffer, all.c_str(), size);
    return int(all.size());
}

STANDIN_API void WINAPI StandinTakeName(const wchar_t *name, DWORD status)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_taken[name] = status;
}

STANDIN_API void WINAPI StandinFailAtOnce(DWORD status)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failAtOnce = status;
}

STANDIN_API void WINAPI StandinAnnounce(const wchar_t *name, const char *ipv4, WORD port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // With no browse running the server is only stored, and the next DnsServiceBrowse reports it.
    // A name announced again gets the new address and port.
    g_servers[name] = {inet_addr(ipv4), port};
    SendPtr(g_browse, name, 120);
}

STANDIN_API void WINAPI StandinGoodbye(const wchar_t *name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // From here on a new resolve of the name ends with kNameError.
    g_servers.erase(name);
    SendPtr(g_browse, name, 0);
}

STANDIN_API void WINAPI StandinLateBrowse(const wchar_t *name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    SendPtr(g_cancelledBrowse, name, 120);
}

STANDIN_API void WINAPI StandinHold(BOOL on)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Turning it on affects only later answers; those already in g_jobs still go out.
    g_hold = on;
    if (on)
        return;
    for (auto &job : g_held)
        Queue(std::move(job));
    g_held.clear();
}

STANDIN_API int WINAPI StandinOutstanding()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_records.size() + g_instances.size());
}

STANDIN_API int WINAPI StandinBusy()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Jobs move between these three places under the lock, so 0 means that every callback has
    // returned. Held answers count, so it cannot reach 0 while any are waiting.
    return int(g_jobs.size()) + g_running + int(g_held.size());
}
