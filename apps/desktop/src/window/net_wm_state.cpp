// _NET_WM_STATE on the property and through the window manager.
#include "window/net_wm_state.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrava::window {

xcb_connection_t* x11_connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t x11_atom(xcb_connection_t* c, const char* name) {
    // An atom stays the same while the connection lasts, and each ask waits for the X server.
    static std::map<std::pair<xcb_connection_t*, std::string>, xcb_atom_t> known;
    auto key = std::pair(c, std::string(name));
    if (const auto it = known.find(key); it != known.end()) return it->second;
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    if (a != XCB_ATOM_NONE) known.emplace(std::move(key), a);
    return a;
}

xcb_window_t x11_root(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

void set_net_wm_state(QWidget* window, std::initializer_list<const char*> names, bool on) {
    xcb_connection_t* c = x11_connection();
    if (c == nullptr || window == nullptr || names.size() == 0 || names.size() > 2) return;
    window->winId();  // makes the native window
    const auto id = static_cast<xcb_window_t>(window->windowHandle()->winId());
    const xcb_atom_t state = x11_atom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> hints;
    for (const char* n : names) hints.push_back(x11_atom(c, n));
    // The property as the window manager reads it at mapping: ours replace the named atoms.
    auto cookie = xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64);
    std::vector<xcb_atom_t> atoms;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n; ++i) {
            if (std::ranges::find(hints, v[i]) == hints.end()) atoms.push_back(v[i]);
        }
        std::free(reply);
    }
    if (on) atoms.insert(atoms.end(), hints.begin(), hints.end());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    if (window->isVisible()) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
        event.data.data32[1] = hints[0];
        event.data.data32[2] = hints.size() > 1 ? hints[1] : 0;
        event.data.data32[3] = 1;
        xcb_send_event(c, 0, x11_root(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
}

void take_x11_input_focus(QWidget* window) {
    xcb_connection_t* c = x11_connection();
    if (c == nullptr || window == nullptr || !window->isVisible() || window->windowHandle() == nullptr)
        return;
    const auto id = static_cast<xcb_window_t>(window->windowHandle()->winId());
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(c);
}

}  // namespace kestrava::window
