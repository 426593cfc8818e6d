// What the account knows of other people: trusted contact keys (and keys announced since but
// not yet accepted), display data of people, and the spare-key invitations it sent. None of
// these needs the vault unlocked; a statement failure is Database, a malformed stored value
// Corrupted and fails the whole read or list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault::db {

// Keys the service gave for a person since the trusted ones.
struct ChangedKeys {
    std::uint64_t epoch = 0;
    PublicKey encryption_public_key{};
    PublicKey signing_public_key{};
    friend bool operator==(const ChangedKeys&, const ChangedKeys&) = default;
};

struct Contact {
    Id16 id{};
    std::string email;
    std::uint64_t identity_epoch = 0;
    PublicKey encryption_public_key{};
    PublicKey signing_public_key{};
    bool verified = false;  // the two people compared their safety code
    std::optional<ChangedKeys> changed;
    // The account met the person through a path of its own (an address it typed, an invitation
    // it accepted, a safety code), not only through the service's answers; nothing automatic
    // wraps a key for a person it has not met.
    bool met = false;
    // The circles (spaces and groups) the account took the person out of, in byte order:
    // nothing automatic gives them a key of one until the account itself adds them again.
    std::vector<Id16> removed_from;
    // The spaces whose key the account itself gave the person (an invitation or a promotion to
    // admin, a hand-over, a rotation it made), in byte order: a later rotation wraps the space's
    // new key for them without another proof.
    std::vector<Id16> admin_of;
    friend bool operator==(const Contact&, const Contact&) = default;
};

struct PersonRow {
    Id16 id{};
    std::string email;
    std::optional<std::string> name;
    std::optional<std::uint64_t> avatar_version;
    friend bool operator==(const PersonRow&, const PersonRow&) = default;
};

struct BackupInvitationRow {
    Id16 id{};
    ItemId item;
    std::string email;
    ShareLevel permission = ShareLevel::View;
    friend bool operator==(const BackupInvitationRow&, const BackupInvitationRow&) = default;
};

// The people list's query, whose rows `read_person_row` converts.
inline constexpr const char* kListPeopleQuery =
    "SELECT id, email, name, avatar_version FROM people ORDER BY email, id";

[[nodiscard]] VaultResult<std::optional<Contact>> read_contact(OpenVault& vault, const Id16& person);
// Ordered by e-mail as SQLite compares text (bytes, case-sensitive).
[[nodiscard]] VaultResult<std::vector<Contact>> list_contacts(OpenVault& vault);
// Inserts or replaces every column, so a contact without changed keys clears them. Corrupted,
// before anything is written, for an epoch of 2^63 or more. The removals and the spaces given
// are kept sorted and without repeats whatever their order in `contact`.
[[nodiscard]] VaultResult<void> store_contact(OpenVault& vault, const Contact& contact);
// One row of kListPeopleQuery.
[[nodiscard]] VaultResult<PersonRow> read_person_row(const Statement& row);
[[nodiscard]] VaultResult<std::vector<BackupInvitationRow>> list_backup_invitations(OpenVault& vault);

}  // namespace kestrava::vault::db
