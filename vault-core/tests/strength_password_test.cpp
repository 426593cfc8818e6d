/*
 * Runs one table of passwords through the common-password check, the bit estimate and the rating,
 * each called separately on the same text. The rows pin how the three agree: a common password has
 * 0 bits and is rated Weak, whatever its length. Other rows sit just beside a rule, such as one
 * letter past a list entry, to show where it stops applying.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrava/vault/strength/strength.hpp"

namespace kestrava::vault {
namespace {

TEST(PasswordStrength, Table) {
    struct Case {
        const char* name;
        std::string text;
        // Case, trailing digits and trailing bangs do not hide an entry, so "PASSWORD2024!" is
        // common. An added letter or a space does: "passwordx" and "password 1" are not.
        bool common;
        // Fractions are dropped and characters are counted, not bytes: three characters at 6.977
        // bits make 20.93, expected as 20, and four make 27.9, expected as 27. Zero does not imply
        // common, as the row of tabs shows.
        std::uint32_t bits;
        // TooShort wins over Common: the nine characters of "password1" give TooShort, while the
        // ten of "qwertyuiop" give Common.
        PasswordRating rating;
    };
    const Case kCases[] = {
        {"empty", "", false, 0, {PasswordLevel::Weak, WeakReason::TooShort}},
        {"ten-character list entry", "qwertyuiop", true, 0, {PasswordLevel::Weak, WeakReason::Common}},
        {"capitals, digits and bang", "PASSWORD2024!", true, 0, {PasswordLevel::Weak, WeakReason::Common}},
        {"nine-character common is too short",
         "password1",
         true,
         0,
         {PasswordLevel::Weak, WeakReason::TooShort}},
        {"entry then space is not common", "password 1", false, 55, {PasswordLevel::Fair, WeakReason::None}},
        {"entry then letter is not common",
         "passwordx",
         false,
         38,
         {PasswordLevel::Weak, WeakReason::TooShort}},
        {"twelve of one letter", "aaaaaaaaaaaa", false, 15, {PasswordLevel::Weak, WeakReason::Repeated}},
        {"a to l", "abcdefghijkl", false, 15, {PasswordLevel::Weak, WeakReason::Sequence}},
        {"ten of letters and digits", "a7k3m9q2x5", false, 51, {PasswordLevel::Fair, WeakReason::None}},
        {"eleven of four pools", "aZ3!kQ8#mW5", false, 72, {PasswordLevel::Strong, WeakReason::None}},
        {"fourteen of four pools", "aZ3!kQ8#mW5$pR", false, 91, {PasswordLevel::Strong, WeakReason::None}},
        {"sixteen of four pools",
         "aZ3!kQ8#mW5$pR7&",
         false,
         105,
         {PasswordLevel::VeryStrong, WeakReason::None}},
        {"tabs only", "\t\t\t\t\t\t\t\t\t\t\t", false, 0, {PasswordLevel::Weak, WeakReason::Repeated}},
        // Pool 26 + 100 (b = 6.977): one non-ASCII character adds 100 once.
        {"one non-ascii letter", "k\xC3\xA9z", false, 20, {PasswordLevel::Weak, WeakReason::TooShort}},
        {"two non-ascii letters",
         "k\xC3\xA9z\xC3\xBC",
         false,
         27,
         {PasswordLevel::Weak, WeakReason::TooShort}},
        {"mixed-case entry", "SenHa123", true, 0, {PasswordLevel::Weak, WeakReason::TooShort}},
        {"weak with some variety", "aabcxxyzmm", false, 21, {PasswordLevel::Weak, WeakReason::Predictable}},
        {"long, on a common stem",
         "Password2024!!!!!!!!",
         true,
         0,
         {PasswordLevel::Weak, WeakReason::Common}},
        {"longest entry in capitals", "CORINTHIANS", true, 0, {PasswordLevel::Weak, WeakReason::Common}},
        {"one letter past the longest entry",
         "corinthiansx",
         false,
         52,
         {PasswordLevel::Fair, WeakReason::None}},
        {"long and varied",
         "Tr0ub4dor&3-horse-battery",
         false,
         147,
         {PasswordLevel::VeryStrong, WeakReason::None}},
        // The Kelvin sign lowers to an ASCII "k".
        {"entry with a Kelvin sign",
         "MON\xE2\x84\xAA"
         "EY2024!!!!",
         true,
         0,
         {PasswordLevel::Weak, WeakReason::Common}},
    };
    for (const auto& c : kCases) {
        // Names the row in a failure message, since the three checks below are the same for each
        // row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_common_password(c.text), c.common);
        EXPECT_EQ(password_strength(c.text), c.bits);
        EXPECT_EQ(rate_password(c.text), c.rating);
    }
}

}  // namespace
}  // namespace kestrava::vault
