// Setting up the shell at start: globals, icon, taskbar presence, menu handlers, menu bar,
// tray icon, global shortcut and the observers that keep the menus in step; the language
// switch; the first start's open-at-login step. Main thread.
#pragma once

#include <QMenuBar>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "globals/globals.hpp"
#include "shell/shortcuts.hpp"

namespace kestrava::shell {

// The parentless menu bar the application's windows share.
struct NativeMenuBar {
    static constexpr std::string_view kGlobalName = "kestrava::shell::NativeMenuBar";
    std::shared_ptr<QMenuBar> bar;
};

struct ShellSetup {
    std::filesystem::path data_dir;
    bool wayland = false;
    shortcut::OpenRegistrar open_registrar;  // the X11 registrar unless a test gives its own
};

void install_tray(globals::Globals& globals, bool pinned, const ShellSetup& setup);
// Rebuilds the menu bar for the lock state and refreshes the tray menu.
void refresh_menus_for_session(globals::Globals& globals);

enum class LanguageChoice { English, Portuguese, System };
void apply_language(globals::Globals& globals, LanguageChoice choice,
                    const std::filesystem::path& settings_path,
                    std::span<const std::string> system_languages);

// On the first start (`already_set`, the settings' `openAtLoginSet`, false), outside a mounted
// image: writes the autostart entry unless it exists, then records the step in the settings.
void set_up_open_at_login(const std::filesystem::path& settings_path, bool already_set);

}  // namespace kestrava::shell
