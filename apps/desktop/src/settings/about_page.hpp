// The About page's "Updates" row as values: the status line and the one control the updater's
// phase allows (its two switches go through `set_settings_switch`). No Qt; main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "globals/app_globals.hpp"
#include "settings/settings_switch.hpp"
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

}  // namespace kestrava::settings
