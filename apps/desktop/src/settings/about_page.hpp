// The About page's "Updates" row as values: the status line and the one control the updater's
// phase allows, and the two update switches written to settings.json. No Qt; main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "globals/app_globals.hpp"
#include "settings/settings_window.hpp"

namespace kestrava::settings {

enum class UpdateControl : std::uint8_t { CheckNow, CheckNowDisabled, RestartNow };
struct UpdateRow {
    std::optional<std::string> status;  // a plain hint; none while idle
    UpdateControl control = UpdateControl::CheckNow;
    friend bool operator==(const UpdateRow&, const UpdateRow&) = default;
};

// The row for the updater's phase; none (no updater in this build) reads as unsupported.
[[nodiscard]] UpdateRow update_row(const std::optional<startup::UpdatePhase>& phase);

// A switch of the window changed by the user. The failed switch is cleared first; for the two
// update switches the key is written to `settings_path` (read, changed, written whole): on
// failure "kestrava: could not save the settings: " and the message go to standard error and
// the switch is marked failed, on success the window's flag follows. The other switches belong
// to the pages that draw them and change nothing here. Redraws at the end.
void set_settings_switch(SettingsWindow& window, std::uint8_t number, bool value,
                         const std::filesystem::path& settings_path, const SettingsWindowServices& services);

}  // namespace kestrava::settings
