// Reauthentication and the account calls against a scripted loopback server: what is sent, in
// which order, and how each answer is judged.
#include "kestrava/sync/account/account.hpp"

#include <gtest/gtest.h>

#include "kestrava/sync/client/account_calls.hpp"
#include "test_support.hpp"

namespace kestrava::sync {
namespace {

using namespace testing;

// Builds the identity that the reauthentication transcript is made over: the account is bytes a0
// to af and the device d0 to df. id_of counts up from its argument, so id_of(0) is 00 to 0f, which
// reads 00010203-0405-0607-0809-0a0b0c0d0e0f in the paths below.
vault::db::AccountRow row_copy() {
    vault::db::AccountRow row;
    row.id = id_of(0xa0);
    row.device_id = id_of(0xd0);
    return row;
}

const vault::Bytes kChallenge = {0x00, 0xff, 0x10, 0x80, 0x0a};  // not text: signed as bytes

// Replays a whole reauthentication and then checks the signature as a verifier would, rebuilding
// the transcript from the raw challenge, the account id and the device id. Signing the base64 text
// of the challenge instead of its bytes would fail here.
TEST(Reauthenticate, SignsTheDecodedChallengeBytes) {
    // The proof counts as accepted with an empty 204 and also with a 200 whose JSON has a shape
    // nobody asked for, so the body of a successful answer does not decide the outcome.
    for (const Script& accepted : {answer(204), answer(200, R"({"ok":[1]})")}) {
        LoopbackServer server(routes({
            {"POST /v1/auth/challenges/reauth", answer(200, R"({"challenge":")" + b64(kChallenge) + R"("})")},
            {"POST /v1/auth/reauth", accepted},
        }));
        const auto key = signing_key(7);
        ASSERT_TRUE(reauthenticate(client_for(server), "tok", row_copy(), key).has_value());
        const auto seen = server.requests();
        // Must hold before seen[0] and seen[1] are indexed, since a vector does not check its
        // bounds there.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].body, "{}");
        EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok");
        // ordered_json keeps the members in the order of the text, so begin() is the member that
        // was sent first. The plain json type sorts its keys and could not show that.
        const auto proof = nlohmann::ordered_json::parse(seen[1].body);
        EXPECT_EQ(proof.begin().key(), "challenge");
        EXPECT_EQ(proof["challenge"], b64(kChallenge));
        auto signature = vault::base64url_decode(proof["signature"].get<std::string>());
        // The length is settled before the copy below, because sig is a fixed array and std::copy
        // would write past its end for a longer input.
        ASSERT_TRUE(signature && signature->size() == 64);
        vault::Signature sig;
        std::copy(signature->begin(), signature->end(), sig.begin());
        // The length is passed explicitly because the challenge starts with 0x00. A view built
        // from the pointer alone would stop there and be empty.
        const std::string_view raw(reinterpret_cast<const char*>(kChallenge.data()), kChallenge.size());
        EXPECT_TRUE(vault::ed25519_verify(key.public_key(),
                                          vault::reauth_transcript(raw, id_of(0xa0), id_of(0xd0)), sig));
    }
}

// Runs the three calls that reauthenticate first against one failing server and expects the
// reauthentication's own error from each of them. The routes behind it would betray a call that
// went on: the two DELETEs would succeed, and the keyset PUT would give a 500 instead of the
// expected error.
TEST(Reauthenticate, FailuresStopEverythingAfterThem) {
    struct Case {
        const char* name;
        Script challenge;
        Script proof;
        SyncError error;
        // Requests made by one call: 1 when the challenge already fails, 2 when the proof is the
        // one refused.
        std::size_t requests;
    };
    // A 204 is a success for the proof but not for the challenge, because without a body there is
    // no challenge to sign. It therefore ends as an invalid response and not as an API error.
    const Case cases[] = {
        {"challenge refused", answer(401, R"({"error":"unauthorized"})"), answer(204),
         SyncError::api(401, "unauthorized"), 1},
        {"challenge 204", answer(204), answer(204), SyncError::invalid_response(), 1},
        {"proof refused", answer(200, R"({"challenge":"AA"})"),
         answer(401, R"({"error":"invalid_credentials"})"), SyncError::api(401, "invalid_credentials"), 2},
    };
    const auto key = signing_key(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(routes({
            {"POST /v1/auth/challenges/reauth", c.challenge},
            {"POST /v1/auth/reauth", c.proof},
            {"DELETE /v1/devices/00010203-0405-0607-0809-0a0b0c0d0e0f", answer(204)},
            {"DELETE /v1/account", answer(204)},
            {"PUT /v1/account/keyset", answer(500)},
        }));
        const ServiceClient client = client_for(server);
        auto removed = remove_other_device(client, "tok", row_copy(), key, id_of(0));
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error(), c.error);
        auto deleted = delete_account(client, "tok", row_copy(), key);
        ASSERT_FALSE(deleted.has_value());
        EXPECT_EQ(deleted.error(), c.error);
        // An empty keyset is enough here, as the call has to end before the upload is sent.
        auto uploaded = upload_keyset(client, "tok", row_copy(), key, NewKeyset{});
        ASSERT_FALSE(uploaded.has_value());
        EXPECT_EQ(uploaded.error(), c.error);
        // Each of the three calls reauthenticates anew, so the counts add up: 3 × 1 = 3 when the
        // challenge fails, 3 × 2 = 6 when the proof is refused. One DELETE or PUT too many would
        // break the equality.
        EXPECT_EQ(server.requests().size(), 3 * c.requests);
    }
}

TEST(AccountCalls, RemoveDevice) {
    // The path has no leading slash; the request target checked further down has one.
    EXPECT_EQ(device_path(id_of(0)), "v1/devices/00010203-0405-0607-0809-0a0b0c0d0e0f");
    struct Case {
        const char* name;
        Script script;
        std::optional<SyncError> error;
    };
    // Success is a 204 or a 200 whose body is the JSON value null, with blanks around it allowed.
    // An empty body is fine with 204 but not with 200, and an object is refused even when it is
    // empty.
    const Case cases[] = {
        {"204", answer(204), std::nullopt},
        {"200 null", answer(200, "null"), std::nullopt},
        {"200 null with blanks", answer(200, " null\n"), std::nullopt},
        {"200 empty", answer(200, ""), SyncError::invalid_response()},
        {"200 empty object", answer(200, "{}"), SyncError::invalid_response()},
        {"404", answer(404, R"({"error":"not_found"})"), SyncError::api(404, "not_found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server gets one bare script here and no routes, so the method and the target have to
        // be checked from the recorded request.
        LoopbackServer server(c.script);
        auto r = remove_device(client_for(server), "tok", id_of(0));
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "DELETE");
        EXPECT_EQ(seen[0].target, "/v1/devices/00010203-0405-0607-0809-0a0b0c0d0e0f");
        EXPECT_TRUE(seen[0].body.empty());
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r.has_value());
        }
    }
}

// The good path of the call whose failures are covered above: challenge, proof, then the deletion
// as the third request. The deletion carries the same bearer token that was passed in, so the
// proof does not replace it.
TEST(AccountCalls, RemoveOtherDeviceAfterReauthentication) {
    LoopbackServer server(routes({
        {"POST /v1/auth/challenges/reauth", answer(200, R"({"challenge":"AQID"})")},
        {"POST /v1/auth/reauth", answer(204)},
        {"DELETE /v1/devices/00010203-0405-0607-0809-0a0b0c0d0e0f", answer(204)},
    }));
    ASSERT_TRUE(
        remove_other_device(client_for(server), "tok", row_copy(), signing_key(1), id_of(0)).has_value());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_EQ(seen[2].headers.at("authorization"), "Bearer tok");
}

// The name is sent first and the photo second, each as its own PUT, and the first failure ends the
// call. There is no undo: when the photo is refused, the name has already been accepted by the
// server although the caller gets an error.
TEST(AccountCalls, UpdateProfile) {
    // Four bytes give six base64url characters without padding, the "iVBORw" expected in the
    // bodies below.
    const std::vector<std::uint8_t> photo = {0x89, 'P', 'N', 'G'};
    struct Case {
        const char* name;
        std::optional<std::string_view> name_given;
        bool with_photo;
        Script profile;
        Script avatar;
        // The bodies in sending order. Their number is also the expected number of requests, which
        // is how a photo that must not be sent is noticed.
        std::vector<std::string> bodies;
        std::optional<SyncError> error;
        // Compared only when no error is expected; the failing cases leave it empty.
        Profile result;
    };
    // A missing name goes out as an explicit null and is not left out. With a photo the result
    // comes from the second answer: version 3 appears only there, and the unknown member x is
    // ignored. An empty object is a good enough answer to the name for the photo to follow, while
    // a 204 is not.
    const Case cases[] = {
        {"no name, no photo",
         std::nullopt,
         false,
         answer(200, R"({"name":null})"),
         answer(500),
         {R"({"name":null})"},
         std::nullopt,
         Profile{}},
        {"name and photo",
         "Ana",
         true,
         answer(200, R"({"name":"Ana"})"),
         answer(200, R"({"name":"Ana","avatarVersion":3,"x":1})"),
         {R"({"name":"Ana"})", R"({"image":"iVBORw"})"},
         std::nullopt,
         Profile{"Ana", 3}},
        {"refused name sends no photo",
         "Ana",
         true,
         answer(400, R"({"error":"invalid_request"})"),
         answer(200, "{}"),
         {R"({"name":"Ana"})"},
         SyncError::api(400, "invalid_request"),
         {}},
        {"204 is invalid",
         "Ana",
         false,
         answer(204),
         answer(500),
         {R"({"name":"Ana"})"},
         SyncError::invalid_response(),
         {}},
        {"refused photo after the name",
         std::nullopt,
         true,
         answer(200, "{}"),
         answer(400, R"({"error":"invalid_image"})"),
         {R"({"name":null})", R"({"image":"iVBORw"})"},
         SyncError::api(400, "invalid_image"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(
            routes({{"PUT /v1/account/profile", c.profile}, {"PUT /v1/account/avatar", c.avatar}}));
        // The span only points into photo, which is declared outside the loop and so outlives the
        // call. Without a photo the optional stays empty, which differs from a span of zero bytes.
        std::optional<std::span<const std::uint8_t>> p;
        if (c.with_photo) p = photo;
        auto r = update_profile(client_for(server), "tok", c.name_given, p);
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), c.bodies.size());
        for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].body, c.bodies[i]);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            // GoogleTest evaluates the streamed part only when the assertion fails, so error() is
            // not called on a result that holds a value.
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(*r, c.result);
        }
    }
}

TEST(AccountCalls, LocaleAndListedItems) {
    LoopbackServer server(routes({
        {"PUT /v1/account/locale", answer(204)},
        {"GET /v1/spaces/00010203-0405-0607-0809-0a0b0c0d0e0f/items", answer(200, R"({"items":[]})")},
    }));
    const ServiceClient client = client_for(server);
    ASSERT_TRUE(update_locale(client, "tok", "pt-BR").has_value());
    auto listed = list_space_items(client, "tok", id_of(0));
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->items.empty());
    // No route is given for groups, and the server answers such a request with 404 not_found. The
    // request is recorded all the same, which the target check at index 2 relies on.
    auto missing = list_group_items(client, "tok", id_of(0));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), SyncError::api(404, "not_found"));
    EXPECT_EQ(server.requests().at(0).body, R"({"locale":"pt-BR"})");
    EXPECT_EQ(server.requests().at(2).target, "/v1/groups/00010203-0405-0607-0809-0a0b0c0d0e0f/items");
}

// Each bad answer differs from the good one in a single field, so a refusal can be put down to
// that field.
TEST(AccountRecord, Checks) {
    const vault::Keyset keys = fresh_keyset();
    struct Case {
        const char* name;
        AccountAnswer answer;
        bool ok;
    };
    AccountAnswer good;
    AccountAnswer short_key = good, long_key = good, other_epoch = good, long_salt = good, bare_nonce = good,
                  short_keyset = good;
    // One byte below and one above the 32 bytes of an Ed25519 public key, so that the check must
    // be for the exact size and not for a bound on one side.
    short_key.signing_key_size = 31;
    long_key.signing_key_size = 33;
    other_epoch.signed_epoch = 2;
    long_salt.salt_size = 32;
    // The stored keyset starts with a 24-byte nonce. Exactly 24 bytes is therefore the shortest
    // input that can be split, leaving an empty ciphertext, and 23 bytes cannot hold the nonce.
    bare_nonce.keyset = vault::Bytes(24, 1);
    short_keyset.keyset = vault::Bytes(23, 1);
    const Case cases[] = {
        {"valid", good, true},
        {"signing key of 31 bytes", short_key, false},
        {"signing key of 33 bytes", long_key, false},
        {"signature over another identity epoch", other_epoch, false},
        {"salt of 32 bytes", long_salt, false},
        {"keyset of the nonce alone", bare_nonce, true},
        {"keyset of 23 bytes", short_keyset, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = decode_record<AccountJson>(c.answer.json(keys).dump());
        // Decoding succeeds even for the bad answers: sizes and signature are judged afterwards,
        // by verify_account_json. A caller that only decodes has checked none of this.
        ASSERT_TRUE(record.has_value());
        auto checked = verify_account_json(*record);
        EXPECT_EQ(checked.has_value(), c.ok);
        if (!checked) {
            EXPECT_EQ(checked.error(), SyncError::invalid_response());
        }
    }
    auto checked = verify_account_json(*decode_record<AccountJson>(bare_nonce.json(keys).dump()));
    ASSERT_TRUE(checked.has_value());
    EXPECT_TRUE(checked->keyset.ciphertext.empty());
    // The device id comes from the argument and not from the record, which is about the account.
    const auto row = account_row_from_record(*checked, id_of(0xd0));
    EXPECT_EQ(row.device_id, id_of(0xd0));
    // 19456 KiB is 19 × 1024, that is 19 MiB. The test sets no KDF values on this answer, so this
    // is what AccountAnswer starts with.
    EXPECT_EQ(row.kdf_memory_kib, 19456u);
    EXPECT_EQ(row.signing_public_key, keys.signing_key.public_key());
}

// The upload is judged by comparing the returned account with what was sent: version, sealed
// keyset, salt and KDF costs. The server's 200 is not enough.
TEST(UploadKeyset, TheAnswerMustEchoWhatWasSent) {
    const vault::Keyset keys = fresh_keyset();
    NewKeyset sent;
    sent.sealed_keyset = vault::Bytes(60, 0x5a);
    sent.keyset_version = 2;
    sent.login_public_key = signing_key(3).public_key();
    // Filler bytes; the test only looks for them in the request body.
    sent.login_key_signature.fill(9);
    sent.kdf.salt.fill(4);
    // In the order memory, iterations, parallelism, as the expected body shows: 1,048,576 KiB is 1
    // GiB, with 2 passes and 4 lanes.
    sent.kdf.params = {1'048'576, 2, 4};

    AccountAnswer echo;
    echo.keyset_version = 2;
    echo.keyset = sent.sealed_keyset;
    echo.kdf = sent.kdf;
    struct Case {
        const char* name;
        AccountAnswer answer;
        bool ok;
    };
    AccountAnswer up = echo, down = echo, byte = echo, salt = echo, memory = echo, lanes = echo;
    // Versions on both sides of the sent 2 are tried, so a comparison that accepts "at least" or
    // "at most" would be caught.
    up.keyset_version = 3;
    down.keyset_version = 1;
    // Turns 0x5a into 0x5b in the middle of the 60 bytes. Length, first and last byte stay the
    // same, so only a full comparison notices.
    byte.keyset[30] ^= 1;
    salt.kdf.salt[0] = 5;
    memory.kdf.params.memory_kib = 19456;
    lanes.kdf.params.parallelism = 1;
    const Case cases[] = {
        {"echo", echo, true},
        {"version one higher", up, false},
        {"version one lower", down, false},
        {"one keyset byte", byte, false},
        {"another salt", salt, false},
        {"other memory", memory, false},
        {"other lanes", lanes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(routes({
            {"POST /v1/auth/challenges/reauth", answer(200, R"({"challenge":"AQID"})")},
            {"POST /v1/auth/reauth", answer(204)},
            {"PUT /v1/account/keyset", answer(200, c.answer.json(keys).dump())},
        }));
        auto r = upload_keyset(client_for(server), "tok", row_copy(), signing_key(1), sent);
        const auto seen = server.requests();
        // All three requests are expected in the refused cases too. The answer is judged after the
        // PUT has reached the server, so an error from this call does not mean that nothing was
        // uploaded.
        ASSERT_EQ(seen.size(), 3u);
        // Compared as text, so the order of the members counts as well. The salt of sixteen 0x04
        // bytes becomes 22 characters, without padding.
        EXPECT_EQ(seen[2].body,
                  R"({"kdf":{"salt":"BAQEBAQEBAQEBAQEBAQEBA","memoryKib":1048576,"iterations":2,)"
                  R"("parallelism":4},"keysetVersion":2,"keyset":")" +
                      b64(sent.sealed_keyset) + R"(","loginPublicKey":")" + b64(sent.login_public_key) +
                      R"(","loginKeySignature":")" + b64(sent.login_key_signature) + R"("})");
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) {
            EXPECT_EQ(r.error(), SyncError::invalid_response());
        }
    }
}

}  // namespace
}  // namespace kestrava::sync
