// Password strength estimates.
#include "kestrava/vault/strength/strength.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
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

bool on_list(std::string_view text) {
    return std::find(kCommonPasswords.begin(), kCommonPasswords.end(), text) != kCommonPasswords.end();
}

bool is_ascii_punctuation(char32_t c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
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

}  // namespace

bool is_common_password(std::string_view text) {
    const SecretString lowered = detail::unicode_lower(text);
    std::string_view stem = lowered.view();
    if (on_list(stem)) return true;
    while (!stem.empty() && ((stem.back() >= '0' && stem.back() <= '9') ||
                             is_ascii_punctuation(static_cast<unsigned char>(stem.back())))) {
        stem.remove_suffix(1);
    }
    return !stem.empty() && on_list(stem);
}

std::uint32_t password_strength(std::string_view text) {
    if (is_common_password(text)) return 0;
    const auto chars = scalars_of(text);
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
