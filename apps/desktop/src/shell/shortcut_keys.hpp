// The global shortcut as stored and shown: `KeyCombo`, the accepted key names, what makes a
// combination usable, its keycaps, the default and the `shortcut.json` record. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::shell::shortcut {

// `command` is Ctrl here, `option` Alt and `control` Super, so that no two stored
// combinations grab the same keys.
struct KeyCombo {
    std::string key;  // a W3C UI Events `code` name, e.g. "KeyK", "Backslash", "F5"
    bool command = false;
    bool shift = false;
    bool option = false;
    bool control = false;
    friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

// What is handed to the registrar: the four flags and the key (after layout remapping).
struct HotKey {
    bool command = false, shift = false, option = false, control = false;
    std::string key;
    std::uint32_t id = 1;
    friend bool operator==(const HotKey&, const HotKey&) = default;
};

// The 205 accepted names in their table order.
[[nodiscard]] std::span<const std::string_view> accepted_key_names();
[[nodiscard]] bool is_accepted_key(std::string_view name);

// None unless command, option or control is on and the key is an accepted name.
[[nodiscard]] std::optional<HotKey> shortcut_to_hot_key(const KeyCombo& combo);

// Ctrl+Shift+\ (Ctrl+\ alone belongs to terminals and editors).
[[nodiscard]] KeyCombo default_shortcut();

// Key cap texts: the modifier names in the order Super, Alt, Shift, Ctrl (control, option,
// shift, command), then the key's symbol.
struct KeySymbol {
    std::string text;
    bool is_key = false;
    friend bool operator==(const KeySymbol&, const KeySymbol&) = default;
};
[[nodiscard]] std::string key_name_symbol(std::string_view key);
[[nodiscard]] std::vector<KeySymbol> key_symbol(const KeyCombo& combo);
[[nodiscard]] std::vector<std::string> modifier_symbols(bool control, bool option, bool shift, bool command);
// The names shown for command, option and control in messages ("Ctrl", "Alt", "Super").
inline constexpr std::string_view kCommandName = "Ctrl", kOptionName = "Alt", kControlName = "Super",
                                  kShiftName = "Shift";

// The contents of `shortcut.json`: a combination, or none (the shortcut is off).
struct Preferences {
    std::optional<KeyCombo> shortcut;
    friend bool operator==(const Preferences&, const Preferences&) = default;
};
// None when the text is not a `Preferences` record (object or one-element array form;
// unknown keys ignored; duplicate keys, missing fields, wrong types, trailing text refused).
[[nodiscard]] std::optional<Preferences> read_preferences(std::string_view text);
// Compact JSON, keys in field order, no final newline.
[[nodiscard]] std::string write_preferences(const Preferences& preferences);

}  // namespace kestrava::shell::shortcut
