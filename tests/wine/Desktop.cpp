/*
 * Drives the X display in two ways: by running xdotool as a child process, and over an XCB
 * connection of its own that listens on the root window. Window ids found by the first are decimal
 * strings, which the second turns back into numbers to match events. The listener must exist
 * before the request it should count, since earlier events are not delivered to it.
 */
#include "Desktop.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace Desktop {

namespace {

QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput() + ' '; // never null on success
}

} // namespace

bool Xdotool(const QStringList &args, QByteArray *output)
{
    const QByteArray out = run(QStringLiteral("xdotool"), args);
    if (output)
        *output = out;
    return !out.isNull();
}

// Searches at least once, even with a zero timeout. A search already running when the deadline
// passes is still waited for.
QString FindWindow(const QString &titlePattern, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        QByteArray found;
        Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern}, &found);
        const QString first = QString::fromLatin1(found).trimmed().section(u'\n', 0, 0);
        if (!first.isEmpty())
            return first;
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return {};
}

struct AttentionWatch::Connection {
    xcb_connection_t *x = nullptr;
    xcb_atom_t state = XCB_NONE;
    xcb_atom_t attention = XCB_NONE;
};

namespace {

xcb_atom_t atom(xcb_connection_t *x, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
}

} // namespace

AttentionWatch::AttentionWatch() : c_(new Connection)
{
    c_->x = xcb_connect(nullptr, nullptr);
    // The atoms stay XCB_NONE here, so Ok() reports false; the destructor still disconnects, as
    // XCB requires even for a failed connection.
    if (xcb_connection_has_error(c_->x))
        return;
    c_->state = atom(c_->x, "_NET_WM_STATE");
    c_->attention = atom(c_->x, "_NET_WM_STATE_DEMANDS_ATTENTION");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_->x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_->x, root, XCB_CW_EVENT_MASK, &mask);
    // XCB buffers requests and polling does not send them, so without the flush the event mask
    // might never reach the server.
    xcb_flush(c_->x);
}

AttentionWatch::~AttentionWatch()
{
    xcb_disconnect(c_->x);
    delete c_;
}

bool AttentionWatch::Ok() const
{
    return !xcb_connection_has_error(c_->x) && c_->state != XCB_NONE && c_->attention != XCB_NONE;
}

// The count is cumulative across calls and covers one window, while messages for other windows are
// kept for later queries. It takes the full waitMs even if a request arrives early.
int AttentionWatch::Requests(const QString &window, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    do {
        while (xcb_generic_event_t *e = xcb_poll_for_event(c_->x)) {
            // The top bit marks events sent by another client: 161 & 0x7f gives 33,
            // XCB_CLIENT_MESSAGE.
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *m = reinterpret_cast<xcb_client_message_event_t *>(e);
                // data[0]: 1 adds the state; data[1] and data[2]: the states.
                if (m->type == c_->state && m->format == 32 && m->data.data32[0] == 1
                    && (m->data.data32[1] == c_->attention || m->data.data32[2] == c_->attention))
                    asked_ << m->window;
            }
            free(e);
        }
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return int(asked_.count(window.toUInt()));
}

} // namespace Desktop
