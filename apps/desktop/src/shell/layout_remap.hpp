// Moving a stored combination onto the key that types its character on the layout in force,
// so that "the key that types a backslash on a US keyboard" works on any keyboard. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kestrava/platform/hot_keys.hpp"
#include "shell/shortcut_keys.hpp"

namespace kestrava::shell::shortcut {

// One writing-system key: its name, its evdev code and, for the remappable keys, the
// character it types unshifted on a US layout (0 for the three Intl keys).
struct LayoutKey {
    std::string_view name;
    std::uint32_t evdev;
    char32_t nominal;
};
// The 50 keys in their search order.
[[nodiscard]] std::span<const LayoutKey> layout_table();

// The key name for `key` on `layout`: unchanged when the key is not remappable or there is no
// layout; else the first key typing the nominal character unshifted, else the first typing it
// with Shift, else unchanged.
[[nodiscard]] std::string remap_key(std::string_view key, const platform::KeyboardLayout* layout);

// `shortcut_to_hot_key`, then the remapping; the modifiers are never changed.
[[nodiscard]] std::optional<HotKey> hot_key_for_layout(const KeyCombo& combo,
                                                       const platform::KeyboardLayout* layout);

// The evdev code of any accepted key name that has a fixed physical key (the table's keys,
// function keys, arrows, keypad …); none for keys reached through their keysym.
[[nodiscard]] std::optional<std::uint32_t> evdev_code_of(std::string_view key);
// The X keysym of a key reached by its symbol (media, browser and other special keys).
[[nodiscard]] std::optional<std::uint32_t> keysym_of(std::string_view key);
// X modifier bits: command Ctrl, shift Shift, option Alt (Mod1), control Super (Mod4).
[[nodiscard]] std::uint16_t x_modifiers(const HotKey& key);

}  // namespace kestrava::shell::shortcut
