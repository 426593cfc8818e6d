/*
 * Checks the reading of protobuf fields one at a time. next_protobuf_field takes a field from the
 * front of the cursor and shrinks its rest; varints come back as integers, length-delimited fields
 * as spans, and fixed-width fields are passed over. An empty result means either the end or a
 * fault, so the tests also look at what is left in the cursor.
 */
#include "kestrava/vault/protobuf/protobuf_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestrava::vault;

namespace {

// Renders every field the walker yields as "n=int" or "n:'bytes'", then "|" and the bytes
// left, so each case states the whole walk.
std::string walk(const std::vector<std::uint8_t>& bytes, ProtobufCursor* keep = nullptr) {
    ProtobufCursor c{bytes};
    std::string out;
    while (auto f = next_protobuf_field(c)) {
        out += std::to_string(f->number);
        if (auto* i = std::get_if<std::uint64_t>(&f->value)) {
            out += "=" + std::to_string(*i);
        } else {
            auto s = std::get<std::span<const std::uint8_t>>(f->value);
            out += ":'" + std::string(s.begin(), s.end()) + "'";
        }
        out += " ";
    }
    out += "|" + std::to_string(c.rest.size());
    if (keep) *keep = c;
    return out;
}

}  // namespace

TEST(ProtobufFields, WalksWireFormat) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    // Keys hold the field number above three bits of wire type: 0x08 is field 1, type 0, and 0x96
    // 0x01 is 22 + 128 = 150. On a fault the count left shows how far reading went: a length past
    // the end leaves the two payload bytes, an overlong key stops after ten bytes and leaves one.
    // In a varint's tenth byte only the lowest bit still fits, so 0x7E adds nothing.
    const Case cases[] = {
        {"varint 150", {0x08, 0x96, 0x01}, "1=150 |0"},
        {"bytes abc", {0x12, 0x03, 'a', 'b', 'c'}, "2:'abc' |0"},
        {"fixed64 skipped", {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0x05}, "2=5 |0"},
        {"fixed32 skipped", {0x0D, 1, 2, 3, 4, 0x10, 0x07}, "2=7 |0"},
        {"length past end", {0x12, 0x05, 'a', 'b'}, "|2"},
        {"fixed64 truncated", {0x09, 1, 2, 3}, "|3"},
        {"group start empties", {0x0B, 0x08, 0x01}, "|0"},
        {"wire type 7 empties", {0x08, 0x01, 0x0F, 0x08, 0x01}, "1=1 |0"},
        {"key of eleven bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "|1"},
        {"varint value missing", {0x08}, "|0"},
        {"varint value truncated", {0x08, 0x80}, "|0"},
        {"ten-byte max varint",
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         "1=18446744073709551615 |0"},
        {"bits beyond 63 dropped",
         {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7E},
         "1=0 |0"},
        {"empty bytes field", {0x1A, 0x00, 0x20, 0x02}, "3:'' 4=2 |0"},
        {"large field number", {0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}, "536870911=1 |0"},
        {"empty input", {}, "|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.bytes), c.expected);
    }
}

TEST(ProtobufFields, SliceBorrowsInput) {
    const std::vector<std::uint8_t> bytes{0x12, 0x02, 'h', 'i'};
    ProtobufCursor c{bytes};
    auto f = next_protobuf_field(c);
    ASSERT_TRUE(f);
    auto s = std::get<std::span<const std::uint8_t>>(f->value);
    // Offset 2 skips the key and the length. The span points into the input, so the vector must
    // outlive it.
    EXPECT_EQ(s.data(), bytes.data() + 2);
}

TEST(ProtobufFields, GroupMarkerEndsEveryLaterCall) {
    const std::vector<std::uint8_t> bytes{0x0B, 0x08, 0x01, 0x08, 0x02};
    ProtobufCursor c{bytes};
    EXPECT_FALSE(next_protobuf_field(c));
    // This call would find the valid field 08 01 if the first had consumed just the marker byte.
    EXPECT_FALSE(next_protobuf_field(c));
    EXPECT_TRUE(c.rest.empty());
}
