/*
 * Reports whether the X11 window the window manager marks active is full screen, and signals when
 * that changes. The constructor opens its own xcb connection, selects property-change events on
 * the root window, and hands the connection's socket to a QSocketNotifier. readEvents drains the
 * event queue and rereads the state through followActiveWindow and activeIsFullScreen only when
 * the root's _NET_ACTIVE_WINDOW or the active window's _NET_WM_STATE changed. m_last holds the
 * answer last reported, so quietChanged fires only on a change. A null m_connection, left by a
 * failed connect or a lost display, makes each method report not quiet.
 */
#include "platform/linux/desktopquietsources.h"

#include "core/logcategories.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace zumbex::platform {

namespace {

// xcb allocates replies and events with malloc and the caller frees them; Reply owns one, so every
// return path frees it.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    // only_if_exists is 0, so the server creates the atom if no client has yet; a failed request
    // gives a null reply and XCB_ATOM_NONE.
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

X11FullScreenQuiet::X11FullScreenQuiet(const QByteArray &display, QObject *parent)
    : DesktopQuiet(parent)
{
    // xcb_connect fills this with the screen the display name asks for.
    int screenNumber = 0;
    xcb_connection_t *c
        = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    // xcb_connect returns a connection object even on failure, and it still has to be
    // disconnected; m_connection stays null, so isQuiet then returns false.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks the root list to that screen; a screen number beyond the count runs rem down to 0.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0) {
        xcb_disconnect(c);
        return;
    }
    m_connection = c;
    m_root = screens.data->root;
    m_activeAtom = internAtom(c, "_NET_ACTIVE_WINDOW");
    m_stateAtom = internAtom(c, "_NET_WM_STATE");
    m_fullScreenAtom = internAtom(c, "_NET_WM_STATE_FULLSCREEN");

    // Told when the active window changes, and when that window's state does.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11FullScreenQuiet::readEvents);
    // followActiveWindow must set m_active before activeIsFullScreen reads it.
    followActiveWindow();
    m_last = activeIsFullScreen();
    // Sends the buffered event-mask requests, which xcb otherwise holds back.
    xcb_flush(c);
}

X11FullScreenQuiet::~X11FullScreenQuiet()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11FullScreenQuiet::isQuiet()
{
    if (!m_connection)
        return false;
    // Asks the server directly instead of trusting m_last, and stores the fresh answer so
    // readEvents does not report it again.
    followActiveWindow();
    m_last = activeIsFullScreen();
    // Events read along with the replies wait in xcb's queue, where the
    // socket notifier does not see them.
    QMetaObject::invokeMethod(this, &X11FullScreenQuiet::readEvents, Qt::QueuedConnection);
    return m_last;
}

void X11FullScreenQuiet::readEvents()
{
    if (!m_connection)
        return;
    bool relevant = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The mask strips the bit that marks events sent by another client.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            // The loop goes on after a match so every queued event is read and freed.
            relevant = relevant || (notify->window == m_root && notify->atom == m_activeAtom)
                || (notify->window == m_active && notify->atom == m_stateAtom);
        }
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        // The display server went away: nothing to be quiet for any more.
        qCWarning(zumbexPlatform, "the X display closed; full-screen windows are no longer seen");
        m_notifier->setEnabled(false);
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        // relevant now tells whether quiet was last reported, so false is emitted only when it
        // was.
        relevant = m_last;
        m_last = false;
        if (relevant)
            emit quietChanged(false);
        return;
    }
    if (!relevant)
        return;
    followActiveWindow();
    const bool quiet = activeIsFullScreen();
    if (quiet != m_last) {
        m_last = quiet;
        emit quietChanged(quiet);
    }
}

void X11FullScreenQuiet::followActiveWindow()
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_root, m_activeAtom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    xcb_window_t active = XCB_WINDOW_NONE;
    if (reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply.get()) >= 4)
        active = *static_cast<xcb_window_t *>(xcb_get_property_value(reply.get()));
    // The event mask on this window is already selected.
    if (active == m_active)
        return;
    m_active = active;
    // The previous window keeps its mask; its state events are ignored because notify->window no
    // longer equals m_active.
    if (active != XCB_WINDOW_NONE) {
        // Another client's window: this connection's own event mask on it.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, active, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
}

bool X11FullScreenQuiet::activeIsFullScreen()
{
    if (m_active == XCB_WINDOW_NONE)
        return false;
    // The length is counted in 32-bit units, so up to 64 state atoms are read.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_active, m_stateAtom, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM)
        return false;
    // The value length is in bytes: 12 bytes gives 3 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    const auto *states = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    for (int i = 0; i < count; ++i) {
        if (states[i] == m_fullScreenAtom)
            return true;
    }
    return false;
}

} // namespace zumbex::platform
