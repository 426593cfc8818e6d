// The request envelope, the activity rule and the failure answers' exact bytes.
#include <gtest/gtest.h>

#include "kestrava/bridge/requests.hpp"

namespace kestrava::bridge {
namespace {

// The view's own length bounds the input here too, and an empty optional means that no head could
// be read.
std::optional<CallHead> head(std::string_view s) {
    return read_call_head({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(BridgeRequests, ReadsIdAndMethodByNameOrIndex) {
    // The kind is a position in kRequestKinds, not an enum value, so it is checked by looking the
    // name up again. The query key belongs to the request's body and does not disturb reading the
    // head.
    auto a = head(R"({"query":"x","method":"search","id":4294967295})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, 4294967295u);
    EXPECT_EQ(kRequestKinds[a->kind], "search");
    auto b = head(R"({"id":7,"method":21})");
    ASSERT_TRUE(b);
    EXPECT_EQ(kRequestKinds[b->kind], "passkey_create");
    // These hold the head to the same strictness as the full reader: an id of 4294967296 is one
    // too large, 5e0 is refused for its spelling, and a repeated id or trailing text spoils the
    // whole request.
    for (const char* bad :
         {R"({"id":1})", R"({"method":"status"})", R"({"id":"1","method":"status"})",
          R"({"id":-1,"method":"status"})", R"({"id":4294967296,"method":"status"})",
          R"({"id":5.0,"method":"status"})", R"({"id":5e0,"method":"status"})",
          R"({"id":1,"method":"Status"})", R"({"id":1,"method":22})", R"({"id":1,"id":1,"method":"status"})",
          R"({"id":1,"method":"status"} 1)", R"([1])", "", R"({"id":1,"method":null})"})
        EXPECT_FALSE(head(bad)) << bad;
}

TEST(BridgeRequests, StatusAndPageLookUpsAreNotActivity) {
    std::vector<std::string_view> quiet;
    // Walking the whole table means that a kind added later without counting as activity changes
    // this list and fails the test. The names come out in table order, so reordering the table
    // fails it too.
    for (std::size_t i = 0; i < kRequestKinds.size(); ++i) {
        if (!counts_as_activity(i)) quiet.push_back(kRequestKinds[i]);
    }
    EXPECT_EQ(quiet,
              (std::vector<std::string_view>{"status", "show_app", "show_page", "suggest", "check_login",
                                             "check_code", "passkey_find", "passkey_offer"}));
}

TEST(BridgeRequests, FailureAnswers) {
    // The answer to an unreadable request carries id 0, as there is no id to repeat. The
    // comparison is by text, so key order and spacing count.
    EXPECT_EQ(invalid_request_failure(),
              R"({"type":"failure","id":0,"error":{"code":"invalid_input","field":"request"}})");
    EXPECT_EQ(internal_failure(4294967295u),
              R"({"type":"failure","id":4294967295,"error":{"code":"internal"}})");
}

TEST(BridgeRequests, OversizedRepliesBecomeInternalFailures) {
    // The limit is inclusive: a reply of exactly kMaxReply bytes passes, and one byte more is
    // replaced as a whole, not cut, by a failure that keeps the id, here 3.
    EXPECT_EQ(limit_reply(vault::SecretString(std::string(kMaxReply, 'x')), 3).size(), kMaxReply);
    EXPECT_EQ(limit_reply(vault::SecretString(std::string(kMaxReply + 1, 'x')), 3), internal_failure(3));
}

}  // namespace
}  // namespace kestrava::bridge
