/*
 * Presents the command results as a flat Qt list and, on a reload, works out how the old rows
 * became the new ones so that views can keep their place. Each row has a key, which says what it
 * is, and a look, a hash of what it shows. A reload first brings the kept entry hashes up to date,
 * then builds new rows, keys and looks beside the old ones. Next it either signals removals,
 * insertions and changed runs or, when that is not possible or not worth it, resets. The state is
 * read live through a reference while the rows are a copy, so row indexes are checked against the
 * entries before use.
 */
#include "command_view/result_model.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "command/result_list.hpp"

namespace kestrava::command_view {

namespace {

using command::ResultRow;

// Past this many insertions, removals and changed runs a reset tells the views as much for less.
constexpr std::size_t kMostSteps = 64;

// A row that is on its way out: it no longer names an entry.
constexpr std::uint32_t kGone = std::numeric_limits<std::uint32_t>::max();

// Reads the first 16 id bytes as two words. The last shift folds the high half into the low one,
// because the table in follow picks its slot from the low bits alone.
struct KeyHash {
    std::size_t operator()(const ResultModel::Key& k) const noexcept {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, k.id.data(), 8);
        std::memcpy(&b, k.id.data() + 8, 8);
        std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ULL) ^ k.kind) * 0xff51afd7ed558ccdULL;
        return std::size_t(h ^ (h >> 32));
    }
};

// The order of calls counts: mixing a title and then a subtitle differs from mixing them the other
// way round, so two texts trading places change the look.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

// The rows of the longest run of increasing values: the rows that can stay while the others
// move around them. Patience sorting, O(n log n).
std::vector<bool> longest_increasing(const std::vector<std::int64_t>& values) {
    // For {2, 0, 1}: 2 starts a run, 0 replaces it as the smallest tail of length one, and 1
    // extends that to length two. Walking back from 1 to 0 gives {false, true, true}, so the first
    // row is the one that moves.
    std::vector<std::size_t> tails;  // index into values of the smallest tail per length
    std::vector<std::int64_t> before(values.size(), -1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](std::size_t t, std::int64_t v) { return values[t] < v; });
        // The link is fixed now, so a later replacement in tails cannot break a chain already
        // built.
        if (at != tails.begin()) before[i] = std::int64_t(*(at - 1));
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> kept(values.size(), false);
    for (std::int64_t i = tails.empty() ? -1 : std::int64_t(tails.back()); i >= 0; i = before[std::size_t(i)])
        kept[std::size_t(i)] = true;
    return kept;
}

// Runs of set flags as [first, last] pairs.
std::vector<std::pair<std::size_t, std::size_t>> runs_of(const std::vector<bool>& flags) {
    // Flags 0 1 1 0 1 give [1, 1 + 1] and [4, 4], that is [1, 2] and [4, 4].
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i]) continue;
        if (!runs.empty() && runs.back().second + 1 == i)
            runs.back().second = i;
        else
            runs.emplace_back(i, i);
    }
    return runs;
}

}  // namespace

ResultModel::ResultModel(const command::CommandState& state, QObject* parent)
    : QAbstractListModel(parent), state_(state) {
    wall_clock_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    steady_clock = [] { return std::chrono::steady_clock::now(); };
    // Comes first, since key_of and look_of read the kept entries. The rows follow before
    // cursor_row, which counts them.
    take_entries();
    rows_ = command::section_rows(state_.results);
    take_sizes();
    keys_.reserve(rows_.size());
    looks_.reserve(rows_.size());
    const auto cursor = cursor_row();
    for (std::size_t p = 0; p < rows_.size(); ++p) {
        keys_.push_back(key_of(rows_[p]));
        looks_.push_back(look_of(rows_[p], cursor == p));
    }
    lists_codes_ = any_code(rows_);
    // Which entries the indexes in rows_ refer to. The next follow compares both values to learn
    // whether old and new indexes mean the same entries.
    rows_generation_ = state_.search_index.generation;
    rows_entries_ = state_.entries.size();
}

void ResultModel::take_sizes() {
    sizes_.clear();
    sizes_.reserve(state_.results.sections.size());
    for (const auto& section : state_.results.sections) sizes_.push_back(section.rows.size());
}

// Needs take_entries to have run for the current entries, because kept_of indexes kept_ without a
// check of its own. An item keeps the default kind and is known by its id, so its key survives a
// move to another index.
ResultModel::Key ResultModel::key_of(const ResultRow& row) {
    Key key;
    if (row.kind == ResultRow::Kind::Suggestion) {
        key.kind = 1;
        key.id[0] = std::uint8_t(row.code);
    } else if (row.index < state_.entries.size()) {
        key.id = kept_of(row.index).id;
    } else {
        key.kind = 2;  // a row past the entries shows nothing; all such rows look alike
    }
    return key;
}

// Stops at the first item with a code. Entries it passes that were not read yet are hashed on the
// way, and look_of then reuses them.
bool ResultModel::any_code(const std::vector<ResultRow>& rows) {
    for (const auto& r : rows)
        if (r.kind == ResultRow::Kind::Item && r.index < state_.entries.size() &&
            (kept_of(r.index).look & kCode) != 0)
            return true;
    return false;
}

// Brings kept_ to the size of the current entries. Slots with a zero look are unread and get
// filled by kept_of on first use, so entries that no row names cost nothing here.
void ResultModel::take_entries() {
    const std::uint64_t generation = state_.search_index.generation;
    if (kept_generation_ == generation && kept_.size() == state_.entries.size()) return;
    std::vector<EntryKept> kept(state_.entries.size());
    // A follow that moved the entries kept here: those that stayed show what they showed, and
    // only the new ones are read (hashing every entry of 10,000 took a few milliseconds of each
    // part of a first pull applied).
    const auto& moves = state_.entry_moves;
    // The moves are used only if they lead from exactly the generation and count kept here to the
    // current ones; otherwise came_from would point at the wrong entries or past the end of kept_.
    if (moves.to != 0 && moves.to == generation && moves.from == kept_generation_ &&
        moves.from_count == kept_.size() && moves.came_from.size() == kept.size())
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (const std::uint32_t from = moves.came_from[i];
                from != command::CommandState::EntryMoves::kArrived)
                kept[i] = kept_[from];
    kept_generation_ = generation;
    // Swapped, not assigned: after a lock the ids of the vault's items go with the entries.
    kept.swap(kept_);
    // Sized and filled for the old entries; match_by_entry makes it anew when it is next needed.
    std::vector<std::uint32_t>().swap(position_of_entry_);
}

ResultModel::EntryKept ResultModel::kept_entry(const command::VaultEntry& e) {
    const std::hash<std::string_view> text;
    std::uint64_t h = mix(mix(0, text(e.title)), text(e.subtitle));
    // The flags sit at bits 8, 9 and 10. Whether trashed_at is set has its own bit, so a time of 0
    // still differs from no time. The icon below counts by its address, not its contents.
    h = mix(h, std::uint64_t(e.kind) | std::uint64_t(e.subtitle_monospace) << 8 |
                   std::uint64_t(e.owner_deleted) << 9 | std::uint64_t(e.trashed_at.has_value()) << 10);
    h = mix(h, std::uint64_t(e.trashed_at.value_or(0)));
    h = mix(h, std::uint64_t(reinterpret_cast<std::uintptr_t>(e.icon.get())));
    // Two bits of the hash are given up: kTaken keeps the look of a read entry from being zero,
    // which means unread, and kCode lets any_code test for a code without going back to the entry.
    return EntryKept{.id = e.item_id.bytes,
                     .look = (h & ~(kTaken | kCode)) | kTaken | (e.has_totp ? kCode : 0)};
}

ResultModel::EntryKept& ResultModel::kept_of(std::size_t entry) {
    EntryKept& kept = kept_[entry];
    if (kept.look == 0) kept = kept_entry(state_.entries[entry]);
    return kept;
}

// Hashes all entries ahead of a reload without touching the model's kept entries; take_kept hands
// the result over. For 20,000 entries there are 3 parts, the last covering 16,384 to 19,999.
ResultModel::KeptEntries ResultModel::keep_entries(std::span<const command::VaultEntry> entries,
                                                   std::uint64_t generation,
                                                   const vault::ParallelRunner& runner) {
    KeptEntries out{.generation = generation, .kept = std::vector<EntryKept>(entries.size())};
    constexpr std::size_t kPart = 8192;
    const std::size_t parts = (entries.size() + kPart - 1) / kPart;
    // Each part writes only its own slots of a vector already at full size, so parts can run side
    // by side. The runner must have finished them all when it returns, since out is handed back
    // right after.
    const auto keep_part = [&](std::size_t p) {
        for (std::size_t i = p * kPart; i < std::min(entries.size(), (p + 1) * kPart); ++i)
            out.kept[i] = kept_entry(entries[i]);
    };
    if (runner && parts > 1)
        runner(parts, keep_part);
    else
        for (std::size_t p = 0; p < parts; ++p) keep_part(p);
    return out;
}

// A result computed for another generation or count is dropped, and the entries are then read as
// usual. An accepted one makes the next take_entries return early while the generation and count
// stay the same.
void ResultModel::take_kept(KeptEntries kept) {
    if (kept.generation != state_.search_index.generation || kept.kept.size() != state_.entries.size())
        return;
    kept_generation_ = kept.generation;
    kept_ = std::move(kept.kept);
    std::vector<std::uint32_t>().swap(position_of_entry_);
}

// The index is part of the hash, so a row whose entry moved counts as changed even if it draws the
// same: EntryIndexRole now answers differently.
std::uint64_t ResultModel::look_of(const ResultRow& row, bool cursor) {
    std::uint64_t h = mix(std::uint64_t(row.kind), row.index);
    h = mix(h, std::uint64_t(row.code));
    h = mix(h, cursor ? 1 : 0);
    if (row.kind != ResultRow::Kind::Item || row.index >= state_.entries.size()) return h;
    const EntryKept& kept = kept_of(row.index);
    const auto marked = [&](const std::optional<vault::ItemId>& id) { return id && id->bytes == kept.id; };
    const bool selected =
        !state_.multi_selection.empty() && state_.multi_selection.contains(vault::ItemId{kept.id});
    // Bit 0 is the selection and bit 1 the copied mark, so 3 means both.
    h = mix(h, std::uint64_t(selected) | std::uint64_t(marked(state_.copied)) << 1);
    return mix(h, kept.look);
}

// Builds everything for the new list while rows_, keys_ and looks_ still hold the old one, which
// follow compares against. With anew set, no comparison is tried and the views are reset.
void ResultModel::reload(bool anew) {
    emit reloading();
    take_entries();
    take_sizes();
    auto rows = command::section_rows(state_.results);
    std::vector<Key> keys;
    std::vector<std::uint64_t> looks;
    keys.reserve(rows.size());
    looks.reserve(rows.size());
    // Not cursor_row, which would clamp to the old rows. A cursor of 7 over 3 new rows marks row
    // 2.
    const auto cursor =
        rows.empty() ? std::nullopt : std::optional(std::min<std::size_t>(state_.cursor, rows.size() - 1));
    for (std::size_t p = 0; p < rows.size(); ++p) {
        keys.push_back(key_of(rows[p]));
        looks.push_back(look_of(rows[p], cursor == p));
    }
    lists_codes_ = any_code(rows);
    // A follow that returns false has changed no row, key or look and sent no signal, so the same
    // vectors can still go into the reset.
    if (anew || !follow(rows, keys, looks)) reset_to(std::move(rows), std::move(keys), std::move(looks));
    // Only now, because follow needs the values of the previous load.
    rows_generation_ = state_.search_index.generation;
    rows_entries_ = state_.entries.size();
    emit reloaded();
}

void ResultModel::reset_to(std::vector<ResultRow> rows, std::vector<Key> keys,
                           std::vector<std::uint64_t> looks) {
    beginResetModel();
    rows_ = std::move(rows);
    keys_ = std::move(keys);
    looks_ = std::move(looks);
    moves_ = Moves{};
    endResetModel();
}

// Cuts off the equal start and end, matches the middle rows, and keeps in place the longest run
// still in order; a moved row becomes a removal plus an insertion. With old A B C D and new A C B
// D the middle targets are {1, 0}: C stays, B goes out and comes in at position 2. It decides
// fully before the first signal, so false means nothing was touched.
bool ResultModel::follow(const std::vector<ResultRow>& rows, std::vector<Key>& keys,
                         std::vector<std::uint64_t>& looks) {
    const std::size_t old_n = keys_.size(), new_n = keys.size();
    std::size_t prefix = 0;
    while (prefix < old_n && prefix < new_n && keys_[prefix] == keys[prefix]) ++prefix;
    std::size_t suffix = 0;
    // Bounded by what the prefix left over, so no row counts twice: with one row before and two
    // equal rows after, the prefix takes 1 and the suffix 0.
    while (suffix < old_n - prefix && suffix < new_n - prefix &&
           keys_[old_n - 1 - suffix] == keys[new_n - 1 - suffix])
        ++suffix;
    const std::size_t old_mid = old_n - prefix - suffix, new_mid = new_n - prefix - suffix;

    // Each old middle row's new position; what is neither kept in order nor found goes out
    // and comes in again.
    std::vector<std::int64_t> target(old_mid, -1);
    // With the same entries, an index means the same item in old and new rows, so they can be
    // matched by index. Otherwise the old indexes are stale and the keys have to serve.
    const bool same_entries =
        rows_generation_ == state_.search_index.generation && rows_entries_ == state_.entries.size();
    if (old_mid != 0 && new_mid != 0 && same_entries) {
        if (!match_by_entry(prefix, old_mid, new_mid, rows, target)) return false;
    } else if (old_mid != 0 && new_mid != 0) {
        std::vector<bool> found_new(new_mid, false);
        // Open addressing over a power of two at least twice the rows: one allocation.
        std::size_t capacity = 16;
        while (capacity < 2 * new_mid) capacity *= 2;
        constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
        std::vector<std::uint32_t> table(capacity, kEmpty);
        const KeyHash hash;
        const auto slot_of = [&](const Key& key) {
            // Linear probing ends because the table is at most half full: a free slot is always
            // met.
            std::size_t at = hash(key) & (capacity - 1);
            while (table[at] != kEmpty && keys[prefix + table[at]] != key) at = (at + 1) & (capacity - 1);
            return at;
        };
        for (std::size_t i = 0; i < new_mid; ++i) {
            const auto at = slot_of(keys[prefix + i]);
            if (table[at] != kEmpty) return false;  // one item twice: no identity to follow
            table[at] = std::uint32_t(i);
        }
        for (std::size_t i = 0; i < old_mid; ++i) {
            const auto hit = table[slot_of(keys_[prefix + i])];
            if (hit == kEmpty) continue;
            // Two old rows claim one new row, so the old list held an item twice.
            if (found_new[hit]) return false;
            found_new[hit] = true;
            target[i] = std::int64_t(hit);
        }
    }
    std::vector<std::int64_t> order;
    std::vector<std::size_t> order_at;
    for (std::size_t i = 0; i < old_mid; ++i)
        if (target[i] >= 0) {
            order.push_back(target[i]);
            order_at.push_back(i);
        }
    std::vector<bool> stays_old(old_mid, false), stays_new(new_mid, false);
    // Each row out of order makes at most two descents: past that many, more rows move than
    // a reset is worth, and the longest run need not be looked for.
    std::size_t descents = 0;
    for (std::size_t j = 1; j < order.size(); ++j) descents += order[j] < order[j - 1] ? 1 : 0;
    if (descents > 2 * kMostSteps) return false;
    const bool in_order = descents == 0;
    const auto kept = in_order ? std::vector<bool>(order.size(), true) : longest_increasing(order);
    for (std::size_t j = 0; j < order.size(); ++j)
        if (kept[j]) {
            stays_old[order_at[j]] = true;
            stays_new[std::size_t(order[j])] = true;
        }
    std::vector<bool> out(old_mid), in(new_mid);
    // A row that was found but does not stay is set in both lists. Its target remains, which lets
    // position_after_reload follow it to its new place.
    for (std::size_t i = 0; i < old_mid; ++i) out[i] = !stays_old[i];
    for (std::size_t i = 0; i < new_mid; ++i) in[i] = !stays_new[i];
    const auto removed = runs_of(out);
    const auto inserted = runs_of(in);

    // What changed look among the rows that stay, by their new positions.
    std::vector<bool> changed(new_n, false);
    for (std::size_t p = 0; p < prefix; ++p) changed[p] = looks_[p] != looks[p];
    for (std::size_t s = 0; s < suffix; ++s)
        changed[new_n - 1 - s] = looks_[old_n - 1 - s] != looks[new_n - 1 - s];
    for (std::size_t j = 0; j < order.size(); ++j)
        if (kept[j])
            changed[prefix + std::size_t(order[j])] =
                looks_[prefix + order_at[j]] != looks[prefix + std::size_t(order[j])];
    auto touched = runs_of(changed);
    // Changed runs count as one at most, since they can be merged into one. So 30 removals, 33
    // insertions and 5 changed runs make 64 and still pass; one more insertion means a reset.
    if (removed.size() + inserted.size() + std::min<std::size_t>(touched.size(), 1) > kMostSteps)
        return false;
    // One span from the first to the last changed row; the unchanged rows between are merely
    // redrawn.
    if (touched.size() > kMostSteps) touched = {{touched.front().first, touched.back().second}};

    // The rows that stay read their new entries from here on; the rows on their way out name
    // none, since the entries they named are gone.
    for (std::size_t p = 0; p < prefix; ++p) rows_[p] = rows[p];
    for (std::size_t s = 0; s < suffix; ++s) rows_[old_n - 1 - s] = rows[new_n - 1 - s];
    // Done before any signal, since views may ask for data while rows are removed or inserted. An
    // index of kGone fails the range checks in data and highlighted, so such a row has no title.
    for (std::size_t i = 0; i < old_mid; ++i) {
        auto& r = rows_[prefix + i];
        if (target[i] >= 0)
            r = rows[prefix + std::size_t(target[i])];
        else if (r.kind == ResultRow::Kind::Item)
            r.index = kGone;
    }
    // Back to front, so the runs still to come keep their positions: with [1, 2] and [5, 5],
    // removing 5 first leaves 1 and 2 where they were.
    for (auto run = removed.rbegin(); run != removed.rend(); ++run) {
        const auto first = prefix + run->first, last = prefix + run->second;
        beginRemoveRows({}, int(first), int(last));
        rows_.erase(rows_.begin() + std::ptrdiff_t(first), rows_.begin() + std::ptrdiff_t(last + 1));
        endRemoveRows();
    }
    // Front to back: everything before a run is already in its final place, so the run's new
    // position is also where it goes in.
    for (const auto& [a, b] : inserted) {
        const auto first = prefix + a, last = prefix + b;
        beginInsertRows({}, int(first), int(last));
        rows_.insert(rows_.begin() + std::ptrdiff_t(first), rows.begin() + std::ptrdiff_t(first),
                     rows.begin() + std::ptrdiff_t(last + 1));
        endInsertRows();
    }
    // Stored before dataChanged goes out, so a handler finds keys, looks and moves that match the
    // rows, and the positions sent are the new ones.
    keys_ = std::move(keys);
    looks_ = std::move(looks);
    moves_ = Moves{.reset = false,
                   .prefix = prefix,
                   .old_suffix_from = old_n - suffix,
                   .shift = std::int64_t(new_n) - std::int64_t(old_n),
                   .middle = std::move(target)};
    for (const auto& [a, b] : touched) emit dataChanged(index(int(a)), index(int(b)));
    return true;
}

// Fills target by looking entries up in position_of_entry_, a scratch table indexed by entry that
// is all kEmpty between calls. On false, target may be half filled and the caller must drop it.
bool ResultModel::match_by_entry(std::size_t prefix, std::size_t old_mid, std::size_t new_mid,
                                 const std::vector<ResultRow>& rows, std::vector<std::int64_t>& target) {
    constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    const std::size_t n = state_.entries.size();
    if (position_of_entry_.size() != n) position_of_entry_.assign(n, kEmpty);  // once per generation
    // The few rows that name no entry (suggestions, rows past the entries) by their keys.
    std::vector<std::pair<Key, std::uint32_t>> others;
    const auto entry_of = [&](const ResultRow& r) {
        return r.kind == ResultRow::Kind::Item && r.index < n ? std::optional(std::size_t(r.index))
                                                              : std::nullopt;
    };
    std::size_t placed = 0;  // the new middle rows put in position_of_entry_, which goes back to kEmpty
    const auto clear = [&] {
        // Undoes only the slots written, which is cheaper than refilling the table. After a
        // duplicate, placed stops short of the second row, but the first row with that entry is
        // counted and frees the slot.
        for (std::size_t i = 0; i < placed; ++i)
            if (const auto e = entry_of(rows[prefix + i])) position_of_entry_[*e] = kEmpty;
    };
    bool followed = true;
    for (; placed < new_mid; ++placed) {
        const auto& r = rows[prefix + placed];
        const auto e = entry_of(r);
        if (!e) {
            // Searched one by one, so the number is capped. Two rows past the entries have equal
            // keys and end the matching too.
            if (std::ranges::any_of(others, [&](const auto& o) { return o.first == key_of(r); }) ||
                others.size() >= kMostSteps) {
                followed = false;
                break;
            }
            others.emplace_back(key_of(r), std::uint32_t(placed));
            continue;
        }
        if (position_of_entry_[*e] != kEmpty) {  // one item twice: no identity to follow
            followed = false;
            break;
        }
        position_of_entry_[*e] = std::uint32_t(placed);
    }
    // Each row out of order makes at most two descents: past that many, a reset is cheaper, and
    // the rest need not be looked up.
    std::vector<bool> found_new(followed ? new_mid : 0, false);
    std::size_t descents = 0;
    std::int64_t last = -1;
    for (std::size_t i = 0; followed && i < old_mid; ++i) {
        const auto& r = rows_[prefix + i];
        std::uint32_t hit = kEmpty;
        if (const auto e = entry_of(r)) {
            hit = position_of_entry_[*e];
        } else {
            const Key key = keys_[prefix + i];
            for (const auto& [k, at] : others)
                if (k == key) hit = at;
        }
        if (hit == kEmpty) continue;
        if (found_new[hit]) {
            followed = false;
            break;
        }
        found_new[hit] = true;
        target[i] = std::int64_t(hit);
        // Hits of 4, 5, 1, 2 make one descent, at 1. Starting last at -1 keeps the first hit from
        // counting.
        if (std::int64_t(hit) < last && ++descents > 2 * kMostSteps) followed = false;
        last = std::int64_t(hit);
    }
    // Reached on success and failure alike; a slot left filled would look like a duplicate in the
    // next call.
    clear();
    return followed;
}

// Where a row from before the latest reload is now, or nothing if it went or the model was reset.
// When B leaves A B C D, the prefix is 1, the suffix starts at 2 and the shift is -1: position 3
// becomes 2, and position 1 finds -1 in the middle and has no answer.
std::optional<std::size_t> ResultModel::position_after_reload(std::size_t position) const {
    if (moves_.reset) return std::nullopt;
    if (position < moves_.prefix) return position;
    if (position >= moves_.old_suffix_from) return std::size_t(std::int64_t(position) + moves_.shift);
    const auto at = moves_.middle[position - moves_.prefix];
    if (at < 0) return std::nullopt;
    return moves_.prefix + std::size_t(at);
}

// Has the views redraw all rows without comparing looks. An empty list has no valid first index,
// so nothing is sent.
void ResultModel::touch() {
    if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

// A flat list: only the invisible root has rows, and a row itself has no children.
int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

// The state's cursor may lie past the end, in which case the last row counts as the cursor's.
std::optional<std::size_t> ResultModel::cursor_row() const {
    if (rows_.empty()) return std::nullopt;
    return std::min<std::size_t>(state_.cursor, rows_.size() - 1);
}

// The position must be within rows_, as data makes sure. An empty cursor_row equals no position.
bool ResultModel::highlighted(std::size_t position) const {
    if (cursor_row() == position) return true;
    const auto& r = rows_[position];
    return r.kind == command::ResultRow::Kind::Item && r.index < state_.entries.size() &&
           state_.multi_selection.contains(state_.entries[r.index].item_id);
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size()) return {};
    const auto& r = rows_[std::size_t(index.row())];
    switch (role) {
        case RowKindRole:
            return int(r.kind);
        case EntryIndexRole:
            // Given as stored, so it can lie past the entries; the reader has to check it before
            // using it as an index.
            return qulonglong(r.index);
        case SuggestionRole:
            return int(r.code);
        case HighlightedRole:
            return highlighted(std::size_t(index.row()));
        case Qt::DisplayRole:
            // The entries may have shrunk since the rows were taken, so the index is checked on
            // each read.
            if (r.kind == command::ResultRow::Kind::Item && r.index < state_.entries.size())
                return QString::fromStdString(state_.entries[r.index].title);
            return {};
        default:
            return {};
    }
}

}  // namespace kestrava::command_view
