// Reading one Bitwarden export item straight from the JSON reader. Every record has one table
// of keys; the same table gives the positions of its array form. Only the fixed nesting of the
// records recurses here: nesting in the input is left to the reader's own loops.
#include "kestrava/vault/transfer/bitwarden_entry.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>

#include "transfer/bitwarden_fields.hpp"

namespace kestrava::vault::transfer::bitwarden {
namespace {

using Index = JsonTree::Index;
using namespace fields;

constexpr std::array<std::string_view, 1> kUriKeys{"uri"};

// Made through the reader, so this limit is reported as the same kind of error as a malformed
// value.
std::unexpected<JsonError> out_of_values(JsonReader& r) {
    return std::unexpected(r.error("too many values"));
}

// A kept value as far as the import looks at it: scalars whole; containers checked and read
// as the rules read them (their nesting spent), but kept as empty containers of their kind,
// except, with `members`, an object whose scalar members are kept (containers inside it kept
// empty). So an entry costs memory in proportion to what its conversion can use.
std::expected<Index, JsonError> read_kept_value(JsonReader& r, JsonTree& values, bool members) {
    // Tested on entry, and the recursion below passes through here as well, so each member's value
    // is checked before it is added.
    if (values.full()) return out_of_values(r);
    const int c = r.peek();
    // Scalars are stored whole by the reader, whichever way `members` is set.
    if (c != '{' && c != '[') return r.read_value(values);
    if (c == '[' || !members) {
        // Skipping comes before the node is opened, so a malformed container adds nothing to the
        // tree. `c` still holds the opening character after the reader has moved on, and the kind
        // of the empty node is chosen from it.
        if (auto e = r.skip_read_value(); !e) return std::unexpected(e.error());
        const Index node = c == '{' ? values.open_object() : values.open_array();
        values.close();
        return node;
    }
    if (auto e = r.begin_object(); !e) return std::unexpected(e.error());
    // Opened before its members are read, so the values added until close() become its children.
    const Index object = values.open_object();
    std::string_view key;
    for (;;) {
        auto more = r.next_member(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // The key must be stored before the value is read, because the view lasts only until the
        // reader's next string.
        values.add_key(key);
        // Passing false stops the recursion one level down: {"a":1,"b":{"c":2}} is kept as
        // {"a":1,"b":{}}.
        auto member = read_kept_value(r, values, false);
        if (!member) return std::unexpected(member.error());
    }
    values.close();
    return object;
}

Result read_uri(JsonReader& r, UriEntry& out) {
    // With a single key in the table, the index carries no information and is ignored.
    return read_record(r, "UriEntry", kUriKeys, [&](std::size_t) { return read_text(r, out.uri); });
}

// A key's place here is its case number in read_fido2 and its position in the array form, so
// inserting one in the middle shifts both.
constexpr std::array<std::string_view, 10> kFido2Keys{
    "credentialId", "keyAlgorithm", "keyCurve",        "keyValue", "rpId",
    "userHandle",   "userName",     "userDisplayName", "counter",  "creationDate"};

Result read_fido2(JsonReader& r, JsonTree& values, Fido2Credential& out) {
    return read_record(r, "Fido2Credential", kFido2Keys, [&](std::size_t i) -> Result {
        switch (i) {
            case 0:
                return read_text(r, out.credential_id);
            case 1:
                return read_text(r, out.key_algorithm);
            case 2:
                return read_text(r, out.key_curve);
            case 3:
                return read_text(r, out.key_value);
            case 4:
                return read_text(r, out.rp_id);
            case 5:
                return read_optional_text(r, out.user_handle);
            case 6:
                return read_optional_text(r, out.user_name);
            case 7:
                return read_optional_text(r, out.user_display_name);
            case 8: {
                // The counter is kept as a tree node whatever its JSON type, and interpreting it
                // is left to the conversion. The stored index has meaning only together with this
                // `values` tree.
                auto node = read_kept_value(r, values, false);
                if (!node) return std::unexpected(node.error());
                out.counter = *node;
                return {};
            }
            // Index 9, "creationDate"; a key added to the table would land here too unless it got
            // its own case.
            default:
                return read_optional_text(r, out.creation_date);
        }
    });
}

constexpr std::array<std::string_view, 5> kLoginKeys{"uris", "username", "password", "totp",
                                                     "fido2Credentials"};

// `values` is handed down for the passkey counters alone; the other members go straight into
// `out`.
Result read_login(JsonReader& r, JsonTree& values, LoginEntry& out) {
    return read_record(r, "LoginEntry", kLoginKeys, [&](std::size_t i) -> Result {
        switch (i) {
            case 0:
                return read_list(r, out.uris, [&](UriEntry& u) { return read_uri(r, u); });
            case 1:
                return read_text(r, out.username);
            case 2:
                return read_text(r, out.password);
            case 3:
                return read_text(r, out.totp);
            // Index 4, "fido2Credentials", with each element read by read_fido2.
            default:
                return read_list(r, out.fido2_credentials,
                                 [&](Fido2Credential& f) { return read_fido2(r, values, f); });
        }
    });
}

// "brand" stands last so that the array form of the five older fields keeps its positions.
constexpr std::array<std::string_view, 6> kCardKeys{"cardholderName", "number", "expMonth",
                                                    "expYear",        "code",   "brand"};

// The slots run parallel to kCardKeys: index 5 is "brand" in both. The array type checks their
// number but not their order, so two swapped entries would compile and put values into each
// other's fields.
Result read_card(JsonReader& r, CardEntry& out) {
    const std::array<SecretString*, 6> slots{&out.cardholder_name, &out.number, &out.exp_month,
                                             &out.exp_year,        &out.code,   &out.brand};
    return read_record(r, "CardEntry", kCardKeys, [&](std::size_t i) { return read_text(r, *slots[i]); });
}

// "title" stands last so that the array form of the older fields keeps its positions.
constexpr std::array<std::string_view, 18> kIdentityKeys{
    "firstName", "middleName", "lastName",   "address1",       "address2",      "address3",
    "city",      "state",      "postalCode", "country",        "company",       "email",
    "phone",     "ssn",        "username",   "passportNumber", "licenseNumber", "title"};

// The same pairing as in read_card, with 18 places: "username" is index 14 and "title" index 17 in
// both lists. A field added to one must be added to the other at the same place.
Result read_identity(JsonReader& r, IdentityEntry& out) {
    const std::array<SecretString*, 18> slots{
        &out.first_name,      &out.middle_name,    &out.last_name, &out.address1,    &out.address2,
        &out.address3,        &out.city,           &out.state,     &out.postal_code, &out.country,
        &out.company,         &out.email,          &out.phone,     &out.ssn,         &out.username,
        &out.passport_number, &out.license_number, &out.title};
    return read_record(r, "IdentityEntry", kIdentityKeys,
                       [&](std::size_t i) { return read_text(r, *slots[i]); });
}

constexpr std::array<std::string_view, 3> kSshKeys{"privateKey", "publicKey", "keyFingerprint"};

Result read_ssh_key(JsonReader& r, SshKeyEntry& out) {
    // Same order as kSshKeys, since the index alone links a key to its field.
    const std::array<SecretString*, 3> slots{&out.private_key, &out.public_key, &out.key_fingerprint};
    return read_record(r, "SshKeyEntry", kSshKeys, [&](std::size_t i) { return read_text(r, *slots[i]); });
}

constexpr std::array<std::string_view, 3> kFieldKeys{"name", "value", "type"};

Result read_custom_field(JsonReader& r, CustomField& out) {
    return read_record(r, "CustomField", kFieldKeys, [&](std::size_t i) -> Result {
        switch (i) {
            case 0:
                return read_text(r, out.name);
            case 1:
                return read_text(r, out.value);
            default:
                // The type goes through the same number reader as the entry's own "type", not
                // through read_text.
                return read_kind_number(r, out.type);
        }
    });
}

constexpr std::array<std::string_view, 2> kHistoryKeys{"password", "lastUsedDate"};

Result read_history(JsonReader& r, PasswordHistoryEntry& out) {
    return read_record(r, "PasswordHistory", kHistoryKeys, [&](std::size_t i) {
        // The password uses the plain text reader and the date the optional one, so the two differ
        // in how an absent text is held.
        return i == 0 ? read_text(r, out.password) : read_optional_text(r, out.last_used_date);
    });
}

// The index serves as case number and as bit in `seen` within read_bitwarden_entry. Fourteen keys
// fit its 32 bits. A name not listed here is collected in `extras` instead of being refused.
constexpr std::array<std::string_view, 14> kEntryKeys{
    "type",     "name",   "notes",  "favorite",     "folderId",     "login",         "card",
    "identity", "sshKey", "fields", "creationDate", "revisionDate", "collectionIds", "passwordHistory"};

// The map from members in the order read: a repeated key keeps its first place, last value.
JsonMap make_map(std::vector<std::pair<SecretString, Index>> raw) {
    JsonMap map;
    // Nothing can repeat among zero or one members, so the sorting is skipped.
    if (raw.size() <= 1) {
        map.members = std::move(raw);
        return map;
    }
    // Positions are sorted rather than the members themselves, which leaves `raw` in reading order
    // for the final pass.
    std::vector<std::size_t> order(raw.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stability is essential: equal keys stay in reading order, so a run's first position is the
    // first occurrence and its last position the latest value.
    std::ranges::stable_sort(
        order, [&](std::size_t a, std::size_t b) { return raw[a].first.view() < raw[b].first.view(); });
    std::vector<bool> keep(raw.size(), false);
    // One round handles one run of equal keys. For b=1, a=2, b=3 the order is 1, 0, 2: "a" stands
    // alone, then "b" spans positions 0 and 2. Member 0 takes the value 3 and member 2 isn't kept,
    // which gives b=3, a=2.
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j + 1 < order.size() && raw[order[j + 1]].first.view() == raw[order[i]].first.view()) ++j;
        // For a key that occurs once, i equals j and this assigns the value to itself.
        raw[order[i]].second = raw[order[j]].second;
        keep[order[i]] = true;
        i = j + 1;
    }
    // Walks in reading order, not sorted order, so each key keeps its first place. Moving out of
    // `raw` is fine now because the comparisons are done.
    for (std::size_t k = 0; k < raw.size(); ++k) {
        if (keep[k]) map.members.push_back(std::move(raw[k]));
    }
    return map;
}

}  // namespace

// A linear search. The pointer leads into `members` and holds until that vector changes; an absent
// key gives null.
const JsonTree::Index* JsonMap::find(std::string_view key) const {
    for (const auto& [k, v] : members) {
        if (k.view() == key) return &v;
    }
    return nullptr;
}

// Anything but an object gives an empty map, so a caller needn't test the kind first. The map's
// values are indexes into `tree` and mean nothing without it.
JsonMap json_object_map(const JsonTree& tree, JsonTree::Index object) {
    if (tree.kind(object) != JsonTree::Kind::Object) return {};
    std::vector<std::pair<SecretString, Index>> raw;
    raw.reserve(tree.size(object));
    for (std::size_t m = 0; m < tree.size(object); ++m)
        raw.emplace_back(tree.key(object, m), tree.value(object, m));
    // The tree keeps repeated keys as they came; they are merged here by the same rule as an
    // entry's extras.
    return make_map(std::move(raw));
}

// The keys in the result are views into `map`, which must outlive it and stay unchanged. make_map
// leaves no equal keys, so for its maps an unstable sort still gives one definite order.
std::vector<std::pair<std::string_view, JsonTree::Index>> sorted_map_entries(const JsonMap& map) {
    std::vector<std::pair<std::string_view, JsonTree::Index>> out;
    out.reserve(map.members.size());
    for (const auto& [k, v] : map.members) out.emplace_back(k.view(), v);
    // char_traits<char> orders bytes as unsigned, so this is byte order with prefixes first.
    std::ranges::sort(out, [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Reads one entry and leaves the reader just after it. Indexes stored in the entry, in the extras
// and the passkey counters, refer to `values`, so the two must be kept together. Members may come
// in any order, and on an error the partly filled entry is discarded.
std::expected<Entry, JsonError> read_bitwarden_entry(JsonReader& r, JsonTree& values) {
    // Unlike the records nested inside it, an entry has no array form; anything but an object is a
    // type error.
    if (r.peek() != '{') return invalid_type(r, "struct Entry");
    if (auto e = r.begin_object(); !e) return std::unexpected(e.error());
    Entry entry;
    // Collected with repeats in reading order; make_map merges them at the end.
    std::vector<std::pair<SecretString, Index>> extras;
    std::uint32_t seen = 0;
    std::string_view key;
    for (;;) {
        auto more = r.next_member(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const auto at = std::ranges::find(kEntryKeys, key);
        if (at == kEntryKeys.end()) {
            // The key view lasts only until the reader reads the next string: keep a copy.
            // Only an object's members ever become fields, and never those of "secureNote".
            SecretString kept(key);
            // With false, an object under "secureNote" is kept as an empty one. Other unknown
            // objects keep their scalar members.
            auto node = read_kept_value(r, values, kept.view() != "secureNote");
            if (!node) return std::unexpected(node.error());
            extras.emplace_back(std::move(kept), *node);
            continue;
        }
        const auto i = static_cast<std::size_t>(at - kEntryKeys.begin());
        // Known keys may not repeat, while unknown ones may. "login" has index 5 and bit 32, so a
        // second "login" stops here before its value is read. `key` is still valid for the message
        // because nothing has been read since next_member.
        if (seen & (std::uint32_t{1} << i)) {
            return std::unexpected(r.error("duplicate field `" + std::string(key) + "`"));
        }
        seen |= std::uint32_t{1} << i;
        // Each case assigns this, so the single check after the switch covers all the members.
        Result read;
        switch (i) {
            case 0:
                read = read_kind_number(r, entry.type);
                break;
            case 1:
                read = read_text(r, entry.name);
                break;
            case 2:
                read = read_text(r, entry.notes);
                break;
            case 3:
                read = read_flag(r, entry.favorite);
                break;
            case 4:
                read = read_optional_text(r, entry.folder_id);
                break;
            case 5:
                // The record reader runs through a lambda so that `values` reaches the passkeys
                // inside the login.
                read = read_optional_record(r, entry.login,
                                            [&](LoginEntry& l) { return read_login(r, values, l); });
                break;
            case 6:
                read = read_optional_record(r, entry.card, [&](CardEntry& c) { return read_card(r, c); });
                break;
            case 7:
                read = read_optional_record(r, entry.identity,
                                            [&](IdentityEntry& id) { return read_identity(r, id); });
                break;
            case 8:
                read = read_optional_record(r, entry.ssh_key,
                                            [&](SshKeyEntry& s) { return read_ssh_key(r, s); });
                break;
            case 9:
                read = read_list(r, entry.fields, [&](CustomField& f) { return read_custom_field(r, f); });
                break;
            case 10:
                read = read_optional_text(r, entry.creation_date);
                break;
            case 11:
                read = read_optional_text(r, entry.revision_date);
                break;
            case 12:
                read = read_list(r, entry.collection_ids, [&](SecretString& id) { return read_text(r, id); });
                break;
            // Index 13, "passwordHistory", the last of kEntryKeys.
            default:
                read = read_list(r, entry.password_history,
                                 [&](PasswordHistoryEntry& h) { return read_history(r, h); });
                break;
        }
        if (!read) return std::unexpected(read.error());
    }
    // Done once the whole object is read, since a later member can still replace an earlier value:
    // "x":1 followed by "x":2 becomes a single "x" with the value 2.
    entry.extras = make_map(std::move(extras));
    return entry;
}

}  // namespace kestrava::vault::transfer::bitwarden
