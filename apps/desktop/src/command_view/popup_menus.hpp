// The command window's popup menus on screen: one layer over the window that draws the open
// popup's rows with the shared menu control, moves its highlight with the arrow keys, chooses
// with Return and steps back with Escape; a click beside the card closes it. The popup's state
// and what its entries do are the item actions'. Main thread.
#pragma once

#include <QWidget>
#include <cstdint>

class QScrollArea;

#include "command/actions/item_operations.hpp"
#include "command/actions/menus.hpp"

namespace kestrava::globals {
class Globals;
}

namespace kestrava::controls {
class MenuWidget;
}

namespace kestrava::command_view {

class CommandWindow;

class PopupMenus : public QWidget {
    Q_OBJECT
  public:
    PopupMenus(CommandWindow& window, globals::Globals& globals);

    // The window's layer, made on first use.
    static PopupMenus& of(CommandWindow& window, globals::Globals& globals);

    // Opens the popup by number (or closes it when it is the one open).
    void toggle(std::uint8_t popup, bool keyboard);
    // The item menu of the cursor's entry, or the selection menu over a multi-selection.
    void toggle_actions(bool keyboard);

    [[nodiscard]] command::actions::PopupState& popup_state() { return state_; }
    [[nodiscard]] controls::MenuWidget* menu() const { return menu_; }
    void redraw();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void bind_hooks();
    void run_item_action(command::actions::ItemAction action);
    void run_selection_action(command::actions::SelectionAction action);
    void run_app_entry(std::uint8_t entry);

    CommandWindow& window_;
    globals::Globals& globals_;
    command::actions::PopupState state_;
    command::actions::PopupHooks hooks_;
    QScrollArea* scroll_ = nullptr;
    controls::MenuWidget* menu_ = nullptr;
};

// The item description the menus read, as the list's entry holds it: own items may be moved,
// others only by their managers; access from the entry's rights.
[[nodiscard]] command::actions::ItemFlags entry_flags(const command::VaultEntry& entry);

// The services the item operations use in the running application.
[[nodiscard]] command::actions::ItemServices item_services(CommandWindow* window, globals::Globals& globals);

}  // namespace kestrava::command_view
