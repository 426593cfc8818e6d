// What follows the end of the item form in the command window: which panes go, which one gets
// the keyboard focus, whether the list reloads, whose details open, which toast shows, and
// whether the waiting verification-code link was used up. Qt-free; the window carries the plan
// out. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/form/item_form.hpp"
#include "command/window_state.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::command::form_results {

// The part of the window's record that the form's end changes: the pane stack and whether the
// open form was started for a waiting verification-code link.
struct FormPanes {
    std::vector<Pane> panes;
    bool form_for_code_link = false;
};

struct FormResultPlan {
    std::vector<std::uint64_t> dropped_views;  // views of the panes taken off the stack
    bool form_closed = false;                  // an ItemForm pane was there and went
    std::optional<Pane> focus;                 // none with `focus_search` false: leave the focus
    bool focus_search = false;
    bool reload = false;                        // reload the list and ask for a sync
    std::optional<vault::ItemId> show_details;  // open the details of this item's entry
    std::optional<std::string> toast;           // translated
    bool drop_code_link = false;                // the oldest waiting link was used by this save
    bool toggle_pin = false;
};

// Removes the form and names the pane that takes the focus: a Generator, else a NewItem, else
// a Details, else a SecurityList pane; with none of them the search field. Panes above the list
// that only show (history, moving to a space) never take it here.
void close_item_form(FormPanes& panes, FormResultPlan& plan);

// The plan for one event of the form. `details_item` is the item the first Details pane shows,
// when one does.
[[nodiscard]] FormResultPlan on_item_form_event(FormPanes& state, const form::ItemFormEvent& event,
                                                const std::optional<vault::ItemId>& details_item);

}  // namespace kestrava::command::form_results
