// Typed address lists split into addresses.
#include "kestrava/vault/spaces/address_list.hpp"

#include <gtest/gtest.h>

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
         "\ta@x.io\xC2\xA0,\r\nb@x.io\t", {"a@x.io", "b@x.io"}},
        {"tab inside a piece stays", "a@x\tio", {"a@x\tio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_address_list(c.text), c.pieces);
    }
}

}  // namespace
}  // namespace kestrava::vault
