// Release versions: Semantic Versioning 2.0.0 text read strictly, written back canonically and
// ordered with build identifiers breaking the tie (a version with build identifiers is above the
// same one without). Pure functions, any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::sync::updates {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // identifiers after "-"
    std::vector<std::string> build;  // identifiers after "+"
};

// The version, or a message saying what is wrong with the text.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);
[[nodiscard]] std::string to_string(const SemVer& version);
// Major, minor, patch; no pre-release above one; pre-release identifiers; then build identifiers
// compared the same way, none below some.
[[nodiscard]] std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace kestrava::sync::updates
