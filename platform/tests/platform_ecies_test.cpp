// ECIES sealing: the layout's sizes, the round trip, and refusal of changed or misdirected data.
#include <gtest/gtest.h>

#include "kestrava/platform/ecies.hpp"

namespace kestrava::platform {
namespace {

// Seals to a fresh P-256 public point and opens with the whole key pair, first over four plaintext
// lengths and then over changed or misdirected input. The sealed form is 81 bytes longer than its
// plaintext, so 16 bytes become 97 and an empty one still gives 81.
TEST(Ecies, LayoutAndRoundTrip) {
    auto key = generate_p256();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->private_scalar.size(), 32u);
    EXPECT_EQ(key->public_point[0], 0x04);
    struct Case {
        const char* name;
        std::size_t plain;
        std::size_t sealed;
    };
    for (const Case& c : {Case{"account key", 16, 97}, Case{"unlock key", 32, 113},
                          Case{"recovery text", 33, 114}, Case{"empty", 0, 81}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> plain(c.plain);
        // The longest case ends at 32 * 7 + 1 = 225, so no byte value repeats and a misplaced byte
        // would show.
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
        auto sealed = ecies_seal(key->public_point, plain);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), c.sealed);
        auto opened = ecies_open(*key, *sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), plain);
    }
}

TEST(Ecies, RefusesChangedOrForeignData) {
    auto key = generate_p256();
    auto other = generate_p256();
    ASSERT_TRUE(key && other);
    std::vector<std::uint8_t> plain(32, 0x5a);
    auto sealed = ecies_seal(key->public_point, plain);
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(ecies_open(*other, *sealed));
    for (std::size_t at : {std::size_t{1}, std::size_t{64}, std::size_t{65}, sealed->size() - 1}) {
        SCOPED_TRACE(at);
        auto changed = *sealed;
        changed[at] ^= 0x01;
        EXPECT_FALSE(ecies_open(*key, changed));
    }
    // One byte short of what an empty plaintext seals to, so no valid message has this length.
    EXPECT_FALSE(ecies_open(*key, std::span(*sealed).first(80)));
    // A point that is not on the curve is refused before anything is sealed.
    std::array<std::uint8_t, 65> bogus{};
    // The uncompressed-point prefix is right, so the refusal rests on the coordinates: x = 0, y =
    // 0 does not satisfy the P-256 equation.
    bogus[0] = 0x04;
    EXPECT_FALSE(ecies_seal(bogus, plain));
}

}  // namespace
}  // namespace kestrava::platform
