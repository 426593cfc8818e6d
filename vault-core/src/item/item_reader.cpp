// Reading the stored text of an item. The envelope is read straight from the text (unknown
// members skipped unbuilt, at any depth). Each known member's value in its usual form is read
// straight into the item too; any other form, and every fault, is read again from the member's
// start through a tree within the nesting budget, which gives the one exact result or error.
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/json/json_record.hpp"

namespace kestrava::vault {
namespace {

using Index = JsonTree::Index;
using Fault = JsonFault;
using Done = std::expected<void, Fault>;

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
// The upper bound is used by the tree path in read_i64 and by StraightReader::i64, so both take
// the same range.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Turns a value-or-fault into a plain success-or-fault, with the value moved into out. On a fault
// out is not touched, so it still holds whatever it held before the call.
template <typename T>
Done assign(T& out, std::expected<T, Fault> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
}

Done take_text(JsonTree& t, Index n, SecretString& out) {
    return assign(out, json_take_text(t, n));
}

// The label's text is looked up among those alive: the items of one import share theirs.
Done take_text(JsonTree& t, Index n, SharedLabel& out) {
    auto s = json_take_text(t, n);  // wiped when it goes
    if (!s) return std::unexpected(std::move(s.error()));
    out = SharedLabel(s->view());
    return {};
}

Done take_plain_text(JsonTree& t, Index n, std::string& out) {
    auto s = json_take_text(t, n);
    if (!s) return std::unexpected(std::move(s.error()));
    out.assign(s->view());
    return {};
}

// Gives json_signed the full 64-bit range, so the limits add no rule of this format's own. Used
// for the time stamps, and passed as the element reader to read_optional where null is allowed.
Done read_i64(const JsonTree& t, Index n, std::int64_t& out) {
    return assign(out, json_signed(t, n, kI64Min, kI64Max, "i64"));
}

// The largest value of U goes to json_unsigned as the limit, and the cast below depends on that
// limit being kept. With U as std::uint8_t the limit is 255, so a value that comes back fits
// without losing bits. The width text has to name the same type as U, because nothing here ties
// the two together.
template <typename U>
Done read_unsigned(const JsonTree& t, Index n, U& out, std::string_view width) {
    auto v = json_unsigned(t, n, std::numeric_limits<U>::max(), width);
    if (!v) return std::unexpected(std::move(v.error()));
    out = static_cast<U>(*v);
    return {};
}

Done read_bool(const JsonTree& t, Index n, bool& out) {
    return assign(out, json_boolean(t, n));
}

// Works in two steps, text first and then base64url, and either one can give the fault. The target
// is assigned only after both succeed.
Done take_bytes(JsonTree& t, Index n, SecretBytes& out) {
    auto text = json_take_text(t, n);  // wiped when it goes out of scope, decoded or not
    if (!text) return std::unexpected(std::move(text.error()));
    return assign(out, json_base64url(text->view()));
}

Done take_text_list(JsonTree& t, Index n, SecretVector<SecretString>& out) {
    auto size = json_sequence(t, n);
    if (!size) return std::unexpected(std::move(size.error()));
    // The list may already hold entries: StraightReader::text_list can add two strings, stop at
    // the third and give the whole value up to this function. Without the clear those two would
    // appear twice.
    out.clear();
    // The size is known from the tree, so one allocation covers the list and the pushes below
    // don't move strings already stored.
    out.reserve(*size);
    for (std::size_t i = 0; i < *size; ++i) {
        auto s = json_take_text(t, t.element(n, i));
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return {};
}

// Reads an array of records through read_one, which has the signature (tree, node, record). A
// fault in one element ends the read and is returned as it is; elements before it stay in out, so
// the caller has to treat out as unfinished after a failure.
template <typename T, typename ReadOne>
Done take_record_list(JsonTree& t, Index n, SecretVector<T>& out, ReadOne read_one) {
    auto size = json_sequence(t, n);
    if (!size) return std::unexpected(std::move(size.error()));
    // Drops what a straight read may have left behind, such as passwords added by
    // previous_passwords before it gave up.
    out.clear();
    out.reserve(*size);
    for (std::size_t i = 0; i < *size; ++i) {
        // A new record for each element, so a key missing from one element falls back to the
        // record's own initial value and not to the value of the element before.
        T item;
        if (auto r = read_one(t, t.element(n, i), item); !r) return r;
        out.push_back(std::move(item));
    }
    return {};
}

// The position of the matched name is cast straight to the enum, so the names array must list its
// texts in the order of the enumerators' values. With kAlgorithmNames, "SHA256" is at position 1
// and becomes the enumerator whose value is 1. Reordering either side changes the meaning of
// stored items without any compile error.
template <typename E, std::size_t N>
Done read_choice(const JsonTree& t, Index n, const std::array<std::string_view, N>& names, E& out,
                 bool buffered = true) {
    auto i = json_choice(t, n, names, buffered);
    if (!i) return std::unexpected(std::move(i.error()));
    out = static_cast<E>(*i);
    return {};
}

bool is_null(const JsonTree& t, Index n) {
    return t.kind(n) == JsonTree::Kind::Null;
}

// The position of `name` among `names`, N when it is not one of them. `hint` is tried first:
// members mostly come in the order the writer puts them, so the name after the last one found
// is the usual one.
template <std::size_t N>
std::size_t find_name(const std::array<std::string_view, N>& names, std::string_view name,
                      std::size_t hint = 0) {
    // The sizes are compared first, so memcmp reads no further than either text reaches, and a
    // name that only begins like another does not match.
    const auto same = [&](std::size_t i) {
        return names[i].size() == name.size() && std::memcmp(names[i].data(), name.data(), name.size()) == 0;
    };
    // Callers pass the last position plus one, which is N after the last name and N + 1 after an
    // unknown one. The range test therefore has to come before the lookup; past the end, the plain
    // scan below does the work.
    if (hint < N && same(hint)) return hint;
    for (std::size_t i = 0; i < N; ++i)
        if (same(i)) return i;
    return N;
}

// ---- Nested records --------------------------------------------------------------------

constexpr std::array<std::string_view, 3> kAlgorithmNames{"SHA1", "SHA256", "SHA512"};
// For this table and the name tables around it, the position is the stored meaning. New names
// belong at the end, together with a new enumerator of the same value.
constexpr std::array<std::string_view, 2> kStyleNames{"random", "easy_to_type"};
constexpr std::array<std::string_view, 2> kEntityNames{"person", "company"};
constexpr std::array<std::string_view, 4> kSecurityNames{"wpa2", "wpa3", "wep", "open"};
constexpr std::array<std::string_view, 4> kFieldKindNames{"text", "concealed", "url", "email"};
// The positions are the case numbers in stored_content_from_tree, where 7, "wifi", is taken by the
// default branch. A ninth name would also land in that default until it gets a case of its own.
constexpr std::array<std::string_view, 8> kStoredKindNames{
    "login", "secure_note", "credit_card", "identity", "api_key", "sign_in", "account", "wifi"};

// The positions here are the case numbers in both read_totp and StraightReader::totp. Moving a key
// means changing both switches, since the compiler can't notice a mismatch.
constexpr std::array<std::string_view, 4> kTotpKeys{"secret", "algorithm", "digits", "period"};
constexpr JsonRecordShape kTotpShape{"TotpRecord", kTotpKeys};

// Fills out member by member, then checks it as a whole. Faults inside a member come first, then a
// missing secret, then the secret, digits and period rules in that order, so a record with several
// faults reports the first of these. Keys that are absent leave the value out came with, and the
// range checks run on that value too.
Done read_totp(JsonTree& t, Index n, TotpRecord& out) {
    auto form = json_visit_record(t, n, kTotpShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return take_bytes(t, v, out.secret);
            case 1:
                return read_choice(t, v, kAlgorithmNames, out.algorithm);
            case 2:
                return read_unsigned(t, v, out.digits, "u8");
            default:
                return read_unsigned(t, v, out.period, "u32");
        }
    });
    if (!form) return std::unexpected(std::move(form.error()));
    // The numbers are positions in kTotpKeys, so 0 stands for "secret"; algorithm, digits and
    // period may be left out.
    if (auto r = json_check_required(*form, kTotpShape, {0}); !r) return r;
    // A secret that is present but decodes to no bytes passes the check for required keys, so it
    // needs a check of its own.
    if (out.secret.empty()) return std::unexpected(Fault(totp_error_message(TotpError::Secret)));
    if (out.digits < kTotpMinDigits || out.digits > kTotpMaxDigits) {
        return std::unexpected(Fault(totp_error_message(TotpError::Digits)));
    }
    if (out.period < kTotpMinPeriod || out.period > kTotpMaxPeriod) {
        return std::unexpected(Fault(totp_error_message(TotpError::Period)));
    }
    return {};
}

constexpr std::array<std::string_view, 8> kPasskeyKeys{
    "credential_id",     "rp_id",       "user_handle", "user_name",
    "user_display_name", "private_key", "sign_count",  "created_at"};
constexpr JsonRecordShape kPasskeyShape{"Passkey", kPasskeyKeys};

Done read_passkey(JsonTree& t, Index n, Passkey& out) {
    auto form = json_visit_record(t, n, kPasskeyShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return take_bytes(t, v, out.credential_id);
            case 1:
                return take_text(t, v, out.rp_id);
            case 2:
                return take_bytes(t, v, out.user_handle);
            case 3:
                return take_text(t, v, out.user_name);
            case 4:
                return take_text(t, v, out.user_display_name);
            case 5:
                return take_bytes(t, v, out.private_key);
            case 6:
                return read_unsigned(t, v, out.sign_count, "u32");
            default:
                return read_i64(t, v, out.created_at);
        }
    });
    if (!form) return std::unexpected(std::move(form.error()));
    // Required are credential_id, rp_id, user_handle, private_key and created_at. The two display
    // texts, at 3 and 4, and sign_count, at 6, may be absent and then keep their initial values.
    return json_check_required(*form, kPasskeyShape, {0, 1, 2, 5, 7});
}

constexpr std::array<std::string_view, 2> kSignInKeys{"provider", "account"};
constexpr JsonRecordShape kSignInShape{"SignIn", kSignInKeys};

// No check for required keys follows the visit, so a record that lacks the provider, the account
// or both is accepted here.
Done read_sign_in(JsonTree& t, Index n, SignIn& out) {
    auto form = json_visit_record(t, n, kSignInShape, [&](std::size_t i, Index v) -> Done {
        return take_text(t, v, i == 0 ? out.provider : out.account);
    });
    if (!form) return std::unexpected(std::move(form.error()));
    return {};
}

constexpr std::array<std::string_view, 2> kPreviousKeys{"password", "replaced_at"};
constexpr JsonRecordShape kPreviousShape{"PreviousPassword", kPreviousKeys};

Done read_previous(JsonTree& t, Index n, PreviousPassword& out) {
    auto form = json_visit_record(t, n, kPreviousShape, [&](std::size_t i, Index v) -> Done {
        return i == 0 ? take_text(t, v, out.password) : read_i64(t, v, out.replaced_at);
    });
    if (!form) return std::unexpected(std::move(form.error()));
    // Both keys are required. StraightReader::previous_passwords holds the same rule as a bit
    // test, so a change here must be made there as well.
    return json_check_required(*form, kPreviousShape, {0, 1});
}

constexpr std::array<std::string_view, 8> kRecipeKeys{"style",  "length",  "lowercase",       "uppercase",
                                                      "digits", "symbols", "avoid_ambiguous", "excluded"};
constexpr JsonRecordShape kRecipeShape{"PasswordRecipe", kRecipeKeys};

// None of the keys is required: a recipe with only "length" changes that one member and leaves the
// others as PasswordRecipe sets them up. StraightReader::recipe uses the same key table and case
// numbers.
Done read_recipe(JsonTree& t, Index n, PasswordRecipe& out) {
    auto form = json_visit_record(t, n, kRecipeShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return read_choice(t, v, kStyleNames, out.style);
            case 1:
                return read_unsigned(t, v, out.length, "usize");
            case 2:
                return read_bool(t, v, out.lowercase);
            case 3:
                return read_bool(t, v, out.uppercase);
            case 4:
                return read_bool(t, v, out.digits);
            case 5:
                return read_bool(t, v, out.symbols);
            case 6:
                return read_bool(t, v, out.avoid_ambiguous);
            default:
                return take_plain_text(t, v, out.excluded);
        }
    });
    if (!form) return std::unexpected(std::move(form.error()));
    return {};
}

constexpr std::array<std::string_view, 2> kExpiryKeys{"month", "year"};
constexpr JsonRecordShape kExpiryShape{"CardExpiry", kExpiryKeys};

Done read_expiry(JsonTree& t, Index n, CardExpiry& out) {
    auto form = json_visit_record(t, n, kExpiryShape, [&](std::size_t i, Index v) -> Done {
        return i == 0 ? read_unsigned(t, v, out.month, "u8") : read_unsigned(t, v, out.year, "u16");
    });
    if (!form) return std::unexpected(std::move(form.error()));
    return json_check_required(*form, kExpiryShape, {0, 1});
}

constexpr std::array<std::string_view, 6> kAddressKeys{"line1",  "line2",       "city",
                                                       "region", "postal_code", "country"};
constexpr JsonRecordShape kAddressShape{"Address", kAddressKeys};

Done read_address(JsonTree& t, Index n, Address& out) {
    // The visitor uses the member position as the index into this array, so the pointers must
    // stand in the order of kAddressKeys. For "city", position 2, the text goes to out.city.
    SecretString* slots[] = {&out.line1, &out.line2, &out.city, &out.region, &out.postal_code, &out.country};
    auto form = json_visit_record(t, n, kAddressShape,
                                  [&](std::size_t i, Index v) -> Done { return take_text(t, v, *slots[i]); });
    if (!form) return std::unexpected(std::move(form.error()));
    return {};
}

constexpr std::array<std::string_view, 2> kAvatarKeys{"media_type", "data"};
constexpr JsonRecordShape kAvatarShape{"Avatar", kAvatarKeys};

Done read_avatar(JsonTree& t, Index n, Avatar& out) {
    auto form = json_visit_record(t, n, kAvatarShape, [&](std::size_t i, Index v) -> Done {
        return i == 0 ? take_text(t, v, out.media_type) : take_bytes(t, v, out.data);
    });
    if (!form) return std::unexpected(std::move(form.error()));
    return json_check_required(*form, kAvatarShape, {0, 1});
}

// Into a std::optional or a HeapOptional.
template <template <typename> class Optional, typename T, typename ReadOne>
Done read_optional(JsonTree& t, Index n, Optional<T>& out, ReadOne read_one) {
    if (is_null(t, n)) {
        out.reset();
        return {};
    }
    // The value is built aside and moved in only when complete, so a fault in read_one leaves out
    // as it was and never half filled by this function.
    T value{};
    if (auto r = read_one(t, n, value); !r) return r;
    out = std::move(value);
    return {};
}

// ---- Content records (every key optional) ----------------------------------------------

// Where a content record's members are: behind the kind tag of an object or an array.
struct ContentSource {
    Index node;
    std::size_t first_element;  // 1 in array form
    bool skip_kind;             // true in object form
};

// The form that json_visit_record returns is dropped on success, because content records have no
// required keys to check against it.
template <typename F>
Done visit_content(JsonTree& t, const ContentSource& src, const JsonRecordShape& shape, F&& field) {
    auto form =
        json_visit_record(t, src.node, shape, std::forward<F>(field), src.first_element, src.skip_kind);
    if (!form) return std::unexpected(std::move(form.error()));
    return {};
}

// Besides giving read_login its case numbers, this table drives the lookup in
// StraightReader::content, whose switch uses the same positions.
constexpr std::array<std::string_view, 8> kLoginKeys{
    "username", "password", "urls", "totp", "passkeys", "sign_ins", "previous_passwords", "password_recipe"};
constexpr JsonRecordShape kLoginShape{"Login", kLoginKeys};

Done read_login(JsonTree& t, const ContentSource& src, Login& out) {
    return visit_content(t, src, kLoginShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return take_text(t, v, out.username);
            case 1:
                return take_text(t, v, out.password);
            case 2:
                return take_text_list(t, v, out.urls);
            case 3:
                return read_optional(t, v, out.totp, read_totp);
            case 4:
                return take_record_list(t, v, out.passkeys, read_passkey);
            case 5:
                return take_record_list(t, v, out.sign_ins, read_sign_in);
            case 6:
                return take_record_list(t, v, out.previous_passwords, read_previous);
            default:
                return read_optional(t, v, out.password_recipe, read_recipe);
        }
    });
}

constexpr std::array<std::string_view, 6> kCardKeys{"issuer", "cardholder_name", "number",
                                                    "expiry", "security_code",   "pin"};
constexpr JsonRecordShape kCardShape{"CreditCard", kCardKeys};

Done read_card(JsonTree& t, const ContentSource& src, CreditCard& out) {
    return visit_content(t, src, kCardShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return take_text(t, v, out.issuer);
            case 1:
                return take_text(t, v, out.cardholder_name);
            case 2:
                return take_text(t, v, out.number);
            case 3:
                return read_optional(t, v, out.expiry, read_expiry);
            case 4:
                return take_text(t, v, out.security_code);
            default:
                return take_text(t, v, out.pin);
        }
    });
}

constexpr std::array<std::string_view, 13> kIdentityKeys{
    "entity",  "first_name", "middle_name", "last_name",          "email", "phone", "company", "tax_id",
    "address", "legal_name", "trade_name",  "state_registration", "avatar"};
constexpr JsonRecordShape kIdentityShape{"Identity", kIdentityKeys};

Done read_identity(JsonTree& t, const ContentSource& src, Identity& out) {
    // Indexed by position in kIdentityKeys, so "phone" at 5 gives out.phone. Positions 0 and 8 are
    // null because entity and address are not texts, and the array ends before 12, the avatar.
    // Those three need their own cases in the switch below; if one were dropped, the default
    // branch would follow a null pointer or read past the end.
    SecretString* texts[] = {nullptr,    &out.first_name, &out.middle_name, &out.last_name,
                             &out.email, &out.phone,      &out.company,     &out.tax_id,
                             nullptr,    &out.legal_name, &out.trade_name,  &out.state_registration};
    return visit_content(t, src, kIdentityShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return read_choice(t, v, kEntityNames, out.entity);
            case 8:
                return read_address(t, v, out.address);
            case 12:
                return read_optional(t, v, out.avatar, read_avatar);
            default:
                return take_text(t, v, *texts[i]);
        }
    });
}

constexpr std::array<std::string_view, 4> kApiKeyKeys{"key_id", "secret", "host", "expires_at"};
constexpr JsonRecordShape kApiKeyShape{"ApiKey", kApiKeyKeys};

Done read_api_key(JsonTree& t, const ContentSource& src, ApiKey& out) {
    return visit_content(t, src, kApiKeyShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return take_text(t, v, out.key_id);
            case 1:
                return take_text(t, v, out.secret);
            case 2:
                return take_text(t, v, out.host);
            default:
                return read_optional(t, v, out.expires_at, read_i64);
        }
    });
}

constexpr std::array<std::string_view, 2> kAccountKeys{"email", "code"};
constexpr JsonRecordShape kAccountShape{"AccountCode", kAccountKeys};

Done read_account(JsonTree& t, const ContentSource& src, AccountCode& out) {
    return visit_content(t, src, kAccountShape, [&](std::size_t i, Index v) -> Done {
        return take_text(t, v, i == 0 ? out.email : out.code);
    });
}

constexpr std::array<std::string_view, 3> kWifiKeys{"ssid", "password", "security"};
constexpr JsonRecordShape kWifiShape{"Wifi", kWifiKeys};

Done read_wifi(JsonTree& t, const ContentSource& src, Wifi& out) {
    return visit_content(t, src, kWifiShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return take_text(t, v, out.ssid);
            case 1:
                return take_text(t, v, out.password);
            default:
                // read_choice is a template that also needs the name table, so the lambda gives it
                // the three-argument form read_optional calls. A null leaves the security unset.
                return read_optional(t, v, out.security, [](JsonTree& tt, Index vv, WifiSecurity& s) {
                    return read_choice(tt, vv, kSecurityNames, s);
                });
        }
    });
}

constexpr std::array<std::string_view, 3> kStoredSignInKeys{"provider", "account", "urls"};
constexpr JsonRecordShape kStoredSignInShape{"StoredSignIn", kStoredSignInKeys};

// The result is an intermediate form only: sign_in_from_stored turns it into a Login before it
// reaches an item.
Done read_stored_sign_in(JsonTree& t, const ContentSource& src, StoredSignIn& out) {
    return visit_content(t, src, kStoredSignInShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return take_text(t, v, out.provider);
            case 1:
                return take_text(t, v, out.account);
            default:
                return take_text_list(t, v, out.urls);
        }
    });
}

// The type is tested before the name, so a kind that is a number, say, is reported as a wrong type
// and not as an unknown name.
Done read_kind(const JsonTree& t, Index v, std::size_t& kind) {
    if (t.kind(v) != JsonTree::Kind::String)
        return std::unexpected(json_invalid_type(t, v, "variant identifier"));
    auto i = json_choice(t, v, kStoredKindNames);
    if (!i) return std::unexpected(std::move(i.error()));
    kind = *i;
    return {};
}

// Starts from a value-initialised T, lets read fill it, and moves it into the variant. Naming the
// alternative by type keeps the result from depending on conversions. T must be the alternative
// whose position in the variant equals the kind, as sign_in_from_stored goes by that index.
template <typename T, typename ReadFn>
std::expected<StoredContent, Fault> read_as(JsonTree& t, const ContentSource& src, ReadFn read) {
    T record{};
    if (auto r = read(t, src, record); !r) return std::unexpected(std::move(r.error()));
    return StoredContent(std::in_place_type<T>, std::move(record));
}

// Finds the kind first, then hands the same node to the matching record reader. Because of this
// order a fault in the kind is reported ahead of a fault in another member, even one written
// earlier in the text. Objects may have the kind at any position; arrays must have it as element
// 0.
std::expected<StoredContent, Fault> stored_content_from_tree(JsonTree& t, Index n) {
    ContentSource src{n, 0, false};
    std::size_t kind = 0;
    if (t.kind(n) == JsonTree::Kind::Object) {
        bool found = false;
        // The loop goes on after the first match, since stopping there would let a second "kind"
        // pass unnoticed.
        for (std::size_t m = 0; m < t.size(n); ++m) {
            if (t.key(n, m) != "kind") continue;
            // Tested before the second value is read, so a repeated key is reported as a duplicate
            // whatever its value is.
            if (found) return std::unexpected(Fault("duplicate field `kind`"));
            if (auto r = read_kind(t, t.value(n, m), kind); !r) return std::unexpected(std::move(r.error()));
            found = true;
        }
        if (!found) return std::unexpected(Fault("missing field `kind`"));
        // The kind is not in any of the content key tables, so the visit has to be told to pass
        // over it.
        src.skip_kind = true;
    } else if (t.kind(n) == JsonTree::Kind::Array) {
        // An empty array has no element 0 to read, and gets the same message as an object without
        // the key.
        if (t.size(n) == 0) return std::unexpected(Fault("missing field `kind`"));
        if (auto r = read_kind(t, t.element(n, 0), kind); !r) return std::unexpected(std::move(r.error()));
        src.first_element = 1;
    } else {
        return std::unexpected(json_invalid_type(t, n, "internally tagged enum StoredContent"));
    }
    switch (kind) {
        case 0:
            return read_as<Login>(t, src, read_login);
        case 1:
            // A secure note has no members, so an array may hold only the tag. For ["secure_note",
            // 1, 2] the size is 3 and the message says length 2, because the tag itself is not
            // counted. In object form the other members are not looked at.
            if (t.kind(n) == JsonTree::Kind::Array && t.size(n) > 1) {
                return std::unexpected("invalid length " + std::to_string(t.size(n) - 1) +
                                       ", expected 0 elements in sequence");
            }
            return StoredContent(std::in_place_type<SecureNote>);
        case 2:
            return read_as<CreditCard>(t, src, read_card);
        case 3: {
            // The identity is filled inside its box and then only the box is moved into the
            // variant. That is why this case does not go through read_as, whose record type is
            // also the type handed to the reader.
            Boxed<Identity> identity;
            if (auto r = read_identity(t, src, *identity); !r) return std::unexpected(std::move(r.error()));
            return StoredContent(std::in_place_type<Boxed<Identity>>, std::move(identity));
        }
        case 4:
            return read_as<ApiKey>(t, src, read_api_key);
        case 5:
            return read_as<StoredSignIn>(t, src, read_stored_sign_in);
        case 6:
            return read_as<AccountCode>(t, src, read_account);
        default:
            return read_as<Wifi>(t, src, read_wifi);
    }
}

// ---- Envelope records ------------------------------------------------------------------

constexpr std::array<std::string_view, 3> kFieldKeys{"label", "value", "kind"};
constexpr JsonRecordShape kFieldShape{"CustomField", kFieldKeys, true};

// Label and value are required. A field without a kind keeps the one CustomField starts with.
Done read_custom_field(JsonTree& t, Index n, CustomField& out) {
    auto form = json_visit_record(t, n, kFieldShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return take_text(t, v, out.label);
            case 1:
                return take_text(t, v, out.value);
            default:
                return read_choice(t, v, kFieldKindNames, out.kind, false);
        }
    });
    if (!form) return std::unexpected(std::move(form.error()));
    return json_check_required(*form, kFieldShape, {0, 1});
}

constexpr std::array<std::string_view, 6> kIconKeys{"site", "media_type", "data",
                                                    "name", "fetched_at", "tile"};
constexpr JsonRecordShape kIconShape{"SiteIcon", kIconKeys, true};

Done read_site_icon(JsonTree& t, Index n, SiteIcon& out) {
    auto form = json_visit_record(t, n, kIconShape, [&](std::size_t i, Index v) -> Done {
        switch (i) {
            case 0:
                return take_plain_text(t, v, out.site);
            case 1:
                return take_plain_text(t, v, out.media_type);
            // Decoded in a temporary and then copied into the icon's own container. The text and
            // the decoded bytes are both checked before out.data changes.
            case 2: {
                auto text = json_take_text(t, v);
                if (!text) return std::unexpected(std::move(text.error()));
                auto bytes = json_base64url(text->view());
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                out.data.assign(bytes->begin(), bytes->end());
                return {};
            }
            case 3:
                return read_optional(t, v, out.name, [](JsonTree& tt, Index vv, std::string& s) {
                    return take_plain_text(tt, vv, s);
                });
            case 4:
                return read_optional(t, v, out.fetched_at, read_i64);
            default:
                // Supplies the width that read_unsigned needs and the three-argument form that
                // read_optional calls. A null clears the tile; a number is held to the
                // std::uint8_t range, so 255 is taken and 256 is a fault.
                return read_optional(t, v, out.tile, [](JsonTree& tt, Index vv, std::uint8_t& tile) {
                    return read_unsigned(tt, vv, tile, "u8");
                });
        }
    });
    if (!form) return std::unexpected(std::move(form.error()));
    return json_check_required(*form, kIconShape, {0, 1, 2});
}

// The order matters in four places: the case numbers of read_item_member and
// StraightReader::item_member, the bits in the form's seen mask, and the element order of items
// stored as arrays. Inserting a key in the middle would change how existing array items are read.
constexpr std::array<std::string_view, 11> kItemKeys{"id",         "title",       "content",  "notes",
                                                     "tags",       "favorite",    "fields",   "created_at",
                                                     "updated_at", "archived_at", "site_icon"};
constexpr JsonRecordShape kItemShape{"Item", kItemKeys, true};

// The exact reader for one member of an item, i being its position in kItemKeys. It settles what
// is valid and how a fault is worded; StraightReader may only say yes where this function would
// give the same value.
Done read_item_member(JsonTree& t, Index v, std::size_t i, Item& item) {
    switch (i) {
        case 0: {
            if (t.kind(v) != JsonTree::Kind::String) {
                return std::unexpected(json_invalid_type(t, v, "a formatted UUID string"));
            }
            auto id = parse_item_id(t.text(v));
            if (!id) return std::unexpected("UUID parsing failed: " + id.error().message());
            item.id = *id;
            return {};
        }
        case 1:
            return take_text(t, v, item.title);
        case 2: {
            auto stored = stored_content_from_tree(t, v);
            if (!stored) return std::unexpected(std::move(stored.error()));
            // A stored sign-in becomes a login at this point, so item.content never holds the
            // stored form.
            item.content = sign_in_from_stored(std::move(*stored));
            return {};
        }
        case 3:
            return take_text(t, v, item.notes);
        case 4:
            return take_text_list(t, v, item.tags);
        case 5:
            return read_bool(t, v, item.favorite);
        case 6:
            return take_record_list(t, v, item.fields, read_custom_field);
        case 7:
            return read_i64(t, v, item.created_at);
        case 8:
            return read_i64(t, v, item.updated_at);
        case 9:
            return read_optional(t, v, item.archived_at, read_i64);
        default:
            return read_optional(t, v, item.site_icon, read_site_icon);
    }
}

// ---- Straight reading ------------------------------------------------------------------

// Reads the usual forms of the members straight from the text into the item: strings, numbers
// and booleans where expected, object records with known keys at most once, a login content
// whose "kind" comes first. Gives false at anything else, leaving the reader anywhere inside
// the value and the member partly set, for the caller to rewind and read through a tree.
class StraightReader {
  public:
    explicit StraightReader(JsonReader& reader) : r_(reader) {}

    // Takes the same positions as read_item_member and returns true only with the member fully
    // read. A false carries no reason: read_item_into goes back to the member's start and lets the
    // tree path decide between a value and an error.
    bool item_member(std::size_t i, Item& item) {
        switch (i) {
            case 0: {
                if (!r_.read_text(scratch_)) return false;
                auto id = parse_item_id(scratch_.view());
                if (!id) return false;
                item.id = *id;
                return true;
            }
            case 1:
                return text(item.title);
            case 2:
                return content(item);
            case 3:
                return text(item.notes);
            case 4:
                return text_list(item.tags);
            case 5:
                return boolean(item.favorite);
            case 6:
                // The common empty list is settled without building a tree. The clear matches what
                // take_record_list does for a list of size 0.
                if (empty_array()) {
                    item.fields.clear();
                    return true;
                }
                return through_tree([&](JsonTree& t, Index v) { return read_item_member(t, v, 6, item); });
            case 7:
                return i64(item.created_at);
            case 8:
                return i64(item.updated_at);
            case 9:
                // One character is enough to choose the path, as null is the JSON value that
                // begins with n. The rest of the word is still checked by read_null, so "nul"
                // gives false.
                if (r_.peek() == 'n') {
                    item.archived_at.reset();
                    return r_.read_null().has_value();
                }
                // The optional is engaged before the number is read. If the number fails it stays
                // engaged with an unusable value, and the tree read that follows resets it,
                // replaces it or fails the whole item.
                return i64(item.archived_at.emplace());
            default:
                return through_tree([&](JsonTree& t, Index v) { return read_item_member(t, v, i, item); });
        }
    }

  private:
    // An object whose keys are all known and given once; field(i) reads member i's value.
    template <std::size_t N, typename F>
    bool record(const std::array<std::string_view, N>& keys, std::uint64_t& seen, F&& field) {
        if (!r_.begin_object()) return false;
        std::size_t hint = 0;
        for (;;) {
            std::string_view key;
            auto more = r_.next_member(key);
            if (!more) return false;
            if (!*more) return true;
            std::size_t i = find_name(keys, key, hint);
            // After an unknown key this becomes N + 1, which find_name ignores before scanning
            // from the start.
            hint = i + 1;
            // An unknown or repeated key isn't judged here; giving false leaves that to the tree
            // reader. The test for N comes first, so the shift is done only for a real position.
            if (i == N || ((seen >> i) & 1)) return false;
            // One bit for each member, handed back through seen so the caller can test for
            // required keys. With secret at 0 and digits at 2 the mask ends as 1 + 4 = 5.
            seen |= std::uint64_t{1} << i;
            if (!field(i)) return false;
        }
    }

    bool text(SecretString& out) { return r_.read_text(out).has_value(); }

    bool plain_text(std::string& out) {
        if (!r_.read_text(scratch_)) return false;
        out.assign(scratch_.view());
        return true;
    }

    bool boolean(bool& out) {
        auto b = r_.read_boolean();
        if (!b) return false;
        out = *b;
        return true;
    }

    bool i64(std::int64_t& out) {
        auto n = r_.read_number();
        if (!n) return false;
        // A number arrives as Int or Uint, and other kinds such as fractions are left to the tree
        // path.
        if (n->kind == JsonTree::Kind::Int) {
            out = n->i;
            return true;
        }
        // The limit is tested before the cast. A Uint of 9223372036854775807 passes; one more has
        // no signed 64-bit counterpart, so it gives false instead of a changed value.
        if (n->kind != JsonTree::Kind::Uint || n->u > static_cast<std::uint64_t>(kI64Max)) return false;
        out = static_cast<std::int64_t>(n->u);
        return true;
    }

    template <typename U>
    bool unsigned_number(U& out) {
        auto n = r_.read_number();
        // The range test makes the cast below exact: for a std::uint8_t, 255 passes and 256 gives
        // false. A number of kind Int is also sent to the tree path.
        if (!n || n->kind != JsonTree::Kind::Uint || n->u > std::numeric_limits<U>::max()) return false;
        out = static_cast<U>(n->u);
        return true;
    }

    template <typename E, std::size_t N>
    bool choice(const std::array<std::string_view, N>& names, E& out) {
        if (!r_.read_text(scratch_)) return false;
        // An unlisted name gives false here, and json_choice then words the error on the tree
        // path. The tables are the same ones read_choice uses, so both paths give a name the same
        // enumerator.
        std::size_t i = find_name(names, scratch_.view());
        if (i == N) return false;
        out = static_cast<E>(i);
        return true;
    }

    // Consumes "[]" and gives true; otherwise leaves the reader where it was.
    bool empty_array() {
        // Marked before the bracket is consumed, since finding out whether the array is empty
        // means reading into it. The rewind covers all three other outcomes: not an array, an
        // error, or a first element.
        JsonReader::Mark m = r_.mark();
        if (r_.begin_array()) {
            auto more = r_.next_element();
            if (more && !*more) return true;
        }
        r_.rewind(m);
        return false;
    }

    bool text_list(SecretVector<SecretString>& out) {
        if (!r_.begin_array()) return false;
        out.clear();
        for (;;) {
            auto more = r_.next_element();
            if (!more) return false;
            if (!*more) return true;
            // The string is read directly into its place in the list. If it fails, the list keeps
            // a partial last entry, which take_text_list clears when it reads the value again.
            if (!text(out.emplace_back())) return false;
        }
    }

    // The value read into a tree of its own and taken by `read` (an exact tree reader).
    template <typename F>
    bool through_tree(F&& read) {
        // The tree is made at first use and then kept for later members, so items without such
        // members never pay for it.
        if (!tree_) tree_.emplace();
        tree_->clear();
        auto v = r_.read_value(*tree_);
        // When the value can't be parsed, read is not called. A fault from read is reduced to
        // false; the caller then parses the value a second time to get the message, so only
        // failing members are read twice for it.
        bool ok = v && read(*tree_, *v).has_value();
        // Emptied at once instead of at the next use, so the values of one member do not stay in
        // the tree while the rest of the item is read.
        tree_->clear();
        return ok;
    }

    bool totp(HeapOptional<TotpRecord>& out) {
        if (r_.peek() == 'n') {
            out.reset();
            return r_.read_null().has_value();
        }
        // Emplacing gives a new record with its initial values, so absent keys end up as they
        // would in read_totp. The members are written in place; after a false the record may be
        // half filled, and the content is then read again as a whole.
        TotpRecord& t = out.emplace();
        std::uint64_t seen = 0;
        bool ok = record(kTotpKeys, seen, [&](std::size_t i) {
            switch (i) {
                case 0: {
                    if (!r_.read_text(scratch_)) return false;
                    auto bytes = json_base64url(scratch_.view());
                    if (!bytes) return false;
                    t.secret = std::move(*bytes);
                    return true;
                }
                case 1:
                    return choice(kAlgorithmNames, t.algorithm);
                case 2:
                    return unsigned_number(t.digits);
                default:
                    return unsigned_number(t.period);
            }
        });
        // The same rules as read_totp: bit 0 says the secret was given, and it must not be empty,
        // with digits and period inside their limits. The two lists must stay equal, since a
        // looser test here would accept a record that the tree path refuses.
        return ok && (seen & 1) && !t.secret.empty() && t.digits >= kTotpMinDigits &&
               t.digits <= kTotpMaxDigits && t.period >= kTotpMinPeriod && t.period <= kTotpMaxPeriod;
    }

    bool recipe(HeapOptional<PasswordRecipe>& out) {
        if (r_.peek() == 'n') {
            out.reset();
            return r_.read_null().has_value();
        }
        PasswordRecipe& p = out.emplace();
        std::uint64_t seen = 0;
        // The mask is needed for spotting repeated keys only; it isn't tested afterwards because
        // no recipe key is required.
        return record(kRecipeKeys, seen, [&](std::size_t i) {
            switch (i) {
                case 0:
                    return choice(kStyleNames, p.style);
                case 1:
                    return unsigned_number(p.length);
                case 2:
                    return boolean(p.lowercase);
                case 3:
                    return boolean(p.uppercase);
                case 4:
                    return boolean(p.digits);
                case 5:
                    return boolean(p.symbols);
                case 6:
                    return boolean(p.avoid_ambiguous);
                default:
                    return plain_text(p.excluded);
            }
        });
    }

    bool previous_passwords(SecretVector<PreviousPassword>& out) {
        if (!r_.begin_array()) return false;
        out.clear();
        for (;;) {
            auto more = r_.next_element();
            if (!more) return false;
            if (!*more) return true;
            PreviousPassword& p = out.emplace_back();
            std::uint64_t seen = 0;
            bool ok = record(kPreviousKeys, seen,
                             [&](std::size_t i) { return i == 0 ? text(p.password) : i64(p.replaced_at); });
            // Bit 0 is the password and bit 1 the time, so 3 means both were given. An entry with
            // only a password ends with 1 and gives false, and the tree path reports the missing
            // key.
            if (!ok || seen != 3) return false;
        }
    }

    bool content(Item& item) {
        if (!r_.begin_object()) return false;
        std::string_view key;
        auto more = r_.next_member(key);
        // Expects the kind as the first member, because the record type must be known before other
        // members can be read in place. An empty object, another first key or another kind goes to
        // stored_content_from_tree, which accepts the kind at any position.
        if (!more || !*more || key != "kind") return false;
        if (!r_.read_text(scratch_) || scratch_.view() != "login") return false;
        // Whatever content the item had is replaced by a new Login here. A false from any later
        // member rewinds to the start of the content, and the result of the tree read then
        // replaces this login.
        Login& l = item.content.emplace<Login>();
        std::uint64_t seen = 0;
        std::size_t hint = 0;
        // The same loop as record, written out because the object is already open and its first
        // member consumed, while record begins by opening one.
        for (;;) {
            more = r_.next_member(key);
            if (!more) return false;
            if (!*more) return true;
            std::size_t i = find_name(kLoginKeys, key, hint);
            hint = i + 1;
            // A second "kind" also ends here, as it is not among the login keys. The tree path
            // then names it as a duplicate.
            if (i == kLoginKeys.size() || ((seen >> i) & 1)) return false;
            seen |= std::uint64_t{1} << i;
            bool ok = false;
            switch (i) {
                case 0:
                    ok = text(l.username);
                    break;
                case 1:
                    ok = text(l.password);
                    break;
                case 2:
                    ok = text_list(l.urls);
                    break;
                case 3:
                    ok = totp(l.totp);
                    break;
                case 4:
                    // Saves a tree for logins without passkeys. A list with entries goes through
                    // the exact reader, so the rules for a passkey exist in one place,
                    // read_passkey.
                    if (empty_array()) {
                        l.passkeys.clear();
                        ok = true;
                    } else {
                        ok = through_tree([&](JsonTree& t, Index v) {
                            return take_record_list(t, v, l.passkeys, read_passkey);
                        });
                    }
                    break;
                case 5:
                    ok = through_tree([&](JsonTree& t, Index v) {
                        return take_record_list(t, v, l.sign_ins, read_sign_in);
                    });
                    break;
                case 6:
                    ok = previous_passwords(l.previous_passwords);
                    break;
                default:
                    ok = recipe(l.password_recipe);
                    break;
            }
            if (!ok) return false;
        }
    }

    // Held by reference: the caller's reader must outlive this object, and each successful read
    // moves it forward for the caller too.
    JsonReader& r_;
    // Shared by the id, choice names, the login tag, plain texts and the TOTP secret. Each use
    // takes what it needs before the next read_text, so a view of it must not be kept across
    // reads.
    SecretString scratch_;
    std::optional<JsonTree> tree_;
};

}  // namespace

// Maps the stored variant to the content an item holds, going by the index of the alternative. The
// case numbers must follow the order of the alternatives in StoredContent: std::get throws if the
// type asked for is not the one held. Seven kinds pass through unchanged, and the stored sign-in
// becomes a login.
ItemContent sign_in_from_stored(StoredContent stored) {
    switch (stored.index()) {
        case 0:
            return std::move(std::get<Login>(stored));
        case 1:
            return SecureNote{};
        case 2:
            return std::move(std::get<CreditCard>(stored));
        case 3:
            return std::move(std::get<Boxed<Identity>>(stored));
        case 4:
            return std::move(std::get<ApiKey>(stored));
        case 5: {
            StoredSignIn& s = std::get<StoredSignIn>(stored);
            Login login;
            // A copy, and it must come before the account is moved into the sign-in below. For the
            // account "ann" the login gets the username "ann" and one sign-in that also carries
            // "ann"; the other order could leave the username without its text.
            login.username = s.account;
            login.urls = std::move(s.urls);
            login.sign_ins.push_back(SignIn{match_sign_in_provider(s.provider), std::move(s.account)});
            return login;
        }
        case 6:
            return std::move(std::get<AccountCode>(stored));
        default:
            return std::move(std::get<Wifi>(stored));
    }
}

namespace {

// Reads one item from the reader's position, as an object or as an array, and checks the required
// members at the end. Values go into item as they are read, so after an error it holds whatever
// was read up to then. Members absent from the text are not touched. What follows the item is left
// for the caller.
std::expected<void, JsonError> read_item_into(JsonReader& reader, Item& item) {
    StraightReader straight(reader);
    std::optional<JsonTree> tree;  // made only for values not read straight
    JsonRecordForm form;
    auto member = [&](std::size_t i) -> std::expected<void, JsonError> {
        // Taken before the straight attempt, which may stop anywhere inside the value. The second
        // read needs this exact starting point, or it would parse from the middle of the value.
        JsonReader::Mark start = reader.mark();
        if (straight.item_member(i, item)) return {};
        reader.rewind(start);
        if (!tree) tree.emplace();
        // The tree is reused from member to member, so the nodes of the previous one must go
        // first.
        tree->clear();
        auto v = reader.read_value(*tree);
        // The text itself could not be read as a value, so the reader's own error is returned
        // without the member's name. A value that parses but does not fit gets the name added
        // below.
        if (!v) return std::unexpected(v.error());
        if (auto r = read_item_member(*tree, *v, i, item); !r) {
            return std::unexpected(reader.error(json_in_member(std::move(r.error()), kItemKeys[i])));
        }
        return {};
    };
    int c = reader.peek();
    if (c == '{') {
        if (auto r = reader.begin_object(); !r) return std::unexpected(r.error());
        std::size_t hint = 0;
        for (;;) {
            std::string_view key;
            auto more = reader.next_member(key);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            std::size_t i = find_name(kItemKeys, key, hint);
            hint = i + 1;
            if (i == kItemKeys.size()) {
                // The value of an unknown key still has to be consumed, because the next call
                // expects to stand after it. No bit is set, so unknown keys may repeat.
                if (auto r = reader.skip_value(); !r) return std::unexpected(r.error());
                continue;
            }
            // A repeated known key is final here, with no second attempt, and is caught before its
            // value could overwrite the first one.
            if (form.has(i))
                return std::unexpected(reader.error("duplicate field `" + std::string(key) + "`"));
            form.seen |= std::uint64_t{1} << i;
            if (auto r = member(i); !r) return std::unexpected(r.error());
        }
    } else if (c == '[') {
        form.array = true;
        if (auto r = reader.begin_array(); !r) return std::unexpected(r.error());
        for (;;) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // Checked before the shift and before member is called. The positions run from 0 to
            // 10, so a twelfth element is refused and never reaches the default branch, which
            // would read it as another site_icon.
            if (form.count == kItemKeys.size()) return std::unexpected(reader.error("trailing characters"));
            form.seen |= std::uint64_t{1} << form.count;
            if (auto r = member(form.count); !r) return std::unexpected(r.error());
            ++form.count;
        }
    } else {
        // Neither an object nor an array: the value is read anyway, so that a malformed one gives
        // the reader's error and a well-formed one gives an error about its type.
        tree.emplace();
        auto v = reader.read_value(*tree);
        if (!v) return std::unexpected(v.error());
        return std::unexpected(reader.error(json_invalid_type(*tree, *v, "struct Item")));
    }
    // Required are id, title, content, created_at and updated_at. The check runs after the whole
    // item, so a faulty member is reported ahead of a missing one. For an array, the form also
    // carries how many elements were given.
    if (auto r = json_check_required(form, kItemShape, {0, 1, 2, 7, 8}); !r) {
        return std::unexpected(reader.error(r.error()));
    }
    return {};
}

}  // namespace

// Reads one item and leaves the reader after it without calling finish, so a caller can go on with
// what follows.
std::expected<Item, JsonError> read_item_json(JsonReader& reader) {
    // Built in place and returned by one name, so the item is never moved (nor copied).
    std::expected<Item, JsonError> out(std::in_place);
    // Assigning the error destroys the partly filled item, so the caller gets either a complete
    // item or an error.
    if (auto r = read_item_into(reader, *out); !r) out = std::unexpected(std::move(r.error()));
    return out;
}

std::expected<Item, JsonError> read_item_json(std::string_view text) {
    std::expected<Item, JsonError> out(std::in_place);
    if (auto r = read_item_json_into(text, *out); !r) out = std::unexpected(std::move(r.error()));
    return out;
}

// Expects a newly made item: members that the text leaves out keep the values they had at the
// call. After an error the item may be partly filled and should be dropped, which is what
// read_item_json does with its own.
std::expected<void, JsonError> read_item_json_into(std::string_view text, Item& item) {
    JsonReader reader(text, 128);
    if (auto r = read_item_into(reader, item); !r) return r;
    // Called only once the item is complete. An error at this stage is returned even though all
    // members have already been read.
    return reader.finish();
}

// Reads a content standing on its own, always through a tree. The two-step path is the one
// read_item_member uses, so a stored sign-in comes back as a login here too. Faults are given
// without a member name, as there is no surrounding item.
std::expected<ItemContent, JsonError> read_stored_content(JsonReader& reader) {
    JsonTree tree;
    auto v = reader.read_value(tree);
    if (!v) return std::unexpected(v.error());
    auto stored = stored_content_from_tree(tree, *v);
    if (!stored) return std::unexpected(reader.error(stored.error()));
    return sign_in_from_stored(std::move(*stored));
}

// Reads an icon standing on its own, with the same reader as the item's site_icon member. It calls
// read_site_icon directly and not through read_optional, so a null has no meaning of "no icon"
// here.
std::expected<SiteIcon, JsonError> read_site_icon_json(JsonReader& reader) {
    JsonTree tree;
    auto v = reader.read_value(tree);
    if (!v) return std::unexpected(v.error());
    SiteIcon icon;
    if (auto r = read_site_icon(tree, *v, icon); !r) return std::unexpected(reader.error(r.error()));
    return icon;
}

}  // namespace kestrava::vault
