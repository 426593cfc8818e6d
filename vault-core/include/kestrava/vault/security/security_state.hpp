// The security record "security" of a vault: its JSON form, its typed view and the edits that
// its writers make. Readers of the typed view never fail; writers keep every key they do not
// own, in its place. Sealing and storing the record is the vault database's work: these
// functions take and give its plaintext.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

// An alert the user chose to ignore; it applies while the item shows that kind with that basis.
struct Dismissal {
    std::string item_id;  // 36-character lower-case hyphenated UUID text
    AlertKind kind = AlertKind::Breached;
    std::string basis;  // password fingerprint, or the expiry instant in decimal milliseconds
    friend bool operator==(const Dismissal&, const Dismissal&) = default;
};

struct SecurityState {
    bool breach_check = false;
    std::string salt;  // the fingerprint key, used as stored
    std::map<std::string, BreachResult> breaches;
    std::vector<Dismissal> dismissed;
    friend bool operator==(const SecurityState&, const SecurityState&) = default;
};

// The record as its writers see it: keys in stored order.
using SecurityObject = nlohmann::ordered_json;

// The failure of turning the record into text.
enum class SecurityError : std::uint8_t {
    Corrupted = 0,  // the object cannot be written as JSON (invalid UTF-8): nothing is stored
};
[[nodiscard]] std::string_view security_error_message(SecurityError e) noexcept;

// A login, card or API key as the security review sees it. The password view must outlive the
// calls it is passed to; other kinds leave the fields they do not have empty.
struct SecurityItemView {
    enum class Kind : std::uint8_t { Login, CreditCard, ApiKey, Other };
    struct CardExpiry {
        std::uint8_t month = 0;  // 1..12
        std::uint16_t year = 0;
    };
    std::array<std::uint8_t, 16> id{};
    Kind kind = Kind::Other;
    std::string_view password;              // logins
    std::optional<CardExpiry> card_expiry;  // credit cards
    std::optional<std::int64_t> expires_at; // API keys, milliseconds since 1970
};

// Lower-case hyphenated UUID text of an item id (36 characters).
[[nodiscard]] std::string item_id_text(const std::array<std::uint8_t, 16>& id);

// The typed view of the record's plaintext; the default state for no record, invalid JSON, a
// value of a wrong type, a duplicated key, text after the value or nesting deeper than 128.
// Wipes the plaintext.
[[nodiscard]] SecurityState security_state_from_plaintext(SecretBytes& plaintext);
[[nodiscard]] SecurityState security_state_from_plaintext(std::optional<SecretBytes>& plaintext);

// The typed view of an object already in memory, by the same rules.
[[nodiscard]] SecurityState security_state_from_object(const SecurityObject& object);

// The record as a generic object: an empty object for no record or for a plaintext that is not
// a JSON object. Wipes the plaintext.
[[nodiscard]] SecurityObject security_object_from_plaintext(std::optional<SecretBytes>& plaintext);

// Compact JSON text of the object, keys in the object's order.
[[nodiscard]] std::expected<SecretString, SecurityError> security_object_to_plaintext(const SecurityObject& object);

// Gives the object a fingerprint key when it has none (the record's first write), so that every
// fingerprint stored in it refers to one key. Breach results and dismissal bases that were
// stored under the empty key are moved to the new key for the passwords of `items`.
// Returns true when a key was made.
bool ensure_security_salt(SecurityObject& object, std::span<const SecurityItemView> items);

// Switches the leaked-password check; switching it off discards every breach result.
void set_breach_check(SecurityObject& object, bool on, std::span<const SecurityItemView> items);

// The "dismissed" array without the entries for (item id, kind), whatever their basis.
[[nodiscard]] std::vector<SecurityObject> dismissals_without(const SecurityObject& object, std::string_view item_id,
                                                             AlertKind kind);

[[nodiscard]] SecurityObject alert_kind_value(AlertKind kind);

[[nodiscard]] bool is_dismissed(std::span<const Dismissal> dismissed, const SecurityItemView& item, AlertKind kind,
                                std::string_view basis);

}  // namespace kestrava::vault
