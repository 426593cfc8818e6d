// The service's answer records, read by the strict rules of wire.hpp. Fields keep the order of
// the keys' tables; optional keys are std::optional, defaulted keys hold their default when
// absent. A record owns all its texts and bytes. Reading checks shape and value forms only:
// lengths, signatures and the meaning of texts are checked by whoever uses the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/wire.hpp"
#include "kestrava/sync/error.hpp"

namespace kestrava::sync {

using vault::Bytes;

// The service's error body.
struct ErrorJson {
    // Kept as sent. An unknown code still reads as a good ErrorJson, so whoever matches on it
    // needs a branch for texts it doesn't know.
    std::string error;
    friend bool operator==(const ErrorJson&, const ErrorJson&) = default;
};

// --- spaces and key wraps
struct KeyWrapJson {
    std::uint64_t key_epoch = 0;
    // Optional here, while AccessJson holds the same field as a plain number. Test it before use,
    // because none is not the same answer as epoch 0.
    std::optional<std::uint64_t> grantee_key_epoch;
    Bytes wrapped_key;
    IdBytes wrapped_by{};
    // Held at whatever length came, since reading checks no lengths. A fixed-size signature is
    // filled through copy_exact_bytes (item_entry.hpp), which gives false on any other size: with
    // N = 64, 63 bytes are refused rather than padded.
    Bytes signature;
    friend bool operator==(const KeyWrapJson&, const KeyWrapJson&) = default;
};

struct PoliciesJson {
    bool confirm_members = false;
    bool member_export = false;
    bool default_to_space = false;
    friend bool operator==(const PoliciesJson&, const PoliciesJson&) = default;
};

struct SpaceJson {
    IdBytes id{};
    std::string name;
    // Plain text, so a word this client doesn't know passes the reader and has to be handled where
    // the role is used.
    std::string role;
    std::uint64_t key_epoch = 0;
    Bytes public_key;
    Bytes public_key_signature;
    IdBytes signed_by{};
    bool rotation_pending = false;
    std::optional<std::string> plan;
    PoliciesJson policies;
    std::optional<KeyWrapJson> key;
    bool everyone_pending = false;
    friend bool operator==(const SpaceJson&, const SpaceJson&) = default;
};

struct GroupJson {
    IdBytes id{};
    IdBytes space_id{};
    std::string name;
    std::uint64_t key_epoch = 0;
    Bytes public_key;
    Bytes public_key_signature;
    IdBytes signed_by{};
    bool rotation_pending = false;
    bool system = false;
    std::optional<std::string> role;
    std::optional<KeyWrapJson> key;
    // A second wrap, apart from `key`. Either can be none without the other, so test each one on
    // its own.
    std::optional<KeyWrapJson> space_key;
    friend bool operator==(const GroupJson&, const GroupJson&) = default;
};

// --- items, owners and grants
struct OwnerJson {
    // parse_grantee_kind (item_entry.hpp) turns this into a kind and gives none for words other
    // than "user", "group" and "space"; the record itself may hold such a word.
    std::string type;
    IdBytes id{};
    bool deleted = false;
    friend bool operator==(const OwnerJson&, const OwnerJson&) = default;
};

struct AccessJson {
    // An absent key leaves "user" here while grantee_id can also be absent, so a grant may say
    // "user" and name nobody. Code that needs the id must handle that pair.
    std::string grantee_type = "user";
    std::optional<IdBytes> grantee_id;
    // parse_permission maps both "view" and "fill" to the view level, so the difference between
    // the two survives only in this text. Its match is case-sensitive: "edit" is a level, "Edit"
    // gives none.
    std::string permission;
    // Two separate counters: this one belongs to the item's key, the next to the grantee's key.
    // They have the same type, so the compiler won't notice if they are swapped.
    std::uint64_t item_key_epoch = 0;
    std::uint64_t grantee_key_epoch = 0;
    Bytes wrapped_key;
    IdBytes granted_by{};
    Bytes signature;
    friend bool operator==(const AccessJson&, const AccessJson&) = default;
};

// An entry as the service sent it, with nothing proved about its author or grant.
// verify_item_entry checks it against the known signing keys and makes the row to store; store
// that row, not values taken straight from here.
struct ItemJson {
    IdBytes id{};
    OwnerJson owner;
    std::uint64_t version = 0;
    std::uint64_t key_epoch = 0;
    Bytes ciphertext;
    IdBytes author_id{};
    Bytes signature;
    std::string updated_at;
    std::optional<std::string> deleted_at;
    bool rekey_pending = false;
    std::uint32_t access_count = 1;
    std::optional<std::string> level;
    // One grant, not the item's whole access list, which fetch_item_access asks for separately.
    AccessJson access;
    friend bool operator==(const ItemJson&, const ItemJson&) = default;
};

// The item sits one level down, under "item". ItemAccepted carries this record when
// judge_item_write finds that the write was stored.
struct ItemResponse {
    ItemJson item;
    friend bool operator==(const ItemResponse&, const ItemResponse&) = default;
};

// --- people, owners of versions, versions
struct PersonJson {
    IdBytes id{};
    std::string email;
    bool deleted = false;
    std::uint64_t identity_epoch = 0;
    Bytes encryption_public_key;
    Bytes signing_public_key;
    Bytes identity_signature;
    // Three states: none, false and true. `if (person.member)` only asks whether a value is there
    // and so passes for false too; compare with `== true` to ask for membership.
    std::optional<bool> member;
    std::optional<std::string> name;
    std::optional<std::uint64_t> avatar_version;
    friend bool operator==(const PersonJson&, const PersonJson&) = default;
};

struct PersonResponse {
    PersonJson person;
    friend bool operator==(const PersonResponse&, const PersonResponse&) = default;
};

struct OwnerRef {
    std::string type;
    IdBytes id{};
    friend bool operator==(const OwnerRef&, const OwnerRef&) = default;
};

struct VersionJson {
    IdBytes id{};
    std::string kind;
    std::uint64_t version = 0;
    std::uint64_t key_epoch = 0;
    Bytes ciphertext;
    IdBytes author_id{};
    // Separate from author_id and possibly none, so a lookup of the signing key by this id needs a
    // path for the missing case.
    std::optional<IdBytes> signed_by;
    std::optional<OwnerRef> owner;
    Bytes signature;
    std::string created_at;
    friend bool operator==(const VersionJson&, const VersionJson&) = default;
};

struct VersionsJson {
    std::vector<VersionJson> versions;
    friend bool operator==(const VersionsJson&, const VersionsJson&) = default;
};

// --- spare keys and recovery
struct BackupInvitationJson {
    IdBytes id{};
    IdBytes item_id{};
    std::string email;
    Bytes signature;
    std::string sent_at;
    std::optional<std::string> purpose;
    // May be none while email is filled, so an invitation does not always come with the person's
    // public keys. KeepingJson differs: its `from` is a plain member.
    std::optional<PersonJson> person;
    std::optional<std::string> agreed_at;
    friend bool operator==(const BackupInvitationJson&, const BackupInvitationJson&) = default;
};

struct KeepingJson {
    IdBytes id{};
    std::optional<std::string> agreed_at;
    PersonJson from;
    friend bool operator==(const KeepingJson&, const KeepingJson&) = default;
};

// Both lists can be empty in a record that was sent. In SyncJson and ManifestJson that means
// spare-key state with no entries, which differs from none, so test the optional and not the list
// sizes.
struct BackupJson {
    std::vector<BackupInvitationJson> invitations;
    std::vector<KeepingJson> keeping;
    friend bool operator==(const BackupJson&, const BackupJson&) = default;
};

struct PendingRecovery {
    IdBytes id{};
    std::string created_at;
    std::string available_at;
    friend bool operator==(const PendingRecovery&, const PendingRecovery&) = default;
};

struct BackupInvitationResponse {
    BackupInvitationJson invitation;
    friend bool operator==(const BackupInvitationResponse&, const BackupInvitationResponse&) = default;
};

// --- the sync pull
struct RecordJson {
    std::string name;
    std::uint64_t version = 0;
    Bytes ciphertext;
    friend bool operator==(const RecordJson&, const RecordJson&) = default;
};

struct SyncJson {
    std::uint64_t cursor = 0;
    bool more = false;
    std::vector<ItemJson> items;
    // Identifiers only; unlike `items`, there is no entry here to verify or store.
    std::vector<IdBytes> removed;
    std::vector<RecordJson> records;
    std::vector<std::string> changed;
    std::vector<PersonJson> people;
    std::optional<PendingRecovery> recovery;
    std::optional<BackupJson> backup;  // none: the answer carried no spare-key state
    std::vector<SpaceJson> spaces;
    std::vector<GroupJson> groups;
    // The same record type as `groups` but a list of its own, so a walk over `groups` alone misses
    // these.
    std::vector<GroupJson> everyone;
    // Lists compare element by element in order: the same items in another order make two answers
    // unequal, as does an empty backup against none.
    friend bool operator==(const SyncJson&, const SyncJson&) = default;
};

// Enough to compare but not to update. If the stored copy is at version 4 and this says 5, the two
// differ, but the ciphertext has to come from another answer.
struct ManifestItemJson {
    IdBytes id{};
    std::uint64_t version = 0;
    std::optional<std::string> deleted_at;
    friend bool operator==(const ManifestItemJson&, const ManifestItemJson&) = default;
};

struct ManifestRecordJson {
    std::string name;
    std::uint64_t version = 0;
    friend bool operator==(const ManifestRecordJson&, const ManifestRecordJson&) = default;
};

// Shares its recovery, backup, space and group members with SyncJson but has no `removed` list, so
// an item that is gone is not named here, only missing from `items`.
struct ManifestJson {
    std::uint64_t cursor = 0;
    std::vector<ManifestItemJson> items;
    std::vector<ManifestRecordJson> records;
    std::optional<PendingRecovery> recovery;
    std::optional<BackupJson> backup;  // none: the answer carried no spare-key state
    std::vector<SpaceJson> spaces;
    std::vector<GroupJson> groups;
    std::vector<GroupJson> everyone;
    friend bool operator==(const ManifestJson&, const ManifestJson&) = default;
};

struct RecordsJson {
    std::vector<RecordJson> records;
    friend bool operator==(const RecordsJson&, const RecordsJson&) = default;
};

struct RecordResponse {
    RecordJson record;
    friend bool operator==(const RecordResponse&, const RecordResponse&) = default;
};

// --- sign-in and the account
struct KdfJson {
    Bytes salt;
    // Reading sets no bounds on the costs beyond their 32 bits: 4294967295 would pass, just under
    // 4 TiB when counted in KiB. Check the ranges before deriving a key from them.
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    std::uint32_t parallelism = 0;
    friend bool operator==(const KdfJson&, const KdfJson&) = default;
};

struct PreloginJson {
    IdBytes account_id{};
    KdfJson kdf;
    friend bool operator==(const PreloginJson&, const PreloginJson&) = default;
};

struct ChallengeJson {
    Bytes challenge;
    friend bool operator==(const ChallengeJson&, const ChallengeJson&) = default;
};

struct SessionJson {
    // Held as a SecretString, unlike the plain texts around it. The calls take the token as a
    // string_view, which owns nothing, so the session must outlive each call it is used for.
    vault::SecretString token;
    std::string expires_at;
    friend bool operator==(const SessionJson&, const SessionJson&) = default;
};

// The display name and photo version of an account.
struct Profile {
    std::optional<std::string> name;
    // Signed here but unsigned in PersonJson and SpaceOwnerJson. Comparing the two directly
    // converts this one to unsigned, so -1 would turn into 18446744073709551615.
    std::optional<std::int64_t> avatar_version;
    friend bool operator==(const Profile&, const Profile&) = default;
};

struct AccountJson {
    IdBytes id{};
    std::string email;
    std::string locale;
    KdfJson kdf;
    std::uint64_t keyset_version = 0;
    Bytes keyset;
    std::uint64_t identity_epoch = 0;
    Bytes encryption_public_key;
    Bytes signing_public_key;
    Bytes identity_signature;
    Profile profile;
    friend bool operator==(const AccountJson&, const AccountJson&) = default;
};

struct SignedInJson {
    SessionJson session;
    AccountJson account;
    friend bool operator==(const SignedInJson&, const SignedInJson&) = default;
};

// --- items of a space or group
struct ListedItemJson {
    IdBytes item_id{};
    std::uint64_t key_epoch = 0;
    std::optional<std::string> permission;
    friend bool operator==(const ListedItemJson&, const ListedItemJson&) = default;
};

// Answers both list_space_items and list_group_items and doesn't say which space or group was
// asked for, so the caller has to keep that beside it.
struct ListedItemsJson {
    std::vector<ListedItemJson> items;
    friend bool operator==(const ListedItemsJson&, const ListedItemsJson&) = default;
};

// One reader per record, at the reader's position.
#define KESTRAVA_SYNC_RECORD_READER(T) [[nodiscard]] wire::Read read_json(wire::JsonReader& r, T& out);
// Each line declares one read_json overload, chosen by the type of `out`. The macro brings its own
// semicolon. A new record needs a line here and a definition: without the line decode_record<T>
// doesn't compile, without the definition it doesn't link.
KESTRAVA_SYNC_RECORD_READER(ErrorJson)
KESTRAVA_SYNC_RECORD_READER(KeyWrapJson)
KESTRAVA_SYNC_RECORD_READER(PoliciesJson)
KESTRAVA_SYNC_RECORD_READER(SpaceJson)
KESTRAVA_SYNC_RECORD_READER(GroupJson)
KESTRAVA_SYNC_RECORD_READER(OwnerJson)
KESTRAVA_SYNC_RECORD_READER(AccessJson)
KESTRAVA_SYNC_RECORD_READER(ItemJson)
KESTRAVA_SYNC_RECORD_READER(ItemResponse)
KESTRAVA_SYNC_RECORD_READER(PersonJson)
KESTRAVA_SYNC_RECORD_READER(PersonResponse)
KESTRAVA_SYNC_RECORD_READER(OwnerRef)
KESTRAVA_SYNC_RECORD_READER(VersionJson)
KESTRAVA_SYNC_RECORD_READER(VersionsJson)
KESTRAVA_SYNC_RECORD_READER(BackupInvitationJson)
KESTRAVA_SYNC_RECORD_READER(KeepingJson)
KESTRAVA_SYNC_RECORD_READER(BackupJson)
KESTRAVA_SYNC_RECORD_READER(PendingRecovery)
KESTRAVA_SYNC_RECORD_READER(BackupInvitationResponse)
KESTRAVA_SYNC_RECORD_READER(RecordJson)
KESTRAVA_SYNC_RECORD_READER(SyncJson)
KESTRAVA_SYNC_RECORD_READER(ManifestItemJson)
KESTRAVA_SYNC_RECORD_READER(ManifestRecordJson)
KESTRAVA_SYNC_RECORD_READER(ManifestJson)
KESTRAVA_SYNC_RECORD_READER(RecordsJson)
KESTRAVA_SYNC_RECORD_READER(RecordResponse)
KESTRAVA_SYNC_RECORD_READER(KdfJson)
KESTRAVA_SYNC_RECORD_READER(PreloginJson)
KESTRAVA_SYNC_RECORD_READER(ChallengeJson)
KESTRAVA_SYNC_RECORD_READER(SessionJson)
KESTRAVA_SYNC_RECORD_READER(Profile)
KESTRAVA_SYNC_RECORD_READER(AccountJson)
KESTRAVA_SYNC_RECORD_READER(SignedInJson)
KESTRAVA_SYNC_RECORD_READER(ListedItemJson)
KESTRAVA_SYNC_RECORD_READER(ListedItemsJson)
#undef KESTRAVA_SYNC_RECORD_READER

// A whole answer body as record T (then only white space), or InvalidResponse.
template <typename T>
[[nodiscard]] SyncResult<T> decode_record(std::string_view body) {
    // The lambda is needed because an overloaded name can't be passed as a deduced argument. Its
    // read_json call depends on T and is looked up by argument type when instantiated, so
    // overloads declared later in this namespace, such as those in places.hpp, are found too.
    return wire::read_answer<T>(body, [](wire::JsonReader& r, T& out) { return read_json(r, out); });
}

// The "error" text of an error body, or none when the body is not exactly an ErrorJson.
std::optional<std::string> read_error_code(std::string_view body);

}  // namespace kestrava::sync
