// X11 properties through Qt's own connection.
#include "shell/x11_windows.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "window/net_wm_state.hpp"

namespace kestrava::shell {

namespace {

using window::x11_atom;
using window::x11_connection;
using window::x11_root;

// Asks the X server about the active and focused windows and sets taskbar hints, over the
// connection Qt already holds. The process id takes two steps: a property of the root window names
// the active window, and a property of that window names its process. Both go through this one
// reader, which waits for the server's reply. A missing connection, reply or property comes out as
// none.
std::optional<std::uint32_t> cardinal_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                               xcb_atom_t type) {
    // Reads from offset 0 without deleting the property. The length of 1 counts 32-bit units, so
    // at most four bytes come back.
    auto cookie = xcb_get_property(c, 0, w, prop, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    std::optional<std::uint32_t> value;
    // An absent property still gets a reply, with format 0, and one of another type comes without
    // a value, so a non-null reply alone proves nothing.
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        value = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    }
    // xcb hands over the reply as malloc memory; the value was copied out before.
    std::free(reply);
    return value;
}

}  // namespace

std::optional<std::uint32_t> active_window_id() {
    xcb_connection_t* c = x11_connection();
    if (c == nullptr) return std::nullopt;
    const auto active = cardinal_property(c, x11_root(c), x11_atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    // Window id 0 means that no window is active.
    if (!active || *active == 0) return std::nullopt;
    return active;
}

std::optional<std::uint32_t> input_focus_window() {
    xcb_connection_t* c = x11_connection();
    if (c == nullptr) return std::nullopt;
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (reply == nullptr) return std::nullopt;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    // PointerRoot is a focus mode, not a window id, so it counts as no window.
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT) return std::nullopt;
    return focus;
}

std::optional<pid_t> active_window_pid() {
    xcb_connection_t* c = x11_connection();
    if (c == nullptr) return std::nullopt;
    const auto active = active_window_id();
    if (!active) return std::nullopt;
    const auto pid = cardinal_property(c, *active, x11_atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

void set_skip_taskbar(QWidget* window, bool skip) {
    window::set_net_wm_state(window, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}, skip);
}

void set_skip_taskbar_aside(QWidget* window, std::function<bool()> skip, std::function<void()> then) {
    window::set_net_wm_state_aside(window, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"},
                                   std::move(skip), std::move(then));
}

}  // namespace kestrava::shell
