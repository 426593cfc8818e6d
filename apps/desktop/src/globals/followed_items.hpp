// What a reader of every live item keeps so that it can follow the session's publications: its
// result per item in the items table's order, and the vault and revision that result reflects.
// Main thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "globals/app_globals.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::globals {

// The items the session's last publication lists, when a reader whose result reflects
// `revision` of `vault` may take it by reading just those again: the publication follows that
// revision of that same vault and names its items. Null when the reader must read everything
// (no vault, another vault, a revision skipped, a vault just installed, or "everything").
// Right for a reader whose result of an item depends only on that item's own rows of the two
// item tables, since the publications list an item for a write to either.
[[nodiscard]] inline const std::set<vault::ItemId>* followable_items(const session::Session& session,
                                                                     const vault::db::SharedVault* vault,
                                                                     std::uint64_t revision) {
    if (vault == nullptr || session.vault.get() != vault || !session.changed || session.changed->all)
        return nullptr;
    if (session.changed_from != revision) return nullptr;
    return &session.changed->items;
}

// Whether a window is still making its first list of the open vault: readers of every item
// wait for its end, so as not to hold the vault's lock or the processor meanwhile.
[[nodiscard]] inline bool first_listing_under_way(const Globals& globals) {
    const auto* listing = globals.try_get<session::FirstListing>();
    const auto* current = globals.try_get<session::Session>();
    return listing != nullptr && current != nullptr && current->vault != nullptr &&
           listing->vault == current->vault;
}

// The publications that come while a reading of every item runs aside, from `revision` on: the
// items they name, read again once it lands, unless one of them named none or skipped one.
struct PublicationsSince {
    std::uint64_t revision = 0;
    std::set<vault::ItemId> items;
    bool everything = false;

    void note(const session::Session& session) {
        if (session.revision == revision) return;
        if (const auto* listed = followable_items(session, session.vault.get(), revision))
            items.insert(listed->begin(), listed->end());
        else
            everything = true;
        revision = session.revision;
    }
};

// Per-item results in the items table's order. A row keeps its rowid when it is saved again or
// moved to and from the trash; a purged item that comes back takes a new, larger one. So an
// item read again takes its place from its rowid, and the rest stay where they are. The results
// sit in one array by rowid rather than a node each (a reader of every login keeps one per
// login for as long as the vault is open); an erased one leaves a gap there, closed at the next
// look at the rows.
template <typename T>
class FollowedItems {
  public:
    using Row = std::pair<std::int64_t, std::pair<vault::ItemId, T>>;
    // By rowid, rising.
    using Rows = std::vector<Row>;

    // Nothing reflected: the next reading reads everything.
    void forget() {
        rows_ = {};
        gone_ = {};
        gaps_ = 0;
        row_of_.clear();
        vault_.reset();
        revision_ = 0;
    }
    // Room for `count` items at once: grown in steps, the array and the index of items end with
    // up to twice the room they need.
    void reserve(std::size_t count) {
        rows_.reserve(count);
        gone_.reserve(count);
        row_of_.reserve(count);
    }
    // What the session's last publication lists for this, as followable_items.
    [[nodiscard]] const std::set<vault::ItemId>* followable(const session::Session& session) const {
        const auto held = vault_.lock();
        if (!held) return nullptr;
        return followable_items(session, held.get(), revision_);
    }
    // The results now reflect `revision` of `vault`.
    void reflect(const std::shared_ptr<vault::db::SharedVault>& vault, std::uint64_t revision) {
        vault_ = vault;
        revision_ = revision;
    }
    void erase(const vault::ItemId& id) {
        const auto it = row_of_.find(id);
        if (it == row_of_.end()) return;
        // The place may already hold another item: a purged row's rowid is given to the next new one.
        if (const std::size_t at = place_of(it->second); at < rows_.size() && rows_[at].first == it->second &&
                                                         !gone_[at] && rows_[at].second.first == id) {
            gone_[at] = true;
            ++gaps_;
        }
        row_of_.erase(it);
        if (gaps_ > rows_.size() / 2) close_gaps();
    }
    // Replaces the item's result, wherever it stood, and whatever stood at that place.
    void put(const vault::ItemId& id, std::int64_t rowid, T value) {
        erase(id);
        const std::size_t at = place_of(rowid);
        if (at < rows_.size() && rows_[at].first == rowid) {
            if (gone_[at]) {
                gone_[at] = false;
                --gaps_;
            } else {
                row_of_.erase(rows_[at].second.first);
            }
            rows_[at].second = std::pair<vault::ItemId, T>(id, std::move(value));
        } else {
            // New rows are nearly always the table's last: an insertion elsewhere moves the rows
            // after it.
            if (rows_.size() == rows_.capacity()) reserve(rows_.size() + rows_.size() / 8 + 16);
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at),
                         Row(rowid, std::pair<vault::ItemId, T>(id, std::move(value))));
            gone_.insert(gone_.begin() + static_cast<std::ptrdiff_t>(at), false);
        }
        row_of_.emplace(id, rowid);
    }
    // In the table's order.
    [[nodiscard]] const Rows& rows() const {
        if (gaps_ != 0) close_gaps();
        return rows_;
    }

  private:
    [[nodiscard]] std::size_t place_of(std::int64_t rowid) const {
        return static_cast<std::size_t>(std::ranges::lower_bound(rows_, rowid, {}, &Row::first) -
                                        rows_.begin());
    }
    void close_gaps() const {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (gone_[i]) continue;
            if (kept != i) rows_[kept] = std::move(rows_[i]);
            ++kept;
        }
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(kept), rows_.end());
        gone_.assign(kept, false);
        gaps_ = 0;
    }

    // Gaps are closed on a look at the rows, which changes none of the results.
    mutable Rows rows_;
    mutable std::vector<bool> gone_;  // per row of rows_: erased, a gap
    mutable std::size_t gaps_ = 0;
    std::unordered_map<vault::ItemId, std::int64_t, vault::db::ItemIdHash> row_of_;
    std::weak_ptr<vault::db::SharedVault> vault_;
    std::uint64_t revision_ = 0;
};

}  // namespace kestrava::globals
