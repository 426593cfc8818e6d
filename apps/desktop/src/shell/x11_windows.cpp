// X11 properties through Qt's own connection.
#include "shell/x11_windows.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrava::shell {

namespace {

xcb_connection_t* connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}

std::optional<std::uint32_t> cardinal_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                               xcb_atom_t type) {
    auto cookie = xcb_get_property(c, 0, w, prop, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<std::uint32_t> value;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
}

xcb_window_t root_of(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

}  // namespace

std::optional<pid_t> active_window_pid() {
    xcb_connection_t* c = connection();
    if (c == nullptr) return std::nullopt;
    const auto active = cardinal_property(c, root_of(c), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || *active == 0) return std::nullopt;
    const auto pid = cardinal_property(c, *active, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

void set_skip_taskbar(QWidget* window, bool skip) {
    xcb_connection_t* c = connection();
    if (c == nullptr || window == nullptr) return;
    window->winId();  // makes the native window
    const auto id = static_cast<xcb_window_t>(window->windowHandle()->winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t hints[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    // The property as the window manager reads it at mapping: ours replace the two hints.
    auto cookie = xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64);
    std::vector<xcb_atom_t> atoms;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n; ++i) {
            if (v[i] != hints[0] && v[i] != hints[1]) atoms.push_back(v[i]);
        }
        std::free(reply);
    }
    if (skip) atoms.insert(atoms.end(), std::begin(hints), std::end(hints));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    if (window->isVisible()) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
        event.data.data32[1] = hints[0];
        event.data.data32[2] = hints[1];
        event.data.data32[3] = 1;
        xcb_send_event(c, 0, root_of(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
}

}  // namespace kestrava::shell
