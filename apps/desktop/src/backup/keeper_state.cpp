// Pending keeper invitations.
#include "backup/keeper_state.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "backup/spare_keys.hpp"

namespace kestrava::backup {

KeeperEntry keeper_entry(const sync::CheckedInvitation& invitation) {
    return KeeperEntry{vault::ItemId{invitation.item}, invitation.invitation, invitation.email,
                       invitation.share, invitation.level};
}

// Updates the name wherever the person appears, as owner or keeper, in the records of all items. A
// name of none clears the one held. True when at least one entry changed, so the caller can tell
// whether there is something new to show.
bool carry_person_name(State& state, const sync::IdBytes& person, const std::optional<std::string>& name) {
    bool changed = false;
    const auto carry = [&](Keeper& k) {
        if (k.person != person || k.name == name) return;
        k.name = name;
        changed = true;
    };
    for (auto& [item, record] : state.keeper_records) {
        if (record.owner) carry(*record.owner);
        for (auto& k : record.keepers) carry(k);
    }
    return changed;
}

// The first call returns 1 and each later one the next number. Relaxed order is enough because
// only the number has to be unique; no other data is published through it.
std::uint64_t next_state_generation() {
    static std::atomic<std::uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Takes either the item's access list, which replaces its keepers and drops invitations of people
// who now have access, or a checked invitation, which is added or replaces the one for the same
// item and address. The state is created when there is none yet.
void record_keepers(globals::Globals& globals, const vault::ItemId& item, const KeeperOutcome& outcome) {
    const std::uint32_t count = item_access_count(globals, item);
    if (!globals.has<State>()) globals.set(State{});
    State& state = globals.get<State>();
    if (const auto* access = std::get_if<sync::ItemAccess>(&outcome)) {
        if (state.backup) {
            std::erase_if(state.backup->invitations, [&](const sync::CheckedInvitation& inv) {
                if (inv.item != item.bytes) return false;
                return std::ranges::any_of(access->people, [&](const sync::PersonGrant& p) {
                    // Only the grant's address is normalized here; the invitation's is compared as
                    // stored, so it has to be in normalized form already to match.
                    return sync::normalize_email(p.email) == inv.email;
                });
            });
        }
        record_item_keepers(state, item, *access, count);
    } else {
        sync::CheckedInvitation fresh = std::get<sync::CheckedInvitation>(outcome);
        if (!state.backup) state.backup.emplace();
        auto& list = state.backup->invitations;
        // A copy, because `fresh` is moved into the list while `same` still needs the address
        // afterwards.
        const std::string email = fresh.email;
        const auto same = [&](const sync::CheckedInvitation& inv) {
            return inv.item == item.bytes && inv.email == email;
        };
        auto first = std::ranges::find_if(list, same);
        if (first == list.end()) {
            list.push_back(std::move(fresh));
        } else {
            const auto at = first - list.begin();
            *first = std::move(fresh);
            // Later copies of the same item and address go; the first keeps its place.
            std::size_t index = 0;
            // With matches at positions 1 and 4, `at` is 1: position 1 now holds the new
            // invitation and 4 is erased. The counter stands left of the `&&` so that it advances
            // for each element, matching or not.
            std::erase_if(list, [&](const sync::CheckedInvitation& inv) {
                return std::cmp_greater(index++, at) && same(inv);
            });
        }
    }
    globals.notify<State>();
}

}  // namespace kestrava::backup
