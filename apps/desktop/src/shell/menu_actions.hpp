// What the application's menu actions, the tray menu's items and a second copy's launch mode
// do; the update result prompt. Main thread.
#pragma once

#include <string>
#include <vector>

#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "instance/single_instance.hpp"

class QWidget;

namespace kestrava::keymap {
class KeyDispatcher;
}

namespace kestrava::shell {

// The application-wide actions the shell handles, in their registration order.
enum class MenuAction {
    About,
    OpenSettings,
    CheckForUpdates,
    Import,
    Export,
    LockVault,
    SyncNow,
    Hide,
    HideOthers,
    ShowAll,
    CloseWindow,
    Minimize
};

void handle_menu_action(globals::Globals& globals, MenuAction action);
// Registers the twelve handlers on the dispatcher.
void register_menu_handlers(globals::Globals& globals, keymap::KeyDispatcher& dispatcher);

// Close Window: close the active window unless it is the main window (or there is none).
enum class CloseChoice { CloseActive, Hide };
[[nodiscard]] CloseChoice close_window_choice(const QWidget* active, const QWidget* main);

// The prompt after Check for Updates while locked.
struct UpdatePrompt {
    std::string message;
    bool warning = false;
    std::vector<std::string> buttons;  // the first restarts when `restart`
    bool restart = false;
};
[[nodiscard]] UpdatePrompt update_prompt_for(const std::optional<startup::UpdatePhase>& phase);

// The tray menu's items by identifier.
void handle_tray_item(globals::Globals& globals, const std::string& id);

// A launch mode from a second copy: normal brings forward, toggle toggles, hidden nothing.
void answer_second_copy(globals::Globals& globals, instance::LaunchMode mode);

}  // namespace kestrava::shell
