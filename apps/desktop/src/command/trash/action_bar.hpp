// The action bar at the command window's foot as a plain record, rebuilt on every draw: the
// application-menu button, then the trash group, the selection group, the chosen item's group
// or the suggestion's button, each with its key hint. Qt-free. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/actions/activation_plan.hpp"
#include "command/outside_state.hpp"
#include "command/window_state.hpp"

namespace kestrava::keymap {
class KeyMap;
}

namespace kestrava::command::trash {

struct BarButton {
    std::string id;  // "restore", "delete-forever", "fill" …
    std::string label;
    std::vector<std::string> hint;  // key caps; empty: no hint
    bool selected = false;          // its menu is open
    friend bool operator==(const BarButton&, const BarButton&) = default;
};

struct ActionBar {
    bool app_menu_selected = false;             // the application menu or a submenu is open
    std::vector<BarButton> trash_group;         // in the trash, on a restorable or deletable item
    std::optional<std::string> selected_count;  // "%{count} selected", with the selection group
    std::vector<BarButton> selection_group;
    std::vector<BarButton> item_group;
    std::optional<BarButton> suggestion;
    // What the buttons pass, taken when the bar is built.
    std::size_t entry = 0;
    vault::ItemId item;
    SuggestionCode code = SuggestionCode::NewItem;
};

// What the bar reads besides the window's record.
struct BarInputs {
    const keymap::KeyMap* keymap = nullptr;  // none: no key hints
    // The chosen item's activation; none when the index is past the entries.
    std::optional<actions::EntryActivation> activation;
    // The page that may be saved to a login, for the item menu's entries.
    std::optional<actions::PageAddress> site;
};

// The row under the cursor (capped at the last row), if any.
[[nodiscard]] std::optional<ResultRow> chosen_row(const CommandState& state);
// How many of the list's rows are multi-selected.
[[nodiscard]] std::size_t selected_row_count(const CommandState& state);

// What waits for the user, as the list's outside state tells it: an AutoFill request, a code
// link, the http or https page the window came up for.
[[nodiscard]] actions::WaitingForUser waiting_from(const CommandOutside& outside);

[[nodiscard]] ActionBar build_action_bar(const WindowState& state, const BarInputs& inputs);

// The "fill" button's label for an activation (none: "Fill"); `main_field` names the copied
// field of the default plan.
[[nodiscard]] std::string primary_action_label(const std::optional<actions::EntryActivation>& activation,
                                               std::uint8_t main_field);
// The translated label of a main-field code.
[[nodiscard]] std::string field_label(std::uint8_t field);

}  // namespace kestrava::command::trash
