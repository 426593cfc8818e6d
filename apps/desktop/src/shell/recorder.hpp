// The shortcut recorder's state and operations: idle or recording, the message it shows,
// and turning keystrokes into a `KeyCombo`. The widget that intercepts keystrokes and draws
// the state is separate. No Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shortcuts.hpp"

namespace kestrava::shell::shortcut {

struct Recorder {
    bool recording = false;  // the keystroke subscription is held
    Message message = Message::None;
};

// A keystroke as the window delivers it: a lower-case key name ("k", "!", "escape", "f5",
// "shift" for a modifier alone) and the flags. `platform` is Ctrl here, `control` Super.
struct Keystroke {
    std::string key;
    bool control = false, alt = false, shift = false, platform = false, function = false;
};

// The key name a keystroke's key stands for, or none when it cannot be a shortcut's key.
[[nodiscard]] std::optional<std::string> key_name_of_keystroke(std::string_view key);

void start_recording(Recorder& recorder, Shortcuts* state);
void cancel_recording(Recorder& recorder, Shortcuts* state);
void reset_shortcut(Recorder& recorder, Shortcuts* state);
// `shift_held`: Shift is down by the window's current modifiers.
void record_keystroke(Recorder& recorder, Shortcuts* state, const Keystroke& keystroke, bool shift_held);
// The window stopped being active, or the recorder went away, while recording.
void stop_recording_without_saving(Recorder& recorder, Shortcuts* state);

// What the view draws, computed from the recorder and the shortcut state.
struct RecorderLine {
    enum class Tone { Error, Muted, None } tone = Tone::None;
    std::string text;
};
struct RecorderView {
    bool recording = false;
    std::string description;
    std::string box_id;  // "shortcut" or "shortcut-recording"
    std::string label;
    std::vector<KeySymbol> keys;
    std::optional<std::string> recording_hint;  // "+ a key" while recording
    bool show_reset = false;
    std::string change_label;  // "Change" or "Cancel"
    RecorderLine line;
};
struct HeldModifiers {
    bool control = false, option = false, shift = false, command = false;
};
[[nodiscard]] RecorderView render_shortcut_setting(const Recorder& recorder, const Shortcuts* state,
                                                   HeldModifiers held,
                                                   const std::optional<std::string>& program_path);

}  // namespace kestrava::shell::shortcut
