// The frame reader's strictness, the reply frames' exact bytes and strict base64.
#include <gtest/gtest.h>

#include "kestrava/bridge/frames.hpp"

namespace kestrava::bridge {
namespace {

// In the first frame the type comes last, so the reader cannot settle the kind before it has seen
// the other members. The unknown "extra" member, nested values included, is skipped.
TEST(BridgeFrames, ReadsEachKindWithMembersInAnyOrder) {
    auto start = parse_extension_frame(
        R"({"commitment":"AA==","client":"Chrome","extra":[1,{"a":2}],"type":"pair_start"})");
    ASSERT_TRUE(start);
    ASSERT_TRUE(std::holds_alternative<PairStart>(*start));
    EXPECT_EQ(std::get<PairStart>(*start).client, "Chrome");
    EXPECT_EQ(std::get<PairStart>(*start).commitment, "AA==");

    // White space around the object is accepted, and a missing "notices" member reads as false.
    auto hello = parse_extension_frame(" {\"type\":\"hello\",\"pairing\":\"ab\",\"nonce\":\"x\"}\r\n\t ");
    ASSERT_TRUE(hello);
    EXPECT_FALSE(std::get<Hello>(*hello).notices);
    auto with_notices =
        parse_extension_frame(R"({"type":"hello","pairing":"ab","nonce":"x","notices":true})");
    ASSERT_TRUE(with_notices);
    EXPECT_TRUE(std::get<Hello>(*with_notices).notices);

    // "client" belongs to another kind of frame, so its wrong type does no harm here. A number in
    // "data", which this kind needs, is refused in the next test.
    auto sealed = parse_extension_frame(R"({"type":"sealed","data":"QUJD","client":5})");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(std::get<Sealed>(*sealed).data, "QUJD");
    auto reveal = parse_extension_frame(R"({"type":"pair_reveal","public_key":"a","nonce":"b"})");
    ASSERT_TRUE(reveal);
    EXPECT_EQ(std::get<PairReveal>(*reveal).public_key, "a");
}

TEST(BridgeFrames, RefusesEveryMalformedFrame) {
    // The less obvious rules: "notices" has to be a real boolean, a repeated member is refused
    // even when both values agree, the type is case-sensitive, nothing but white space may follow
    // the object, and a form feed does not count as JSON white space.
    const char* cases[] = {
        "",
        " ",
        "[]",
        "\"hello\"",
        R"({"type":"hello","pairing":"ab","nonce":"x","notices":"true"})",
        R"({"type":"hello","pairing":"ab","nonce":"x","notices":null})",
        R"({"type":"hello","pairing":"ab","nonce":"x","notices":true,"notices":true})",
        R"({"type":"sealed","data":"QUJD","data":"QUJD"})",
        R"({"type":"sealed","type":"sealed","data":"QUJD"})",
        R"({"type":"sealed"})",
        R"({"type":"sealed","data":1})",
        R"({"type":"Sealed","data":"QUJD"})",
        R"({"type":"start_app"})",
        R"({"data":"QUJD"})",
        R"({"type":"sealed","data":"QUJD"} x)",
        R"({"type":"sealed","data":"QUJD"}{})",
        R"({"type":"sealed","data":"QUJD")",
        R"({"type":"pair_start","commitment":"AA=="})",
        R"({"type":"pair_reveal","public_key":"a"})",
        R"({"type":"hello","nonce":"x"})",
        "{\"type\":\"sealed\",\"data\":\"QUJD\"}\f",
    };
    for (const char* text : cases) EXPECT_FALSE(parse_extension_frame(text)) << text;
}

TEST(BridgeFrames, ReplyFramesHaveTheirExactBytes) {
    EXPECT_EQ(reply_frame_json(PairRejected{}), R"({"type":"pair_rejected"})");
    EXPECT_EQ(reply_frame_json(PairRejected{}).size(), 24u);
    EXPECT_EQ(reply_frame_json(UnknownPairing{}), R"({"type":"unknown_pairing"})");
    EXPECT_EQ(reply_frame_json(AppUnavailable{}), R"({"type":"app_unavailable"})");
    // Base64 turns 65 bytes into 88 characters and 32 bytes into 44. For the pair reply that gives
    // 35 characters up to the key, 88 for the key, 11 up to the nonce, 44 for the nonce and 2 to
    // close: 180.
    const std::vector<std::uint8_t> key(65, 4), nonce(32, 7), proof(32, 9);
    EXPECT_EQ(reply_frame_json(PairReply{key, nonce}).size(), 180u);
    EXPECT_EQ(reply_frame_json(PairDone{std::string(32, 'a'), proof}).size(), 120u);
    EXPECT_EQ(reply_frame_json(HelloReply{nonce}).size(), 77u);
    EXPECT_EQ(reply_frame_json(HelloReply{std::vector<std::uint8_t>(32, 0)}),
              R"({"type":"hello_reply","nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})");
    SealedReply sealed;
    sealed.data = {'A', 'B', 'C'};
    EXPECT_EQ(reply_frame_json(sealed), R"({"type":"sealed","data":"QUJD"})");
    // The pairing text holds a quote, a backslash and a line feed, which must come out escaped. An
    // empty proof is written as an empty string, not left out.
    EXPECT_EQ(reply_frame_json(PairDone{"a\"\\\n", {}}),
              R"({"type":"pair_done","pairing":"a\"\\\n","proof":""})");
}

TEST(BridgeFrames, Base64IsDecodedStrictly) {
    EXPECT_TRUE(decode_base64("QUJD"));
    EXPECT_TRUE(decode_base64("QUI="));
    EXPECT_TRUE(decode_base64(""));
    for (const char* bad :
         {"QUI", "QU==QUJD", "QUJ\nD", "QUJD ", " QUJD", "QUJ=", "QUJ-", "QUK=", "Q===", "QUJD="})
        EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace kestrava::bridge
