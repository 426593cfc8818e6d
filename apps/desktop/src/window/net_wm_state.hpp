// The window manager's state atoms of a window (_NET_WM_STATE) through Qt's own X11
// connection. Main thread; nothing on other platforms.
#pragma once

#include <xcb/xproto.h>

#include <functional>
#include <initializer_list>

class QWidget;
struct xcb_connection_t;

namespace kestrava::window {

// Qt's X11 connection; null on other platforms.
[[nodiscard]] xcb_connection_t* x11_connection();
[[nodiscard]] xcb_atom_t x11_atom(xcb_connection_t* c, const char* name);
[[nodiscard]] xcb_window_t x11_root(xcb_connection_t* c);

// Adds (`on`) or removes the named atoms of the window's _NET_WM_STATE: on the property, which
// the window manager reads at the next mapping, and, while the window is shown, through a
// request to the window manager, so the window is never re-created.
void set_net_wm_state(QWidget* window, std::initializer_list<const char*> names, bool on);
// As set_net_wm_state for a window not yet shown, without waiting for the X server on this
// thread: the property is read on a thread of its own and changed in a later turn, once the
// answer is back, with `on()` as it is then; `then` runs after it. A window gone meanwhile
// takes neither. Without X11, both run at once.
void set_net_wm_state_aside(QWidget* window, std::initializer_list<const char*> names,
                            std::function<bool()> on, std::function<void()> then);

// Gives the keyboard to a shown window at the server's current time. A request stamped with
// the time of the last event Qt saw is refused by the server once a closing window handed the
// focus back since, and the window would take no keys.
void take_x11_input_focus(QWidget* window);

}  // namespace kestrava::window
