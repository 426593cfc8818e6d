// The requests made before a session exists, against a scripted loopback server.
#include "kestrava/sync/client/signin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.hpp"

namespace kestrava::sync {
namespace {

using namespace testing;

// The quotes are part of the value, so it goes into a JSON body as it stands. Its first byte is
// 0x00 and its last 0xff, which lets Prelogin check both ends of the decoded id.
const std::string kAccountId = "\"00112233-4455-6677-8899-aabbccddeeff\"";

// The memory size is text, not a number, so a case can send values outside an unsigned 32-bit
// range. Whatever is in `more` lands after the brace that closes "kdf", at the top level, so it
// must begin with its own comma.
std::string prelogin_body(const std::string& salt, const std::string& memory = "19456",
                          const std::string& more = "") {
    return R"({"accountId":)" + kAccountId + R"(,"kdf":{"salt":")" + salt + R"(","memoryKib":)" + memory +
           R"(,"iterations":2,"parallelism":1})" + more + "}";
}

TEST(SignIn, Prelogin) {
    const std::string salt16 = b64(std::vector<std::uint8_t>(16, 7));
    struct Case {
        const char* name;
        Script script;
        // Empty means the call must succeed.
        std::optional<SyncError> error;
    };
    // Salts of 15 and 17 bytes sit on either side of the accepted 16. 4294967296 is 2^32, one more
    // than 32 unsigned bits hold. An unknown key is skipped even with nested content, but a known
    // key given twice fails. 19455 is well formed and one below the accepted 19456, so it yields
    // weak_kdf rather than invalid_response.
    const Case cases[] = {
        {"16-byte salt", answer(200, prelogin_body(salt16)), std::nullopt},
        {"15-byte salt", answer(200, prelogin_body(b64(std::vector<std::uint8_t>(15, 7)))),
         SyncError::invalid_response()},
        {"17-byte salt", answer(200, prelogin_body(b64(std::vector<std::uint8_t>(17, 7)))),
         SyncError::invalid_response()},
        {"memoryKib 4294967296", answer(200, prelogin_body(salt16, "4294967296")),
         SyncError::invalid_response()},
        {"memoryKib -1", answer(200, prelogin_body(salt16, "-1")), SyncError::invalid_response()},
        {"extra key", answer(200, prelogin_body(salt16, "19456", R"(,"hint":{"a":[1]})")), std::nullopt},
        {"accountId twice", answer(200, prelogin_body(salt16, "19456", ",\"accountId\":" + kAccountId)),
         SyncError::invalid_response()},
        {"trailing text", answer(200, prelogin_body(salt16) + "]"), SyncError::invalid_response()},
        {"429 not an error object", answer(429, "slow down"), SyncError::api(429, "unknown")},
        {"weak memory", answer(200, prelogin_body(salt16, "19455")), SyncError::weak_kdf()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script);
        auto r = fetch_prelogin(client_for(server), " Ana@Example.com ");
        const auto seen = server.requests();
        // Exactly one request per call, even after the 429: a retry would fail here.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, "/v1/auth/prelogin");
        // The address goes out as given, with its spaces and capitals; this call must not
        // normalise it.
        EXPECT_EQ(seen[0].body, R"({"email":" Ana@Example.com "})");
        EXPECT_EQ(seen.at(0).headers.count("authorization"), 0u);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(r->account_id[0], 0x00);
            EXPECT_EQ(r->account_id[15], 0xff);
            EXPECT_EQ(r->kdf.salt[0], 7);
        }
    }
}

// Two kinds of refusal: values too low give weak_kdf, values too costly give invalid_response.
// With 4194304 KiB and parallelism 4, 4 iterations pass and 5 do not.
TEST(SignIn, ServiceKdfBounds) {
    struct Case {
        vault::KdfParams params;
        std::optional<SyncError> error;
    };
    const Case cases[] = {
        {{19456, 2, 1}, std::nullopt},
        {{19455, 2, 1}, SyncError::weak_kdf()},
        {{19456, 1, 1}, SyncError::weak_kdf()},
        {{19456, 2, 0}, SyncError::weak_kdf()},
        {{1'048'576, 2, 4}, std::nullopt},
        {{4'194'304, 4, 4}, std::nullopt},
        {{4'194'304, 5, 4}, SyncError::invalid_response()},
        {{4'194'304, 64, 64}, SyncError::invalid_response()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.params.memory_kib) + "/" + std::to_string(c.params.iterations));
        auto r = check_service_kdf(c.params);
        EXPECT_EQ(r.has_value(), !c.error);
        // The EXPECT above does not stop the test, so both sides are checked before either error
        // is read.
        if (!r && c.error) {
            EXPECT_EQ(r.error(), *c.error);
        }
    }
}

TEST(SignIn, RecoveryChallengeAndCodeRequests) {
    LoopbackServer challenge(answer(200, R"({"challenge":"AAEC"})"));
    auto bytes = fetch_challenge(client_for(challenge), "ana@example.com");
    ASSERT_TRUE(bytes.has_value());
    // "AAEC" is four 6-bit values 0, 0, 4, 2, which join into the bytes 0, 1, 2.
    EXPECT_EQ(*bytes, (vault::Bytes{0, 1, 2}));
    EXPECT_EQ(challenge.requests().at(0).body, R"({"purpose":"recovery","email":"ana@example.com"})");

    // A success status without a body carries no challenge, so it is an error here, unlike for the
    // code request below.
    LoopbackServer empty(answer(204));
    EXPECT_EQ(fetch_challenge(client_for(empty), "a").error(), SyncError::invalid_response());

    JsonObject code;
    code.insert("email", JsonValue::text("a"));
    code.insert("locale", JsonValue::text("en"));
    struct Case {
        const char* name;
        Script script;
        bool ok;
    };
    // With 204 the missing body is expected. With 200 there must be a JSON value, though its shape
    // does not matter.
    const Case cases[] = {
        {"204", answer(204), true},
        {"200 any value", answer(200, "[true]"), true},
        {"200 empty", answer(200, ""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script);
        EXPECT_EQ(post_unauthenticated_any(client_for(server), "v1/auth/email-codes", code).has_value(),
                  c.ok);
    }
}

TEST(SignIn, LoopbackIsNeverProxied) {
    LoopbackServer server(answer(200, R"({"challenge":""})"));
    // A proxy that does not exist: were it used, the request would fail.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("all_proxy", "http://127.0.0.1:9", 1);
    // The result is only kept here and checked after the variables are unset: a failing ASSERT
    // returns at once and would leave the proxy set for later tests in this process.
    auto bytes = fetch_challenge(client_for(server), "a");
    ::unsetenv("http_proxy");
    ::unsetenv("all_proxy");
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_TRUE(bytes->empty());
}

}  // namespace
}  // namespace kestrava::sync
