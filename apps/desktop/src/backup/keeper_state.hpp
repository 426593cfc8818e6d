// The `kestrava::backup::State` global as far as it is built yet: the pending keeper invitations
// by item and how the outcome of an invite or resend changes them, the vault's spare keys and
// who holds each. Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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

// One spare-key item of the vault: the account's own account key or recovery code, or a key
// kept for someone else.
struct SpareKey {
    vault::ItemId item;
    std::uint32_t access_count = 1;  // accounts holding it on the service, at least 1
    std::uint8_t kind = 0;           // 0 account key, 1 recovery code
    bool mine = false;
    friend bool operator==(const SpareKey&, const SpareKey&) = default;
};

// A person who holds a spare-key item.
struct Keeper {
    std::string email;
    std::optional<std::string> name;
    sync::IdBytes person{};
    friend bool operator==(const Keeper&, const Keeper&) = default;
};

// Who holds one spare-key item, as its access list last said; current only while its count
// equals the spare key's.
struct KeeperRecord {
    std::optional<Keeper> owner;  // whose key it is, for a key kept for someone else
    std::vector<Keeper> keepers;
    std::uint32_t access_count = 0;
};

struct State {
    static constexpr std::string_view kGlobalName = "kestrava::backup::State";
    std::vector<KeeperEntry> pending;
    std::vector<SpareKey> spare_keys{};
    std::map<vault::ItemId, KeeperRecord> keeper_records{};
};

// The entry a checked invitation stands for.
[[nodiscard]] KeeperEntry keeper_entry(const sync::CheckedInvitation& invitation);

// The person's name as the people table now gives it, on every keeper and key owner who is
// that person. Answers whether any record changed; notifies nobody.
bool carry_person_name(State& state, const sync::IdBytes& person, const std::optional<std::string>& name);

// Shared drops the item's pending entries of the people now in its list (normalised e-mail);
// Invited replaces the entry of the same item and e-mail, or adds it. Creates the global when
// absent; notifies its observers.
void record_keepers(app::Globals& globals, const vault::ItemId& item, const KeeperOutcome& outcome);

}  // namespace kestrava::backup
