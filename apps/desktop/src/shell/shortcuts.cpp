// Registering, changing and saving the global shortcut.
#include "shell/shortcuts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "i18n/translations.hpp"
#include "shell/layout_remap.hpp"

namespace kestrava::shell::shortcut {

namespace {

// Keeps one global hot key in step in three places: the preferences file, the Shortcuts state and
// the system's key grab. Start-up reads the file into `current`, opens a registrar and grabs the
// combination; a later change releases the old key, grabs the new one and writes the file last. On
// its way to the system a combination is remapped for the layout in force, turned into a keycode
// with modifiers and handed to the registrar. `registered`, `registered_hot_key` and
// `registered_grab` describe the same grab, but register_global_shortcut fills in only the last
// two and leaves the flag to its caller.
std::expected<platform::GrabKey, platform::HotKeyError> grab_key_for(platform::HotKeyRegistrar& registrar,
                                                                     const HotKey& hot) {
    std::optional<std::uint32_t> keycode;
    if (auto evdev = evdev_code_of(hot.key)) {
        // X keycodes are the kernel's evdev codes plus 8, so evdev 30 (the A key) is keycode 38.
        // Keys without an evdev code are looked up by keysym instead.
        keycode = *evdev + 8;
    } else if (auto sym = keysym_of(hot.key)) {
        keycode = registrar.keycode_for_keysym(*sym);
    }
    // An X keycode has 8 bits. Without the upper bound the cast below would wrap: 256 would become
    // 0, which a grab request takes as any key.
    if (!keycode || *keycode > 255) {
        return std::unexpected(
            platform::HotKeyError{platform::HotKeyErrorKind::NoKey, "no key of this keyboard is " + hot.key});
    }
    return platform::GrabKey{static_cast<std::uint8_t>(*keycode), x_modifiers(hot)};
}

void log_line(std::string_view prefix, std::string_view error) {
    // The views need not end in a null byte, so each is printed with its length as the precision.
    std::fprintf(stderr, "kestrava: %.*s%.*s\n", int(prefix.size()), prefix.data(), int(error.size()),
                 error.data());
}

}  // namespace

std::optional<KeyCombo> read_shortcut_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Falls back to the default rather than to none, because none means that the shortcut was
    // turned off.
    if (!file) return default_shortcut();
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return default_shortcut();
    auto prefs = read_preferences(text);
    if (!prefs) return default_shortcut();
    // May be none: a well-formed file without a combination keeps the shortcut off.
    return prefs->shortcut;
}

std::expected<void, std::error_code> write_shortcut_file(const std::filesystem::path& path,
                                                         const Preferences& preferences) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    const std::string text = write_preferences(preferences);
    // The same directory means the same file system, which rename needs to replace the target in
    // one step. The name is fixed, so O_TRUNC clears what an interrupted run left behind.
    const std::filesystem::path temp = path.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::size_t done = 0;
    // write may take fewer bytes than asked, so `done` moves on by what was taken and the rest is
    // offered again. A signal that arrives before anything is written (EINTR) is no failure.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Kept before the clean-up, since close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(std::error_code(err, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file whose contents were not yet stored.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::error_code(err, std::generic_category()));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::error_code(err, std::generic_category()));
    }
    return {};
}

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // A WAYLAND_DISPLAY that is set but empty does not count.
    return (display != nullptr && *display != 0) || (type != nullptr && std::string_view(type) == "wayland");
}

Shortcuts create_shortcuts(std::filesystem::path path, bool wayland, const OpenRegistrar& open) {
    Shortcuts state;
    state.path = std::move(path);
    state.current = read_shortcut_file(state.path);
    // On Wayland `open` is not called and the registrar stays null, so the registration below
    // returns false while `current` keeps the file's combination. When `open` fails instead,
    // `available` stays true.
    if (wayland) {
        state.available = false;
    } else if (auto registrar = open()) {
        state.registrar = std::move(*registrar);
    } else {
        log_line("no global shortcuts: ", registrar.error());
    }
    state.registered = state.current && register_global_shortcut(state, *state.current);
    return state;
}

// Call this only while nothing is registered: a second success would overwrite the record of the
// first grab, which could then no longer be released.
bool register_global_shortcut(Shortcuts& state, const KeyCombo& combo) {
    if (!shortcut_to_hot_key(combo) || !state.registrar) return false;
    const auto layout = state.registrar->current_layout();
    auto hot = hot_key_for_layout(combo, layout.get());
    if (!hot) return false;
    auto grab = grab_key_for(*state.registrar, *hot);
    if (grab) {
        // A refused grab is folded into `grab`, so that a missing key and a refusal share the log
        // line below. The earlier returns write nothing.
        if (auto done = state.registrar->grab(*grab); !done) grab = std::unexpected(done.error());
    }
    if (!grab) {
        log_line("could not register the shortcut: ", grab.error().message);
        return false;
    }
    // Recorded only after the grab succeeded, so a failure leaves the state as it was.
    state.registered_hot_key = std::move(*hot);
    state.registered_grab = *grab;
    return true;
}

// The state ends up unregistered even if the system refuses the release, which is only logged.
// Calling it again does nothing.
void unregister_shortcut(Shortcuts& state) {
    if (!state.registered) return;
    state.registered = false;
    auto hot = std::exchange(state.registered_hot_key, std::nullopt);
    auto grab = std::exchange(state.registered_grab, std::nullopt);
    if (state.registrar && hot && grab) {
        if (auto done = state.registrar->ungrab(*grab); !done) {
            log_line("could not unregister the shortcut: ", done.error().message);
        }
    }
}

void reregister_shortcut(Shortcuts* state) {
    if (state == nullptr || state->registered) return;
    state->registered = state->current && register_global_shortcut(*state, *state->current);
}

void reregister_for_layout(Shortcuts& state) {
    if (!state.registered || !state.registered_hot_key) return;
    if (state.current) {
        const auto layout = state.registrar ? state.registrar->current_layout() : nullptr;
        // Compares the hot key for the new layout with the one grabbed, which was stored after
        // remapping. If they are equal, the grab still fits and is left alone.
        if (hot_key_for_layout(*state.current, layout.get()) == state.registered_hot_key) return;
    }
    unregister_shortcut(state);
    if (state.registered) return;
    state.registered = state.current && register_global_shortcut(state, *state.current);
}

std::optional<ShortcutsCopy> registered_shortcuts(const Shortcuts* state) {
    if (state == nullptr) return std::nullopt;
    return ShortcutsCopy{state->current, state->registered, state->available};
}

Message save_shortcut(Shortcuts* state, const std::optional<KeyCombo>& combo) {
    // An unusable combination is turned down before the old one is touched. The old one is
    // registered again if it was not; that call accepts null, so it can come before the null
    // check.
    if (combo && !shortcut_to_hot_key(*combo)) {
        reregister_shortcut(state);
        return Message::Unusable;
    }
    if (state == nullptr) return Message::Unusable;
    unregister_shortcut(*state);
    if (combo && !register_global_shortcut(*state, *combo)) {
        // `current` still holds the old combination here, so a refused change brings it back, and
        // the file is not touched.
        state->registered = state->current && register_global_shortcut(*state, *state->current);
        return Message::Unusable;
    }
    state->current = combo;
    state->registered = combo.has_value();
    // A failed write does not undo the change: the new combination stays in force for this run,
    // but the next start reads the file again.
    if (auto written = write_shortcut_file(state->path, Preferences{combo}); !written) {
        log_line("could not save the shortcut: ", written.error().message());
        return Message::Internal;
    }
    return Message::None;
}

std::vector<KeySymbol> shortcut_keycaps(const std::optional<ShortcutsCopy>& copy) {
    if (!copy) return key_symbol(default_shortcut());
    // `registered` is not consulted, so a combination the system refused is still shown.
    if (!copy->current || !copy->available) return {KeySymbol{i18n::tr("settings.shortcutOff"), true}};
    return key_symbol(*copy->current);
}

std::string shortcut_status_text(bool internal_failure) {
    if (internal_failure) return i18n::tr("errors.internal");
    return i18n::tr("errors.shortcutUnavailable",
                    {{"first", kCommandName}, {"second", kOptionName}, {"third", kControlName}});
}

std::string recording_hint() {
    return i18n::tr("settingsWindow.shortcutRecordingHint",
                    {{"first", kCommandName}, {"second", kOptionName}, {"third", kControlName}});
}

std::vector<std::string> shortcut_key_texts(const Shortcuts* state) {
    std::vector<KeySymbol> symbols;
    if (state == nullptr) {
        symbols = key_symbol(default_shortcut());
    } else if (state->current && state->available) {
        symbols = key_symbol(*state->current);
    }
    std::vector<std::string> out;
    for (auto& s : symbols) out.push_back(std::move(s.text));
    return out;
}

std::string toggle_command(const std::optional<std::string>& program_path) {
    std::string program = program_path.value_or("kestrava");
    // A program at /opt/My Apps/kestrava gives "/opt/My Apps/kestrava" --toggle, quotes included;
    // without a path the result is kestrava --toggle.
    if (program.find(' ') != std::string::npos) program = "\"" + program + "\"";
    return program + " --toggle";
}

}  // namespace kestrava::shell::shortcut
