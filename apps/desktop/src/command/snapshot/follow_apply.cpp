// The apply of a follow, in the steps its header names.
#include "command/snapshot/follow_apply.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <tuple>

#include "command/selection.hpp"
#include "command/snapshot/entry.hpp"
#include "command/snapshot/order.hpp"

namespace kestrava::command::snapshot {

namespace {

// One new entry, in the order the arrivals are placed.
struct Arriving {
    const std::string* key;
    ChangedRow* row;
    bool trashed;
    std::int64_t rowid;
};

// Where the entries go: the positions of those leaving, the new ones in their order and each
// one's place among the entries that stay.
struct Placement {
    std::vector<std::size_t> gone;
    std::vector<Arriving> arriving;
    std::vector<std::size_t> places;
};

// How many of the leaving entries stand before position i.
std::size_t gone_before(const std::vector<std::size_t>& gone, std::size_t i) {
    return static_cast<std::size_t>(std::lower_bound(gone.begin(), gone.end(), i) - gone.begin());
}

// The new entries in their order; each must sort apart from every entry that stays and
// from each other, or their order would be the rows' order: known only for items new to the
// snapshot whose rows are the table's last (a listing reads the live rows, then the trashed
// ones, each in the table's order). False where their places are not known.
bool place_arrivals(const CommandState& state, ChangedSection& changed, Placement& p,
                    bool none_written_listed) {
    const auto& gone = p.gone;
    auto& arriving = p.arriving;
    for (auto& r : changed.rows)
        if (r.row) arriving.push_back({&r.key, &r, r.access.trashed_at.has_value(), r.rowid.value_or(0)});
    std::ranges::sort(arriving, [](const Arriving& a, const Arriving& b) {
        return std::tie(*a.key, a.trashed, a.rowid) < std::tie(*b.key, b.trashed, b.rowid);
    });
    // A row written since that the snapshot holds (written again) stands after the listed ones.
    const bool by_rows = changed.listed_last && none_written_listed;
    // Each title sorts after the one before, so its search starts where that one's range ended.
    std::size_t after = 0;
    for (std::size_t j = 0; j < arriving.size();) {
        // The run of arrivals of one title.
        std::size_t end = j + 1;
        while (end < arriving.size() && *arriving[end].key == *arriving[j].key) ++end;
        const auto [lo, hi] = equal_range_of(state.entries, *arriving[j].key, after);
        after = hi;
        const std::size_t staying = (hi - lo) - (gone_before(gone, hi) - gone_before(gone, lo));
        if ((end - j > 1 || staying > 0) && !by_rows) {
            // Among the entries of its title, by the rows' order where it was read for them all.
            std::vector<std::pair<bool, std::int64_t>> order;  // the staying ones', in their order
            auto next_gone = std::lower_bound(gone.begin(), gone.end(), lo);
            for (std::size_t i = lo; i < hi; ++i) {
                if (next_gone != gone.end() && *next_gone == i) {
                    ++next_gone;
                    continue;
                }
                const auto row = changed.equal_rows.find(state.entries[i].item_id);
                if (row == changed.equal_rows.end()) return false;
                order.emplace_back(state.entries[i].trashed, row->second);
            }
            if (!std::ranges::is_sorted(order)) return false;
            for (; j < end; ++j) {
                const auto at =
                    std::ranges::lower_bound(order, std::pair(arriving[j].trashed, arriving[j].rowid));
                p.places.push_back(lo - gone_before(gone, lo) + static_cast<std::size_t>(at - order.begin()));
            }
            continue;
        }
        std::size_t staying_live = 0;
        if (staying > 0) {
            auto next_gone = std::lower_bound(gone.begin(), gone.end(), lo);
            for (std::size_t i = lo; i < hi; ++i) {
                if (next_gone != gone.end() && *next_gone == i) {
                    ++next_gone;
                    continue;
                }
                if (!state.entries[i].trashed) ++staying_live;
            }
        }
        for (; j < end; ++j)
            p.places.push_back(lo - gone_before(gone, lo) + (arriving[j].trashed ? staying : staying_live));
    }
    return true;
}

// The notices in their order, newest first; an update time equal to another's is ordered
// by the server rows' order, which only the full listing reads: false then.
bool notices_in_order(const CommandState& state, const db::VaultChanges& changes,
                      const ChangedSection& changed, std::vector<TimedNotice>& notices) {
    for (const auto& notice : state.received_notices)
        if (!changed.no_notices && !changed.all_notices && !changes.items.contains(notice.item_id))
            notices.emplace_back(changed.notice_times.at(notice.item_id), notice);
    for (const auto& r : changed.rows) {
        if (!r.notice) continue;
        for (const auto& [at, other] : notices)
            if (at == r.notice->first) return false;
        notices.push_back(*r.notice);
    }
    std::ranges::stable_sort(notices, [](const auto& a, const auto& b) { return a.first > b.first; });
    return true;
}

// Counting the entries that stay from 0: those before `low` keep their places, those from
// `high` on move by the difference in count; only the window between is rearranged.
struct Window {
    std::size_t low = 0;
    std::size_t high = 0;
    std::size_t old_end = 0;  // the window's end in the list as it was
};

Window window_of(std::size_t entries, const Placement& p) {
    Window w{.low = entries, .high = 0, .old_end = 0};
    if (!p.gone.empty()) {
        w.low = p.gone.front();
        w.high = p.gone.back() + 1 - p.gone.size();
    }
    if (!p.places.empty()) {
        w.low = std::min(w.low, p.places.front());
        w.high = std::max(w.high, p.places.back());
    }
    w.high = std::max(w.high, w.low);
    w.old_end = w.high + p.gone.size();
    return w;
}

// The window's entries rearranged: the leaving ones wiped, each entry that stays moved once, the
// new ones put in their places with their icons. Counting the positions, an entry that stays
// goes to (its place among those that stay) + (the arrivals placed at or before that place); the
// entries moving towards the front move front first and those moving towards the back back
// first, so no entry is written over before it has moved (the places keep their order).
void splice_entries(CommandState& state, const Window& w, const Placement& p,
                    const std::map<std::string, vault::SiteIcon>& icons) {
    auto& entries = state.entries;
    const auto& gone = p.gone;
    const std::size_t count = entries.size();
    const std::size_t new_count = count - gone.size() + p.arriving.size();
    for (const std::size_t i : gone) wipe_entry_texts(entries[i]);
    if (new_count > count) entries.resize(new_count);
    // Each old position's new one from the window on, or kLeft for one leaving.
    constexpr auto kLeft = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> to(count - w.low);
    {
        auto next_gone = std::lower_bound(gone.begin(), gone.end(), w.low);
        std::size_t left = static_cast<std::size_t>(next_gone - gone.begin());
        std::size_t placed = 0;  // the arrivals placed at or before the current place
        for (std::size_t i = w.low; i < count; ++i) {
            if (next_gone != gone.end() && *next_gone == i) {
                ++next_gone;
                ++left;
                to[i - w.low] = kLeft;
                continue;
            }
            const std::size_t place = i - left;
            while (placed < p.places.size() && p.places[placed] <= place) ++placed;
            to[i - w.low] = static_cast<std::uint32_t>(place + placed);
        }
    }
    for (std::size_t i = w.low; i < count; ++i)
        if (const auto t = to[i - w.low]; t != kLeft && t < i) entries[t] = std::move(entries[i]);
    for (std::size_t i = count; i-- > w.low;)
        if (const auto t = to[i - w.low]; t != kLeft && t > i) entries[t] = std::move(entries[i]);
    for (std::size_t j = 0; j < p.arriving.size(); ++j) {
        ChangedRow& r = *p.arriving[j].row;
        VaultEntry e = std::move(*r.entry);
        r.entry.reset();
        e.icon = entry_icon(r.row->item, r.access.first_host, icons, state.icon_images, IconImages{});
        entries[p.places[j] + j] = std::move(e);
    }
    if (new_count < count) entries.resize(new_count);
}

// The window's entries in runs: the new ones one each, those that stay by their old places.
std::vector<IndexRun> window_runs(const Window& w, const Placement& p) {
    std::vector<IndexRun> runs;
    std::size_t j = 0;
    auto next_gone = std::lower_bound(p.gone.begin(), p.gone.end(), w.low);
    // The old position of the next entry that stays.
    auto previous = static_cast<std::uint32_t>(w.low);
    for (std::size_t k = w.low; k < w.high + p.arriving.size(); ++k) {
        if (j < p.arriving.size() && p.places[j] + j == k) {
            runs.push_back({.fresh = true, .first = static_cast<std::uint32_t>(k), .count = 1});
            ++j;
            continue;
        }
        while (next_gone != p.gone.end() && *next_gone == previous) {
            ++next_gone;
            ++previous;
        }
        if (!runs.empty() && !runs.back().fresh && runs.back().first + runs.back().count == previous)
            ++runs.back().count;
        else
            runs.push_back({.fresh = false, .first = previous, .count = 1});
        ++previous;
    }
    return runs;
}

// The window's index from the fields of the entries that stay, in runs between the new
// ones, put in place of the old window's.
void splice_index(CommandState& state, const Window& w, const std::vector<IndexRun>& runs) {
    SearchIndex window = splice_search_index(state.search_index, state.entries, runs);
    const MovedTexts moved = replace_index_window(state.search_index, w.low, w.old_end - w.low, window);
    wipe_index_texts(window);
    read_texts_from_index(state.entries, state.search_index, moved);
}

// Where each entry stood before the splice, for the index it now has.
void note_moves(CommandState& state, std::uint64_t from, std::size_t from_count, const Window& w,
                const std::vector<IndexRun>& runs) {
    auto& moves = state.entry_moves;
    moves.from = from;
    moves.to = state.search_index.generation;
    moves.from_count = from_count;
    auto& came = moves.came_from;
    came.resize(state.entries.size());
    std::iota(came.begin(), came.begin() + static_cast<std::ptrdiff_t>(w.low), 0u);
    std::size_t k = w.low;
    for (const auto& run : runs)
        for (std::uint32_t i = 0; i < run.count; ++i)
            came[k++] = run.fresh ? CommandState::EntryMoves::kArrived : run.first + i;
    // Past the window, each entry moved by the difference in count.
    std::iota(came.begin() + static_cast<std::ptrdiff_t>(k), came.end(),
              static_cast<std::uint32_t>(w.old_end));
}

// The notices, the reuse index and the security count as the read found them.
void bring_along(CommandState& state, ReloadContext& ctx, ChangedSection& changed,
                 std::vector<TimedNotice>& notices) {
    state.received_notices.clear();
    if (changed.all_notices) state.received_notices = std::move(*changed.all_notices);
    for (auto& [at, notice] : notices) state.received_notices.push_back(std::move(notice));
    if (changed.reuse) publish_password_reuse(ctx.globals, std::move(changed.reuse));
    if (changed.reuse_edit.active()) {
        changed.reuse_edit.keep();
        ctx.globals.notify<PasswordReuse>();
    }
    for (const auto& [id, issue] : changed.issues) {
        if (issue)
            state.security_issue_items.insert(id);
        else
            state.security_issue_items.erase(id);
    }
    state.security_issue_count = state.security_issue_items.size();
}

}  // namespace

std::pair<std::vector<std::size_t>, bool> positions_of(const std::vector<ItemId>& ids,
                                                       const std::set<ItemId>& listed,
                                                       std::span<const ItemId> others) {
    std::vector<std::size_t> out;
    bool other_found = false;
    // The listed items, then the others: a hit at `listed.size()` or past is one of the others.
    std::vector<ItemId> many(listed.begin(), listed.end());
    const std::size_t first_other = many.size();
    many.insert(many.end(), others.begin(), others.end());
    const auto head = [](const ItemId& id) {
        std::uint64_t h;
        std::memcpy(&h, id.bytes.data(), sizeof h);
        return h;
    };
    const auto found = [&](std::size_t f, std::size_t i) {
        if (f < first_other)
            out.push_back(i);
        else
            other_found = true;
    };
    constexpr std::size_t kFew = 8;
    if (many.size() <= kFew) {
        std::array<std::uint64_t, kFew> heads{};
        for (std::size_t f = 0; f < many.size(); ++f) heads[f] = head(many[f]);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::uint64_t h = head(ids[i]);
            for (std::size_t f = 0; f < many.size(); ++f)
                if (heads[f] == h && many[f] == ids[i]) {
                    found(f, i);
                    break;
                }
        }
        return {std::move(out), other_found};
    }
    // Open addressing by the head over a power of two at least twice the items: a tree or a
    // hash set of nodes made every entry's lookup a cache miss or two.
    std::size_t capacity = 16;
    while (capacity < 2 * many.size()) capacity *= 2;
    constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> table(capacity, kEmpty);
    std::vector<std::uint64_t> heads(capacity);
    const auto slot_of = [&](std::uint64_t h) {
        return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> 32) & (capacity - 1);
    };
    for (std::size_t f = 0; f < many.size(); ++f) {
        const std::uint64_t h = head(many[f]);
        std::size_t at = slot_of(h);
        while (table[at] != kEmpty) at = (at + 1) & (capacity - 1);
        table[at] = static_cast<std::uint32_t>(f);
        heads[at] = h;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint64_t h = head(ids[i]);
        for (std::size_t at = slot_of(h); table[at] != kEmpty; at = (at + 1) & (capacity - 1))
            if (heads[at] == h && many[table[at]] == ids[i]) {
                found(table[at], i);
                break;
            }
    }
    return {std::move(out), other_found};
}

void make_room(CommandState& state, std::size_t arriving) {
    auto& entries = state.entries;
    const std::size_t needed = entries.size() + arriving;
    if (needed > entries.capacity())
        entries.reserve(std::max(needed, entries.capacity() + entries.capacity() / 2));
}

bool apply_changed_section(CommandState& state, ReloadContext& ctx, const db::VaultChanges& changes,
                           ChangedSection& changed) {
    // One walk of the entries finds those leaving and whether any row written since stands among
    // them: each walk is a few hundred microseconds at 10,000 entries.
    auto [gone, written_listed] = positions_of(
        state.search_index.ids, changes.items,
        changed.listed_last ? std::span<const ItemId>(changed.written_since) : std::span<const ItemId>{});
    Placement placement{.gone = std::move(gone), .arriving = {}, .places = {}};
    if (!place_arrivals(state, changed, placement, !written_listed)) return false;
    std::vector<TimedNotice> notices;
    if (!notices_in_order(state, changes, changed, notices)) return false;

    // From here on nothing refuses.
    const RememberedRow remembered = remember_selection(state);
    const Window window = window_of(state.entries.size(), placement);
    const std::uint64_t generation = state.search_index.generation;
    const std::size_t count = state.entries.size();
    splice_entries(state, window, placement, changed.icons);
    // What resolve_entry_rows gives for entries of distinct items, as these are: one per row of
    // a table keyed by the item's id.
    state.entry_rows.resize(state.entries.size());
    std::iota(state.entry_rows.begin(), state.entry_rows.end(), 0u);
    const std::vector<IndexRun> runs = window_runs(window, placement);
    splice_index(state, window, runs);
    note_moves(state, generation, count, window, runs);

    // An icon fetched again comes under a key of its own: the images no entry shows any more go,
    // or every change followed would leave its icon behind for good.
    std::erase_if(state.icon_images, [](const auto& kept) { return kept.second.use_count() == 1; });
    bring_along(state, ctx, changed, notices);
    state.tag_counts.valid = false;
    state.snapshot_revision = ctx.revision;

    state.shown_codes.clear();
    refresh_results(state, ctx.outside, ctx.texts, ctx.now());
    select_after_reload(state, remembered);
    return true;
}

}  // namespace kestrava::command::snapshot
