// The About page: the product and its version, the two update switches and the updater's
// state with the one action it allows. Drawn from the window's record and the updater's phase
// on every render. Main thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "globals/app_globals.hpp"
#include "settings/settings_window.hpp"

namespace kestrava::settings_view {

struct AboutActions {
    std::function<void(std::uint8_t, bool)> set_switch;
    std::function<void()> check_now;
    std::function<void()> restart_now;
};

// `phase` is none when the application has no updater.
[[nodiscard]] QWidget* render_updates_page(const settings::SettingsWindow& window,
                                           const std::optional<startup::UpdatePhase>& phase,
                                           const AboutActions& actions, QWidget* parent = nullptr);

}  // namespace kestrava::settings_view
