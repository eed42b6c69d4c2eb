#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <windows.h>

namespace Discovery {

// DNS-SD in dnsapi.dll (Windows 10 1809 and later), declared here as Microsoft documents it:
// MinGW's headers need not have it, and it is looked up at run time so that older systems (and
// Wine) run the programs as without it.
namespace DnsSd {

constexpr DWORD RequestPending = 9506; // DNS_REQUEST_PENDING: an asynchronous call is under way
constexpr ULONG RequestVersion1 = 1;   // DNS_QUERY_REQUEST_VERSION1
constexpr WORD TypePtr = 12;           // DNS_TYPE_PTR
constexpr int FreeRecordList = 1;      // DnsFreeRecordList

struct ServiceInstance {
    wchar_t *pszInstanceName;
    wchar_t *pszHostName;
    DWORD *ip4Address; // IP4_ADDRESS, in network order
    void *ip6Address;
    WORD wPort;
    WORD wPriority;
    WORD wWeight;
    DWORD dwPropertyCount;
    wchar_t **keys;
    wchar_t **values;
    DWORD dwInterfaceIndex;
};

struct ServiceCancel {
    void *reserved;
};

// DNS_RECORDW as far as a PTR record goes; records are only read, through pNext.
struct Record {
    Record *pNext;
    wchar_t *pName;
    WORD wType;
    WORD wDataLength;
    DWORD Flags;
    DWORD dwTtl;
    DWORD dwReserved;
    union {
        wchar_t *pNameHost; // DNS_PTR_DATAW
        void *align;
    } Data;
};

using BrowseCallback = void(WINAPI *)(DWORD status, void *context, Record *records);
using CompleteCallback = void(WINAPI *)(DWORD status, void *context, ServiceInstance *instance);

struct BrowseRequest {
    ULONG Version;
    ULONG InterfaceIndex;
    const wchar_t *QueryName;
    BrowseCallback pBrowseCallback; // version 1: records
    void *pQueryContext;
};

struct ResolveRequest {
    ULONG Version;
    ULONG InterfaceIndex;
    wchar_t *QueryName;
    CompleteCallback pResolveCompletionCallback;
    void *pQueryContext;
};

struct RegisterRequest {
    ULONG Version;
    ULONG InterfaceIndex;
    ServiceInstance *pServiceInstance;
    CompleteCallback pRegisterCompletionCallback;
    void *pQueryContext;
    HANDLE hCredentials;
    BOOL unicastEnabled;
};

// The calls of one library, all present.
struct Api {
    DWORD(WINAPI *Register)(RegisterRequest *, ServiceCancel *);
    DWORD(WINAPI *DeRegister)(RegisterRequest *, ServiceCancel *);
    LONG(WINAPI *Browse)(BrowseRequest *, ServiceCancel *);
    LONG(WINAPI *BrowseCancel)(ServiceCancel *);
    LONG(WINAPI *Resolve)(ResolveRequest *, ServiceCancel *);
    LONG(WINAPI *ResolveCancel)(ServiceCancel *);
    void(WINAPI *FreeInstance)(ServiceInstance *);
    void(WINAPI *RecordListFree)(Record *, int freeType);
};

} // namespace DnsSd

// Tests only: new links use the DNS-SD calls of the DLL at this full path (empty: the system's).
void UseServiceLibrary(const QString &path);

// What the system answered, copied out of what it handed over (which is freed at once).
struct TAnswer {
    DWORD status = 0;
    std::vector<std::pair<QString, DWORD>> pointers; // a browse's PTR targets and their TTLs
    QString name;                                    // an instance's full name
    QString address;                                 // its IPv4 address, when it has one
    quint16 port = 0;
};

// One object's requests to the system. The system calls back on threads of its own, at any time,
// also after a cancel or after the object has gone; so it is never handed a pointer, only an id
// that its callbacks look up under a lock. An answer for an id still open goes to the receiver's
// thread as a queued call and reaches the handler only if the id is open then too.
class TDnsSdLink {
public:
    explicit TDnsSdLink(QObject *receiver); // with the library in use now
    virtual ~TDnsSdLink();                  // closes every context still open
    TDnsSdLink(const TDnsSdLink &) = delete;
    TDnsSdLink &operator=(const TDnsSdLink &) = delete;

    // Null where the calls do not exist: then the link asks nothing.
    const DnsSd::Api *Api() const { return api_; }

    static void WINAPI Browsed(DWORD status, void *context, DnsSd::Record *records);
    static void WINAPI Completed(DWORD status, void *context, DnsSd::ServiceInstance *instance);

protected:
    // An id to pass the system as the context of requests; `kept` is what the system may read
    // while it still owes an answer.
    void *Open(std::function<void(const TAnswer &)> handler, std::shared_ptr<void> kept);
    // Makes a call under the context; `once` when it answers once (not a browse). False when the
    // call failed at once, which counts as no DNS-SD here.
    bool Call(void *context, bool once, const std::function<DWORD()> &call);
    // Whether a call made once has been answered (then there is nothing left to cancel).
    bool Answered(void *context) const;
    // No more answers reach the handler. With `awaiting`, what was kept stays until the answers
    // still owed have come; without, the calls were cancelled and owe none.
    void Close(void *context, bool awaiting = true);

private:
    QObject *receiver_;
    const DnsSd::Api *api_;
    int library_;
    std::set<void *> open_;
};

} // namespace Discovery
