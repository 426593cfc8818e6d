// Hot keys over XCB: GrabKey on the root window of a connection of our own, read by a thread
// that also hears the XKB keymap and group changes; layouts through xkbcommon.
#include <xcb/xcb.h>

#include "kestrava/platform/hot_keys.hpp"

// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrava::platform {

namespace {

constexpr std::uint8_t kBadAccess = 10;  // X protocol error code

struct ContextFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
using ContextPtr = std::unique_ptr<xkb_context, ContextFree>;
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapFree>;

// A snapshot of one keymap and one group. Later layout changes do not reach it, so a caller told
// of a change must ask for a new one.
class XkbLayout final : public KeyboardLayout {
  public:
    XkbLayout(KeymapPtr keymap, xkb_layout_index_t group) : keymap_(std::move(keymap)), group_(group) {}

    std::optional<char32_t> character(std::uint32_t evdev_code, bool shifted) const override {
        // X key codes are evdev codes plus 8: evdev 30, the A key on a US board, is X code 38.
        const xkb_keycode_t code = evdev_code + 8;
        // Zero for a code the keymap does not define. Otherwise this is the range the group must
        // fall in: group 2 on a key with two groups reads group 0.
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_.get(), code);
        if (layouts == 0) return std::nullopt;
        // A key with fewer groups than the keymap wraps, as the server does.
        const xkb_layout_index_t group = group_ < layouts ? group_ : group_ % layouts;
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap_.get(), code, group, shifted ? 1 : 0, &syms);
        // A level with no symbol, or with several, has no single character to report.
        if (n != 1) return std::nullopt;
        const std::uint32_t c = xkb_keysym_to_utf32(syms[0]);
        // Keys such as Shift or F1 have a keysym but no Unicode character, which xkbcommon reports
        // as 0.
        if (c == 0) return std::nullopt;
        return static_cast<char32_t>(c);
    }

  private:
    KeymapPtr keymap_;
    xkb_layout_index_t group_;
};

// Any code not listed keeps its number in the text, so the message can still be traced to an X
// error.
std::string error_text(std::uint8_t code) {
    switch (code) {
        case kBadAccess:
            return "BadAccess (attempt to access private resource denied)";
        case 2:
            return "BadValue (integer parameter out of range for operation)";
        case 3:
            return "BadWindow (invalid Window parameter)";
        default:
            return "X error " + std::to_string(code);
    }
}

// Owns the connection and the thread that reads it. Grabs and layout queries run on the caller's
// thread and wait for their own replies while the reader waits for events, which XCB allows on one
// connection. grabs_ is shared by both sides under mutex_; callbacks_ is set before the thread
// starts and is called on that thread.
class X11HotKeys final : public HotKeyRegistrar {
  public:
    X11HotKeys(xcb_connection_t* c, xcb_window_t root, std::uint8_t xkb_event, std::int32_t device,
               HotKeyCallbacks callbacks)
        : c_(c), root_(root), xkb_event_(xkb_event), device_(device), callbacks_(std::move(callbacks)) {
        // A window of our own only to wake the reader when we close.
        wake_ = xcb_generate_id(c_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        // The window is input-only and is not mapped, so it does not show on screen.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, wake_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, 0, nullptr);
        xcb_flush(c_);
        // Started last, as the thread compares events with wake_ and uses the other members from
        // its first moment.
        reader_ = std::thread([this] { read_events(); });
    }

    // The reader blocks in xcb_wait_for_event, so it is sent a message to end it. The order
    // matters: send, flush, join, then disconnect, since disconnecting first would free the
    // connection under the reader. Must not run on the reader thread, in a callback for instance,
    // because a thread cannot join itself. The server drops the remaining grabs when the
    // connection closes.
    ~X11HotKeys() override {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = wake_;
        event.type = XCB_ATOM_NONE;
        // With an empty event mask the server delivers the event to the client that created the
        // window, which is this connection.
        xcb_send_event(c_, 0, wake_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        // Without the flush the message could stay in the output buffer and the join would wait
        // for good.
        xcb_flush(c_);
        reader_.join();
        xcb_disconnect(c_);
    }

    // Takes the combination in all four lock variants or in none. The server matches modifiers
    // exactly, so a single grab would stop working as soon as Caps Lock or the Mod2 lock was on.
    std::expected<void, HotKeyError> grab(const GrabKey& key) override {
        std::vector<xcb_void_cookie_t> cookies;
        for (std::uint16_t extra : variants()) {
            // All requests are sent before the first is checked, so they can share a round trip.
            cookies.push_back(xcb_grab_key_checked(c_, 1, root_, key.modifiers | extra, key.keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        std::optional<HotKeyError> failure;
        for (auto cookie : cookies) {
            // Goes on after a failure so that every error object is collected and freed; the first
            // one is what the caller gets.
            if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
                if (!failure) {
                    failure = HotKeyError{
                        e->error_code == kBadAccess ? HotKeyErrorKind::AlreadyHeld : HotKeyErrorKind::Failed,
                        error_text(e->error_code)};
                }
                std::free(e);
            }
        }
        // A broken connection gives no error objects, so without this test the grab would look
        // like a success.
        if (xcb_connection_has_error(c_))
            return std::unexpected(HotKeyError{HotKeyErrorKind::Failed, "the X connection broke"});
        if (failure) {
            // The variants that did succeed must not stay behind.
            for (std::uint16_t extra : variants())
                xcb_ungrab_key(c_, key.keycode, root_, key.modifiers | extra);
            // Nobody waits for these unchecked requests, so they are pushed out now. Ungrabbing a
            // variant that another client holds has no effect, as the server releases only our own
            // grabs.
            xcb_flush(c_);
            return std::unexpected(*failure);
        }
        // Recorded only once the server has accepted every variant. A press that arrives before
        // this is not yet recognised and is dropped by the reader.
        std::lock_guard guard(mutex_);
        grabs_.push_back(key);
        return {};
    }

    std::expected<void, HotKeyError> ungrab(const GrabKey& key) override {
        std::vector<xcb_void_cookie_t> cookies;
        for (std::uint16_t extra : variants()) {
            cookies.push_back(xcb_ungrab_key_checked(c_, key.keycode, root_, key.modifiers | extra));
        }
        std::optional<HotKeyError> failure;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
                if (!failure) failure = HotKeyError{HotKeyErrorKind::Failed, error_text(e->error_code)};
                std::free(e);
            }
        }
        {
            std::lock_guard guard(mutex_);
            // Leaves the list even if the server reported an error, so the reader no longer
            // reports the combination. Every equal entry goes: a key grabbed twice needs one
            // ungrab.
            std::erase(grabs_, key);
        }
        if (failure) return std::unexpected(*failure);
        return {};
    }

    // Searches key codes upwards, then groups, then levels, and returns the first match. The
    // symbol may sit in a group that is not active or on a level that needs Shift; the result does
    // not say which.
    std::optional<std::uint8_t> keycode_for_keysym(std::uint32_t keysym) override {
        KeymapPtr keymap = fetch_keymap();
        if (!keymap) return std::nullopt;
        const xkb_keycode_t min = xkb_keymap_min_keycode(keymap.get());
        // Core X key codes fit in one byte, while XKB keymaps can go higher; the cap keeps the
        // cast below from cutting a code short. The loop variable is wider than a byte, so it
        // passes 255 and ends.
        const xkb_keycode_t max = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap.get()), 255);
        for (xkb_keycode_t code = min; code <= max; ++code) {
            const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap.get(), code);
            for (xkb_layout_index_t l = 0; l < layouts; ++l) {
                const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), code, l);
                for (xkb_level_index_t level = 0; level < levels; ++level) {
                    const xkb_keysym_t* syms = nullptr;
                    const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), code, l, level, &syms);
                    for (int i = 0; i < n; ++i) {
                        if (syms[i] == keysym) return static_cast<std::uint8_t>(code);
                    }
                }
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<KeyboardLayout> current_layout() override {
        KeymapPtr keymap = fetch_keymap();
        if (!keymap) return nullptr;
        // The state is read from the server only to learn the group in force now. It is released
        // at once, and the returned layout holds the keymap itself and does not need the
        // connection.
        xkb_state* state = xkb_x11_state_new_from_device(keymap.get(), c_, device_);
        if (state == nullptr) return nullptr;
        // The effective group is the one that counts for typing: base, latched and locked groups
        // combined.
        const xkb_layout_index_t group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
        xkb_state_unref(state);
        return std::make_unique<XkbLayout>(std::move(keymap), group);
    }

  private:
    // For a combination with Control, 0x04, the server is asked for 0x04, 0x06, 0x14 and 0x16,
    // Lock being 0x02 and Mod2 0x10 in the X protocol. Grabbing, undoing and ungrabbing walk the
    // same list, so nothing is left behind.
    static constexpr std::uint16_t kVariants[] = {0, kLockMask, kMod2Mask, kLockMask | kMod2Mask};
    static const std::uint16_t (&variants())[4] { return kVariants; }

    // Asks the server each time, so a changed keymap is seen on the next call. The keymap holds
    // its own reference to the context, which may therefore go at the end of this function.
    KeymapPtr fetch_keymap() {
        ContextPtr context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (!context) return nullptr;
        return KeymapPtr(
            xkb_x11_keymap_new_from_device(context.get(), c_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

    void read_events() {
        // Used by this thread alone, so it needs no lock. Key codes run from 0 to 255, so -1
        // matches none.
        int held = -1;  // the key code of our combination while it is down
        // The wait also returns null when the connection breaks. The thread then ends, and the
        // join in the destructor still returns.
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            // The top bit marks events made by a send request. Our wake message carries it, so it
            // arrives as 33 + 128 = 161 and would not be recognised without the mask.
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE &&
                reinterpret_cast<xcb_client_message_event_t*>(event)->window == wake_) {
                std::free(event);
                return;
            }
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                // Drops the two locks, and with 0xff the mouse buttons and the keyboard group in
                // the higher bits, so the value can equal a stored grab. Control with Mod2 on in
                // the second group is 0x2014 and becomes 0x04.
                const GrabKey pressed{
                    key->detail, static_cast<std::uint16_t>(key->state & ~(kLockMask | kMod2Mask) & 0xff)};
                if (type == XCB_KEY_RELEASE) {
                    // Compared by key code alone, since the modifiers may have been let go before
                    // the key.
                    if (held == key->detail) held = -1;
                } else if (held != key->detail) {
                    bool ours = false;
                    {
                        // The lock ends with this block, before the callback runs, so a callback
                        // may call grab or ungrab without waiting on itself.
                        std::lock_guard guard(mutex_);
                        for (const auto& g : grabs_) ours |= g == pressed;
                    }
                    if (ours) {
                        // From here on further presses of this key are ignored until its release.
                        held = key->detail;
                        if (callbacks_.pressed) callbacks_.pressed(pressed);
                    }
                }
            } else if (type == xkb_event_) {
                // The XKB event's own kind sits in the byte after the response type.
                const std::uint8_t kind = reinterpret_cast<const std::uint8_t*>(event)[1];
                bool changed = kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY;
                // State events also come for modifier presses and releases. Only a change of group
                // means another layout, so the rest are not passed on.
                if (kind == XCB_XKB_STATE_NOTIFY) {
                    changed = (reinterpret_cast<xcb_xkb_state_notify_event_t*>(event)->changed &
                               XCB_XKB_STATE_PART_GROUP_STATE) != 0;
                }
                if (changed && callbacks_.layout_changed) callbacks_.layout_changed();
            }
            std::free(event);
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_window_t wake_ = 0;
    std::uint8_t xkb_event_;
    std::int32_t device_;
    HotKeyCallbacks callbacks_;
    std::mutex mutex_;
    std::vector<GrabKey> grabs_;
    std::thread reader_;
};

}  // namespace

// Builds a layout from the installed XKB data without an X server.
std::unique_ptr<KeyboardLayout> xkb_layout_from_names(std::string_view layout, std::string_view variant) {
    // The flag keeps the XKB environment variables out of the names, so the same arguments do not
    // give different layouts from one environment to the next.
    ContextPtr context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return nullptr;
    // The library wants terminated strings, which a string_view does not promise. Both copies must
    // live until the keymap is built.
    const std::string l(layout), v(variant);
    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = l.c_str();
    names.variant = v.empty() ? nullptr : v.c_str();
    KeymapPtr keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return nullptr;
    // Group 0 is the first layout named: a list such as us,de answers for us.
    return std::make_unique<XkbLayout>(std::move(keymap), 0);
}

std::expected<std::unique_ptr<HotKeyRegistrar>, std::string> open_x11_hot_keys(HotKeyCallbacks callbacks) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // object still has to be released.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return std::unexpected(std::string("cannot open the X display"));
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen named by the display string: :0.1 gives number 1, so one step. Stops
    // early if the server has fewer screens.
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;

    // The server gives the keyboard extension its event number at run time; read_events needs it
    // to tell those events from core ones.
    std::uint8_t first_event = 0;
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &first_event,
                                     nullptr)) {
        xcb_disconnect(c);
        return std::unexpected(std::string("the X server has no keyboard extension"));
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const std::uint16_t maps =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, maps, maps, nullptr);
    // A held key repeats as presses only, so one press of the shortcut is one toggle.
    auto flags =
        xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
    // Waiting for the reply makes sure the flag is in force before any grab. Without it a repeat
    // would come as a release and a press, and read_events would report the shortcut again. A
    // failed request gives null, which free accepts.
    std::free(xcb_xkb_per_client_flags_reply(c, flags, nullptr));
    // The registrar takes over the connection and closes it in its destructor.
    return std::make_unique<X11HotKeys>(c, root, first_event, device, std::move(callbacks));
}

}  // namespace kestrava::platform
