// Cursor and selection bookkeeping over the flattened rows, the chosen entry and what its
// actions menu needs, the home-notice refresh and the whole-list refresh. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "command/command_state.hpp"
#include "command/outside_state.hpp"
#include "command/result_list.hpp"

namespace kestrava::command {

// The row under the cursor before the entries are replaced.
struct RememberedRow {
    enum class Kind : std::uint8_t { Nothing, Item, Suggestion };
    Kind kind = Kind::Nothing;
    vault::ItemId id;
    SuggestionCode code = SuggestionCode::NewItem;
};
[[nodiscard]] RememberedRow remember_selection(const CommandState& state);
// Puts the cursor on the remembered item's first row, the remembered code's first row, or (with
// nothing remembered) the first item row or row 0; keeps it when the row is gone.
void select_after_reload(CommandState& state, const RememberedRow& remembered);
// The cursor rule of a fresh list: the first item row, else row 0.
void select_first_item(CommandState& state);

// The entry the window's actions apply to: none in the trash, with two or more entries
// multi-selected, or when the cursor row is a suggestion.
[[nodiscard]] std::optional<std::size_t> chosen_entry(const CommandState& state);
// Entry indices of the multi-selected items in row order, each once.
[[nodiscard]] std::vector<std::size_t> indices_of_items(const CommandState& state);

struct ChosenEntryInfo {
    std::optional<vault::Url> save_site_offer;
    ActionFlags action_flags;
    vault::ItemId item_id;
};
[[nodiscard]] std::optional<ChosenEntryInfo> describe_chosen_entry(const CommandState& state,
                                                                   const CommandOutside& outside);

// True when the home notices may show: all items, no filter, empty search, no lock screen.
[[nodiscard]] bool home_notices_shown(const CommandState& state);
// Rebuilds the notice rows and the spare-key summary; true (the window must redraw) when they
// changed.
bool refresh_notices(CommandState& state, const CommandOutside& outside);

// The result list, then the home notices, then the completions; the cursor is not moved.
void refresh_results(CommandState& state, const CommandOutside& outside, const ListTexts& texts,
                     std::int64_t now);

}  // namespace kestrava::command
