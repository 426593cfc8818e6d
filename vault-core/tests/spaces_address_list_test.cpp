// Typed address lists split into addresses, and the White_Space set they are trimmed of.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "kestrava/vault/spaces/address_list.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault {
namespace {

TEST(AddressList, SplitsAtEverySeparatorAndTrims) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"only separators", " ,;\n ", {}},
        {"one address", "ana@example.com", {"ana@example.com"}},
        {"comma and space", "ana@example.com, bo@example.com", {"ana@example.com", "bo@example.com"}},
        {"semicolons and lines", "a@x.io;b@x.io\nc@x.io;;", {"a@x.io", "b@x.io", "c@x.io"}},
        {"tabs and no-break spaces are trimmed, not split",
         "\ta@x.io\xC2\xA0,\r\nb@x.io\t",
         {"a@x.io", "b@x.io"}},
        {"tab inside a piece stays", "a@x\tio", {"a@x\tio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_address_list(c.text), c.pieces);
    }
}

// Typed names and addresses are trimmed of exactly ICU's White_Space characters.
TEST(WhiteSpace, IsIcusWhiteSpaceForEveryCodePoint) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (is_unicode_white_space(c) != static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace kestrava::vault
