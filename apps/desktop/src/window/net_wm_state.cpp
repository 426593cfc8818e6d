// _NET_WM_STATE on the property and through the window manager.
#include "window/net_wm_state.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "globals/serial_pool.hpp"

namespace kestrava::window {

// Null before the application object exists as well as on other platforms. `x11_atom` and
// `x11_root` do not test for it, so callers must check first.
xcb_connection_t* x11_connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t x11_atom(xcb_connection_t* c, const char* name) {
    // An atom stays the same while the connection lasts, and each ask waits for the X server.
    // Asked from the thread that reads a window's state aside too.
    static std::mutex guard;
    static std::map<std::pair<xcb_connection_t*, std::string>, xcb_atom_t> known;
    auto key = std::pair(c, std::string(name));
    {
        // The lock is not held while the server is asked. Two threads may then ask for the same
        // name at once; both get the same atom, and the second `emplace` changes nothing.
        std::lock_guard lock(guard);
        if (const auto it = known.find(key); it != known.end()) return it->second;
    }
    // The 0 asks the server to create a name it does not know yet, so a missing atom means that
    // the request failed.
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    std::lock_guard lock(guard);
    // A failure is not remembered, so the next call asks again.
    if (a != XCB_ATOM_NONE) known.emplace(std::move(key), a);
    return a;
}

xcb_window_t x11_root(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

namespace {

// Counts the changes made by set_net_wm_state, so that a reading aside that one came after is
// not written over it.
std::atomic<std::uint64_t> state_changes{0};

// The window's _NET_WM_STATE atoms but the named ones. Any thread.
std::vector<xcb_atom_t> other_atoms(xcb_connection_t* c, xcb_window_t id,
                                    const std::vector<xcb_atom_t>& hints) {
    // Reads at most 64 atoms, as the length counts units of four bytes, and leaves the property in
    // place. A window without the property gives an empty list.
    auto cookie = xcb_get_property(c, 0, id, x11_atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64);
    std::vector<xcb_atom_t> atoms;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length comes in bytes and an atom takes four: 12 bytes are 3 atoms.
        const int n = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < n; ++i) {
            if (std::ranges::find(hints, v[i]) == hints.end()) atoms.push_back(v[i]);
        }
        std::free(reply);
    }
    return atoms;
}

QThreadPool& x11_reads() {
    static globals::SerialPool pool("kestrava-x11");
    return pool;
}

// Takes one or two names, because the client message below has two slots for atoms. Main thread,
// as it touches the widget.
void set_named_state(QWidget* window, const std::vector<std::string>& names, bool on) {
    xcb_connection_t* c = x11_connection();
    if (c == nullptr || window == nullptr || names.empty() || names.size() > 2) return;
    // Counted before the property is read, so that an earlier reading aside finds its copy out of
    // date and reads again.
    ++state_changes;
    // `windowHandle()` can be null until the native window exists.
    window->winId();  // makes the native window
    const auto id = static_cast<xcb_window_t>(window->windowHandle()->winId());
    const xcb_atom_t state = x11_atom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> hints;
    for (const auto& n : names) hints.push_back(x11_atom(c, n.c_str()));
    // The property as the window manager reads it at mapping: ours replace the named atoms.
    std::vector<xcb_atom_t> atoms = other_atoms(c, id, hints);
    // The named atoms were left out of the reading, so adding them cannot make duplicates. With A
    // and B on the property and B named, `on` writes A, B and off writes A.
    if (on) atoms.insert(atoms.end(), hints.begin(), hints.end());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    // Once a window is mapped, its state is the window manager's to change, and a client has to
    // ask by message; writing the property alone would not move the window.
    if (window->isVisible()) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
        event.data.data32[1] = hints[0];
        // Zero says that there is no second atom. One name switched on sends 1, the atom, 0, 1,
        // where the last 1 marks the request as coming from a normal application.
        event.data.data32[2] = hints.size() > 1 ? hints[1] : 0;
        event.data.data32[3] = 1;
        // The message goes to the root window with these two masks because that is where the
        // window manager listens for such requests.
        xcb_send_event(c, 0, x11_root(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    // xcb buffers requests; without the flush they could wait until something else writes to the
    // connection.
    xcb_flush(c);
}

}  // namespace

void set_net_wm_state(QWidget* window, std::initializer_list<const char*> names, bool on) {
    set_named_state(window, std::vector<std::string>(names.begin(), names.end()), on);
}

// Works in three steps: the ids and the change count are taken here, the slow reading runs on the
// pool's thread, and the write is queued back to the main thread. `on` is called only in the last
// step, so it gives the state wanted then, not at the call.
void set_net_wm_state_aside(QWidget* window, std::initializer_list<const char*> names,
                            std::function<bool()> on, std::function<void()> then) {
    xcb_connection_t* c = x11_connection();
    if (c == nullptr || window == nullptr || names.size() == 0 || names.size() > 2) {
        // Without a connection or with a wrong number of names this call changes nothing, yet `on`
        // and `then` still run before the function returns. A null window skips `on` but not
        // `then`.
        if (window != nullptr) set_net_wm_state(window, names, on());
        if (then) then();
        return;
    }
    window->winId();  // makes the native window
    const auto id = static_cast<xcb_window_t>(window->windowHandle()->winId());
    std::vector<std::string> named(names.begin(), names.end());
    // Taken before the reading starts, so a change made by `set_named_state` during it is noticed.
    const std::uint64_t since = state_changes;
    QPointer<QWidget> target(window);
    // The worker uses only the connection, the id and the names. `target` is merely carried along,
    // since a widget may be touched on the main thread alone.
    x11_reads().start([c, id, named = std::move(named), since, target, on = std::move(on),
                       then = std::move(then)]() mutable {
        std::vector<xcb_atom_t> hints;
        for (const auto& n : named) hints.push_back(x11_atom(c, n.c_str()));
        auto others = std::make_shared<std::vector<xcb_atom_t>>(other_atoms(c, id, hints));
        QMetaObject::invokeMethod(
            qApp,
            [c, id, hints = std::move(hints), others, since, target, on = std::move(on),
             then = std::move(then), named = std::move(named)] {
                // Leaving here skips `then` as well.
                if (target.isNull() || x11_connection() != c) return;
                // The count covers all windows, so a change to another one also leads here; that
                // costs a wait for the server, not a wrong result. A visible window needs the
                // message that `set_named_state` sends.
                if (since != state_changes || target->isVisible()) {
                    // Changed since it was read, or shown meanwhile: read and set again here.
                    set_named_state(target, named, on());
                } else {
                    // Nothing here waits for the server: the worker has the other atoms ready, and
                    // its own lookups normally left the property's atom in the cache.
                    std::vector<xcb_atom_t> atoms = *others;
                    if (on()) atoms.insert(atoms.end(), hints.begin(), hints.end());
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, x11_atom(c, "_NET_WM_STATE"),
                                        XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(atoms.size()),
                                        atoms.data());
                    xcb_flush(c);
                }
                if (then) then();
            },
            Qt::QueuedConnection);
    });
}

void take_x11_input_focus(QWidget* window) {
    xcb_connection_t* c = x11_connection();
    // X11 answers a focus request for a window that is not viewable with an error.
    if (c == nullptr || window == nullptr || !window->isVisible() || window->windowHandle() == nullptr)
        return;
    const auto id = static_cast<xcb_window_t>(window->windowHandle()->winId());
    // Should the window stop being viewable, the server passes the focus to its closest viewable
    // ancestor.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(c);
}

}  // namespace kestrava::window
