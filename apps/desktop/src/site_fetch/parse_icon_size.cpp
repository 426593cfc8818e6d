// Split at the first "x" of the lower-cased token.
#include "site_fetch/parse_icon_size.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "site_fetch/utf8_text.hpp"

namespace kestrava::site_fetch {

namespace {

// Reads a width and height token by cutting its lower-cased copy in two, passing both halves
// through one strict decimal parser and returning the larger number.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Only digits are left by now, so what can still fail is overflow: "4294967296" gives none.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::uint32_t> parse_icon_size(std::string_view token) {
    const std::string lower = ascii_lower(token);
    const std::size_t x = lower.find('x');
    if (x == std::string::npos) return std::nullopt;
    auto w = parse_u32(std::string_view(lower).substr(0, x));
    // A second "x" lands in this half and fails the digit test, so "32x32x32" gives none.
    auto h = parse_u32(std::string_view(lower).substr(x + 1));
    if (!w || !h) return std::nullopt;
    return std::max(*w, *h);
}

}  // namespace kestrava::site_fetch
