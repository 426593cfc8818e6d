// The start-up's usage step: the installation identifier kept in `settings.json`, the cell with
// the sender, the switch from the setting, and "app_opened". Main thread, once per run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "settings/prefs.hpp"
#include "usage/track_event.hpp"

namespace kestrava::usage {

// A version-4 UUID from 16 random bytes: the version and variant bits set, the rest kept.
[[nodiscard]] settings::InstallId make_install_id(const std::array<std::uint8_t, 16>& random);

// The settings' `installId`, or a new one saved in them now. None when the new one could not be
// saved: "kestrava: could not save the settings: " and the error go to standard error, and
// the run records no events.
[[nodiscard]] std::optional<settings::InstallId> install_id_for_run(
    const std::filesystem::path& settings_path,
    const std::function<void(std::array<std::uint8_t, 16>&)>& random);

struct UsageStart {
    std::string base_url;  // the service's, ending in "/"
    std::optional<settings::InstallId> install_id;
    bool enabled = false;  // the setting `usageAnalytics`
    std::string app_version;
    std::string arch;
};

// Fills the cell (once; a URL that cannot serve or no identifier leaves it empty), sets the
// switch and records "app_opened". Returns whether the cell holds this run's client.
bool start_usage_events(const UsageStart& start, std::atomic<bool>& enabled, UsageClientCell& cell);

}  // namespace kestrava::usage
