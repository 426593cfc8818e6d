// People: checking the public identity the service gives for a person, trusting keys on first
// sight and keeping changed keys aside, fetching signers' keys, finding a person by e-mail, and
// the e-mail text rules.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::sync {

// A public identity whose self-signature checked.
struct CheckedPerson {
    IdBytes id{};
    std::string email;
    std::optional<std::string> name;
    std::optional<std::uint64_t> avatar_version;
    std::uint64_t identity_epoch = 0;
    vault::PublicKey encryption_public_key{};
    vault::PublicKey signing_public_key{};
    bool deleted = false;
    // False when the record's e-mail says nothing about the person's own address (an account the
    // service marks deleted, or an empty address): trust checks then neither compare nor store it.
    bool email_comparable = true;
    friend bool operator==(const CheckedPerson&, const CheckedPerson&) = default;
};

// 32-byte keys and a 64-byte identity signature of the person's own signing key; else
// InvalidResponse.
[[nodiscard]] SyncResult<CheckedPerson> verify_key_bundle(const PersonJson& person);

enum class KeyTrust : std::uint8_t { New, Known, Changed };

// Trust on first use, under the caller's hold of the vault. A new contact, or a changed
// e-mail of a known one, queues the "contacts" record. A person whose `email_comparable` is false
// leaves the stored e-mail alone.
[[nodiscard]] SyncResult<KeyTrust> check_contact_keys(vault::db::OpenVault& vault,
                                                      const CheckedPerson& person);

// GET v1/users/{id} read as a PersonResponse.
[[nodiscard]] SyncResult<PersonJson> read_person_response(const Request& request);

// For each person of `people` who is not yet a contact: the published keys, asked for six at a
// time, checked and recorded in id order. A person the service does not know (404), or whose
// answer is unreadable, names someone else or does not check, is skipped; the first other
// failure in id order ends the call once every request has finished, and the people after it
// stay unrecorded.
// `first_seen`, when given, gains the people this call recorded as new contacts: people the
// account meets only through the answer that named them, whose signatures that answer's checks
// do not accept as a right to write what the account holds.
[[nodiscard]] SyncResult<void> fetch_user_keys(vault::db::SharedVault& vault, const ServiceClient& client,
                                               std::string_view token, const std::set<IdBytes>& people,
                                               std::set<IdBytes>* first_seen = nullptr);

bool looks_like_email(std::string_view text);
// Trimmed of white space, then lower-cased with the full Unicode mapping.
std::string normalize_email(std::string_view text);

// GET v1/users/lookup?email=..., the person checked. A person whose address is not the one
// asked for is InvalidResponse.
[[nodiscard]] SyncResult<CheckedPerson> lookup_users(const ServiceClient& client, std::string_view token,
                                                     std::string_view email);

struct FoundPerson {
    vault::db::Contact contact;
    bool added = false;  // became a contact in this call
};
// A typed address: the person found, trusted on first sight, marked met (the account chose
// them) and read back from the contacts.
// The account's own address: Api 400 "invalid_grantee"; changed keys: KeysChanged.
[[nodiscard]] SyncResult<FoundPerson> find_people(vault::db::SharedVault& vault, const ServiceClient& client,
                                                  std::string_view token, std::string_view typed);

}  // namespace kestrava::sync
