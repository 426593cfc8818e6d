// The known people: the `People` global holding the vault's `people` table as last read (none
// while no vault is open), the comparison that tells whether a fresh reading brings anything
// new, and the loader that the session's observer runs after every change. Main thread; the
// reading holds the vault's lock for itself only.
#pragma once

#include <map>
#include <optional>
#include <ranges>
#include <string_view>

#include "globals/globals.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::people {

using KnownPerson = vault::db::PersonRow;
using PeopleMap = std::map<vault::db::Id16, KnownPerson>;

struct People {
    static constexpr std::string_view kGlobalName = "kestrava::people::People";
    std::optional<PeopleMap> people;
};

// The `People` global; start-up installs it before any caller runs.
[[nodiscard]] People& current_people(globals::Globals& globals);

// A lazy sequence of copies of the records of `fresh` that `current` lacks or holds with another
// e-mail, name or picture version; people that only `current` holds yield nothing. Both maps
// must outlive the sequence.
[[nodiscard]] inline auto changed_people(const PeopleMap& fresh, const PeopleMap& current) {
    return fresh | std::views::filter([&current](const auto& entry) {
               const auto it = current.find(entry.first);
               return it == current.end() || !(it->second == entry.second);
           }) |
           std::views::transform([](const auto& entry) { return KnownPerson(entry.second); });
}

// The `people` table keyed by id, a later row of one id replacing an earlier one. Locked,
// Corrupted, Database.
[[nodiscard]] vault::db::VaultResult<PeopleMap> read_known_people(vault::db::OpenVault& vault);

// Brings the `People` global up to date with the session: none (notifying once) without an open
// vault; otherwise the fresh reading when it is the first or brings someone new or changed, and
// then the changed people's names on the spare keys' keepers (notifying that state once when
// any changed). A failed read is one line on standard error and changes nothing.
void load_known_people(globals::Globals& globals);

// Installs `People` holding none, observes the session for the life of the application and
// loads once. The observer loads as load_known_people at an unlock or a lock; a later
// publication is read on another thread when it wrote to the table, and not read otherwise.
void start_known_people(globals::Globals& globals);

// Whether no reading of the table is under way off the main thread.
[[nodiscard]] bool known_people_settled(const globals::Globals& globals);

}  // namespace kestrava::people
