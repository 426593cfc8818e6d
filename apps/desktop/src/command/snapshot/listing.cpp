// A listing's first section and the entries built from it.
#include "command/snapshot/listing.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <unordered_map>

#include "command/snapshot/entry.hpp"
#include "command/snapshot/first_screen.hpp"
#include "command/snapshot/order.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/support/fresh_memory.hpp"

namespace kestrava::command::snapshot {

// Must run with the vault held. A failed listing, access read or icon read ends it with that
// error, while a failed read of the spaces is stored in the section and the rows are still
// returned.
db::VaultResult<FirstSection> read_first_section(db::OpenVault& vault, ReloadContext& ctx,
                                                 std::optional<std::size_t> hosts_from_rows) {
    // The unlock's own listing when nothing was written since; a listing on this thread cost
    // more than the rest of the first screenful at 100,000 items.
    auto ahead = db::take_rows_listed_ahead(vault);
    auto listed = ahead ? db::VaultResult<db::SharedRows>(std::move(ahead->rows))
                        : db::list_shared_rows(vault, ctx.runner);
    if (!listed) return std::unexpected(listed.error());
    FirstSection out;
    if (ahead && ahead->made) out.ahead = std::static_pointer_cast<ListedAhead>(std::move(ahead->made));
    // The access fields made ahead are taken only when there is one for each row, live and trashed
    // together. With 7 live and 2 trashed rows, 8 fields are refused, the whole ahead part is
    // dropped and the access is read again.
    if (out.ahead && out.ahead->access.size() == listed->live.size() + listed->trashed.size()) {
        out.access = std::move(out.ahead->access);
    } else {
        out.ahead = nullptr;
        auto access = read_access(vault, *listed, ctx.runner);
        if (!access) return std::unexpected(access.error());
        out.access = std::move(*access);
    }
    // Live rows come before trashed ones, and access[i] belongs to rows[i] from here on, so
    // neither may be reordered without the other. Among equal titles the stable sort in
    // build_entries keeps this order.
    out.rows = std::move(listed->live);
    out.rows.insert(out.rows.end(), std::make_move_iterator(listed->trashed.begin()),
                    std::make_move_iterator(listed->trashed.end()));
    for (std::size_t i = 0; i < row_count(out); ++i) {
        const Access& a = out.access[i];
        if (a.owner_person && std::holds_alternative<vault::AccountCode>(row_item(out, i).content))
            if (auto kept = kept_key_subtitle(vault, row_item(out, i), a, ctx.texts))
                out.kept_keys.emplace(row_item(out, i).id, std::move(*kept));
    }

    if (hosts_from_rows && row_count(out) >= *hosts_from_rows) {
        out.hosts_found = false;
    } else if (needs_icon_table(out, ctx.runner)) {
        auto icons = db::list_site_icons(vault);
        if (!icons) return std::unexpected(icons.error());
        out.icons = std::move(*icons);
        out.icons_read = true;
    }
    auto spaces = ctx.read_spaces(vault);
    if (spaces) {
        out.spaces = std::move(*spaces);
    } else {
        out.spaces_error = spaces.error();
    }
    return out;
}

// Rows, keys, kept and order's values are row numbers, whereas entries and from are indexed by
// place in the sorted list; order[k] gives the row shown at place k.
std::vector<VaultEntry> build_entries(const FirstSection& rows, std::vector<VaultEntry> previous,
                                      IconImages& icons, const vault::ParallelRunner& runner,
                                      std::vector<std::string> keys) {
    const std::size_t n = row_count(rows);
    const std::vector<std::uint32_t> kept = kept_entries(rows, previous, runner);
    // The order first, so that each entry is built once in its place.
    std::vector<std::uint32_t> order(n);
    {
        // Keys handed in are used only when there is one per row; otherwise they are made again
        // here.
        if (keys.size() != n) keys = row_sort_keys(rows, runner);
        // Where the previous snapshot's order can still serve, it fills order and the sort is
        // skipped.
        if (!previous_order(kept, previous.size(), keys, order)) {
            std::iota(order.begin(), order.end(), 0u);
            vault::parallel_stable_sort(
                order, [&](auto a, auto b) { return keys[a] < keys[b]; }, runner);
        }
        // The keys hold title text, so they are wiped as soon as the order is known; nothing below
        // may read them.
        for (auto& key : keys) wipe_text(key);
    }
    std::vector<VaultEntry> entries = std::move(previous);
    // Sized for the larger of the two lists, so that a kept entry in a high slot survives until it
    // has been moved.
    const std::size_t places = std::max(n, entries.size());
    if (entries.capacity() < places) {
        entries.reserve(places);
        // Faulted in page by page as the entries are made, the fresh storage cost more than
        // making them.
        vault::populate_pages(entries.data() + entries.size(),
                              (places - entries.size()) * sizeof(VaultEntry));
    }
    entries.resize(places);
    // Place k takes its kept entry, or else any slot no kept entry claims; what is left over
    // goes past the rows and is dropped.
    std::vector<std::uint32_t> from(places, kNotKept);
    std::vector<bool> claimed(places, false);
    // For example, with 3 rows, 4 previous entries, order 2, 0, 1 and kept 3, none, 0, the places
    // first take slots 0, 3 and none. Slots 1 and 2 are unclaimed, so from ends as 0, 3, 1, 2, and
    // place 3 is dropped. Each slot must appear exactly once for the permutation to hold.
    for (std::size_t k = 0; k < n; ++k)
        if (kept[order[k]] != kNotKept) {
            from[k] = kept[order[k]];
            claimed[from[k]] = true;
        }
    std::uint32_t free_slot = 0;
    for (std::size_t k = 0; k < places; ++k) {
        if (from[k] != kNotKept) continue;
        while (claimed[free_slot]) ++free_slot;
        from[k] = free_slot++;
    }
    permute_in_place(entries, from);
    // Each step writes only its own entry, which lets the chunks run on several threads.
    in_chunks(runner, n, [&](std::size_t k) {
        const std::size_t i = order[k];
        const Access& w = rows.access[i];
        VaultEntry& e = entries[k];
        if (kept[i] == kNotKept) {
            // The slot may still hold another item's texts, which the assignment alone need not
            // clear from memory.
            wipe_entry_texts(e);
            const auto kept_key = rows.kept_keys.find(row_item(rows, i).id);
            e = entry_from_item(row_item(rows, i),
                                kept_key != rows.kept_keys.end() ? &kept_key->second : nullptr);
            e.row_nonce = rows.rows[i]->nonce;
        }
        // Kept entries get this too, as the access is read apart from the row.
        copy_access_to_entry(e, w);
    });
    for (std::size_t k = n; k < places; ++k) wipe_entry_texts(entries[k]);
    entries.resize(n);
    // The icon cache is one map: filled here, on this thread.
    const IconImages previous_icons = std::move(icons);
    IconImages current;
    for (std::size_t k = 0; k < n; ++k)
        entries[k].icon = entry_icon(row_item(rows, order[k]), rows.access[order[k]].first_host, rows.icons,
                                     current, previous_icons);
    icons = std::move(current);
    return entries;
}

void empty_snapshot(CommandState& state) {
    // Wiping comes before clearing, which would free the texts while leaving their bytes in
    // memory.
    for (auto& e : state.entries) wipe_entry_texts(e);
    wipe_index_texts(state.search_index);
    state.entries.clear();
    state.entry_rows.clear();
    state.search_index = {};
    state.received_notices.clear();
    state.space_labels.clear();
    state.icon_images = {};
    state.security_issue_count = 0;
    state.security_issue_items.clear();
    state.snapshot_revision.reset();
    state.snapshot_watch = nullptr;
    state.tag_counts.valid = false;
}

void read_failed(CommandState& state, ReloadContext& ctx, std::string_view message) {
    // The entries stay listed, but the published reuse index is withdrawn, and without a revision
    // or watch no later update can build on this snapshot.
    publish_password_reuse(ctx.globals, nullptr);
    state.snapshot_revision.reset();
    state.snapshot_watch = nullptr;
    write_error("read the vault", message);
}

// Compares against the labels now in the state, so they must be brought up to date first; with
// none listed, any chosen space falls back.
void forget_unlisted_space(CommandState& state) {
    if (state.category == kCategorySpace &&
        std::none_of(state.space_labels.begin(), state.space_labels.end(),
                     [&](const SpaceLabel& s) { return s.space_id == state.category_space; })) {
        state.category = kCategoryAll;
        state.category_space = {};
    }
}

}  // namespace kestrava::command::snapshot
