// The four synced per-account records ("archived", "backup-invitations", "contacts",
// "favorites"): their body {"items": {...}}, built from the local tables, read from a stored
// record, written back, and the three-way merge of a record another device wrote first. Entry
// values stay in zeroing buffers as compact JSON text. Pure apart from build_record_items, which
// reads the vault under the caller's hold of its lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::sync {

// One entry value: a JSON value kept as its compact text. Two values are equal when they are
// the same JSON: an object's key order does not matter, an array's does, and an integer never
// equals a number with a fraction.
class MarkValue {
  public:
    static MarkValue literal_true();
    static MarkValue integer(std::int64_t value);
    // A value from compact JSON text that the caller wrote with the vault core's writer.
    static MarkValue from_text(vault::SecretString text) { return MarkValue(std::move(text)); }

    std::string_view text() const noexcept { return text_.view(); }
    // Exactly the JSON literal true.
    bool is_true() const noexcept { return text_ == "true"; }
    // An integer in the signed 64-bit range; none for any other value (fractions included).
    std::optional<std::int64_t> as_int64() const;

    friend bool operator==(const MarkValue& a, const MarkValue& b);

  private:
    explicit MarkValue(vault::SecretString text) : text_(std::move(text)) {}
    vault::SecretString text_;
};

// The entries of one record body, by 16-byte id in ascending byte order.
using Marks = std::map<IdBytes, MarkValue>;

inline constexpr std::string_view kArchivedRecord = "archived";
inline constexpr std::string_view kBackupInvitationsRecord = "backup-invitations";
inline constexpr std::string_view kContactsRecord = "contacts";
inline constexpr std::string_view kFavoritesRecord = "favorites";

// A plaintext body: one object whose "items" (exactly once) is an object of UUID-text keys; other
// keys are skipped; white space around the value is allowed, other trailing text is not. A key
// given twice at any depth, or an entry key that is not UUID text, fails too. InvalidResponse.
[[nodiscard]] SyncResult<Marks> read_record_body(std::string_view body);
// {"items":{...}}: compact, keys as lower-case hyphenated UUID text in byte order.
vault::SecretString write_record_body(const Marks& items);

// The entries the local tables give for `name`; empty for a name outside the four. The vault
// core's error of a failed listing.
[[nodiscard]] vault::db::VaultResult<Marks> build_record_items(vault::db::OpenVault& vault,
                                                               std::string_view name);

// The entries of a stored record: opened with the account's record key under its name and
// version, then read as a body. Vault for a seal that does not open, InvalidResponse for a body
// that does not read. The plaintext is wiped on every path.
[[nodiscard]] SyncResult<Marks> decode_record(const vault::Keyset& keys, const IdBytes& account_id,
                                              const vault::db::ServerRecordRow& record);
// decode_record with none for any failure (the pull's early look at "backup-invitations").
std::optional<Marks> decode_record_or_none(const vault::Keyset& keys, const IdBytes& account_id,
                                           const vault::db::ServerRecordRow& record);
// decode_record with no entries for any failure (the push, so that an unreadable stored record
// never equals the local entries).
Marks decode_record_or_empty(const vault::Keyset& keys, const IdBytes& account_id,
                             const vault::db::ServerRecordRow& record);

// The entries after another device wrote `service` over `base` while this one made `local`:
// a local change or addition wins, a local removal wins, otherwise the service's state holds.
Marks merge_record_items(const Marks& base, const Marks& local, const Marks& service);
// The contacts record merged as above, but a person met on either side stays met: meeting is
// never taken back, so the side that wins a pin keeps the other side's mark.
Marks merge_contact_items(const Marks& base, const Marks& local, const Marks& service);

}  // namespace kestrava::sync
