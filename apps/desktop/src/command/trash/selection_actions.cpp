// Bulk favourites, archiving, the bulk-edit plan and the selection menu's dispatch.
#include "command/trash/selection_actions.hpp"

#include <algorithm>

#include "command/form/form_state.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/draft/bulk_edit.hpp"
#include "kestrava/vault/draft/draft_kinds.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::command::trash {

namespace {

// Carries out the actions of a multi-selection. `build_selection` turns entry indices into a
// `SelectionActions` record, and `run_selection_action` sends that record down the favourite,
// archive, trash, edit or move path. Favourites and archiving share `save_each`, which reads,
// changes and saves under one hold of the vault's lock and reports only after it is released. The
// trash path merely raises a confirmation, while editing and moving end in the caller's hooks, so
// none of these three writes to the vault here.
void log_save_failure(const TrashServices& s, const vault::VaultError& error) {
    if (s.log) s.log("kestrava: could not save the item: " + error.message());
}

// Reads each live item, lets `change` edit it (false leaves it unsaved and uncounted) and saves
// it; each read or save failure is one line. The count saved, or none while locked.
std::optional<std::size_t> save_each(std::span<const vault::ItemId> items, TrashServices& s,
                                     const std::function<bool(vault::Item&)>& change) {
    if (s.vault == nullptr) return std::nullopt;
    std::size_t saved = 0;
    // Gathered under the lock and logged after it, so that no service callback runs while the
    // vault is held.
    std::vector<vault::VaultError> failures;
    const auto held = s.vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        std::vector<vault::Item> changed;
        for (const auto& id : items) {
            auto item = vault::db::read_live_item(v, id);
            if (!item) {
                failures.push_back(std::move(item.error()));
                continue;
            }
            // An item for which `change` answers false is left out of the batch and therefore out
            // of the count.
            if (change(*item)) changed.push_back(std::move(*item));
        }
        // One transaction for all the items and their pending changes: a kill midway leaves all
        // of them changed or none.
        if (auto done = vault::db::save_items(v, changed, std::nullopt))
            saved = changed.size();
        else
            failures.push_back(std::move(done.error()));
        // Item failures went into the list and not into this result, which leaves an error in
        // `held` to mean a locked vault.
        return {};
    });
    if (!held) return std::nullopt;
    for (const auto& f : failures) log_save_failure(s, f);
    // Sent even when nothing was saved; only a missing or locked vault returns before it.
    if (s.notify_vault_changed) s.notify_vault_changed();
    return saved;
}

std::string count_text(std::string_view one_key, std::string_view many_key, std::size_t count, bool one) {
    return one ? i18n::tr(one_key) : i18n::tr(many_key, {{"count", std::to_string(count)}});
}

}  // namespace

actions::ItemFlags entry_flags(const VaultEntry& entry) {
    actions::ItemFlags f;
    f.trashed = entry.trashed;
    f.archived = entry.archived;
    f.favorite = entry.favorite;
    // Managing outranks editing: 2 with the right to manage, 1 with the right to edit alone, 0
    // with neither.
    f.access_level = entry.can_manage ? 2 : entry.can_edit ? 1 : 0;
    // `run_selection_action` takes 0 as movable, so the right to manage decides whether an entry
    // can be moved.
    f.move_state = entry.can_manage ? 0 : 1;
    f.kind = entry.kind;
    return f;
}

SelectionActions build_selection(std::span<const VaultEntry> entries, std::span<const std::size_t> rows) {
    SelectionActions out;
    // Starts true and falls at the first item that is not a favourite. After the loop it is made
    // false for an empty id list, where no item has tested it.
    out.all_favorite = true;
    for (const auto i : rows) {
        if (i >= entries.size()) continue;
        // Kept before the favourite tests, so that archiving, trashing and moving still see rows
        // whose mark may not change.
        out.rows.push_back(i);
        const auto flags = entry_flags(entries[i]);
        const auto codes = actions::item_action_codes(flags);
        if (flags.spare_key_state != 2 || flags.access_level < 1 ||
            std::ranges::find(codes, actions::ItemAction::Favorite) == codes.end())
            continue;
        // The Edit action works on these ids too, so the tests above also decide which items it
        // opens.
        out.favorite_ids.push_back(entries[i].item_id);
        out.all_favorite = out.all_favorite && flags.favorite;
    }
    out.all_favorite = out.all_favorite && !out.favorite_ids.empty();
    return out;
}

std::size_t set_favorites(std::span<const vault::ItemId> items, bool favorite, TrashServices& services) {
    const auto saved = save_each(items, services, [favorite](vault::Item& item) {
        // Compared with the item as just read from the vault and not with the list's snapshot,
        // which may be older.
        if (item.favorite == favorite) return false;
        item.favorite = favorite;
        return true;
    });
    if (!saved || *saved == 0) return 0;
    if (services.request_sync) services.request_sync();
    if (services.show_toast)
        services.show_toast(favorite
                                ? count_text("bulk.favoritedOne", "bulk.favorited", *saved, *saved == 1)
                                : count_text("bulk.unfavoritedOne", "bulk.unfavorited", *saved, *saved == 1));
    return *saved;
}

std::size_t set_archived(CommandState& state, std::span<const std::size_t> rows, TrashServices& services) {
    struct Eligible {
        vault::ItemId id;
        bool archived = false;
    };
    std::vector<Eligible> eligible;
    for (const auto i : rows) {
        if (i >= state.entries.size()) continue;
        const auto& e = state.entries[i];
        if (e.trashed || (e.kind == kKindAccount && !e.archived)) continue;
        eligible.push_back({e.item_id, e.archived});
    }
    if (eligible.empty()) return 0;
    // One unarchived row decides for all. With A archived and B and C not, `archive` is true,
    // `changing` holds B and C, and 2 are saved; with A alone, it is brought back.
    const bool archive = std::ranges::any_of(eligible, [](const Eligible& e) { return !e.archived; });
    // Read once, so that items archived together carry the same time; a negative clock becomes 0.
    const std::int64_t now =
        std::max<std::int64_t>(services.now_ms ? services.now_ms() : vault::current_time_millis(), 0);
    std::vector<vault::ItemId> changing;
    for (const auto& e : eligible)
        if (e.archived != archive) changing.push_back(e.id);
    const auto saved_or = save_each(changing, services, [&](vault::Item& item) {
        item.archived_at = archive ? std::optional<std::int64_t>(now) : std::nullopt;
        return true;
    });
    if (!saved_or || *saved_or == 0) return 0;
    const std::size_t saved = *saved_or;
    // Reached only after a save, so a locked vault leaves the selection in place for another try.
    state.range_anchor.reset();
    state.multi_selection.clear();
    // The singular goes by eligible rows and not by saved ones: with two eligible and one of them
    // already archived, the plural text appears with a count of 1.
    const bool one = eligible.size() == 1;
    if (services.show_toast)
        services.show_toast(archive
                                ? count_text("item.archivedToast", "command.archivedMany", saved, one)
                                : count_text("item.unarchivedToast", "command.unarchivedMany", saved, one));
    return saved;
}

BulkEditPlan bulk_edit_plan(std::span<const vault::Item> items, const vault::DraftContext& context) {
    BulkEditPlan plan;
    std::vector<vault::Draft> drafts;
    drafts.reserve(items.size());
    for (const auto& item : items) {
        drafts.push_back(vault::draft_from_item(item, context));
        plan.edit.items.push_back({item.id, item.updated_at});
    }
    plan.edit.common = vault::merge_drafts(drafts);
    plan.kind = plan.edit.common.kind;
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        plan.edit.kinds_differ = plan.edit.kinds_differ || drafts[i].kind != plan.kind;
        // Comparing neighbours is enough, because titles that each equal the one before are all
        // equal. Titles A, A, B set the flag at the third item.
        if (i > 0)
            plan.edit.titles_differ = plan.edit.titles_differ || drafts[i].title != drafts[i - 1].title;
    }
    // Only fields on the merged kind's form are compared, so with mixed kinds a field that this
    // form lacks is not reported.
    for (const auto code : form::form_field_codes(plan.kind))
        if (vault::draft_fields_differ(drafts, static_cast<vault::DraftField>(code)))
            plan.differing.push_back(code);
    return plan;
}

std::optional<BulkEditPlan> plan_bulk_edit(std::span<const vault::ItemId> items,
                                           const vault::DraftContext& context, TrashServices& services) {
    // Stopping on an empty list also means that this path does not merge an empty set of drafts.
    if (services.vault == nullptr || items.empty()) return std::nullopt;
    auto read = services.vault->with_unlocked(
        [&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::vector<vault::Item>> {
            std::vector<vault::Item> out;
            for (const auto& id : items) {
                auto item = vault::db::read_live_item(v, id);
                if (!item) return std::unexpected(std::move(item.error()));
                out.push_back(std::move(*item));
            }
            return out;
        });
    if (!read) {
        // A locked vault ends in silence; other read failures get one line, written after the lock
        // is released.
        if (read.error().kind() != vault::db::VaultErrorKind::Locked && services.log)
            services.log("kestrava: could not read the items: " + read.error().message());
        return std::nullopt;
    }
    return bulk_edit_plan(*read, context);
}

bool run_selection_action(WindowState& state, actions::SelectionAction action,
                          const SelectionActions& selection, TrashServices& services,
                          const SelectionHooks& hooks) {
    using A = actions::SelectionAction;
    // Handled ahead of the switch because Move alone can refuse and leave the popup open; its case
    // below only completes the switch.
    if (action == A::Move) {
        std::vector<vault::ItemId> ids;
        for (const auto i : selection.rows)
            if (i < state.list.entries.size() && entry_flags(state.list.entries[i]).move_state == 0)
                ids.push_back(state.list.entries[i].item_id);
        if (ids.empty()) return false;  // the menu stays open on its disabled row
        state.popup = kNoPopup;
        if (hooks.move_items) hooks.move_items(ids);
        return true;
    }
    state.popup = kNoPopup;
    switch (action) {
        case A::Archive:
            (void)set_archived(state.list, selection.rows, services);
            break;
        case A::Trash:
            (void)request_trash(state.list, selection.rows);
            break;
        // Moves the group one way: if all are favourites they are taken out, otherwise the rest
        // are put in. With one favourite among three, the other two are saved and the toast says
        // 2.
        case A::Favorite:
            (void)set_favorites(selection.favorite_ids, !selection.all_favorite, services);
            break;
        case A::Edit:
            // One id opens the item's own form. Two or more go through the plan, and so does an
            // empty list, which gets no plan: the popup closes and no form opens.
            if (selection.favorite_ids.size() == 1) {
                if (hooks.open_item_form) hooks.open_item_form(selection.favorite_ids.front());
            } else if (auto plan = plan_bulk_edit(selection.favorite_ids, hooks.draft_context, services)) {
                if (hooks.open_bulk_form) hooks.open_bulk_form(std::move(*plan));
            }
            break;
        case A::Move:
            break;
    }
    return true;
}

}  // namespace kestrava::command::trash
