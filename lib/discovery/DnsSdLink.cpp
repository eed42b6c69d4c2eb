#include "DnsSdLink.h"

#include <map>
#include <mutex>
#include <string>

namespace Discovery {

namespace {

// A context's low bits name the library its requests went to, so that what a late callback hands
// over is freed by that library's own calls even after the context is gone.
constexpr int kLibraryBits = 4;
constexpr int kMaxLibraries = 1 << kLibraryBits;

struct TLibrary {
    HMODULE module;
    const DnsSd::Api *api; // null: the calls are not all there
};

struct TEntry {
    QObject *receiver; // null once closed
    std::function<void(const TAnswer &)> handler;
    std::shared_ptr<void> kept;
    int owed = 0; // answers still to come for calls that answer once
};

// Shared with the system's threads, under g_mutex. Never destroyed: a callback may come while the
// process exits.
std::mutex &Mutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}
std::map<quintptr, TEntry> &Entries()
{
    static auto *entries = new std::map<quintptr, TEntry>;
    return *entries;
}
std::vector<TLibrary> &Libraries()
{
    static auto *libraries = new std::vector<TLibrary>;
    return *libraries;
}
quintptr g_serial = 0;

// The window's thread only: the library new links use.
int g_chosen = -1;
bool g_chosenSet = false;

template <class F>
bool Find(HMODULE module, const char *name, F &f)
{
    f = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return f != nullptr;
}

const DnsSd::Api *Calls(HMODULE module)
{
    if (!module)
        return nullptr;
    DnsSd::Api api{};
    const bool all = Find(module, "DnsServiceRegister", api.Register)
        && Find(module, "DnsServiceDeRegister", api.DeRegister) && Find(module, "DnsServiceBrowse", api.Browse)
        && Find(module, "DnsServiceBrowseCancel", api.BrowseCancel)
        && Find(module, "DnsServiceResolve", api.Resolve)
        && Find(module, "DnsServiceResolveCancel", api.ResolveCancel)
        && Find(module, "DnsServiceFreeInstance", api.FreeInstance)
        && Find(module, "DnsRecordListFree", api.RecordListFree);
    return all ? new DnsSd::Api(api) : nullptr; // kept for the process's life, as the module is
}

// The index of a loaded module's library; -1 when there are too many to tell apart.
int LibraryIndex(HMODULE module)
{
    {
        std::lock_guard<std::mutex> lock(Mutex());
        const std::vector<TLibrary> &libraries = Libraries();
        for (size_t i = 0; i < libraries.size(); ++i)
            if (libraries[i].module == module)
                return int(i);
        if (libraries.size() >= size_t(kMaxLibraries))
            return -1;
    }
    const DnsSd::Api *api = Calls(module);
    std::lock_guard<std::mutex> lock(Mutex());
    Libraries().push_back({module, api});
    return int(Libraries().size() - 1);
}

int ChosenLibrary()
{
    if (!g_chosenSet) {
        // From the system's own folder only: never a dnsapi.dll put beside the program.
        g_chosen = LibraryIndex(LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        g_chosenSet = true;
    }
    return g_chosen;
}

quintptr Id(void *context)
{
    return reinterpret_cast<quintptr>(context);
}

// Under the lock.
const DnsSd::Api *LibraryOf(quintptr id)
{
    const size_t index = id & (kMaxLibraries - 1);
    return index < Libraries().size() ? Libraries()[index].api : nullptr;
}

bool IsOpen(quintptr id)
{
    std::lock_guard<std::mutex> lock(Mutex());
    const auto found = Entries().find(id);
    return found != Entries().end() && found->second.receiver;
}

// A system thread: hands the answer to the receiver's thread, or drops it.
void Deliver(quintptr id, TAnswer answer, bool once)
{
    std::shared_ptr<void> released; // freed after the lock
    std::lock_guard<std::mutex> lock(Mutex());
    const auto found = Entries().find(id);
    if (found == Entries().end())
        return;
    TEntry &entry = found->second;
    if (once && entry.owed > 0)
        --entry.owed;
    if (!entry.receiver) {
        if (entry.owed == 0) {
            released = std::move(entry.kept);
            Entries().erase(found);
        }
        return;
    }
    QMetaObject::invokeMethod(
        entry.receiver,
        [id, handler = entry.handler, answer = std::move(answer)] {
            if (IsOpen(id))
                handler(answer);
        },
        Qt::QueuedConnection);
}

// A system thread, in a callback: copies what the system handed over into an answer, frees it
// with the calls of the library it came from, and delivers the answer. Nothing may leave a
// callback of the system's: on a failure the answer is lost, and what was handed over is still
// freed, once.
template <class Copy, class Free>
void TakeAnswer(void *context, DWORD status, bool once, const Copy &copy, const Free &free)
{
    const quintptr id = Id(context);
    const DnsSd::Api *api;
    {
        std::lock_guard<std::mutex> lock(Mutex());
        api = LibraryOf(id);
    }
    TAnswer answer;
    answer.status = status;
    bool copied = false;
    try {
        copy(answer);
        copied = true;
    } catch (...) {
        // the answer is lost
    }
    if (api)
        free(*api); // once, whatever the copy came to
    if (copied) {
        try {
            Deliver(id, std::move(answer), once);
        } catch (...) {
            // the answer is lost
        }
    }
}

} // namespace

void UseServiceLibrary(const QString &path)
{
    if (path.isEmpty()) {
        g_chosenSet = false;
        return;
    }
    const std::wstring file = path.toStdWString();
    g_chosen = LibraryIndex(LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    g_chosenSet = true;
}

TDnsSdLink::TDnsSdLink(QObject *receiver) : receiver_(receiver), api_(nullptr), library_(ChosenLibrary())
{
    if (library_ < 0)
        return;
    std::lock_guard<std::mutex> lock(Mutex());
    api_ = Libraries()[size_t(library_)].api;
}

TDnsSdLink::~TDnsSdLink()
{
    const std::set<void *> open = open_;
    for (void *context : open)
        Close(context);
}

void *TDnsSdLink::Open(std::function<void(const TAnswer &)> handler, std::shared_ptr<void> kept)
{
    std::lock_guard<std::mutex> lock(Mutex());
    const quintptr id = (++g_serial << kLibraryBits) | quintptr(library_);
    Entries()[id] = TEntry{receiver_, std::move(handler), std::move(kept)};
    void *context = reinterpret_cast<void *>(id);
    open_.insert(context);
    return context;
}

bool TDnsSdLink::Call(void *context, bool once, const std::function<DWORD()> &call)
{
    // Counted before the call: its answer may come before the call returns.
    if (once) {
        std::lock_guard<std::mutex> lock(Mutex());
        const auto found = Entries().find(Id(context));
        if (found != Entries().end())
            ++found->second.owed;
    }
    if (call() == DnsSd::RequestPending)
        return true;
    if (once) {
        std::lock_guard<std::mutex> lock(Mutex());
        const auto found = Entries().find(Id(context));
        if (found != Entries().end() && found->second.owed > 0)
            --found->second.owed;
    }
    return false;
}

bool TDnsSdLink::Answered(void *context) const
{
    std::lock_guard<std::mutex> lock(Mutex());
    const auto found = Entries().find(Id(context));
    return found == Entries().end() || found->second.owed == 0;
}

void TDnsSdLink::Close(void *context, bool awaiting)
{
    open_.erase(context);
    std::shared_ptr<void> released;
    std::function<void(const TAnswer &)> handler;
    std::lock_guard<std::mutex> lock(Mutex());
    const auto found = Entries().find(Id(context));
    if (found == Entries().end())
        return;
    TEntry &entry = found->second;
    if (awaiting && entry.owed > 0) {
        entry.receiver = nullptr;
        handler = std::move(entry.handler);
        return;
    }
    released = std::move(entry.kept);
    Entries().erase(found);
}

void WINAPI TDnsSdLink::Browsed(DWORD status, void *context, DnsSd::Record *records)
{
    TakeAnswer(
        context, status, false,
        [records](TAnswer &answer) {
            for (const DnsSd::Record *r = records; r; r = r->pNext)
                if (r->wType == DnsSd::TypePtr && r->Data.pNameHost)
                    answer.pointers.emplace_back(QString::fromWCharArray(r->Data.pNameHost), r->dwTtl);
        },
        [records](const DnsSd::Api &api) {
            if (records)
                api.RecordListFree(records, DnsSd::FreeRecordList);
        });
}

void WINAPI TDnsSdLink::Completed(DWORD status, void *context, DnsSd::ServiceInstance *instance)
{
    TakeAnswer(
        context, status, true,
        [instance](TAnswer &answer) {
            if (!instance)
                return;
            if (instance->pszInstanceName)
                answer.name = QString::fromWCharArray(instance->pszInstanceName);
            if (instance->ip4Address) {
                const auto *b = reinterpret_cast<const unsigned char *>(instance->ip4Address);
                answer.address = QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
            }
            answer.port = instance->wPort;
        },
        [instance](const DnsSd::Api &api) {
            if (instance)
                api.FreeInstance(instance);
        });
}

} // namespace Discovery
