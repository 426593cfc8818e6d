// The door's reload: which path a read of the vault takes (locked, failed, the first screenful
// early, the whole snapshot), and the reuse index's global. The steps are in command/snapshot/.
#include "command/vault_snapshot.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>

#include "command/selection.hpp"
#include "command/snapshot/entry.hpp"
#include "command/snapshot/first_screen.hpp"
#include "command/snapshot/follow_apply.hpp"
#include "command/snapshot/listing.hpp"
#include "command/snapshot/order.hpp"
#include "command/snapshot/received_marks.hpp"
#include "command/snapshot/security_count.hpp"
#include "globals/one_read.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::command {

namespace db = vault::db;

void publish_password_reuse(globals::Globals& globals, std::shared_ptr<vault::ReuseIndex> index) {
    globals.set(PasswordReuse{.index = std::move(index)});
}

std::expected<std::vector<SpaceLabel>, std::string> read_cached_spaces(db::OpenVault& vault) {
    auto rows = db::list_circles(vault);
    if (!rows) return std::unexpected(rows.error().message());
    std::vector<SpaceLabel> out;
    for (const auto& row : *rows) {
        if (row.kind != "space") continue;
        const auto json = nlohmann::json::parse(row.json, nullptr, false);
        if (json.is_discarded() || !json.is_object() || !json.contains("name") || !json["name"].is_string())
            return std::unexpected(std::string("a cached space record is not readable"));
        out.push_back({.name = json["name"].get<std::string>(), .space_id = row.id});
    }
    return out;
}

void reload_vault(CommandState& state, ReloadContext& ctx) {
    using namespace snapshot;
    // A standing snapshot with a few items written since is brought up to date by them alone:
    // the same snapshot, for the cost of the change rather than of the vault.
    if (update_written_since(state, ctx)) return;
    state.snapshot_locale = i18n::current_locale();
    state.snapshot_account_of = ctx.texts.account_of;
    const RememberedRow remembered = remember_selection(state);
    drop_snapshot_rest(state);
    drop_update_read(state);

    // The first listing after an unlock may show its first screenful early (see the header).
    const bool may_list_early = ctx.early_screen && ctx.early_screen->build_aside && state.entries.empty() &&
                                lists_first_screen(state,
                                                   parse_search_filters(state.search_text, state.tag_filters,
                                                                        state.kind_filter, ctx.texts.kinds),
                                                   ctx.outside);
    std::optional<std::size_t> hosts_from_rows;
    if (may_list_early && ctx.early_screen->vault) hosts_from_rows = ctx.early_screen->from_rows;
    // Started in the read's first hold: every row written after it is noted, whatever the
    // read found of it.
    std::shared_ptr<db::ChangeWatch> watch;
    auto first = ctx.vault.with_unlocked([&](db::OpenVault& v) {
        if (v.changes) watch = v.changes->watch();
        return globals::in_one_read(
            v, [&](db::OpenVault& held) { return read_first_section(held, ctx, hosts_from_rows); });
    });
    if (!first && first.error().kind() == db::VaultErrorKind::Locked) {
        publish_password_reuse(ctx.globals, nullptr);
        empty_snapshot(state);
    } else if (!first) {
        read_failed(state, ctx, first.error().message());
    } else {
        if (first->spaces_error) write_error("read the spaces", *first->spaces_error);
        const std::int64_t now = ctx.now();
        state.security_day = day_of(now);
        if (may_list_early && row_count(*first) >= ctx.early_screen->from_rows) {
            reload_first_screen(state, ctx, std::move(*first), now, remembered, std::move(watch));
            return;
        }
        const auto* published = ctx.globals.try_get<PasswordReuse>();
        auto security = ctx.vault.with_unlocked([&](db::OpenVault& v) -> db::VaultResult<SecuritySection> {
            return read_security_section(v, *first, now, ctx.runner, published ? published->index : nullptr);
        });
        publish_password_reuse(ctx.globals, security ? security->reuse : nullptr);
        auto received = ctx.vault.with_unlocked(received_reader(ctx));

        state.entries = build_entries(*first, std::move(state.entries), state.icon_images, ctx.runner);
        // What resolve_entry_rows gives for entries of distinct items, as rows of a table keyed
        // by the item's id are.
        state.entry_rows.resize(state.entries.size());
        std::iota(state.entry_rows.begin(), state.entry_rows.end(), 0u);
        SearchIndex index = build_search_index(state.entries, ctx.runner);
        wipe_index_texts(state.search_index);
        state.search_index = std::move(index);
        read_texts_from_index(state.entries, state.search_index);
        state.space_labels = sorted_spaces(std::move(first->spaces));
        state.received_notices = received ? std::move(*received) : std::vector<ItemReceived>{};
        state.security_issue_items = security ? std::move(security->with_issue) : std::set<ItemId>{};
        state.security_issue_count = state.security_issue_items.size();
        state.tag_counts.valid = false;
        // A part that could not be read leaves nothing to bring up to date item by item.
        state.snapshot_revision = security && received ? ctx.revision : std::nullopt;
        state.snapshot_watch = security && received ? std::move(watch) : nullptr;
    }

    forget_unlisted_space(state);
    state.shown_codes.clear();
    refresh_results(state, ctx.outside, ctx.texts, ctx.now());
    select_after_reload(state, remembered);
}

}  // namespace kestrava::command
