// Pending keeper invitations.
#include "backup/keeper_state.hpp"

#include <algorithm>

namespace kestrava::backup {

KeeperEntry keeper_entry(const sync::CheckedInvitation& invitation) {
    return KeeperEntry{vault::ItemId{invitation.item}, invitation.invitation, invitation.email, invitation.share,
                       invitation.level};
}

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

void record_keepers(app::Globals& globals, const vault::ItemId& item, const KeeperOutcome& outcome) {
    if (!globals.has<State>()) globals.set(State{});
    auto& pending = globals.get<State>().pending;
    if (const auto* access = std::get_if<sync::ItemAccess>(&outcome)) {
        std::erase_if(pending, [&](const KeeperEntry& e) {
            if (e.item != item) return false;
            const std::string email = sync::normalize_email(e.email);
            return std::any_of(access->people.begin(), access->people.end(), [&](const sync::PersonGrant& p) {
                return sync::normalize_email(p.email) == email;
            });
        });
    } else {
        KeeperEntry entry = keeper_entry(std::get<sync::CheckedInvitation>(outcome));
        entry.item = item;
        auto same = std::find_if(pending.begin(), pending.end(), [&](const KeeperEntry& e) {
            return e.item == item && e.email == entry.email;
        });
        if (same != pending.end()) {
            *same = std::move(entry);
        } else {
            pending.push_back(std::move(entry));
        }
    }
    globals.notify<State>();
}

}  // namespace kestrava::backup
