/*
 * Answers two yes-or-no questions about the desktop, whether to cut motion and whether to cut
 * transparency, by asking the session bus and the X server afresh. Two free functions do the
 * probing and return an empty optional when the system gives no usable answer; the two methods
 * turn that into a plain bool. The fallbacks differ: an unknown animation setting keeps motion,
 * while an unknown compositor state cuts transparency. Nothing is cached, so a call can block on a
 * round trip.
 */
#include "kestrava/platform/display_preferences.hpp"

#include <gio/gio.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace kestrava::platform {

std::optional<bool> portal_enable_animations() {
    // Without a session bus address GLib would try to launch a bus of its own; ask nothing.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return std::nullopt;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // Waits at most 500 ms and does not start a portal that is not running. A timeout, an absent
    // service or a reply of another type leaves reply null.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.gnome.desktop.interface", "enable-animations"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // Older portals wrap the value once more.
    while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        // The inner value comes with its own reference, so the wrapper can be released before the
        // loop looks again.
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::optional<bool> out;
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        out = g_variant_get_boolean(value) != 0;
    if (value != nullptr) g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

std::optional<bool> compositor_running() {
    if (std::getenv("DISPLAY") == nullptr) return std::nullopt;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        if (c != nullptr) xcb_disconnect(c);
        return std::nullopt;
    }
    // By convention a compositing manager owns this selection for its screen: screen 0 gives
    // _NET_WM_CM_S0.
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    // The 1 asks for the atom only if it exists, so the probe creates nothing; no atom means no
    // compositor has claimed the name.
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(name.size()), name.c_str()), nullptr);
    std::optional<bool> out = false;
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        out = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    xcb_disconnect(c);
    return out;
}

bool SystemDisplayPreferences::reduce_motion() const {
    if (const char* v = std::getenv("QT_REDUCED_MOTION"); v != nullptr && std::atoi(v) != 0) return true;
    const auto animations = portal_enable_animations();
    return animations.has_value() && !*animations;
}

bool SystemDisplayPreferences::reduce_transparency() const {
    const auto running = compositor_running();
    return !running.value_or(false);
}

}  // namespace kestrava::platform
