// Actions on several selected items at once: edit them together, make them favourites or take
// them out, archive them or bring them back, move them to the trash. Also the archive toggle of
// one item and the archive key. Qt-free; vault work under the open vault's lock, released
// before the session is told, a sync asked for or a toast shown. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "command/actions/menus.hpp"
#include "command/form/item_form.hpp"
#include "command/trash/trash.hpp"
#include "kestrava/vault/draft/draft.hpp"

namespace kestrava::command::trash {

// What a multi-selection's actions work on, built when its menu opens or a key acts on it.
struct SelectionActions {
    std::vector<std::size_t> rows;            // entry indices, in row order
    std::vector<vault::ItemId> favorite_ids;  // the items whose favourite mark may change
    bool all_favorite = false;                // every one of them is a favourite (false when none)
};

// The actions menu's view of an entry, from what the snapshot knows of it (no spare-key state).
[[nodiscard]] actions::ItemFlags entry_flags(const VaultEntry& entry);
// The record for the given entry indices (indices past the entries are left out).
[[nodiscard]] SelectionActions build_selection(std::span<const VaultEntry> entries,
                                               std::span<const std::size_t> rows);

// Sets every item's favourite mark to `favorite`; items already so are neither saved nor
// counted. Returns the count; with none, no sync and no toast.
std::size_t set_favorites(std::span<const vault::ItemId> items, bool favorite, TrashServices& services);

// Archives the eligible rows (live, and not an unarchived account item) when one of them is not
// archived, else brings them all back; the toast names one item when one row was eligible.
// Returns the number saved; with any, the multi-selection is emptied.
std::size_t set_archived(CommandState& state, std::span<const std::size_t> rows, TrashServices& services);

// A bulk edit's record and the form fields whose values differ between the items.
struct BulkEditPlan {
    form::BulkEdit edit;
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> differing;  // form field codes of `kind`, ascending
};
// Reads the live items in order; the first failure drops them all ("could not read the items").
// None while locked, on a failure, or for no items.
[[nodiscard]] std::optional<BulkEditPlan> plan_bulk_edit(std::span<const vault::ItemId> items,
                                                         const vault::DraftContext& context,
                                                         TrashServices& services);
// The plan from items already read.
[[nodiscard]] BulkEditPlan bulk_edit_plan(std::span<const vault::Item> items,
                                          const vault::DraftContext& context);

// The panes that the selection's actions open; each belongs to its own module.
struct SelectionHooks {
    std::function<void(const vault::ItemId&)> open_item_form;
    std::function<void(BulkEditPlan)> open_bulk_form;
    std::function<void(std::span<const vault::ItemId>)> move_items;
    vault::DraftContext draft_context;
};

// Carries out one entry of the selection menu; the popup is closed first (Move with nothing
// movable excepted, which the menu leaves open). True when the window must redraw.
bool run_selection_action(WindowState& state, actions::SelectionAction action,
                          const SelectionActions& selection, TrashServices& services,
                          const SelectionHooks& hooks);

}  // namespace kestrava::command::trash
