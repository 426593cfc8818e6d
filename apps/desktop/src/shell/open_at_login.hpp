// Opening at login through an XDG autostart entry: its path, its text and switching it on
// or off, plus the first start's step. Main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrava::shell {

struct LoginEnv {
    std::optional<std::string> home;         // HOME
    std::optional<std::string> config_home;  // XDG_CONFIG_HOME
    std::optional<std::string> appimage;     // APPIMAGE
};
[[nodiscard]] LoginEnv login_env_now();
// An environment variable's value; none when it is unset or empty.
[[nodiscard]] std::optional<std::string> env_value(const char* name);

// $XDG_CONFIG_HOME/autostart/com.tormavelink.kestrava.desktop (XDG_CONFIG_HOME counts only
// when absolute; else ~/.config); none when the home folder is unknown.
[[nodiscard]] std::optional<std::filesystem::path> launch_agent_path(const LoginEnv& env);

// One Exec argument by the Desktop Entry rules: quoted when it holds a reserved character,
// with `"` `` ` `` `$` `\` escaped inside quotes, then the string escape and `%` doubled.
// None when the text holds a control character (it cannot be written safely).
[[nodiscard]] std::optional<std::string> exec_argument(std::string_view arg);

// The entry's text for the program path; none when the path cannot be quoted.
[[nodiscard]] std::optional<std::string> autostart_entry(std::string_view program_path);
// The program an entry's Exec line starts (its first argument, unquoted); none when the text
// has no Exec line or its first argument does not read.
[[nodiscard]] std::optional<std::string> entry_program(std::string_view entry_text);

enum class LoginError {
    // No home folder or no program path: opening at login cannot be turned on.
    NotFound,
    // The program path holds a control character: nothing was written.
    UnsafePath,
    // The folder or file could not be made or removed.
    Io,
};
struct LoginFailure {
    LoginError kind = LoginError::Io;
    std::error_code io;
    [[nodiscard]] std::string message() const;
};

[[nodiscard]] std::expected<void, LoginFailure> set_open_at_login(
    bool on, const LoginEnv& env, const std::optional<std::string>& program_path);

// The program's own executable path (/proc/self/exe) as the first call read it, or none. The
// start-up reads it first: a self-update later moves the running copy aside, and the install's
// path, where the new program now lives, is the one the autostart entry and the AutoFill
// section must name.
[[nodiscard]] std::optional<std::string> own_program_path();

// True for a copy that runs from a mounted image: under "/Volumes", with an
// "AppTranslocation" component, from an AppImage mount (APPIMAGE set or a ".mount_" folder).
[[nodiscard]] bool runs_from_mounted_image(const std::optional<std::string>& program_path,
                                           const LoginEnv& env);

}  // namespace kestrava::shell
