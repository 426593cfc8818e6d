// The start-up inside the UI application: language, fonts, theme, key bindings, globals,
// the later subsystems' start, then the first window. Main thread, once.
#pragma once

#include <QUrl>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "globals/globals.hpp"
#include "instance/single_instance.hpp"
#include "settings/prefs.hpp"

namespace kestrava::startup {

struct StartupInput {
    std::filesystem::path data_dir;
    instance::LaunchMode mode = instance::LaunchMode::Normal;
    bool holds_lock = false;
    // settings.json as the program entry read it, once.
    settings::SettingsAtStart settings{};
};

// The globals of the running application (created on first use, main thread).
[[nodiscard]] globals::Globals& application_globals();

// KESTRAVA_API_URL or the built-in base, with a path that ends in "/".
[[nodiscard]] std::expected<QUrl, std::string> api_base_url(std::optional<std::string_view> env_value);

// Runs every start-up step. A failure of something built into the program writes its fixed
// message and stops the process.
void run_app(const StartupInput& input, globals::Globals& globals);

// Opens the first window: the command window when this computer holds an account, else the
// sign-in window (recovery mode when one is stored).
void open_first_window(globals::Globals& globals, const std::filesystem::path& data_dir);

}  // namespace kestrava::startup
