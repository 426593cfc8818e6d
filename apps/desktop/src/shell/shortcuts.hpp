// The global shortcut in force: the `Shortcuts` global, registering it with the system (after
// moving it to the layout in force), changing and saving it, and its texts for the windows
// and the browser extension. Main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kestrava/platform/hot_keys.hpp"
#include "shell/shortcut_keys.hpp"

namespace kestrava::shell::shortcut {

struct Shortcuts {
    static constexpr std::string_view kGlobalName = "kestrava::shell::shortcut::Shortcuts";
    std::filesystem::path path;       // shortcut.json
    std::optional<KeyCombo> current;  // none: off
    bool registered = false;
    bool available = true;  // false only on a Wayland session
    std::shared_ptr<platform::HotKeyRegistrar> registrar;
    std::optional<HotKey> registered_hot_key;          // after remapping
    std::optional<platform::GrabKey> registered_grab;  // what the registrar holds for it
};

// The outcome `save_shortcut` and the recorder show.
enum class Message { None, Unusable, Internal };

// The file's combination; the default when it is missing, unreadable or malformed.
[[nodiscard]] std::optional<KeyCombo> read_shortcut_file(const std::filesystem::path& path);
// Writes the record to a temporary file beside `path` and renames it over `path`, so a crash
// never leaves a half-written file; the file's mode is 0666 before the umask.
[[nodiscard]] std::expected<void, std::error_code> write_shortcut_file(const std::filesystem::path& path,
                                                                       const Preferences& preferences);

// True on a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland").
[[nodiscard]] bool wayland_session();

using OpenRegistrar = std::function<std::expected<std::unique_ptr<platform::HotKeyRegistrar>, std::string>()>;
// Reads the file, creates the registrar (unless `wayland`; a failure writes "kestrava: no
// global shortcuts: ") and registers the combination.
[[nodiscard]] Shortcuts create_shortcuts(std::filesystem::path path, bool wayland, const OpenRegistrar& open);

// True when the combination is registered now; writes "kestrava: could not register the
// shortcut: " when the system refuses. Setting `registered` is the caller's job.
[[nodiscard]] bool register_global_shortcut(Shortcuts& state, const KeyCombo& combo);
void unregister_shortcut(Shortcuts& state);
// Registers the current combination again when it is not registered; nothing without state.
void reregister_shortcut(Shortcuts* state);
// After a keyboard layout change: registers again when the combination moved to another key.
void reregister_for_layout(Shortcuts& state);

// A copy of the combination and its flags, for views.
struct ShortcutsCopy {
    std::optional<KeyCombo> current;
    bool registered = false;
    bool available = true;
};
[[nodiscard]] std::optional<ShortcutsCopy> registered_shortcuts(const Shortcuts* state);

// Changes the combination (none: off), registers it and saves it.
[[nodiscard]] Message save_shortcut(Shortcuts* state, const std::optional<KeyCombo>& combo);

// Keycap texts for the shortcut box: the combination's, "Off" (translated) when off or not
// available, the default's when there is no state yet.
[[nodiscard]] std::vector<KeySymbol> shortcut_keycaps(const std::optional<ShortcutsCopy>& copy);
[[nodiscard]] std::string shortcut_status_text(bool internal_failure);
[[nodiscard]] std::string recording_hint();
// The key texts the browser extension shows; empty when off or not available.
[[nodiscard]] std::vector<std::string> shortcut_key_texts(const Shortcuts* state);
// The Wayland hint's command: the program path, quoted when it holds a space, and "--toggle".
[[nodiscard]] std::string toggle_command(const std::optional<std::string>& program_path);

}  // namespace kestrava::shell::shortcut
