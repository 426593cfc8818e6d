// Strict Semantic Versioning 2.0.0 reading and the release order.
#include "kestrava/sync/updates/semver.hpp"

#include <algorithm>
#include <charconv>

namespace kestrava::sync::updates {
namespace {

// Turns version text into a SemVer, writes it back and puts two versions in order. parse_semver
// cuts the text into core, pre-release and build, then has read_number and read_identifiers check
// the pieces; compare_versions walks the same fields from major down to build. Identifiers stay
// text throughout, and is_digits decides both what may be read as a number and which identifiers
// compare as numbers.
bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" passes and "01" doesn't. Once the digits are checked, from_chars can fail only on overflow:
// 18446744073709551615 is the largest value read.
std::expected<std::uint64_t, std::string> read_number(std::string_view s, std::string_view what) {
    if (!is_digits(s)) return std::unexpected(std::string(what) + " is not a number");
    if (s.size() > 1 && s.front() == '0') return std::unexpected(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size())
        return std::unexpected(std::string(what) + " is too large");
    return value;
}

// Splits at dots, so "beta.11" gives {"beta", "11"}. An empty piece is refused, which covers empty
// text, "a..b" and a dot at either end.
std::expected<std::vector<std::string>, std::string> read_identifiers(std::string_view s, bool pre) {
    std::vector<std::string> out;
    const std::string_view what = pre ? "pre-release" : "build";
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view id =
            s.substr(start, dot == std::string_view::npos ? s.size() - start : dot - start);
        if (id.empty()) return std::unexpected("empty " + std::string(what) + " identifier");
        if (!std::ranges::all_of(id, is_identifier_char)) {
            return std::unexpected("invalid character in " + std::string(what) + " identifier");
        }
        // Only all-digit pre-release identifiers are held to this: "0" and "0a" pass, "01"
        // doesn't, and a build may carry "007".
        if (pre && is_digits(id) && id.size() > 1 && id.front() == '0') {
            return std::unexpected("pre-release identifier has a leading zero");
        }
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        // After a trailing dot, start equals the size; the next round then sees an empty
        // identifier and refuses it.
        start = dot + 1;
    }
    return out;
}

// Numbers are compared by length and then digit by digit, without conversion, so they may exceed
// 64 bits: "9" is below "10" because it is shorter.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool na = is_digits(a);
    const bool nb = is_digits(b);
    if (na && nb) {
        // Without leading zeros a longer number is a larger one; build identifiers may carry
        // zeros, so strip them before comparing by length.
        const auto strip = [](const std::string& s) {
            // All zeros strip to an empty view, so "0" and "000" are equal and both below "1".
            const auto first = s.find_first_not_of('0');
            return first == std::string::npos ? std::string_view{} : std::string_view(s).substr(first);
        };
        const auto sa = strip(a);
        const auto sb = strip(b);
        if (sa.size() != sb.size()) return sa.size() <=> sb.size();
        return sa.compare(sb) <=> 0;
    }
    // A number ranks below a word, so 1.0.0-1 comes before 1.0.0-alpha. Words go by byte value,
    // which puts "Beta" before "alpha".
    if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    // With all shared identifiers equal, the shorter list is lower: "beta" comes before "beta.1".
    return a.size() <=> b.size();
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    std::string_view pre;
    std::string_view build;
    bool has_pre = false;
    bool has_build = false;
    // The plus is cut off first because a build may contain dashes: in "1.2.3+a-b" the build is
    // "a-b" and there is no pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    const auto d1 = core.find('.');
    // Without a first dot, d1 + 1 would wrap to 0 and search from the start again, so the missing
    // position is passed on instead.
    const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
        core.find('.', d2 + 1) != std::string_view::npos) {
        return std::unexpected("expected three numbers joined by dots in \"" + std::string(text) + "\"");
    }
    auto major = read_number(core.substr(0, d1), "major version");
    if (!major) return std::unexpected(major.error());
    auto minor = read_number(core.substr(d1 + 1, d2 - d1 - 1), "minor version");
    if (!minor) return std::unexpected(minor.error());
    auto patch = read_number(core.substr(d2 + 1), "patch version");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    // The flag, not the text, decides: "1.2.3-" has an empty pre-release and must be refused, not
    // read as 1.2.3.
    if (has_pre) {
        auto ids = read_identifiers(pre, true);
        if (!ids) return std::unexpected(ids.error());
        v.pre = std::move(*ids);
    }
    if (has_build) {
        auto ids = read_identifiers(build, false);
        if (!ids) return std::unexpected(ids.error());
        v.build = std::move(*ids);
    }
    return v;
}

std::string to_string(const SemVer& v) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    const auto join = [&out](char lead, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += ids[i];
        }
    };
    join('-', v.pre);
    join('+', v.build);
    return out;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
    if (const auto c = a.major <=> b.major; c != 0) return c;
    if (const auto c = a.minor <=> b.minor; c != 0) return c;
    if (const auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release is below its release, 1.4.0-rc.1 before 1.4.0. This has to come before
    // compare_lists, which would rank the empty list lower.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (const auto c = compare_lists(a.pre, b.pre); c != 0) return c;
    // The build breaks the last tie, although Semantic Versioning gives it no weight: 1.2.3+2
    // counts as newer than 1.2.3+1, and so judge_feed_body offers it as an update.
    return compare_lists(a.build, b.build);
}

}  // namespace kestrava::sync::updates
