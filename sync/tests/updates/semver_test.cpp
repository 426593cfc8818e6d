// Release versions: strict reading and the order used to pick an update.
#include "kestrava/sync/updates/semver.hpp"

#include <gtest/gtest.h>

namespace kestrava::sync::updates {
namespace {

TEST(SemVer, OrdersVersions) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // Numeric parts compare as numbers, so 0.9.9 < 0.10.0 and beta.2 < beta.11. Numeric
    // identifiers rank below textual ones, and "A" below "a" by character code. Unlike standard
    // SemVer precedence, build identifiers break ties: +9 < +010, because 010 counts as ten. The
    // last pair reaches the largest unsigned 64-bit value.
    static constexpr Case kCases[] = {
        {"0.9.0", "0.9.1"},
        {"0.9.9", "0.10.0"},
        {"1.9.9", "2.0.0"},
        {"0.9.0-rc.1", "0.9.0"},
        {"0.9.0", "0.9.1-beta.1"},
        {"0.9.0", "0.9.0+5"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-1", "1.0.0-a"},
        {"1.0.0-A", "1.0.0-a"},
        {"1.3.0-beta.2", "1.3.0"},
        {"1.0.0+2", "1.0.0+10"},
        {"1.0.0+9", "1.0.0+010"},
        {"1.0.0+build", "1.0.0+build.1"},
        {"18446744073709551614.0.0", "18446744073709551615.0.0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
        const auto a = parse_semver(c.lower);
        const auto b = parse_semver(c.higher);
        ASSERT_TRUE(a.has_value()) << a.error();
        ASSERT_TRUE(b.has_value()) << b.error();
        // Both directions and equality with itself are checked, so a comparison that is not
        // symmetric fails too.
        EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less);
        EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater);
        EXPECT_EQ(compare_versions(*a, *a), std::strong_ordering::equal);
        // Reading and printing must give back the same text.
        EXPECT_EQ(to_string(*a), c.lower);
    }
}

TEST(SemVer, RefusesMalformedText) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Messages are compared whole, so rewording one breaks its row. 18446744073709551616 is 2^64,
    // one more than 64 bits hold. A leading zero is refused in the three numbers and in numeric
    // pre-release identifiers, but not in build identifiers.
    static constexpr Case kCases[] = {
        {"1.0", "expected three numbers joined by dots in \"1.0\""},
        {"1.0.0.0", "expected three numbers joined by dots in \"1.0.0.0\""},
        {"", "expected three numbers joined by dots in \"\""},
        {"v1.0.0", "major version is not a number"},
        {"01.0.0", "major version has a leading zero"},
        {"1.00.0", "minor version has a leading zero"},
        {"1.0.x", "patch version is not a number"},
        {"1.0.-1", "patch version is not a number"},
        {"18446744073709551616.0.0", "major version is too large"},
        {"1.0.0-", "empty pre-release identifier"},
        {"1.0.0-rc..1", "empty pre-release identifier"},
        {"1.0.0-01", "pre-release identifier has a leading zero"},
        {"1.0.0-rc_1", "invalid character in pre-release identifier"},
        {"1.0.0+", "empty build identifier"},
        {"1.0.0+a+b", "invalid character in build identifier"},
        {" 1.0.0", "major version is not a number"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const auto v = parse_semver(c.text);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error(), c.message);
    }
}

TEST(SemVer, KeepsHyphensAndBuildZerosInIdentifiers) {
    // The first hyphen opens the pre-release part; later ones belong to identifiers. "007" is kept
    // as text, since a stored number would print as 7.
    const auto v = parse_semver("2.0.0-x-y.0+007.b-1");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->pre, (std::vector<std::string>{"x-y", "0"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"007", "b-1"}));
    EXPECT_EQ(to_string(*v), "2.0.0-x-y.0+007.b-1");
}

}  // namespace
}  // namespace kestrava::sync::updates
