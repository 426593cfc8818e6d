// Sign-up, sign-in, sessions, reauthentication, devices and the account record over raw HTTP,
// with proofs signed by vault-core keys.
#include "fixture.hpp"
#include "kestrava/vault/account/identity.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::standin::testing {

namespace {

using AuthTest = StandInTest;

// Views the challenge bytes as characters, because the transcript builders take the challenge as
// text. Nothing is copied, so the vector must outlive the view; a temporary works only within the
// same full expression, as in the reauthentication test.
std::string_view text(const vault::Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Asks for a new login challenge bound to this e-mail and returns it decoded, so that callers sign
// the raw bytes and send the base64url form. The status check is an EXPECT because ASSERT macros
// cannot be used in a function that returns a value.
vault::Bytes login_challenge(StandIn& s, const std::string& email) {
    const auto a = s.call("POST", "v1/auth/challenges", OJson{{"purpose", "login"}, {"email", email}});
    EXPECT_EQ(a.status, 200);
    return unb64(a.json()["challenge"].get<std::string>());
}

// Builds a complete login request for a device. The account's login key signs; the device key only
// lends its public half, which is both sent and covered by the signature. The e-mail is sent but
// is not an input of the transcript.
OJson login_body(const TestAccount& acc, const vault::Bytes& challenge, const vault::IdBytes& device_id,
                 const vault::SigningKey& device_key) {
    // The device id and public key here must be the same ones put into the body below, or the
    // signature would cover something other than what is sent.
    const auto t = vault::login_proof_transcript(text(challenge), acc.id, device_id, device_key.public_key());
    OJson b = OJson::object();
    b["email"] = acc.email;
    b["challenge"] = b64url(challenge);
    b["device"] = OJson{{"id", uuid_text(device_id)},
                        {"name", "laptop"},
                        {"platform", "linux"},
                        {"publicKey", b64url(device_key.public_key())}};
    b["signature"] = b64url(vault::ed25519_sign(acc.login_key, t));
    return b;
}

TEST_F(AuthTest, PreloginGivesTheAccountOrStableMadeUpValues) {
    auto acc = account("pre@example.com");
    // The account was made with a lower-case address, so this also pins that the lookup ignores
    // case.
    const auto known = s().call("POST", "v1/auth/prelogin", OJson{{"email", "PRE@example.com"}}).json();
    EXPECT_EQ(known["accountId"], uuid_text(acc.id));
    EXPECT_EQ(unb64(known["kdf"]["salt"].get<std::string>()), vault::Bytes(acc.salt.begin(), acc.salt.end()));
    EXPECT_EQ(known["kdf"]["memoryKib"], acc.kdf.memory_kib);

    // An unknown e-mail is answered with 200 as well, so the status does not tell whether an
    // account exists. The whole bodies are compared, which covers the id, the salt and the cost
    // values at once.
    const auto first = s().call("POST", "v1/auth/prelogin", OJson{{"email", "nobody@example.com"}});
    const auto again = s().call("POST", "v1/auth/prelogin", OJson{{"email", "nobody@example.com"}});
    const auto other = s().call("POST", "v1/auth/prelogin", OJson{{"email", "somebody@example.com"}});
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, again.body);
    // Two unknown addresses must get different ids; one constant made-up answer would pass the
    // check above but give itself away here.
    EXPECT_NE(first.json()["accountId"], other.json()["accountId"]);
    EXPECT_EQ(unb64(first.json()["kdf"]["salt"].get<std::string>()).size(), 16u);
    // Stable across a restart too.
    ASSERT_TRUE(s().restart());
    EXPECT_EQ(s().call("POST", "v1/auth/prelogin", OJson{{"email", "nobody@example.com"}}).body, first.body);
}

TEST_F(AuthTest, CreationEchoesIdKeysAndKeysetByteForByte) {
    // The log is emptied first and its last entry is read as the creation request, so this relies
    // on the account helper sending nothing after that request.
    s().reset_requests();
    auto acc = account("echo@example.com");
    const auto log = s().requests();
    ASSERT_FALSE(log.empty());
    const Json sent = Json::parse(log.back().body);
    // Ask again through a session: the account as stored.
    const auto got = s().get("v1/account", acc.device.token).json();
    // The values are compared as they were sent, without decoding, so a service that re-encoded or
    // reordered the text of a field would fail even if the meaning were the same.
    for (const char* key : {"keyset", "encryptionPublicKey", "signingPublicKey", "identitySignature"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(got[key], sent[key]);
    }
    EXPECT_EQ(got["id"], sent["accountId"]);
    EXPECT_EQ(got["keysetVersion"], 1);
    EXPECT_EQ(got["identityEpoch"], 1);
    EXPECT_EQ(got["kdf"]["salt"], sent["kdf"]["salt"]);
    // Only returned keys and the returned signature go in, so this shows that the stored bundle
    // still verifies as a unit for this id at epoch 1.
    EXPECT_TRUE(vault::verify_identity(acc.id, 1, unb64(got["encryptionPublicKey"]),
                                       unb64(got["signingPublicKey"]), unb64(got["identitySignature"])));
}

TEST_F(AuthTest, CreationRefusesBadSignaturesWeakKdfWrongCodeAndKnownEmail) {
    // Made before the log is cleared, so its creation request cannot be taken for the template
    // below. Its address serves the last case.
    auto existing = account("taken@example.com");
    s().reset_requests();
    auto fresh = account("fresh@example.com");
    const Json good = Json::parse(s().requests().back().body);
    // One refused variant of a good request. The change edits a body whose e-mail and code are
    // already filled in, so it can replace those too.
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        int status;
        const char* code;
    };
    // Toggles one bit in the decoded bytes and encodes them again. Length and encoding stay valid,
    // so the request fails on the signature and not on its shape. Editing the text directly could
    // produce invalid base64url instead.
    auto flip = [](Json& j, const char* key) {
        auto b = unb64(j[key].get<std::string>());
        b[3] ^= 0x01;
        j[key] = b64url(b);
    };
    // Each case spoils one thing. The short key has 31 bytes where 32 are needed, and the cost
    // cases use 19455 KiB, 1 iteration and 0 lanes, which the service must refuse as too weak.
    const Case cases[] = {
        {"identity signature", [&](Json& j) { flip(j, "identitySignature"); }, 400, "invalid_request"},
        {"login key signature", [&](Json& j) { flip(j, "loginKeySignature"); }, 400, "invalid_request"},
        {"recovery signature", [&](Json& j) { flip(j["recovery"], "signature"); }, 400, "invalid_request"},
        {"short public key", [&](Json& j) { j["signingPublicKey"] = random_b64(31); }, 400,
         "invalid_request"},
        {"memory below", [&](Json& j) { j["kdf"]["memoryKib"] = 19455; }, 400, "weak_kdf"},
        {"iterations below", [&](Json& j) { j["kdf"]["iterations"] = 1; }, 400, "weak_kdf"},
        {"lanes below", [&](Json& j) { j["kdf"]["parallelism"] = 0; }, 400, "weak_kdf"},
        {"wrong code", [&](Json& j) { j["code"] = "000000x"; }, 400, "invalid_code"},
        {"known e-mail", [&](Json& j) { j["email"] = existing.email; }, 409, "account_exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A code is requested in each round, so no case depends on what an earlier one did to the
        // code of this address.
        ASSERT_EQ(
            s().call("POST", "v1/auth/email-codes", OJson{{"email", "new@example.com"}, {"locale", "en"}})
                .status,
            204);
        // Works on a copy, so that changes do not pile up from case to case.
        Json body = good;
        body["email"] = "new@example.com";
        body["code"] = *s().mail_code("new@example.com");
        // Runs after the e-mail and code are set; in the other order the wrong code and the known
        // e-mail would be overwritten with good values.
        c.change(body);
        // The change has just switched the address to the existing account, and the code mailed to
        // the new address does not belong to it. With a code of its own, the refusal comes from
        // the known e-mail and not from the code.
        if (std::string(c.name) == "known e-mail") {
            ASSERT_EQ(
                s().call("POST", "v1/auth/email-codes", OJson{{"email", existing.email}, {"locale", "en"}})
                    .status,
                204);
            body["code"] = *s().mail_code(existing.email);
        }
        const auto a = s().request("POST", "v1/account", body.dump());
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
        // Nothing was made: the e-mail still has no account.
        const auto pre = s().call("POST", "v1/auth/prelogin", OJson{{"email", "new@example.com"}}).json();
        // Prelogin answers unknown addresses with a made-up id, so there is no 404 to look for.
        // Had the account been created, the id from the request would come back here.
        EXPECT_NE(pre["accountId"], body["accountId"]);
    }
    (void)fresh;
}

TEST_F(AuthTest, LoginProofMustBeFreshBoundAndExact) {
    auto acc = account("login@example.com");
    auto other = account("other@example.com");
    auto device = vault::generate_signing_key();
    ASSERT_TRUE(device);
    // The body is a function and not a finished value, so that its challenge is requested when the
    // case runs. Built up front, the challenges of later cases would go stale when the expiry case
    // moves the clock.
    struct Case {
        const char* name;
        std::function<OJson()> body;
        int status;
        const char* code;
    };
    // The valid case comes first and shows that the helper's body is accepted, so the refusals
    // after it come from the one thing each case alters. They share one status and code, which
    // does not reveal what was wrong.
    const Case cases[] = {
        {"valid",
         [&] {
             return login_body(acc, login_challenge(s(), acc.email), vault::new_item_id().bytes, *device);
         },
         200, ""},
        {"one byte flipped",
         [&] {
             auto b = login_body(acc, login_challenge(s(), acc.email), vault::new_item_id().bytes, *device);
             auto sig = unb64(b["signature"].get<std::string>());
             sig[10] ^= 0x20;
             b["signature"] = b64url(sig);
             return b;
         },
         401, "invalid_credentials"},
        {"reused challenge",
         [&] {
             const auto ch = login_challenge(s(), acc.email);
             // The first login succeeds and uses up the challenge. The second body is signed
             // afresh for a new device id, so its signature is right and only the challenge is a
             // repeat.
             EXPECT_EQ(
                 s().call("POST", "v1/auth/login", login_body(acc, ch, vault::new_item_id().bytes, *device))
                     .status,
                 200);
             return login_body(acc, ch, vault::new_item_id().bytes, *device);
         },
         401, "invalid_credentials"},
        {"expired challenge",
         [&] {
             const auto ch = login_challenge(s(), acc.email);
             // Moves the clock 301 seconds, just over five minutes, between issue and use. The
             // signature is still correct, so only age can cause the refusal. The clock stays
             // moved for the cases that follow.
             s().advance_clock(301);
             return login_body(acc, ch, vault::new_item_id().bytes, *device);
         },
         401, "invalid_credentials"},
        {"challenge of another e-mail",
         [&] {
             // The account's own key signs the challenge correctly; what fails is that the
             // challenge was issued for another address.
             return login_body(acc, login_challenge(s(), other.email), vault::new_item_id().bytes, *device);
         },
         401, "invalid_credentials"},
        {"challenge of another purpose",
         [&] {
             const auto a =
                 s().call("POST", "v1/auth/challenges", OJson{{"purpose", "recovery"}, {"email", acc.email}});
             return login_body(acc, unb64(a.json()["challenge"].get<std::string>()),
                               vault::new_item_id().bytes, *device);
         },
         401, "invalid_credentials"},
        {"signed by another account's key",
         [&] {
             // A copy that keeps the first account's e-mail and id but signs with the other
             // account's login key, so the proof is well formed and made by the wrong signer.
             TestAccount forged = acc;
             forged.login_key = other.login_key;
             return login_body(forged, login_challenge(s(), acc.email), vault::new_item_id().bytes, *device);
         },
         401, "invalid_credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The body function runs first and sends its own requests, such as the one for the
        // challenge, before the login goes out.
        const auto a = s().call("POST", "v1/auth/login", c.body());
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.error_code(), c.code);
        if (a.status == 200) {
            EXPECT_EQ(a.json()["account"]["id"], uuid_text(acc.id));
        }
    }
}

TEST_F(AuthTest, DeviceSessionsRenewAfterExpiryAndCheckTheirProof) {
    auto acc = account("session@example.com");
    EXPECT_EQ(s().get("v1/account", acc.device.token).status, 200);
    // Ends the sessions without moving the clock. The device key alone is then enough to get a new
    // token, with no new login.
    s().expire_sessions();
    EXPECT_EQ(s().get("v1/account", acc.device.token).error_code(), "unauthorized");
    auto token = s().open_session(acc, acc.device);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(s().get("v1/account", *token).status, 200);

    // A flipped proof, a reused and an expired challenge.
    auto challenge = [&] {
        return unb64(s().call("POST", "v1/auth/challenges",
                              OJson{{"purpose", "session"}, {"deviceId", uuid_text(acc.device.id)}})
                         .json()["challenge"]
                         .get<std::string>());
    };
    // A session proof is signed by the device key, not the login key, and covers the challenge,
    // account id and device id. The flip comes after signing, so the other fields stay correct.
    auto body = [&](const vault::Bytes& ch, bool flip) {
        auto sig = vault::ed25519_sign(acc.device.key,
                                       vault::device_session_transcript(text(ch), acc.id, acc.device.id));
        if (flip) sig[0] ^= 1;
        return OJson{{"accountId", uuid_text(acc.id)},
                     {"deviceId", uuid_text(acc.device.id)},
                     {"challenge", b64url(ch)},
                     {"signature", b64url(sig)}};
    };
    EXPECT_EQ(s().call("POST", "v1/auth/sessions", body(challenge(), true)).error_code(),
              "invalid_credentials");
    // The same body is sent twice: the first use is accepted and spends the challenge, so the
    // second is refused although nothing in it changed.
    const auto used = challenge();
    EXPECT_EQ(s().call("POST", "v1/auth/sessions", body(used, false)).status, 200);
    EXPECT_EQ(s().call("POST", "v1/auth/sessions", body(used, false)).error_code(), "invalid_credentials");
    const auto old = challenge();
    s().advance_clock(301);
    EXPECT_EQ(s().call("POST", "v1/auth/sessions", body(old, false)).error_code(), "invalid_credentials");
    // Sessions themselves end after an hour.
    s().advance_clock(3600);
    // The token was opened before both clock steps, so it is now 301 + 3600 = 3901 seconds old.
    EXPECT_EQ(s().get("v1/account", *token).error_code(), "unauthorized");
}

TEST_F(AuthTest, SensitiveRequestsNeedAFreshReauthenticationOfTheSameSession) {
    auto acc = account("reauth@example.com");
    auto second = s().sign_in_device(acc);
    ASSERT_TRUE(second) << second.error();
    const std::string target = "v1/devices/" + uuid_text(second->id);
    // This and the two refusals below must leave the second device in place, since the last DELETE
    // still expects to remove it with 204.
    EXPECT_EQ(
        s().request("DELETE", target, "", {{"authorization", "Bearer " + acc.device.token}}).error_code(),
        "reauth_required");
    // A reauthentication of another session does not count.
    ASSERT_TRUE(s().reauthenticate(acc, *second));
    EXPECT_EQ(
        s().request("DELETE", target, "", {{"authorization", "Bearer " + acc.device.token}}).error_code(),
        "reauth_required");
    // A stale one neither.
    ASSERT_TRUE(s().reauthenticate(acc, acc.device));
    // The session outlives this step, being shorter than an hour; only the reauthentication has
    // gone stale, hence this error code and not "unauthorized".
    s().advance_clock(301);
    EXPECT_EQ(
        s().request("DELETE", target, "", {{"authorization", "Bearer " + acc.device.token}}).error_code(),
        "reauth_required");
    auto fresh = s().open_session(acc, acc.device);
    ASSERT_TRUE(fresh);
    // The new token is stored before reauthenticating, because the DELETE below has to go out
    // under the very session that was reauthenticated.
    acc.device.token = *fresh;
    ASSERT_TRUE(s().reauthenticate(acc, acc.device));
    EXPECT_EQ(s().request("DELETE", target, "", {{"authorization", "Bearer " + acc.device.token}}).status,
              204);

    // The removed device is told so when it asks for a session.
    auto renewed = s().open_session(acc, *second);
    ASSERT_FALSE(renewed);
    // The second device still holds its key, so the proof itself is good; the refusal is due to
    // the removal. The helper returns an error text, so the code is searched for within it.
    EXPECT_NE(renewed.error().find("device_revoked"), std::string::npos) << renewed.error();
    const auto devices = s().get("v1/devices?locale=en", acc.device.token).json()["devices"];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["id"], uuid_text(acc.device.id));
    EXPECT_EQ(devices[0]["current"], true);

    // A wrong reauthentication proof is refused.
    const auto ch = s().call("POST", "v1/auth/challenges/reauth", OJson::object(), acc.device.token);
    // The challenge is fresh and the ids are right, but the device key signs. That key is enough
    // to open a session, yet it must not pass as a reauthentication.
    auto sig = vault::ed25519_sign(
        acc.device.key, vault::reauth_transcript(text(unb64(ch.json()["challenge"])), acc.id, acc.device.id));
    const auto bad =
        s().call("POST", "v1/auth/reauth",
                 OJson{{"challenge", ch.json()["challenge"]}, {"signature", b64url(sig)}}, acc.device.token);
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.error_code(), "invalid_credentials");
}

TEST_F(AuthTest, EmailCodeCheckCountsWrongAttempts) {
    ASSERT_EQ(s().call("POST", "v1/auth/email-codes", OJson{{"email", "c@example.com"}, {"locale", "pt-BR"}})
                  .status,
              204);
    const auto code = *s().mail_code("c@example.com");
    // The right code passes before any wrong attempt, so the 429 at the end cannot be blamed on
    // the code itself.
    EXPECT_EQ(s().call("POST", "v1/auth/email-codes/check", OJson{{"email", "c@example.com"}, {"code", code}})
                  .status,
              204);
    // Five wrong attempts each get the ordinary refusal. The sixth call then carries the right
    // code and is still answered with 429, so the limit holds for correct codes too.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            s().call("POST", "v1/auth/email-codes/check", OJson{{"email", "c@example.com"}, {"code", "x"}})
                .error_code(),
            "invalid_code");
    }
    EXPECT_EQ(s().call("POST", "v1/auth/email-codes/check", OJson{{"email", "c@example.com"}, {"code", code}})
                  .status,
              429);
    EXPECT_EQ(
        s().call("POST", "v1/auth/email-codes", OJson{{"email", "not an e-mail"}, {"locale", "en"}}).status,
        400);
}

TEST_F(AuthTest, ProfileAvatarLocaleAndPeople) {
    auto acc = account("me@example.com");
    auto bob = account("bob@example.com");
    const auto p = s().call("PUT", "v1/account/profile", OJson{{"name", "Me"}}, acc.device.token);
    // Compares the whole object, so an unexpected extra field would fail as well. The avatar
    // version is null until a first image is stored.
    EXPECT_EQ(p.json(), Json::parse(R"({"name":"Me","avatarVersion":null})"));
    // The PNG signature followed by four filler characters. That is enough to be accepted, while
    // the ten random bytes further down are not.
    const std::string png = "\x89PNG\r\n\x1a\n0000";
    const vault::Bytes png_bytes(png.begin(), png.end());
    const auto av =
        s().call("PUT", "v1/account/avatar", OJson{{"image", b64url(png_bytes)}}, acc.device.token);
    EXPECT_EQ(av.json()["avatarVersion"], 1);
    EXPECT_EQ(
        s().call("PUT", "v1/account/avatar", OJson{{"image", random_b64(10)}}, acc.device.token).error_code(),
        "invalid_image");
    const auto img = s().get("v1/users/" + uuid_text(acc.id) + "/avatar?v=1", bob.device.token);
    EXPECT_EQ(img.status, 200);
    EXPECT_EQ(img.body, png);
    EXPECT_EQ(img.header("content-type"), "image/png");
    // A user without an avatar gives 204, not 404, even when the request names a version.
    EXPECT_EQ(s().get("v1/users/" + uuid_text(bob.id) + "/avatar?v=1", acc.device.token).status, 204);
    EXPECT_EQ(s().call("PUT", "v1/account/locale", OJson{{"locale", "pt-BR"}}, acc.device.token).status, 204);
    const auto me = s().get("v1/account", acc.device.token).json();
    EXPECT_EQ(me["locale"], "pt-BR");
    EXPECT_EQ(me["name"], "Me");

    // Covers two things at once: "%40" must be decoded to "@", and the upper-case name must match
    // the lower-case account.
    const auto found = s().get("v1/users/lookup?email=BOB%40example.com", acc.device.token);
    ASSERT_EQ(found.status, 200);
    EXPECT_EQ(found.json()["person"]["id"], uuid_text(bob.id));
    // Unlike prelogin, this lookup says plainly that an address is unknown; it is asked with a
    // session token.
    EXPECT_EQ(s().get("v1/users/lookup?email=nobody%40example.com", acc.device.token).error_code(),
              "not_found");
    const auto by_id = s().get("v1/users/" + uuid_text(acc.id), bob.device.token).json()["person"];
    EXPECT_EQ(by_id["name"], "Me");
    // Still 1 after the refused upload, so a rejected image does not raise the version.
    EXPECT_EQ(by_id["avatarVersion"], 1);
    EXPECT_EQ(by_id["email"], "me@example.com");
    EXPECT_EQ(s().get("v1/users/" + new_id(), bob.device.token).error_code(), "not_found");
}

TEST_F(AuthTest, DeletingTheAccountNeedsReauthAndEndsItsSessions) {
    auto acc = account("gone@example.com");
    EXPECT_EQ(s().request("DELETE", "v1/account", "", {{"authorization", "Bearer " + acc.device.token}})
                  .error_code(),
              "reauth_required");
    ASSERT_TRUE(s().reauthenticate(acc, acc.device));
    EXPECT_EQ(
        s().request("DELETE", "v1/account", "", {{"authorization", "Bearer " + acc.device.token}}).status,
        204);
    // The token ends with the account and gives the same error as an expired one. The device key
    // cannot open a new session either.
    EXPECT_EQ(s().get("v1/account", acc.device.token).error_code(), "unauthorized");
    EXPECT_FALSE(s().open_session(acc, acc.device));
    // The e-mail is free again.
    EXPECT_TRUE(s().create_account("gone@example.com"));
}

}  // namespace

}  // namespace kestrava::standin::testing
