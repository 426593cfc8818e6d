// The security record "security" of a vault: its JSON form, its typed view and the edits that
// its writers make. Readers of the typed view never fail; writers keep every key they do not
// own, in its place. Sealing and storing the record is the vault database's work: these
// functions take and give its plaintext.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

// Kinds of security alert; the code order is the order in which the review groups them.
enum class AlertKind : std::uint8_t { Breached = 0, Reused = 1, Weak = 2, Expired = 3, ExpiringSoon = 4 };

[[nodiscard]] std::string_view alert_kind_text(AlertKind kind) noexcept;
[[nodiscard]] std::optional<AlertKind> alert_kind_from_text(std::string_view text) noexcept;

struct BreachResult {
    std::uint32_t count = 0;
    friend bool operator==(const BreachResult&, const BreachResult&) = default;
};

// Ordering and hashing of secret texts by their bytes, for maps keyed by fingerprints; both
// also take plain views for lookups.
struct SecretTextLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a < b; }
};
struct SecretTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// An alert the user chose to ignore; it applies while the item shows that kind with that basis.
struct Dismissal {
    std::string item_id;  // 36-character lower-case hyphenated UUID text
    AlertKind kind = AlertKind::Breached;
    SecretString basis;  // password fingerprint, or the expiry instant in decimal milliseconds
    friend bool operator==(const Dismissal&, const Dismissal&) = default;
};

// The fingerprint key and every fingerprint (enough to test password guesses offline) sit in
// zeroing buffers, wiped when the state is dropped.
struct SecurityState {
    bool breach_check = false;
    SecretString salt;  // the fingerprint key, used as stored
    std::map<SecretString, BreachResult, SecretTextLess> breaches;
    std::vector<Dismissal> dismissed;
    friend bool operator==(const SecurityState&, const SecurityState&) = default;
};

// The record as its writers see it: keys in stored order.
using SecurityObject = nlohmann::ordered_json;

// Where the record lives: the vault database's named records, sealed under the local-cache
// key. Implemented over the open vault by the database; tests use an in-memory double. Callers
// hold the open vault's lock across each read-modify-write.
class SecurityRecordStore {
  public:
    virtual ~SecurityRecordStore() = default;
    // The plaintext of the named record, none when there is no such record.
    [[nodiscard]] virtual std::expected<std::optional<SecretBytes>, VaultError> load_record(
        std::string_view name) = 0;
    [[nodiscard]] virtual std::expected<void, VaultError> store_record(
        std::string_view name, std::span<const std::uint8_t> plaintext) = 0;
};

inline constexpr std::string_view kSecurityRecordName = "security";

// A login, card or API key as the security review sees it: what the review reads of an `Item`.
// The password view points into the item and must not outlive it; other kinds leave the
// fields they do not have empty.
struct SecurityItemView {
    enum class Kind : std::uint8_t { Login, CreditCard, ApiKey, Other };
    ItemId id;
    Kind kind = Kind::Other;
    std::string_view password;               // logins
    std::optional<CardExpiry> card_expiry;   // credit cards
    std::optional<std::int64_t> expires_at;  // API keys, milliseconds since 1970
};

[[nodiscard]] SecurityItemView security_item_view(const Item& item);
[[nodiscard]] std::vector<SecurityItemView> security_item_views(std::span<const Item> items);

// The typed view of the record's plaintext; the default state for no record, invalid JSON, a
// value of a wrong type, a duplicated key, text after the value or nesting deeper than 128.
// Read with the vault's own JSON reader, whose texts are all zeroing; wipes the plaintext.
[[nodiscard]] SecurityState security_state_from_plaintext(SecretBytes& plaintext);
[[nodiscard]] SecurityState security_state_from_plaintext(std::optional<SecretBytes>& plaintext);

// The typed view of an object already in memory, by the same rules.
[[nodiscard]] SecurityState security_state_from_object(const SecurityObject& object);

// The record as a generic object: an empty object for no record or for a plaintext that is not
// a JSON object. Wipes the plaintext.
[[nodiscard]] SecurityObject security_object_from_plaintext(std::optional<SecretBytes>& plaintext);

// Compact JSON text of the object, keys in the object's order; Corrupted when the object holds
// text that is not UTF-8.
[[nodiscard]] std::expected<SecretString, VaultError> security_object_to_plaintext(
    const SecurityObject& object);

// The typed view of the stored record; the default state when it is missing, cannot be read or
// is invalid. Never fails.
[[nodiscard]] SecurityState load_security_state(SecurityRecordStore& store);
[[nodiscard]] bool breach_check_enabled(SecurityRecordStore& store);

// The stored record as an object (empty when missing or not a JSON object), or the store's error.
[[nodiscard]] std::expected<SecurityObject, VaultError> load_security_object(SecurityRecordStore& store);
[[nodiscard]] std::expected<void, VaultError> store_security_object(SecurityRecordStore& store,
                                                                    const SecurityObject& object);

// Gives the object a fingerprint key when it has none (the record's first write), so that every
// fingerprint stored in it refers to one key. Breach results and dismissal bases that were
// stored under the empty key are moved to the new key for the passwords of `items`.
// Returns true when a key was made.
bool ensure_security_salt(SecurityObject& object, std::span<const SecurityItemView> items);

// Switches the leaked-password check; switching it off discards every breach result.
void set_breach_check(SecurityObject& object, bool on, std::span<const SecurityItemView> items);
// The same on the stored record; `live_items` are the vault's unarchived items.
[[nodiscard]] std::expected<void, VaultError> set_breach_check(SecurityRecordStore& store, bool on,
                                                               std::span<const SecurityItemView> live_items);

// The "dismissed" array without the entries for (item id, kind), whatever their basis.
[[nodiscard]] std::vector<SecurityObject> dismissals_without(const SecurityObject& object,
                                                             std::string_view item_id, AlertKind kind);

[[nodiscard]] SecurityObject alert_kind_value(AlertKind kind);

[[nodiscard]] bool is_dismissed(std::span<const Dismissal> dismissed, const SecurityItemView& item,
                                AlertKind kind, std::string_view basis);

}  // namespace kestrava::vault
