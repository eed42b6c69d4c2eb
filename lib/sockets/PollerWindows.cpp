#include "Poller.h"

#include "SocketError.h"
#include "app/Reports.h"

#include <winsock2.h>
#include <windows.h>
#include <unordered_map>

// The system tells of each socket by a message to a hidden window of the poller's own
// (WSAAsyncSelect), which the event loop dispatches with the window's other messages. Each
// registration has a message number of its own, so a message still queued for a socket that
// was closed is not taken for one that the system gave the same handle since.
struct TPoller::TSystem {
    struct Registration {
        TSocketWatch *watch = nullptr;
        UINT message = 0;
        LPARAM lastEnd = 0; // the end as told, to tell it again
    };

    HWND window = nullptr;
    std::unordered_map<SOCKET, Registration> sockets;
    UINT next = 0;

    static constexpr UINT kFirst = WM_APP + 0x100;
    static constexpr UINT kCount = 0xBFFF - kFirst;

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static void Told(TPoller *poller, SOCKET s, UINT message, LPARAM l);
};

namespace {

const wchar_t kClassName[] = L"TPollerWindow";

long systemEvents(uint32_t events)
{
    return (events & Readiness::In ? FD_READ | FD_ACCEPT | FD_CLOSE : 0)
         | (events & Readiness::Out ? FD_WRITE | FD_CONNECT : 0);
}

void select(SOCKET s, HWND window, UINT message, uint32_t events)
{
    const long wanted = systemEvents(events);
    if (WSAAsyncSelect(s, window, wanted ? message : 0, wanted) != 0)
        throw ESocketError(SocketErrorText(WSAGetLastError(), "WSAAsyncSelect"));
}

} // namespace

LRESULT CALLBACK TPoller::TSystem::WindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message >= kFirst && message < kFirst + kCount) {
        if (auto *poller = reinterpret_cast<TPoller *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            Told(poller, SOCKET(w), message, l);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

void TPoller::TSystem::Told(TPoller *poller, SOCKET s, UINT message, LPARAM l)
{
    auto found = poller->system_->sockets.find(s);
    if (found == poller->system_->sockets.end() || found->second.message != message)
        return; // for a registration that has ended
    const int error = WSAGETSELECTERROR(l);
    uint32_t events = 0;
    switch (WSAGETSELECTEVENT(l)) {
    case FD_READ:
    case FD_ACCEPT:
        events = Readiness::In;
        break;
    case FD_CLOSE:
        found->second.lastEnd = l;
        events = Readiness::In | Readiness::HangUp;
        break;
    case FD_WRITE:
    case FD_CONNECT:
        events = Readiness::Out;
        break;
    default:
        return;
    }
    if (error != 0)
        events |= Readiness::Error;
    TSocketWatch *watch = found->second.watch;
    poller->RunRound([&] { TReports::Guard([&] { watch->Ready(events, error); }); });
}

TPoller::TPoller(QObject *parent)
    : QObject(parent), system_(std::make_unique<TSystem>())
{
    static const bool registered = [] {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = &TSystem::WindowProc;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = kClassName;
        return RegisterClassExW(&c) != 0;
    }();
    (void)registered;
    system_->window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    if (!system_->window)
        throw ESocketError(SocketErrorText(int(GetLastError()), "CreateWindowEx"));
    SetWindowLongPtrW(system_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TPoller::~TPoller()
{
    for (const auto &[s, registration] : system_->sockets)
        WSAAsyncSelect(s, system_->window, 0, 0);
    SetWindowLongPtrW(system_->window, GWLP_USERDATA, 0);
    DestroyWindow(system_->window);
}

void TPoller::Add(TSocketHandle s, TSocketWatch *watch, uint32_t events)
{
    TSystem::Registration r;
    r.watch = watch;
    r.message = TSystem::kFirst + system_->next;
    system_->next = (system_->next + 1) % TSystem::kCount;
    select(SOCKET(s), system_->window, r.message, events);
    system_->sockets[SOCKET(s)] = r;
}

void TPoller::Modify(TSocketHandle s, TSocketWatch *watch, uint32_t events)
{
    auto found = system_->sockets.find(SOCKET(s));
    if (found == system_->sockets.end()) {
        Add(s, watch, events);
        return;
    }
    found->second.watch = watch;
    // A condition that already holds is told again at once: as level-triggered as Linux.
    select(SOCKET(s), system_->window, found->second.message, events);
}

void TPoller::Remove(TSocketHandle s)
{
    WSAAsyncSelect(SOCKET(s), system_->window, 0, 0);
    system_->sockets.erase(SOCKET(s));
}

void TPoller::TellEndAgain(TSocketHandle s)
{
    auto found = system_->sockets.find(SOCKET(s));
    if (found != system_->sockets.end() && found->second.lastEnd != 0)
        PostMessageW(system_->window, found->second.message, WPARAM(s), found->second.lastEnd);
}
