// Password strength estimates.
#include "kestrava/vault/strength/strength.hpp"

#include <sodium.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "kestrava/vault/support/secret.hpp"
#include "support/unicode_case.hpp"

namespace kestrava::vault {
namespace {

// Most chosen passwords of English and Brazilian Portuguese speakers.
constexpr std::array<std::string_view, 45> kCommonPasswords = {
    "123456",      "1234567",   "12345678", "123456789",  "1234567890", "111111",  "000000",    "123123",
    "654321",      "666666",    "qwerty",   "qwertyuiop", "asdfgh",     "zxcvbnm", "1qaz2wsx",  "password",
    "passw0rd",    "password1", "iloveyou", "sunshine",   "princess",   "dragon",  "monkey",    "letmein",
    "football",    "baseball",  "welcome",  "admin",      "master",     "michael", "jessica",   "shadow",
    "senha",       "senha123",  "amor",     "teamo",      "familia",    "jesus",   "deusefiel", "flamengo",
    "corinthians", "palmeiras", "saopaulo", "gremio",     "brasil",
};

constexpr std::size_t kLongestCommon = [] {
    std::size_t longest = 0;
    for (const auto entry : kCommonPasswords) longest = std::max(longest, entry.size());
    return longest;
}();

bool on_list(std::string_view text) {
    return std::find(kCommonPasswords.begin(), kCommonPasswords.end(), text) != kCommonPasswords.end();
}

bool is_ascii_punctuation(char32_t c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text without its trailing digits and ASCII punctuation.
std::string_view stem_of(std::string_view text) {
    while (!text.empty() && ((text.back() >= '0' && text.back() <= '9') ||
                             is_ascii_punctuation(static_cast<unsigned char>(text.back())))) {
        text.remove_suffix(1);
    }
    return text;
}

// is_common_password of an ASCII text, lowered a few bytes at a time on the stack: a vault's
// every login is checked at each unlock, and a lowered copy on the heap (made, then wiped and
// freed) cost more than the rest of the check. Other texts are lowered by Unicode's maps, some
// of which give ASCII letters (the Kelvin sign a "k").
bool is_common_ascii(std::string_view text) {
    const auto listed = [](std::string_view part) {
        if (part.empty() || part.size() > kLongestCommon) return false;
        std::array<char, kLongestCommon> lowered{};
        std::ranges::transform(part, lowered.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        const bool on = on_list(std::string_view(lowered.data(), part.size()));
        sodium_memzero(lowered.data(), lowered.size());
        return on;
    };
    const std::string_view stem = stem_of(text);
    return listed(text) || (stem.size() != text.size() && listed(stem));
}

// Scalar values of a UTF-8 text; a malformed sequence reads as U+FFFD.
std::vector<char32_t, ZeroingAllocator<char32_t>> scalars_of(std::string_view text) {
    std::vector<char32_t, ZeroingAllocator<char32_t>> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

// password_strength of a text that is not common, given its scalar values.
template <typename Scalars>
std::uint32_t strength_of(const Scalars& chars) {
    bool lower = false, upper = false, digit = false, symbol = false, other = false;
    for (char32_t c : chars) {
        if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else if (c == ' ' || is_ascii_punctuation(c))
            symbol = true;
        else if (c > 127)
            other = true;
    }
    const int pool =
        (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (symbol ? 33 : 0) + (other ? 100 : 0);
    if (pool == 0 || chars.empty()) return 0;
    const double b = std::log2(static_cast<double>(pool));
    double total = b;
    for (std::size_t i = 1; i < chars.size(); ++i) {
        const auto step = static_cast<std::int64_t>(chars[i]) - static_cast<std::int64_t>(chars[i - 1]);
        total += (step >= -1 && step <= 1) ? 1.0 : b;
    }
    return static_cast<std::uint32_t>(std::floor(total));
}

}  // namespace

bool is_common_password(std::string_view text) {
    if (is_ascii(text)) return is_common_ascii(text);
    const SecretString lowered = detail::unicode_lower(text);
    if (on_list(lowered.view())) return true;
    const std::string_view stem = stem_of(lowered.view());
    return !stem.empty() && on_list(stem);
}

std::uint32_t password_strength(std::string_view text) {
    if (is_common_password(text)) return 0;
    // An ASCII text's bytes are its scalar values: read in place, not copied to be wiped.
    if (is_ascii(text))
        return strength_of(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return strength_of(scalars_of(text));
}

PasswordRating rate_password(std::string_view text) {
    const std::uint32_t bits = password_strength(text);
    const auto chars = scalars_of(text);
    if (chars.size() < 10) return {PasswordLevel::Weak, WeakReason::TooShort};
    if (is_common_password(text)) return {PasswordLevel::Weak, WeakReason::Common};
    if (bits >= 100) return {PasswordLevel::VeryStrong, WeakReason::None};
    if (bits >= 70) return {PasswordLevel::Strong, WeakReason::None};
    if (bits >= 45) return {PasswordLevel::Fair, WeakReason::None};
    std::size_t repeats = 0, steps = 0;
    for (std::size_t i = 1; i < chars.size(); ++i) {
        const auto step = static_cast<std::int64_t>(chars[i]) - static_cast<std::int64_t>(chars[i - 1]);
        if (step == 0)
            ++repeats;
        else if (step == 1 || step == -1)
            ++steps;
    }
    const std::size_t half = chars.size() / 2;
    if (repeats >= steps && repeats >= half) return {PasswordLevel::Weak, WeakReason::Repeated};
    if (steps >= half) return {PasswordLevel::Weak, WeakReason::Sequence};
    return {PasswordLevel::Weak, WeakReason::Predictable};
}

}  // namespace kestrava::vault
