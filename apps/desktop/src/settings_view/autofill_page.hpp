// The AutoFill page: this computer's AutoFill when the program ships with it, the paired browser
// extensions with their menus and the extension's installation, and signing in after a fill.
// Drawn from the window's record on every render. Main thread.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "settings/settings_window.hpp"

class QLabel;

namespace kestrava::settings_view {

struct AutofillActions {
    std::function<void(std::uint8_t, bool)> set_switch;
    std::function<void(std::size_t position)> toggle_extension_menu;
    std::function<void()> close_menu;
    std::function<void(std::size_t position)> remove_extension;
    std::function<void()> install_extension;
};

struct AutofillPageInput {
    bool autofill_bundled = false;
    std::string autofill_command;    // how to try the AutoFill program from a terminal
    std::chrono::sys_seconds now{};  // the pairing days are written against it
};

[[nodiscard]] QWidget* render_autofill_page(const settings::SettingsWindow& window,
                                            const AutofillPageInput& input, const AutofillActions& actions,
                                            QWidget* parent = nullptr);

// A 14 px icon and a 12 px text 6 px apart, both in `color`.
[[nodiscard]] QWidget* status_label(const QString& id, std::string_view icon, const QColor& color,
                                    const QString& text, QWidget* parent = nullptr);

}  // namespace kestrava::settings_view
