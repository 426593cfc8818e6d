#include "kestrava/vault/support/secret.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrava::vault {
namespace {

TEST(SecretString, KeepsTextThroughGrowthCopyAndMove) {
    SecretString s("short");
    for (int i = 0; i < 100; ++i) s += 'x';
    EXPECT_EQ(s.size(), 105u);
    EXPECT_EQ(s.view().substr(0, 5), "short");
    SecretString copy = s;
    SecretString moved = std::move(s);
    EXPECT_EQ(copy, moved);
    EXPECT_TRUE(SecretString("abc") == "abc");
    EXPECT_FALSE(SecretString("abc") == std::string_view("abd"));
    EXPECT_TRUE(s.empty());
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

// clear() must wipe the whole buffer, not only the bytes up to the old size.
TEST(SecretString, ClearWipesWholeCapacity) {
    for (std::size_t len : {5u, 15u, 300u}) {
        SCOPED_TRACE(len);
        SecretString s(std::string(len, 'k'));
        s.clear();
        const char* p = s.data();
        EXPECT_EQ(std::count(p, p + s.capacity(), '\0'), static_cast<long>(s.capacity()));
    }
}

TEST(ConstantTime, ComparesLengthAndBytes) {
    struct Case {
        const char* name;
        std::string a, b;
        bool equal;
    };
    const Case kCases[] = {
        {"same", "abc", "abc", true},
        {"differ", "abc", "abd", false},
        {"length", "abc", "abcd", false},
        {"empty", "", "", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(equal_in_constant_time(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.equal);
    }
}

TEST(Random, BelowStaysInRangeAndCoversIt) {
    std::map<std::uint64_t, int> seen;
    for (int i = 0; i < 2000; ++i) {
        auto v = random_below(7);
        ASSERT_LT(v, 7u);
        ++seen[v];
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(random_below(1), 0u);
}

}  // namespace
}  // namespace kestrava::vault
