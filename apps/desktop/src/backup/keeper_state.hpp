// The `kestrava::backup::State` global: the vault's spare keys and who holds each, the keeper
// invitations and keeping requests the service reported, this device's answers and the
// delivery's bookkeeping, and how the outcome of an invite or resend changes them. Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "globals/globals.hpp"
#include "kestrava/sync/backup/invitations.hpp"
#include "kestrava/sync/backup/spare_key_state.hpp"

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

using sync::Keeper;
using sync::KeeperRecord;
using sync::SpareKey;
using sync::SpareKeyEntry;

// A number no other State of this run has had; answers carry the one they were asked for.
[[nodiscard]] std::uint64_t next_state_generation();

struct State {
    static constexpr std::string_view kGlobalName = "kestrava::backup::State";
    // Fresh with every new state (each sign-in makes one): a request that ends in another
    // generation belongs to another account and changes nothing.
    std::uint64_t generation = next_state_generation();
    // The vault's spare keys in its listing order; empty while locked.
    std::vector<SpareKey> spare_keys{};
    // The invitations and keeping requests as the last sync run or invitation left them; none
    // until either happened.
    std::optional<sync::Backup> backup{};
    // This device's answers to keeping requests: true declined, false agreed.
    std::map<sync::IdBytes, bool> keeping_answers{};
    std::map<vault::ItemId, KeeperRecord> keeper_records{};
    // Invitations the delivery no longer tries, and its failed attempts per invitation.
    std::set<sync::IdBytes> given_up{};
    std::map<sync::IdBytes, std::uint8_t> delivery_attempts{};
    // Spare keys whose keepers are being fetched.
    std::set<vault::ItemId> keepers_loading{};
    bool backup_known = false;
    bool delivery_running = false;
    // The spare key the command window opens next time it shows itself.
    std::optional<vault::ItemId> spare_key_to_open{};
    // A spare key the Account page asks the command window to share; taken by the first reader.
    std::optional<vault::ItemId> share_request{};
};

// The entry a checked invitation stands for.
[[nodiscard]] KeeperEntry keeper_entry(const sync::CheckedInvitation& invitation);

// The person's name as the people table now gives it, on every keeper and key owner who is
// that person. Answers whether any record changed; notifies nobody.
bool carry_person_name(State& state, const sync::IdBytes& person, const std::optional<std::string>& name);

// An access list drops the item's invitations of the people now in it (their e-mail normalised,
// the invitation's as stored) and becomes the item's keeper record at the item's current access
// count; an invitation replaces the first of the same item and e-mail in place (dropping later
// ones) or is appended, the lists created when absent. Creates the global when absent; notifies
// its observers.
void record_keepers(globals::Globals& globals, const vault::ItemId& item, const KeeperOutcome& outcome);

// The share request slot: the Account page's Share buttons put a spare key's item there and the
// command window takes it out (the page too, after its own update, so that none lingers).
inline void request_spare_key_share(State& state, const vault::ItemId& item) {
    state.share_request = item;
}
[[nodiscard]] inline std::optional<vault::ItemId> take_spare_key_share_request(State& state) {
    return std::exchange(state.share_request, std::nullopt);
}

}  // namespace kestrava::backup
