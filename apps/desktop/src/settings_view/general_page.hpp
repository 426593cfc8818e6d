// The General page: the interface language and opening at login, the global shortcut's
// recorder row, and the two privacy switches. Drawn from the window's record on every render.
// Main thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "settings/settings_pages.hpp"
#include "settings/settings_window.hpp"

namespace kestrava::settings_view {

struct GeneralActions {
    std::function<void(std::uint8_t, bool)> set_switch;
    std::function<void(std::uint8_t menu)> toggle_menu;
    std::function<void()> close_menu;
    std::function<void(settings::LanguageEntry)> choose_language;
};

// `language_label` is the drop-down's current label; `recorder` is the window's shortcut row,
// which the page holds until the next render takes it back.
[[nodiscard]] QWidget* render_general_page(const settings::SettingsWindow& window,
                                           const std::string& language_label, QWidget* recorder,
                                           const GeneralActions& actions, QWidget* parent = nullptr);

}  // namespace kestrava::settings_view
