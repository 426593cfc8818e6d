// What the account keeps of its trust beyond people's keys, as every check of the service's
// answers reads it: who may write the account's own items, whom it met itself, and the circles'
// public keys per epoch with the people known to hold them. Plain values; the vault's tables
// are read into them by load_contacts_by_id (client/item_entry.hpp) and written by the sharing
// module's trust steps (sharing/trust.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::sync {

// A circle as the trust notes name it: "space" or "group", and its id.
using CircleRef = std::pair<std::string, vault::IdBytes>;

struct TrustNotes {
    // Item -> the people whose right to write it traces back to the account through grants it
    // verified. Only the account's own items have entries.
    std::map<vault::IdBytes, std::set<vault::IdBytes>> writers;
    // Contacts the account met itself; the account is not listed.
    std::set<vault::IdBytes> met;
    // Circle -> epoch -> the public key first seen for that epoch.
    std::map<CircleRef, std::map<std::uint64_t, vault::PublicKey>> pins;
    // Circle -> people known to hold its key.
    std::map<CircleRef, std::set<vault::IdBytes>> keepers;
    bool operator==(const TrustNotes&) const = default;
};

// The account itself, or a person its verified grants let write `item`.
inline bool may_write_own_item(const TrustNotes& notes, const vault::IdBytes& account,
                               const vault::IdBytes& item, const vault::IdBytes& person) {
    if (person == account) return true;
    const auto it = notes.writers.find(item);
    return it != notes.writers.end() && it->second.contains(person);
}

}  // namespace kestrava::sync
