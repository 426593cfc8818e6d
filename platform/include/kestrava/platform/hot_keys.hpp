// System-wide hot keys on X11 and the keyboard layout they are typed on: a registrar with a
// connection of its own that grabs keys on the root window, and the characters a layout
// gives each physical key. No Qt.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::platform {

// X modifier bits as the protocol names them.
inline constexpr std::uint16_t kShiftMask = 1, kLockMask = 2, kControlMask = 4, kMod1Mask = 8, kMod2Mask = 16,
                               kMod4Mask = 64;

// One grab: an X key code and the exact modifier bits that must be down with it.
struct GrabKey {
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;
    friend bool operator==(const GrabKey&, const GrabKey&) = default;
};

enum class HotKeyErrorKind {
    // Another client holds the combination (BadAccess): pick another one.
    AlreadyHeld,
    // No key of the current keyboard produces the key asked for.
    NoKey,
    // The X server refused for another reason or the connection broke.
    Failed,
};
struct HotKeyError {
    HotKeyErrorKind kind = HotKeyErrorKind::Failed;
    std::string message;
};

// The characters a keyboard layout gives physical keys (evdev codes), on its level 1
// (unshifted) and level 2 (shifted), in the layout group in force.
class KeyboardLayout {
  public:
    virtual ~KeyboardLayout() = default;
    // The one Unicode character of that key and level, or none (no symbol, or not a character).
    [[nodiscard]] virtual std::optional<char32_t> character(std::uint32_t evdev_code, bool shifted) const = 0;
};

// A layout compiled by xkbcommon from rules names ("us", "gb", "de" with a variant …); none
// when the names do not compile. Tests use it to stand for the user's keyboard.
[[nodiscard]] std::unique_ptr<KeyboardLayout> xkb_layout_from_names(std::string_view layout,
                                                                    std::string_view variant = {});

// Registers and unregisters grabs; its listener reports presses. Registration and lookup are
// called from one thread (the application's main thread); the callbacks run on the
// registrar's own thread.
class HotKeyRegistrar {
  public:
    virtual ~HotKeyRegistrar() = default;
    // Grabs the key with the modifiers, also with CapsLock and NumLock down. All four or none.
    [[nodiscard]] virtual std::expected<void, HotKeyError> grab(const GrabKey& key) = 0;
    [[nodiscard]] virtual std::expected<void, HotKeyError> ungrab(const GrabKey& key) = 0;
    // The key code of the first key that carries this keysym in the current keymap.
    [[nodiscard]] virtual std::optional<std::uint8_t> keycode_for_keysym(std::uint32_t keysym) = 0;
    // The layout in force now; none when the server does not say.
    [[nodiscard]] virtual std::unique_ptr<KeyboardLayout> current_layout() = 0;
};

struct HotKeyCallbacks {
    std::function<void(GrabKey)> pressed;  // once per press; key repeat and releases say nothing
    std::function<void()> layout_changed;  // keymap replaced or layout group switched
};

// Opens a connection of its own to the display in DISPLAY and starts listening. The error
// text says why there can be no hot keys.
[[nodiscard]] std::expected<std::unique_ptr<HotKeyRegistrar>, std::string> open_x11_hot_keys(
    HotKeyCallbacks callbacks);

}  // namespace kestrava::platform
