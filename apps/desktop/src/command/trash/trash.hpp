// The trash as the command window drives it: which rows a key acts on, the confirmation before
// items go to the trash, the move itself, bringing an item back, copying an item that a deleted
// account left behind, and the confirmation and local half of deleting for good. Qt-free; the
// vault work runs under the open vault's lock, released before any toast. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_state.hpp"
#include "command/window_state.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::command::trash {

// What the operations reach outside the window's record. Unset functions do nothing.
struct TrashServices {
    vault::db::SharedVault* vault = nullptr;  // none while locked
    std::function<std::int64_t()> now_ms;     // wall clock; vault::current_time_millis when unset
    std::function<void()> notify_vault_changed;
    std::function<void()> request_sync;
    std::function<void(std::string)> show_toast;
    std::function<void(std::string_view)> log;  // one line for standard error
    // Fills the bytes from the system's random source; false when the source failed.
    std::function<bool(std::span<std::uint8_t, 16>)> random;
};

// The entries a key acts on, in row order: the multi-selected items, else the cursor row when
// it is an item row, else none.
[[nodiscard]] std::vector<std::size_t> rows_to_act_on(const CommandState& state);

// Asks for the trash confirmation on the entries that may go there (live, managed, not an
// account). False, with a waiting confirmation left as it was, when none may.
bool request_trash(CommandState& state, std::span<const std::size_t> entries);

// What the window does after the delete key.
enum class DeleteKey : std::uint8_t {
    PassOn,   // the search field takes the key
    Nothing,  // taken, nothing changed
    Redraw,   // a confirmation opened
};
// The delete key: `forward` is the forward-delete key (else Ctrl+Backspace), `caret_at_end`
// whether the search field's caret stands after its text with nothing selected. In the trash
// it asks to delete the cursor row's item for good.
DeleteKey on_delete_key(WindowState& state, bool forward, bool caret_at_end);

// The action bar's "Move to the trash": the confirmation for the rows to act on, by the same
// rules as the key but with no regard to the search text. False when nothing opened.
bool ask_trash_for_selection(WindowState& state);

// Carries out the waiting confirmation (consumed even while locked). Returns how many items
// went to the trash; each failure is one line on the log.
std::size_t move_to_trash(CommandState& state, TrashServices& services);

// Takes the item out of the trash; false (with the line) when it could not.
bool restore_item(const vault::ItemId& item, TrashServices& services);

// Saves a copy of the item under a new version-4 identifier, not archived, updated now (never
// before the original's time + 1). None while locked (silently) or on a failure (one line).
[[nodiscard]] std::optional<vault::ItemId> copy_item(const vault::ItemId& item, TrashServices& services);

// Choosing an entry in the trash: an owner-deleted item is copied, a managed one restored,
// anything else left alone. An index past the entries does nothing.
void choose_trashed_entry(std::span<const VaultEntry> entries, std::size_t index, TrashServices& services);

// Opens the delete-for-good confirmation for a trashed, managed, non-account entry, closing
// any popup. False when the item is not listed or may not be deleted.
bool request_delete_forever(WindowState& state, const vault::ItemId& item);
// Empties the confirmation; false when none waited.
bool cancel_delete_forever(CommandState& state);

// Where deleting for good goes once the confirmation is taken.
struct DeleteRoute {
    enum class Kind : std::uint8_t {
        Nothing,  // no confirmation, or the vault is locked
        Service,  // the service has the item: purge it there first
        Done,     // the item was only here and is purged (or the purge failed, with its line)
        Kept,     // the service row could not be read: nothing purged
    };
    Kind kind = Kind::Nothing;
    vault::ItemId item;
};
// Takes the delete confirmation and, for an item the service never had, purges it here with
// its toast. The service case is the caller's task (`purge_item_on_service`).
DeleteRoute delete_forever(CommandState& state, TrashServices& services);

// The texts of the two confirmations.
struct DialogTexts {
    std::string title;
    std::string description;
};
[[nodiscard]] DialogTexts trash_confirmation_texts(const TrashConfirmation& confirmation);
[[nodiscard]] DialogTexts delete_confirmation_texts(const DeleteConfirmation& confirmation);

// An entry's title, or its kind's label when the title is empty.
[[nodiscard]] std::string title_or_kind(const VaultEntry& entry);

}  // namespace kestrava::command::trash
