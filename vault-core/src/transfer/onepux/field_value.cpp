// Interpreting section field values by their first member, and the ASCII word rules of sign-in
// fields and providers.
#include "transfer/onepux/field_value.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "kestrava/vault/support/white_space.hpp"
#include "support/ascii.hpp"
#include "support/unicode_case.hpp"

namespace kestrava::vault::transfer::onepux::detail {
namespace {

using Kind = JsonTree::Kind;

// The value a member name ends with in an object read as an ordered map (the last one given).
std::optional<JsonTree::Index> member_value(const JsonTree& tree, JsonTree::Index object,
                                            std::string_view key) {
    // Searches from the end, so the last of several equal names is found first. The decrement
    // inside the condition keeps the unsigned counter from wrapping in an empty object.
    for (std::size_t m = tree.size(object); m-- > 0;) {
        if (tree.key(object, m) == key) return tree.value(object, m);
    }
    return std::nullopt;
}

// A string member trimmed; empty when missing or not a string.
SecretString string_member(const JsonTree& tree, JsonTree::Index object, std::string_view key) {
    auto v = member_value(tree, object, key);
    if (!v || tree.kind(*v) != Kind::String) return {};
    return SecretString(trim_white_space(tree.text(*v)));
}

std::string number_text(const JsonTree& tree, JsonTree::Index n) {
    switch (tree.kind(n)) {
        case Kind::Uint:
            return std::to_string(tree.uint(n));
        case Kind::Int:
            return std::to_string(tree.sint(n));
        // Everything that is not Uint or Int is read as a float, so callers check is_number first.
        default:
            return format_json_float(tree.real(n));
    }
}

bool is_number(Kind k) {
    return k == Kind::Uint || k == Kind::Int || k == Kind::Float;
}

FieldValue text_value(ValueKind kind, std::string_view text) {
    FieldValue out;
    out.kind = kind;
    out.text = SecretString(trim_white_space(text));
    return out;
}

// The result depends on the name and on the JSON kind together. Combinations that make no sense
// return the untouched `out`, which carries no value. String values are settled first, so a "date"
// given as a string is kept as plain text.
FieldValue interpret(const JsonTree& tree, std::string_view name, JsonTree::Index v) {
    const Kind kind = tree.kind(v);
    FieldValue out;
    // Placed before the kind tests, so a file yields nothing whatever shape its value has.
    if (name == "file") return out;
    if (kind == Kind::String) {
        if (name == "concealed" || name == "creditCardNumber")
            return text_value(ValueKind::Concealed, tree.text(v));
        if (name == "totp") return text_value(ValueKind::Totp, tree.text(v));
        if (name == "email") return text_value(ValueKind::Email, tree.text(v));
        if (name == "url") return text_value(ValueKind::Url, tree.text(v));
        return text_value(ValueKind::Text, tree.text(v));
    }
    if (name == "date" && is_number(kind)) {
        // A fractional date is dropped here and does not fall through to the plain number rule
        // below.
        if (kind == Kind::Float) return out;
        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
        out.kind = ValueKind::Date;
        if (kind == Kind::Uint) {
            // Seconds become milliseconds: 1700000000 gives 1700000000000. Above 9223372036854775
            // the product would not fit an int64, so the result stays at the maximum.
            out.millis = tree.uint(v) > static_cast<std::uint64_t>(kMax / 1000)
                             ? kMax
                             : static_cast<std::int64_t>(tree.uint(v)) * 1000;
        } else {
            out.millis = tree.sint(v) < kMin / 1000 ? kMin : tree.sint(v) * 1000;
        }
        return out;
    }
    if (name == "monthYear" && is_number(kind)) {
        if (kind != Kind::Uint) return out;
        const std::uint64_t n = tree.uint(v);
        const std::uint64_t month = n % 100;
        // 202703 splits into year 2027 and month 3, and 202713 is dropped for its month 13. The
        // upper bound keeps n / 100 within 65535, the largest year a uint16 can hold.
        if (month < 1 || month > 12 || n > 6'553'599) return out;
        out.kind = ValueKind::MonthYear;
        out.month_year = CardExpiry{.month = static_cast<std::uint8_t>(month),
                                    .year = static_cast<std::uint16_t>(n / 100)};
        return out;
    }
    // Numbers under any other name are kept as their text, so 42 becomes "42".
    if (is_number(kind)) return text_value(ValueKind::Text, number_text(tree, v));
    // Null, booleans and arrays end here without a value.
    if (kind != Kind::Object) return out;
    if (name == "email") return text_value(ValueKind::Email, string_member(tree, v, "email_address"));
    if (name == "address") {
        // The kind is set even when every part turns out empty, and field_value_of does not filter
        // that case.
        out.kind = ValueKind::PostalAddress;
        Address& address = out.extra.emplace().address;
        address.line1 = string_member(tree, v, "street");
        address.city = string_member(tree, v, "city");
        address.region = string_member(tree, v, "state");
        address.postal_code = string_member(tree, v, "zip");
        address.country = vault::detail::unicode_upper(string_member(tree, v, "country"));
        return out;
    }
    if (name == "sshKey") {
        out.kind = ValueKind::SshKey;
        out.text = string_member(tree, v, "privateKey");
        FieldExtra& extra = out.extra.emplace();
        // The metadata is optional: without it the private key is still kept, and the public key
        // and fingerprint stay empty.
        if (auto meta = member_value(tree, v, "metadata"); meta && tree.kind(*meta) == Kind::Object) {
            extra.public_key = string_member(tree, *meta, "publicKey");
            extra.fingerprint = string_member(tree, *meta, "fingerprint");
        }
        return out;
    }
    return out;
}

bool is_ascii_alnum(char c) {
    // Plain ranges instead of std::isalnum, which depends on the locale and is undefined for
    // negative char values. Bytes of non-ASCII UTF-8 letters count as separators.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ASCII letters and digits of a text, lower-cased; everything else is dropped.
std::string ascii_alnum_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_ascii_alnum(c)) out.push_back(vault::detail::ascii_lower(c));
    }
    return out;
}

struct ProviderWords {
    std::string_view key;
    std::array<std::string_view, 4> words;  // unused slots empty
};
// The order matters: the first row with a matching word wins. Words must be ASCII letters and
// digits only, as the text is split at everything else.
constexpr std::array<ProviderWords, 10> kProviders{{
    {"google", {"google", "gmail"}},
    {"apple", {"apple", "icloud", "appleid"}},
    {"microsoft", {"microsoft", "live", "outlook", "microsoftonline"}},
    {"github", {"github"}},
    {"facebook", {"facebook", "fb"}},
    {"amazon", {"amazon"}},
    {"x", {"x", "twitter"}},
    {"discord", {"discord"}},
    {"slack", {"slack"}},
    {"okta", {"okta"}},
}};

}  // namespace

std::optional<FirstMember> first_member(const JsonTree& tree, JsonTree::Index object) {
    if (tree.kind(object) != Kind::Object || tree.size(object) == 0) return std::nullopt;
    const std::string_view name = tree.key(object, 0);
    // The name comes from this very object, so the lookup always finds a value. With the name
    // repeated it is the last one, not the one at position 0.
    return FirstMember{name, *member_value(tree, object, name)};
}

FieldValue field_value_of(const JsonTree& tree, std::optional<JsonTree::Index> value, bool guarded) {
    if (!value) return {};
    auto first = first_member(tree, *value);
    if (!first) return {};
    FieldValue out = interpret(tree, first->name, first->value);
    switch (out.kind) {
        case ValueKind::Text:
        case ValueKind::Concealed:
        case ValueKind::Totp:
        case ValueKind::Email:
        case ValueKind::Url:
            // Applies to the text kinds only; dates, addresses and SSH keys do not signal
            // emptiness through `text`.
            if (out.text.empty()) return {};
            break;
        default:
            break;
    }
    // Guarding changes plain text only. An email, address of a site or one-time code keeps its
    // more specific kind.
    if (guarded && out.kind == ValueKind::Text) out.kind = ValueKind::Concealed;
    return out;
}

std::vector<SecretString> gather_strings(const JsonTree& tree, JsonTree::Index value) {
    std::vector<SecretString> out;
    // An explicit stack instead of recursion, so deep nesting in the document cannot exhaust the
    // call stack.
    std::vector<JsonTree::Index> stack{value};
    std::vector<JsonTree::Index> children;
    std::unordered_map<std::string_view, std::pair<std::size_t, bool>> last;  // key: last member, taken
    while (!stack.empty()) {
        const JsonTree::Index n = stack.back();
        stack.pop_back();
        children.clear();
        switch (tree.kind(n)) {
            case Kind::String:
                // Empty strings are added too, while numbers, booleans and null are passed over.
                out.emplace_back(trim_white_space(tree.text(n)));
                continue;
            case Kind::Array:
                for (std::size_t i = 0; i < tree.size(n); ++i) children.push_back(tree.element(n, i));
                break;
            case Kind::Object:
                // Each name once, at its first place, with its last value.
                last.clear();
                // Later members overwrite earlier ones. For {"k":"1","m":"2","k":"3"} the map ends
                // with k at 2 and m at 1, and the second loop yields "3", then "2".
                for (std::size_t m = 0; m < tree.size(n); ++m) last[tree.key(n, m)] = {m, false};
                for (std::size_t m = 0; m < tree.size(n); ++m) {
                    auto& [at, taken] = last[tree.key(n, m)];
                    if (taken) continue;
                    taken = true;
                    children.push_back(tree.value(n, at));
                }
                break;
            default:
                continue;
        }
        // Pushed in reverse, so the first child is popped first and the strings come out in
        // document order: ["a",["b","c"],"d"] gives a, b, c, d.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
}

bool is_sign_in_text(std::string_view text) {
    // Spaces and punctuation are dropped before the search, so "Sign in with" and "sign-in-with"
    // both contain "signinwith".
    const std::string squeezed = ascii_alnum_lower(text);
    for (std::string_view word : {"sso", "signinwith", "loginwith", "provider"}) {
        if (squeezed.find(word) != std::string::npos) return true;
    }
    return false;
}

std::optional<std::string_view> sign_in_provider_of(std::string_view text) {
    // Words are compared where they stand, so that no copy of the text is left behind.
    auto has_word = [&](std::string_view wanted) {
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && !is_ascii_alnum(text[i])) ++i;
            const std::size_t begin = i;
            while (i < text.size() && is_ascii_alnum(text[i])) ++i;
            // Whole words only: "Login (Google)" matches "google", "googles" does not. This is
            // what makes a word as short as "x" usable.
            if (i > begin && vault::detail::equal_ignoring_ascii_case(text.substr(begin, i - begin), wanted))
                return true;
        }
        return false;
    };
    // The table's order decides, not the text's: "GitHub via Google" gives "google".
    for (const ProviderWords& p : kProviders) {
        for (std::string_view w : p.words) {
            // Used words come first in a row, so the first empty slot ends it.
            if (w.empty()) break;
            if (has_word(w)) return p.key;
        }
    }
    return std::nullopt;
}

std::string format_utc_date(std::int64_t millis) {
    // Days since 1970 rounded down, then the civil date (proleptic Gregorian calendar).
    std::int64_t days = millis / 86'400'000;
    // Division rounds toward zero, so -1 ms would land on day 0; the correction moves it to
    // 1969-12-31.
    if (millis % 86'400'000 < 0) --days;
    // Counts from 0000-03-01 instead. With years starting in March, the leap day is the last day
    // of its year and does not shift the months before it.
    const std::int64_t z = days + 719'468;
    // 146097 days make a 400-year cycle; the subtraction makes the division round down for
    // negative day counts.
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // Year within the cycle, 0 to 399, after taking out the leap days. For 1970-01-01, z is
    // 719468, era 4, doe 135080 and yoe 369.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Continuing the example, doy is 306 and mp 10, which gives day
    // 1 and month 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the added one: 369 + 1600
    // + 1 = 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Wide enough for the extremes of int64 milliseconds, whose years have nine digits and
    // possibly a sign.
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    return buf;
}

}  // namespace kestrava::vault::transfer::onepux::detail
