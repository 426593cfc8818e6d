// The recorder's operations.
#include "shell/recorder.hpp"

#include <charconv>

#include "i18n/translations.hpp"

namespace kestrava::shell::shortcut {

// Turns keystrokes into a key combination and keeps the shortcut's registration in step with the
// recorder. start_recording unregisters the shortcut; the recording then ends through
// cancel_recording, which registers it again, or through a usable keystroke, which goes to
// save_shortcut. An unusable key sets a message and leaves the recording running.
// render_shortcut_setting only reads this state and computes what the widget draws.
std::optional<std::string> key_name_of_keystroke(std::string_view key) {
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= 'a' && c <= 'z') return std::string("Key") + char(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
        if (c >= '0' && c <= '9') return std::string("Digit") + c;
        // A shifted symbol names the key it shares with its unshifted one on a US layout: "=" and
        // "+" both give Equal.
        static constexpr std::pair<char, std::string_view> kSingle[] = {
            {'!', "Digit1"},       {'@', "Digit2"},       {'#', "Digit3"},     {'$', "Digit4"},
            {'%', "Digit5"},       {'^', "Digit6"},       {'&', "Digit7"},     {'*', "Digit8"},
            {'(', "Digit9"},       {')', "Digit0"},       {'\'', "Quote"},     {'"', "Quote"},
            {'=', "Equal"},        {'+', "Equal"},        {',', "Comma"},      {'<', "Comma"},
            {'-', "Minus"},        {'_', "Minus"},        {'.', "Period"},     {'>', "Period"},
            {'/', "Slash"},        {'?', "Slash"},        {';', "Semicolon"},  {':', "Semicolon"},
            {'[', "BracketLeft"},  {'{', "BracketLeft"},  {'\\', "Backslash"}, {'|', "Backslash"},
            {']', "BracketRight"}, {'}', "BracketRight"}, {'`', "Backquote"},  {'~', "Backquote"},
        };
        for (const auto& [ch, name] : kSingle) {
            if (ch == c) return std::string(name);
        }
        return std::nullopt;
    }
    // Both signs take more than one byte in UTF-8, so the single-character branch above cannot
    // catch them.
    if (key == "§" || key == "±") return "IntlBackslash";
    // No name in kNamed starts with "f", so returning none from this branch hides no entry there.
    if (key.size() >= 2 && key[0] == 'f') {
        std::string_view digits = key.substr(1);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint8_t n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The whole rest must be a number from 1 to 20: "f5" gives F5, "f5x" stops before the end,
        // "f21" is out of range, and "f300" overflows the 8-bit n and sets ec.
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && n >= 1 &&
            n <= 20) {
            return "F" + std::to_string(n);
        }
        return std::nullopt;
    }
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"up", "ArrowUp"},          {"down", "ArrowDown"}, {"left", "ArrowLeft"},
        {"right", "ArrowRight"},    {"tab", "Tab"},        {"end", "End"},
        {"home", "Home"},           {"pageup", "PageUp"},  {"pagedown", "PageDown"},
        {"backspace", "Backspace"}, {"space", "Space"},    {"enter", "Enter"},
        {"delete", "Delete"},
    };
    for (const auto& [name, code] : kNamed) {
        if (name == key) return std::string(code);
    }
    return std::nullopt;
}

void start_recording(Recorder& recorder, Shortcuts* state) {
    // A second start changes nothing, so the shortcut is not unregistered twice.
    if (recorder.recording) return;
    if (state != nullptr) unregister_shortcut(*state);
    recorder.message = Message::None;
    recorder.recording = true;
}

void cancel_recording(Recorder& recorder, Shortcuts* state) {
    // This guard lets reset_shortcut and stop_recording_without_saving call in while idle without
    // registering the shortcut again.
    if (!recorder.recording) return;
    recorder.recording = false;
    reregister_shortcut(state);
}

void stop_recording_without_saving(Recorder& recorder, Shortcuts* state) {
    cancel_recording(recorder, state);
}

void reset_shortcut(Recorder& recorder, Shortcuts* state) {
    cancel_recording(recorder, state);
    recorder.message = save_shortcut(state, default_shortcut());
}

void record_keystroke(Recorder& recorder, Shortcuts* state, const Keystroke& k, bool shift_held) {
    if (!recorder.recording) return;
    // A modifier alone is not an answer yet: the recording waits for the key that follows and the
    // message stays as it was.
    if (k.key == "alt" || k.key == "shift" || k.key == "control" || k.key == "platform" ||
        k.key == "function") {
        return;
    }
    if (k.key.empty()) {
        recorder.message = Message::Unusable;
        return;
    }
    // Only a bare Escape cancels. With a modifier it goes on to key_name_of_keystroke, which has
    // no name for it, and ends as unusable.
    if (k.key == "escape" && !k.control && !k.alt && !k.shift && !k.platform && !k.function) {
        cancel_recording(recorder, state);
        return;
    }
    const auto name = key_name_of_keystroke(k.key);
    if (!name) {
        recorder.message = Message::Unusable;
        return;
    }
    // Shift counts when either the event or the window's current modifiers report it.
    const KeyCombo combo{*name, k.platform, k.shift || shift_held, k.alt, k.control};
    if (!shortcut_to_hot_key(combo)) {
        recorder.message = Message::Unusable;
        return;
    }
    // The recording is over whatever save_shortcut returns; its result becomes the message shown
    // while idle.
    recorder.recording = false;
    recorder.message = save_shortcut(state, combo);
}

RecorderView render_shortcut_setting(const Recorder& recorder, const Shortcuts* state, HeldModifiers held,
                                     const std::optional<std::string>& program_path) {
    // Without a copy the view still draws: it shows the general hint and no reset button.
    const auto copy = registered_shortcuts(state);
    RecorderView view;
    view.recording = recorder.recording;
    view.description = copy && !copy->available ? i18n::tr("settingsWindow.shortcutWayland",
                                                           {{"command", toggle_command(program_path)}})
                                                : i18n::tr("settingsWindow.shortcutHint");
    if (!recorder.recording) {
        view.box_id = "shortcut";
        view.label = i18n::tr("settingsWindow.shortcutLabel");
        view.keys = shortcut_keycaps(copy);
        view.show_reset = copy && copy->available && copy->current != default_shortcut();
        view.change_label = i18n::tr("settingsWindow.change");
    } else {
        view.box_id = "shortcut-recording";
        view.label = i18n::tr("settingsWindow.shortcutRecordingLabel");
        // The false flag marks a symbol as a modifier rather than a key, and the widget picks the
        // cap's font by it.
        for (auto& m : modifier_symbols(held.control, held.option, held.shift, held.command)) {
            view.keys.push_back(KeySymbol{std::move(m), false});
        }
        view.recording_hint = i18n::tr("settingsWindow.shortcutMissingKey");
        view.change_label = i18n::tr("common.cancel");
    }
    // A message wins over the other lines, so an unusable key replaces the recording hint with an
    // error. The "taken" line needs an idle recorder, because during a recording the shortcut is
    // unregistered on purpose.
    if (recorder.message != Message::None) {
        view.line = {RecorderLine::Tone::Error, shortcut_status_text(recorder.message == Message::Internal)};
    } else if (!recorder.recording && copy && copy->available && copy->current && !copy->registered) {
        view.line = {RecorderLine::Tone::Error, i18n::tr("settings.shortcutTaken")};
    } else if (recorder.recording) {
        view.line = {RecorderLine::Tone::Muted, recording_hint()};
    }
    return view;
}

}  // namespace kestrava::shell::shortcut
