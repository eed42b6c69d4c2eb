#include "WaylandAttention.h"

#include "xdg-activation-v1-client-protocol.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <cstring>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

namespace {

// The compositor's activation global, bound on an event queue of our own so that waiting for
// its answers never dispatches Qt's events.
struct TActivation {
    wl_display *display = nullptr;
    wl_event_queue *queue = nullptr;
    xdg_activation_v1 *global = nullptr;
};

void OnGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *a = static_cast<TActivation *>(data);
    if (!a->global && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        a->global = static_cast<xdg_activation_v1 *>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void OnGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

void OnTokenDone(void *data, xdg_activation_token_v1 *, const char *token)
{
    *static_cast<QByteArray *>(data) = token;
}

const xdg_activation_token_v1_listener kTokenListener{OnTokenDone};

// One display a process: bound the first time a window asks.
TActivation &ActivationOn(wl_display *display)
{
    static TActivation a;
    if (a.display == display)
        return a;
    a = TActivation{display, wl_display_create_queue(display), nullptr};
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), a.queue);
    wl_registry *registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &a);
    wl_display_roundtrip_queue(display, a.queue);
    wl_registry_destroy(registry);
    return a;
}

// Kept on the window while it has asked and not yet been active since.
class TAsked : public QObject {
public:
    explicit TAsked(QWindow *window) : QObject(window)
    {
        connect(window, &QWindow::activeChanged, this, [this, window] {
            if (window->isActive())
                deleteLater();
        });
    }
};

} // namespace

bool AskWaylandForAttention(QWindow *window)
{
    // On the Server's path for every chunk: whatever can say no cheaply goes first.
    static const bool wayland = QGuiApplication::platformName() == QLatin1String("wayland");
    if (!wayland || !window || window->isActive() || window->findChild<TAsked *>(QString(), Qt::FindDirectChildrenOnly))
        return false;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = static_cast<wl_display *>(native ? native->nativeResourceForIntegration("wl_display") : nullptr);
    if (!display)
        return false;
    TActivation &activation = ActivationOn(display);
    if (!activation.global)
        return false; // the compositor has no such protocol
    auto *surface = static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window));
    if (!surface)
        return false;
    QByteArray token;
    xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(activation.global);
    xdg_activation_token_v1_add_listener(request, &kTokenListener, &token);
    xdg_activation_token_v1_set_surface(request, surface);
    const QByteArray app = QGuiApplication::desktopFileName().toUtf8();
    if (!app.isEmpty())
        xdg_activation_token_v1_set_app_id(request, app.constData());
    xdg_activation_token_v1_commit(request);
    // The compositor answers a commit at once; one round trip bounds the wait.
    if (wl_display_roundtrip_queue(display, activation.queue) < 0)
        token.clear();
    xdg_activation_token_v1_destroy(request);
    if (token.isEmpty())
        return false;
    xdg_activation_v1_activate(activation.global, token.constData(), surface);
    wl_display_flush(display);
    new TAsked(window);
    return true;
}
