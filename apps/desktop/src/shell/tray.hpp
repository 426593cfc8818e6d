// The tray icon and its menu: open, new item, settings, the version line, the update line,
// the update check, lock and quit, following the lock state, the update phase and the
// language. Main thread; choosing an item hands its identifier to `handle_tray_menu_events`.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "globals/app_globals.hpp"
#include "globals/globals.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kestrava::shell::tray {

inline constexpr std::string_view kAppVersion = "0.9.0";
inline constexpr const char* kItemIds[] = {"open",   "new-item",          "settings", "version",
                                           "update", "check-for-updates", "lock",     "quit"};
inline constexpr int kUpdatePosition = 4;

// The menu and its eight items (the separator is not kept); `update_shown` says whether the
// update item is in the menu.
struct TrayMenu {
    std::unique_ptr<QMenu> menu;
    std::array<QAction*, 8> items{};
    bool update_shown = true;
};
[[nodiscard]] TrayMenu build_tray_menu(const std::function<void(const std::string&)>& chosen);

// What the refresh reads: the lock state, the update phase (none: no updates global) and
// whether the updater can start a check at all.
struct TrayInputs {
    bool unlocked = false;
    std::optional<startup::UpdatePhase> phase;
    bool updater_can_check = false;
};
void refresh_tray_menu(TrayMenu& tray, const TrayInputs& inputs);

// The glyph, light on a transparent ground (trays here do not tint); none when it does not draw.
[[nodiscard]] std::optional<QImage> tray_glyph();

struct Tray {
    static constexpr std::string_view kGlobalName = "kestrava::shell::tray::Tray";
    std::shared_ptr<TrayMenu> menu;  // outlives the icon that shows it
    std::shared_ptr<QSystemTrayIcon> icon;
};

// Creates the icon and its menu and sets `Tray`; on a failure writes its line and sets nothing.
void create_tray(globals::Globals& globals, const std::function<void(const std::string&)>& chosen);
// Brings the menu's texts and states up to date; nothing without `Tray`.
void refresh_tray(globals::Globals& globals);
[[nodiscard]] TrayInputs tray_inputs(globals::Globals& globals);

}  // namespace kestrava::shell::tray
