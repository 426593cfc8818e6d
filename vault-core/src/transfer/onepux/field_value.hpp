// What a 1Password section field's value means, and the word tests that find sign-in fields
// and their providers. Internal to the .1pux conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/json/json_tree.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::transfer::onepux::detail {

enum class ValueKind : std::uint8_t {
    NoValue,
    Text,
    Concealed,
    Totp,
    Email,
    Url,
    Date,
    MonthYear,
    PostalAddress,
    SshKey
};

// The parts only an address or a key has: held apart, so that the common value stays small
// (an entry may hold hundreds of thousands of fields, each read into one of these at once).
struct FieldExtra {
    Address address;           // PostalAddress (line 2 always empty)
    SecretString public_key;   // SshKey
    SecretString fingerprint;  // SshKey
};

struct FieldValue {
    ValueKind kind = ValueKind::NoValue;
    SecretString text;               // Text, Concealed, Totp, Email, Url; the private key of SshKey
    std::int64_t millis = 0;         // Date
    CardExpiry month_year;           // MonthYear
    HeapOptional<FieldExtra> extra;  // PostalAddress and SshKey only, always there for them
};

// The first member of a value object as an ordered map: its name and the value it ends with (a
// later member of the same name replaces the value but keeps the first one's place). None for
// an empty object.
struct FirstMember {
    std::string_view name;
    JsonTree::Index value;
};
std::optional<FirstMember> first_member(const JsonTree& tree, JsonTree::Index object);

// The value's meaning by its first member; a guarded Text becomes Concealed. `value` none
// stands for an absent or null value (an empty map).
FieldValue field_value_of(const JsonTree& tree, std::optional<JsonTree::Index> value, bool guarded);

// Every string inside a value (itself, or inside its arrays and objects), in order, trimmed.
std::vector<SecretString> gather_strings(const JsonTree& tree, JsonTree::Index value);

// Whether a text speaks of signing in with another account ("sso", "signinwith", "loginwith",
// "provider" in its ASCII letters and digits, lower-cased).
bool is_sign_in_text(std::string_view text);

// The key of the first provider one of whose words is a word of the text ("google", ...).
std::optional<std::string_view> sign_in_provider_of(std::string_view text);

// A Date as its UTC calendar date "YYYY-MM-DD".
std::string format_utc_date(std::int64_t millis);

}  // namespace kestrava::vault::transfer::onepux::detail
