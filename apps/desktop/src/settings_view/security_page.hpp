// The Security page: fingerprint unlock and how often the master password is asked, the idle
// lock and locking with the computer, clearing copies and the leaked-password check. Drawn from
// the window's record on every render. Main thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "settings/settings_window.hpp"

namespace kestrava::settings_view {

struct SecurityActions {
    std::function<void(std::uint8_t, bool)> set_switch;
    std::function<void(std::uint8_t menu)> toggle_menu;
    std::function<void()> close_menu;
    std::function<void(std::uint8_t index)> choose_lock_after;
    std::function<void(std::uint8_t index)> choose_password_every;
};

// `vault_open` enables the leaked-password switch.
[[nodiscard]] QWidget* render_security_page(const settings::SettingsWindow& window, bool vault_open,
                                            const SecurityActions& actions, QWidget* parent = nullptr);

}  // namespace kestrava::settings_view
