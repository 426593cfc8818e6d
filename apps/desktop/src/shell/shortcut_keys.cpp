// Key names, symbols and the shortcut file's record.
#include "shell/shortcut_keys.hpp"

#include <algorithm>
#include <array>

#include "files/json_members.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_record.hpp"

namespace kestrava::shell::shortcut {

namespace {

constexpr std::string_view kNames[] = {
    "Backquote",
    "Backslash",
    "BracketLeft",
    "BracketRight",
    "Comma",
    "Digit0",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "Equal",
    "IntlBackslash",
    "IntlRo",
    "IntlYen",
    "KeyA",
    "KeyB",
    "KeyC",
    "KeyD",
    "KeyE",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyI",
    "KeyJ",
    "KeyK",
    "KeyL",
    "KeyM",
    "KeyN",
    "KeyO",
    "KeyP",
    "KeyQ",
    "KeyR",
    "KeyS",
    "KeyT",
    "KeyU",
    "KeyV",
    "KeyW",
    "KeyX",
    "KeyY",
    "KeyZ",
    "Minus",
    "Period",
    "Quote",
    "Semicolon",
    "Slash",
    "Backspace",
    "ContextMenu",
    "Enter",
    "Space",
    "Tab",
    "Convert",
    "KanaMode",
    "Lang1",
    "Lang2",
    "Lang3",
    "Lang4",
    "Lang5",
    "NonConvert",
    "Delete",
    "End",
    "Help",
    "Home",
    "Insert",
    "PageDown",
    "PageUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "ArrowUp",
    "NumLock",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadAdd",
    "NumpadBackspace",
    "NumpadClear",
    "NumpadClearEntry",
    "NumpadComma",
    "NumpadDecimal",
    "NumpadDivide",
    "NumpadEnter",
    "NumpadEqual",
    "NumpadHash",
    "NumpadMemoryAdd",
    "NumpadMemoryClear",
    "NumpadMemoryRecall",
    "NumpadMemoryStore",
    "NumpadMemorySubtract",
    "NumpadMultiply",
    "NumpadParenLeft",
    "NumpadParenRight",
    "NumpadStar",
    "NumpadSubtract",
    "Escape",
    "PrintScreen",
    "ScrollLock",
    "Pause",
    "BrowserBack",
    "BrowserFavorites",
    "BrowserForward",
    "BrowserHome",
    "BrowserRefresh",
    "BrowserSearch",
    "BrowserStop",
    "Eject",
    "LaunchApp1",
    "LaunchApp2",
    "LaunchMail",
    "MediaPlayPause",
    "MediaSelect",
    "MediaStop",
    "MediaTrackNext",
    "MediaTrackPrevious",
    "Power",
    "Sleep",
    "AudioVolumeDown",
    "AudioVolumeMute",
    "AudioVolumeUp",
    "WakeUp",
    "Hyper",
    "Super",
    "Turbo",
    "Abort",
    "Resume",
    "Suspend",
    "Again",
    "Copy",
    "Cut",
    "Find",
    "Open",
    "Paste",
    "Props",
    "Select",
    "Undo",
    "Hiragana",
    "Katakana",
    "Unidentified",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "F21",
    "F22",
    "F23",
    "F24",
    "F25",
    "F26",
    "F27",
    "F28",
    "F29",
    "F30",
    "F31",
    "F32",
    "F33",
    "F34",
    "F35",
    "BrightnessDown",
    "BrightnessUp",
    "DisplayToggleIntExt",
    "KeyboardLayoutSelect",
    "LaunchAssistant",
    "LaunchControlPanel",
    "LaunchScreenSaver",
    "MailForward",
    "MailReply",
    "MailSend",
    "MediaFastForward",
    "MediaPause",
    "MediaPlay",
    "MediaRecord",
    "MediaRewind",
    "MicrophoneMuteToggle",
    "PrivacyScreenToggle",
    "KeyboardBacklightToggle",
    "SelectTask",
    "ShowAllWindows",
    "ZoomToggle",
};
static_assert(std::size(kNames) == 205);

constexpr std::string_view kComboKeys[] = {"key", "command", "shift", "option", "control"};
constexpr vault::JsonRecordShape kComboShape{"KeyCombo", kComboKeys};
constexpr std::string_view kPreferencesKeys[] = {"shortcut"};
constexpr vault::JsonRecordShape kPreferencesShape{"Preferences", kPreferencesKeys};

std::expected<KeyCombo, vault::JsonFault> read_combo(const vault::JsonTree& tree,
                                                     vault::JsonTree::Index node) {
    KeyCombo combo;
    auto form = vault::json_visit_record(
        tree, node, kComboShape,
        [&](std::size_t i, vault::JsonTree::Index v) -> std::expected<void, vault::JsonFault> {
            if (i == 0) {
                if (tree.kind(v) != vault::JsonTree::Kind::String)
                    return std::unexpected(vault::json_invalid_type(tree, v, "a string"));
                combo.key = std::string(tree.text(v));
                return {};
            }
            auto b = vault::json_boolean(tree, v);
            if (!b) return std::unexpected(b.error());
            (i == 1 ? combo.command : i == 2 ? combo.shift : i == 3 ? combo.option : combo.control) = *b;
            return {};
        });
    if (!form) return std::unexpected(form.error());
    if (auto r = vault::json_check_required(*form, kComboShape, {0, 1, 2, 3, 4}); !r)
        return std::unexpected(r.error());
    return combo;
}

}  // namespace

std::span<const std::string_view> accepted_key_names() {
    return kNames;
}

bool is_accepted_key(std::string_view name) {
    return std::ranges::find(kNames, name) != std::end(kNames);
}

std::optional<HotKey> shortcut_to_hot_key(const KeyCombo& combo) {
    if (!combo.command && !combo.option && !combo.control) return std::nullopt;
    if (!is_accepted_key(combo.key)) return std::nullopt;
    return HotKey{combo.command, combo.shift, combo.option, combo.control, combo.key, 1};
}

KeyCombo default_shortcut() {
    return KeyCombo{"Backslash", true, true, false, false};
}

std::string key_name_symbol(std::string_view key) {
    if (key.starts_with("Key") && key.size() > 3) return std::string(key.substr(3));
    if (key.starts_with("Digit") && key.size() > 5) return std::string(key.substr(5));
    static constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
        {"IntlBackslash", "§"}, {"Slash", "/"},      {"Comma", ","},     {"Quote", "'"},
        {"Minus", "-"},         {"Equal", "="},      {"Enter", "↩"},     {"ArrowUp", "↑"},
        {"ArrowRight", "→"},    {"ArrowDown", "↓"},  {"ArrowLeft", "←"}, {"Tab", "⇥"},
        {"Period", "."},        {"Delete", "⌦"},     {"Backspace", "⌫"}, {"BracketLeft", "["},
        {"BracketRight", "]"},  {"Backslash", "\\"}, {"Semicolon", ";"}, {"Backquote", "`"},
        {"Space", "Space"},
    };
    for (const auto& [name, symbol] : kSymbols) {
        if (name == key) return std::string(symbol);
    }
    return std::string(key);
}

std::vector<std::string> modifier_symbols(bool control, bool option, bool shift, bool command) {
    std::vector<std::string> out;
    if (control) out.emplace_back(kControlName);
    if (option) out.emplace_back(kOptionName);
    if (shift) out.emplace_back(kShiftName);
    if (command) out.emplace_back(kCommandName);
    return out;
}

std::vector<KeySymbol> key_symbol(const KeyCombo& combo) {
    std::vector<KeySymbol> out;
    for (auto& m : modifier_symbols(combo.control, combo.option, combo.shift, combo.command)) {
        out.push_back(KeySymbol{std::move(m), false});
    }
    out.push_back(KeySymbol{key_name_symbol(combo.key), true});
    return out;
}

std::optional<Preferences> read_preferences(std::string_view text) {
    vault::JsonTree tree;
    auto root = vault::parse_json(text, tree);
    if (!root) return std::nullopt;
    Preferences prefs;
    auto form = vault::json_visit_record(
        tree, *root, kPreferencesShape,
        [&](std::size_t, vault::JsonTree::Index v) -> std::expected<void, vault::JsonFault> {
            if (tree.kind(v) == vault::JsonTree::Kind::Null) {
                prefs.shortcut.reset();
                return {};
            }
            auto combo = read_combo(tree, v);
            if (!combo) return std::unexpected(combo.error());
            prefs.shortcut = std::move(*combo);
            return {};
        });
    if (!form) return std::nullopt;
    if (!vault::json_check_required(*form, kPreferencesShape, {0})) return std::nullopt;
    return prefs;
}

std::string write_preferences(const Preferences& preferences) {
    if (!preferences.shortcut) return R"({"shortcut":null})";
    const KeyCombo& c = *preferences.shortcut;
    const auto b = [](bool v) { return v ? "true" : "false"; };
    return std::string(R"({"shortcut":{"key":)") + files::json_string(c.key) + R"(,"command":)" +
           b(c.command) + R"(,"shift":)" + b(c.shift) + R"(,"option":)" + b(c.option) + R"(,"control":)" +
           b(c.control) + "}}";
}

}  // namespace kestrava::shell::shortcut
