// The known sign-in providers and trimming of typed texts.
#include <array>

#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::vault {
namespace {

struct Provider {
    std::string_view key;
    std::string_view display_name;
};

constexpr std::array<Provider, 10> kProviders{{
    {"google", "Google"},
    {"apple", "Apple"},
    {"microsoft", "Microsoft"},
    {"github", "GitHub"},
    {"facebook", "Facebook"},
    {"amazon", "Amazon"},
    {"x", "X"},
    {"discord", "Discord"},
    {"slack", "Slack"},
    {"okta", "Okta"},
}};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Byte length of a White_Space character starting at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
    unsigned char c = b(i);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(i + 1) == 0x80) {
        unsigned char d = b(i + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of a White_Space character that ends just before s[end], or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
        if (white_space_at(s, end - n) == n) return n;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        std::size_t n = white_space_at(text, begin);
        if (n == 0 || begin + n > end) break;
        begin += n;
    }
    while (end > begin) {
        std::size_t n = white_space_before(text.substr(0, end), end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

bool is_known_provider(std::string_view provider) {
    std::string_view t = trim_white_space(provider);
    for (const auto& p : kProviders) {
        if (equal_ignoring_ascii_case(t, p.key)) return true;
    }
    return false;
}

SecretString match_sign_in_provider(std::string_view provider) {
    std::string_view t = trim_white_space(provider);
    for (const auto& p : kProviders) {
        if (equal_ignoring_ascii_case(t, p.key) || equal_ignoring_ascii_case(t, p.display_name)) {
            return SecretString(p.key);
        }
    }
    return SecretString(t);
}

}  // namespace kestrava::vault
