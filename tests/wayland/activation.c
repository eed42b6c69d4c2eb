/* A weston module giving the compositor the xdg-activation protocol, which weston 10 lacks, and
 * writing what windows ask for to $XDG_RUNTIME_DIR/activations.log, a line each:
 *   focus <title>      a token backed by an input event (set_serial) was used: a request for focus
 *   attention <title>  a token with no event behind it: the window asks for attention
 * It only records; it activates nothing, as a compositor refusing focus would. */
#include "xdg-activation-v1-server-protocol.h"

#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>
#include <libweston/zalloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <weston.h>

/* Exists twice after a commit: the original belongs to the client's token resource and is freed
   with it, the copy belongs to the table. The name is empty until the commit; the longest,
   "token-4294967295", is 16 characters and fits. */
struct token {
    char name[32];
    int serial_set;
};

struct activation {
    FILE *log;
    unsigned next;
    struct token **tokens; /* committed, by number */
    size_t count;
};

/* Shared by all handlers and clients. Static storage starts it zeroed, so the first realloc gets
   NULL and allocates afresh, and numbering starts at token-0. */
static struct activation the;

static void token_set_serial(struct wl_client *c, struct wl_resource *r, uint32_t serial, struct wl_resource *seat)
{
    struct token *t = wl_resource_get_user_data(r);
    (void)c, (void)serial, (void)seat;
    /* Only the fact that a serial was given is kept; its value is not checked against real input
       events. */
    t->serial_set = 1;
}

static void token_set_app_id(struct wl_client *c, struct wl_resource *r, const char *app_id)
{
    (void)c, (void)r, (void)app_id;
}

static void token_set_surface(struct wl_client *c, struct wl_resource *r, struct wl_resource *surface)
{
    (void)c, (void)r, (void)surface;
}

static void token_commit(struct wl_client *c, struct wl_resource *r)
{
    struct token *t = wl_resource_get_user_data(r);
    struct token *kept = zalloc(sizeof *kept);
    struct token **grown = realloc(the.tokens, (the.count + 1) * sizeof *grown);
    (void)c;
    if (!kept || !grown) {
        free(kept);
        wl_client_post_no_memory(c);
        return;
    }
    the.tokens = grown;
    snprintf(t->name, sizeof t->name, "token-%u", the.next++);
    *kept = *t;
    /* The table keeps its own copy because a client may destroy the token object before the name
       is used. Entries are not removed on use, so a name used twice logs two lines. */
    the.tokens[the.count++] = kept;
    /* Sent after the copy is stored, so a name the client has received can be found by activate. */
    xdg_activation_token_v1_send_done(r, t->name);
}

static void token_destroy(struct wl_client *c, struct wl_resource *r)
{
    (void)c;
    wl_resource_destroy(r);
}

/* Entries are matched by position, so they must follow the order of the requests in the protocol;
   the same goes for activation_impl. */
static const struct xdg_activation_token_v1_interface token_impl = {
    token_set_serial, token_set_app_id, token_set_surface, token_commit, token_destroy,
};

/* Runs when the resource goes, whether by the client's request or by its disconnecting, so
   token_destroy frees nothing itself. */
static void free_token(struct wl_resource *r)
{
    free(wl_resource_get_user_data(r));
}

static void activation_destroy(struct wl_client *c, struct wl_resource *r)
{
    (void)c;
    wl_resource_destroy(r);
}

static void get_activation_token(struct wl_client *c, struct wl_resource *r, uint32_t id)
{
    struct token *t = zalloc(sizeof *t);
    struct wl_resource *res = t ? wl_resource_create(c, &xdg_activation_token_v1_interface, wl_resource_get_version(r), id) : NULL;
    /* Covers both failures: without a token no resource is created, and free accepts NULL. Once
       the implementation is set, the resource owns the token. */
    if (!res) {
        free(t);
        wl_client_post_no_memory(c);
        return;
    }
    wl_resource_set_implementation(res, &token_impl, t, free_token);
}

static void activate(struct wl_client *c, struct wl_resource *r, const char *name, struct wl_resource *surface)
{
    struct weston_surface *s = wl_resource_get_user_data(surface);
    /* A surface that is no desktop window, or has no title, is still logged, with nothing after
       the blank. */
    struct weston_desktop_surface *d = s ? weston_surface_get_desktop_surface(s) : NULL;
    const char *title = d ? weston_desktop_surface_get_title(d) : NULL;
    size_t i;
    (void)c, (void)r;
    for (i = 0; i < the.count; ++i)
        if (strcmp(the.tokens[i]->name, name) == 0)
            break;
    if (i == the.count || !the.log)
        return; /* an unknown token is ignored, as the protocol allows */
    fprintf(the.log, "%s %s\n", the.tokens[i]->serial_set ? "focus" : "attention", title ? title : "");
    /* Flushed per line so that a reader sees each request while the compositor is still running. */
    fflush(the.log);
}

static const struct xdg_activation_v1_interface activation_impl = {
    activation_destroy, get_activation_token, activate,
};

static void bind_activation(struct wl_client *c, void *data, uint32_t version, uint32_t id)
{
    struct wl_resource *r = wl_resource_create(c, &xdg_activation_v1_interface, version, id);
    (void)data;
    if (!r) {
        wl_client_post_no_memory(c);
        return;
    }
    /* No user data is needed, as the state is in the static struct. */
    wl_resource_set_implementation(r, &activation_impl, NULL, NULL);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
    const char *dir = getenv("XDG_RUNTIME_DIR");
    char path[4096];
    (void)argc, (void)argv;
    if (!dir)
        return -1;
    snprintf(path, sizeof path, "%s/activations.log", dir);
    /* Mode "w" empties the log of an earlier run. It is opened before the global is announced, so
       no client can bind before there is a log. */
    the.log = fopen(path, "w");
    if (!the.log)
        return -1;
    return wl_global_create(compositor->wl_display, &xdg_activation_v1_interface, 1, NULL, bind_activation) ? 0 : -1;
}
