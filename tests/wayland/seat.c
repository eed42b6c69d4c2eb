/* A weston module giving the headless backend a seat with a keyboard and a pointer, as any
 * desktop has: without one the compositor activates no window, and Qt's text input, which
 * assumes a seat, crashes on the first focus change. */
#include <libweston/libweston.h>
#include <libweston/zalloc.h>
#include <weston.h>

/* Exported by libweston but declared only in its internal header. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *ec, const char *name);
void weston_seat_release(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
int weston_seat_init_pointer(struct weston_seat *seat);

struct test_seat {
    struct weston_seat seat;
    struct wl_listener destroy;
};

static void destroy_seat(struct wl_listener *listener, void *data)
{
    struct test_seat *s = wl_container_of(listener, s, destroy);
    (void)data;
    wl_list_remove(&s->destroy.link);
    weston_seat_release(&s->seat);
    free(s);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
    struct test_seat *s = zalloc(sizeof *s);
    (void)argc;
    (void)argv;
    if (!s)
        return -1;
    weston_seat_init(&s->seat, compositor, "seat0");
    if (weston_seat_init_keyboard(&s->seat, NULL) < 0 || weston_seat_init_pointer(&s->seat) < 0) {
        weston_seat_release(&s->seat);
        free(s);
        return -1;
    }
    s->destroy.notify = destroy_seat;
    wl_signal_add(&compositor->destroy_signal, &s->destroy);
    return 0;
}
