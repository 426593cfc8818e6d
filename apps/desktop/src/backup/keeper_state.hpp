// The `kestrava::backup::State` global as far as keeper requests write it: the pending keeper
// invitations by item, and how the outcome of an invite or resend changes them. Main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "globals/globals.hpp"
#include "kestrava/sync/backup/invitations.hpp"

namespace kestrava::backup {

// One invitation to keep (or be given) an item, still waiting for the person.
struct KeeperEntry {
    vault::ItemId item;
    sync::IdBytes invitation{};
    std::string email;
    bool share = false;  // sent to share at once rather than to keep
    vault::ShareLevel level = vault::ShareLevel::View;
    friend bool operator==(const KeeperEntry&, const KeeperEntry&) = default;
};

// Shared: the item went straight to people who have an account (their access list); Invited:
// one checked invitation that now stands for the pending one.
using KeeperOutcome = sync::InviteOutcome;

struct State {
    static constexpr std::string_view kGlobalName = "kestrava::backup::State";
    std::vector<KeeperEntry> pending;
};

// The entry a checked invitation stands for.
[[nodiscard]] KeeperEntry keeper_entry(const sync::CheckedInvitation& invitation);

// Shared drops the item's pending entries of the people now in its list (normalised e-mail);
// Invited replaces the entry of the same item and e-mail, or adds it. Creates the global when
// absent; notifies its observers.
void record_keepers(app::Globals& globals, const vault::ItemId& item, const KeeperOutcome& outcome);

}  // namespace kestrava::backup
