// The trash's confirmations, moves, restores, copies and the local half of deleting for good.
#include "command/trash/trash.hpp"

#include <algorithm>

#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::command::trash {

namespace {

// Works in two stages for moving to the trash and for deleting for good: a request checks the
// entries and stores a confirmation in the state, and a later call consumes it and does the vault
// work. That call takes its items from the confirmation and not from the current selection, so a
// selection changed meanwhile has no effect. The session, sync, log and toast callbacks run after
// the vault's lock is released, and a locked vault ends an operation silently. Deleting for good
// is completed here only for an item without a server row; otherwise the returned route leaves it
// to the caller.
std::int64_t now_of(const TrashServices& s) {
    return s.now_ms ? s.now_ms() : vault::current_time_millis();
}

void log_line(const TrashServices& s, std::string_view what, std::string_view message) {
    if (!s.log) return;
    std::string line = "kestrava: ";
    line += what;
    line += ": ";
    line += message;
    s.log(line);
}

void notify(const TrashServices& s) {
    if (s.notify_vault_changed) s.notify_vault_changed();
}
void sync(const TrashServices& s) {
    if (s.request_sync) s.request_sync();
}
void toast(const TrashServices& s, std::string text) {
    if (s.show_toast) s.show_toast(std::move(text));
}

// The pointer leads into `entries` and holds only while that list is unchanged; it is null when
// the id is not listed.
const VaultEntry* entry_with(std::span<const VaultEntry> entries, const vault::ItemId& id) {
    const auto it = std::ranges::find_if(entries, [&](const VaultEntry& e) { return e.item_id == id; });
    return it == entries.end() ? nullptr : &*it;
}

// The cursor row, capped at the last row, when it is an item row of a listed entry.
std::optional<std::size_t> cursor_entry(const CommandState& state) {
    const auto n = row_count(state.results);
    if (n == 0) return std::nullopt;
    const auto row = row_at(state.results, std::min<std::uint64_t>(state.cursor, n - 1));
    if (!row || row->kind != ResultRow::Kind::Item || row->index >= state.entries.size()) return std::nullopt;
    return std::size_t(row->index);
}

// False while either confirmation is up or a popup is open, so a repeated key press cannot replace
// the items being asked about.
bool opens_trash_confirmation(const WindowState& state) {
    const auto& s = state.list;
    return !s.trash_confirmation && !s.delete_confirmation && state.popup == kNoPopup;
}

// Asks for the trash outside the trash category, or to delete the cursor row for good in it.
bool act_on_rows(WindowState& state, const std::vector<std::size_t>& rows) {
    auto& s = state.list;
    if (s.category != kCategoryTrash) return request_trash(s, rows);
    // In the trash the given rows are set aside and the cursor row alone is asked about, even with
    // several selected, because a `DeleteConfirmation` holds one item.
    const auto at = cursor_entry(s);
    return at && request_delete_forever(state, s.entries[*at].item_id);
}

}  // namespace

std::string title_or_kind(const VaultEntry& entry) {
    if (!entry.title.empty()) return entry.title;
    // A kind past the end of the table gives an empty name instead of a read beyond it.
    return entry.kind < std::size(i18n::kKindNames) ? i18n::kind_label(i18n::kKindNames[entry.kind])
                                                    : std::string();
}

// The selection comes first, in the order of the listed rows. When none of its items is in the
// results, the cursor row is used as if nothing were selected.
std::vector<std::size_t> rows_to_act_on(const CommandState& state) {
    std::vector<std::size_t> out;
    if (!state.multi_selection.empty()) {
        for (const auto& section : state.results.sections)
            for (const auto& row : section.rows)
                if (row.kind == ResultRow::Kind::Item && row.index < state.entries.size() &&
                    state.multi_selection.contains(state.entries[row.index].item_id))
                    out.push_back(std::size_t(row.index));
        if (!out.empty()) return out;
    }
    if (const auto at = cursor_entry(state)) out.push_back(*at);
    return out;
}

bool request_trash(CommandState& state, std::span<const std::size_t> entries) {
    TrashConfirmation confirmation;
    for (const auto i : entries) {
        if (i >= state.entries.size()) continue;
        const auto& e = state.entries[i];
        // Entries that may not be trashed are left out without a message: of three rows with one
        // account item, the confirmation holds the other two.
        if (e.trashed || !e.can_manage || e.kind == kKindAccount) continue;
        if (confirmation.items.empty()) confirmation.title = title_or_kind(e);
        confirmation.items.push_back(e.item_id);
    }
    if (confirmation.items.empty()) return false;
    state.trash_confirmation = std::move(confirmation);
    return true;
}

// Lets text editing go first: the backward key is passed on while there is search text, except in
// the trash, and the forward key is passed on unless the caret is at the end, where it has nothing
// to delete. Once there are rows to act on, the answer is `Nothing` and not `PassOn` even if no
// confirmation opens, as for a row the user may not manage.
DeleteKey on_delete_key(WindowState& state, bool forward, bool caret_at_end) {
    auto& s = state.list;
    if (!forward && !s.search_text.empty() && s.category != kCategoryTrash) return DeleteKey::PassOn;
    if (forward && !caret_at_end) return DeleteKey::PassOn;
    const auto rows = rows_to_act_on(s);
    if (rows.empty()) return DeleteKey::PassOn;
    if (!opens_trash_confirmation(state)) return DeleteKey::Nothing;
    return act_on_rows(state, rows) ? DeleteKey::Redraw : DeleteKey::Nothing;
}

// Takes the path of `on_delete_key` without its tests on the search text and the caret.
bool ask_trash_for_selection(WindowState& state) {
    const auto rows = rows_to_act_on(state.list);
    if (rows.empty() || !opens_trash_confirmation(state)) return false;
    return act_on_rows(state, rows);
}

std::size_t move_to_trash(CommandState& state, TrashServices& services) {
    if (!state.trash_confirmation) return 0;
    // Taken out before the vault is tried, so the confirmation is gone on every path and a second
    // call does nothing. The reset is still needed, because moving from an optional's value leaves
    // the optional engaged.
    const TrashConfirmation confirmation = std::move(*state.trash_confirmation);
    state.trash_confirmation.reset();
    if (services.vault == nullptr) return 0;
    // A clock before 1970 writes 0: the list counts the 30 days from this time.
    const auto when = std::max<std::int64_t>(now_of(services), 0);
    std::size_t moved = 0;
    std::vector<std::string> failures;
    const auto held =
        services.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            // One transaction for the whole move, pending changes included: a crash or a kill midway
            // leaves every item in place or every item in the trash.
            auto refused = vault::db::mark_items_trashed(v, confirmation.items, when);
            if (!refused) {
                failures.push_back(refused.error().message());
                return {};
            }
            // `refused` lists the items that stayed: 5 confirmed with 2 refused gives 3 moved and
            // one log line for each of the 2.
            moved = confirmation.items.size() - refused->size();
            for (const auto& r : *refused) failures.push_back(r.message());
            return {};
        });
    if (!held) return 0;  // locked: nothing moved, nothing said
    for (const auto& f : failures) log_line(services, "could not move the item to the trash", f);
    notify(services);
    if (moved == 0) return 0;
    // Reached only when something moved, so a locked vault or a refusal of every item keeps the
    // selection.
    state.range_anchor.reset();
    state.multi_selection.clear();
    sync(services);
    // The wording goes by the number confirmed and the count by the number moved: 2 confirmed with
    // 1 refused gives the plural text with 1.
    toast(services, confirmation.items.size() == 1
                        ? i18n::tr("trash.moved")
                        : i18n::tr("command.trashedMany", {{"count", std::to_string(moved)}}));
    return moved;
}

bool restore_item(const vault::ItemId& item, TrashServices& services) {
    if (services.vault == nullptr) return false;
    const auto done = services.vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::mark_item_restored(v, item); });
    // Only a locked vault returns before the notice; any other failure is still announced to the
    // session and then logged.
    if (!done && done.error().kind() == vault::db::VaultErrorKind::Locked) return false;
    notify(services);
    if (!done) {
        log_line(services, "could not restore the item", done.error().message());
        return false;
    }
    sync(services);
    return true;
}

// Saves a copy under a new random id and returns that id only once the save has succeeded; the
// source item is read but not written.
std::optional<vault::ItemId> copy_item(const vault::ItemId& item, TrashServices& services) {
    if (services.vault == nullptr) return std::nullopt;
    std::array<std::uint8_t, 16> fresh{};
    const bool random_ok = services.random ? services.random(std::span<std::uint8_t, 16>(fresh))
                                           : vault::try_random_bytes(fresh.data(), fresh.size());
    if (!random_ok) {
        log_line(services, "could not copy the item", "the system's random source failed");
        return std::nullopt;
    }
    // Sets the version and variant bits of a random (version 4) UUID. Byte 6 keeps its low four
    // bits, so 0xAB becomes 0x4B; byte 8 keeps its low six, so 0xFF becomes 0xBF.
    fresh[6] = std::uint8_t(0x40 | (fresh[6] & 0x0F));
    fresh[8] = std::uint8_t(0x80 | (fresh[8] & 0x3F));
    const vault::ItemId new_id{fresh};
    // Read before the lock is taken, as the random bytes are, so that neither callback runs while
    // the vault is held.
    const auto now = now_of(services);
    const auto saved =
        services.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            auto read = vault::db::read_item(v, item);
            if (!read) return std::unexpected(std::move(read.error()));
            vault::Item copy = std::move(*read);
            copy.id = new_id;
            // The copy starts outside the archive even when the source was archived.
            copy.archived_at.reset();
            vault::touch_updated_at(copy, std::max<std::int64_t>(now, 0));
            return vault::db::save_item(v, copy);
        });
    if (!saved && saved.error().kind() == vault::db::VaultErrorKind::Locked) return std::nullopt;
    notify(services);
    if (!saved) {
        log_line(services, "could not copy the item", saved.error().message());
        return std::nullopt;
    }
    sync(services);
    return new_id;
}

void choose_trashed_entry(std::span<const VaultEntry> entries, std::size_t index, TrashServices& services) {
    if (index >= entries.size()) return;
    const auto& e = entries[index];
    // Tested first, so an entry that the user could also manage is duplicated and not restored.
    // With neither flag, nothing happens.
    if (e.owner_deleted) {
        if (copy_item(e.item_id, services)) toast(services, i18n::tr("trash.duplicated"));
    } else if (e.can_manage) {
        // Restoring keeps the archive mark, so the toast names where the item really went.
        if (restore_item(e.item_id, services))
            toast(services, i18n::tr(e.archived ? "trash.restored" : "item.unarchivedToast"));
    }
}

bool request_delete_forever(WindowState& state, const vault::ItemId& item) {
    const auto* e = entry_with(state.list.entries, item);
    // The rights are tested here because the delete key arrives with just the cursor row, whatever
    // the user may do with it.
    if (e == nullptr || !e->trashed || !e->can_manage || e->kind == kKindAccount) return false;
    state.popup = kNoPopup;
    // The name is worked out now and kept with the id, so the dialog's text does not depend on the
    // entry staying in the list.
    state.list.delete_confirmation = DeleteConfirmation{item, title_or_kind(*e)};
    return true;
}

bool cancel_delete_forever(CommandState& state) {
    if (!state.delete_confirmation) return false;
    state.delete_confirmation.reset();
    return true;
}

// The route tells the caller how far the deletion got: `Service` for an item with a server row,
// with nothing purged yet; `Done` once the local purge has been tried, even if it failed; `Kept`
// when the row could not be read. The default route covers a missing confirmation, a missing vault
// and a locked one.
DeleteRoute delete_forever(CommandState& state, TrashServices& services) {
    if (!state.delete_confirmation) return {};
    // Copied before the reset, which destroys the confirmation that holds it.
    const vault::ItemId item = state.delete_confirmation->item;
    state.delete_confirmation.reset();
    if (services.vault == nullptr) return {};
    const auto known =
        services.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<bool> {
            auto row = vault::db::read_server_item(v, item);
            if (!row) return std::unexpected(std::move(row.error()));
            return row->has_value();
        });
    if (!known) {
        if (known.error().kind() == vault::db::VaultErrorKind::Locked) return {};
        // Purging here alone would leave the service's copy to come back on other devices.
        log_line(services, "could not delete the item", known.error().message());
        return {DeleteRoute::Kind::Kept, item};
    }
    // No notice or toast yet, since nothing has changed; `purge_item_on_service` purges the local
    // copy after the service's answer.
    if (*known) return {DeleteRoute::Kind::Service, item};
    const auto purged = services.vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::purge_item(v, item); });
    // The lock was released after the lookup, so the vault can have been locked since. The item
    // then stays, and the user has to ask again because the confirmation is gone.
    if (!purged && purged.error().kind() == vault::db::VaultErrorKind::Locked) return {};
    notify(services);
    if (purged)
        toast(services, i18n::tr("trash.deleted"));
    else
        log_line(services, "could not delete the item", purged.error().message());
    return {DeleteRoute::Kind::Done, item};
}

DialogTexts trash_confirmation_texts(const TrashConfirmation& confirmation) {
    // A single item is named by its title, or by its kind if it has none, as `request_trash`
    // stored it; several are described by their count alone.
    if (confirmation.items.size() == 1)
        return {i18n::tr("item.deleteTitle"),
                i18n::tr("item.deleteDescription", {{"title", confirmation.title}})};
    return {i18n::tr("command.trashManyTitle", {{"count", std::to_string(confirmation.items.size())}}),
            i18n::tr("command.trashManyDescription")};
}

DialogTexts delete_confirmation_texts(const DeleteConfirmation& confirmation) {
    return {i18n::tr("trash.deleteTitle", {{"title", confirmation.name}}),
            i18n::tr("trash.deleteDescription")};
}

}  // namespace kestrava::command::trash
