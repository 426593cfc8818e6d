// Recovery material and the recovery-code renewal: the order of its steps, what each answer of
// the service leaves behind, and the lines it writes.
#include "kestrava/sync/recovery/recovery.hpp"

#include <gtest/gtest.h>

#include "fake_renewal_steps.hpp"
#include "test_support.hpp"
#include "vault_holder.hpp"

namespace kestrava::sync {
namespace {

using namespace testing;

// Both runs get the same keyset, id and epoch, so the differences checked below can only come from
// a secret made afresh on each call. The rest of the test uses the first result alone, and checks
// that its signature and sealed keyset hold for epoch 1 and fail for epoch 2.
TEST(RecoveryMaterial, BoundToTheIdentityEpoch) {
    const vault::Keyset keys = fresh_keyset();
    auto a = make_recovery_material(keys, id_of(0xa0), 1);
    auto b = make_recovery_material(keys, id_of(0xa0), 1);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_FALSE(a->secret == b->secret);
    EXPECT_NE(a->sealed_keyset, b->sealed_keyset);
    EXPECT_NE(a->signature, b->signature);

    // The secret and the id are enough to rebuild the login key and the recovery key. If this
    // derivation stopped being repeatable, a stored code could no longer open the keyset sealed
    // under it.
    const auto derived = vault::derive_recovery_keys(a->secret, id_of(0xa0));
    EXPECT_EQ(derived.recovery_login_key.public_key(), a->recovery_login_public_key);
    EXPECT_TRUE(vault::ed25519_verify(
        a->recovery_login_public_key,
        vault::recovery_login_key_transcript(id_of(0xa0), 1, a->recovery_login_public_key), a->signature));
    // Only the epoch in the transcript changes here, from 1 to 2, so a signature made for one
    // epoch can't be presented for another.
    EXPECT_FALSE(vault::ed25519_verify(
        a->recovery_login_public_key,
        vault::recovery_login_key_transcript(id_of(0xa0), 2, a->recovery_login_public_key), a->signature));
    auto sealed = vault::split_blob(a->sealed_keyset);
    ASSERT_TRUE(sealed.has_value());
    auto opened = open_fetched_recovery_keyset(*sealed, derived.recovery_key, id_of(0xa0), 1);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->signing_key.public_key(), keys.signing_key.public_key());
    // The right key with the wrong epoch gives the same WrongPassword error a caller would have to
    // handle for a bad code; there is no separate epoch error to look for.
    auto other_epoch = open_fetched_recovery_keyset(*sealed, derived.recovery_key, id_of(0xa0), 2);
    ASSERT_FALSE(other_epoch.has_value());
    EXPECT_EQ(other_epoch.error(), SyncError::vault(VaultError::WrongPassword));
    // A fetch that failed is passed through untouched, so the caller still sees the 409 and its
    // code, not a vault error.
    auto fetch_failed = open_fetched_recovery_keyset(std::unexpected(SyncError::api(409, "recovery_waiting")),
                                                     derived.recovery_key, id_of(0xa0), 1);
    EXPECT_EQ(fetch_failed.error(), SyncError::api(409, "recovery_waiting"));
}

// The password, id and cost parameters are equal in both runs, so the keys differ because of the
// salt and the account key drawn on each call. The salt is returned in the kdf field along with
// the parameters that were used.
TEST(RecoveryMaterial, NewPasswordKeysDifferEachRun) {
    const vault::KdfParams small{8, 1, 1};
    auto a = derive_new_password_keys("pass word", id_of(1), small);
    auto b = derive_new_password_keys("pass word", id_of(1), small);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_FALSE(a->account_key == b->account_key);
    EXPECT_NE(a->kdf.salt, b->kdf.salt);
    EXPECT_EQ(a->kdf.params, small);
    EXPECT_FALSE(a->keys.account_unlock_key == b->keys.account_unlock_key);
    // Unusable cost parameters come back as an error value, which callers must check before they
    // read the keys.
    auto bad = derive_new_password_keys("pass word", id_of(1), vault::KdfParams{0, 0, 0});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), VaultError::InvalidKdfParams);
}

const Script kChallengeAnswer = answer(200, R"({"challenge":"AQID"})");

// A renewal makes up to three requests in this order: challenge, reauthentication, then the PUT of
// the new material. The challenge always succeeds, and a test scripts the other two.
LoopbackServer renewal_server(Script put, Script reauth = answer(204)) {
    return LoopbackServer(routes({
        {"POST /v1/auth/challenges/reauth", kChallengeAnswer},
        {"POST /v1/auth/reauth", reauth},
        {"PUT /v1/account/recovery-code", put},
    }));
}

// The service's answer falls into one of three groups. A readable success leads to "save". A 400
// or 401 means the new code was not taken, so the old one is put back. A 503, a dropped connection
// or an unreadable body leaves it unknown whether the code was taken, so the new secret stays
// stored here and the result is CodeUnconfirmed.
TEST(RenewRecoveryCode, EndStatesOfTheServiceAnswer) {
    using Finished = std::expected<void, RenewalFailure>;
    struct Case {
        const char* name;
        Script put;
        // A failed put-back adds a line but doesn't change the outcome, which stays the refusal
        // from the service.
        bool put_back_works;
        // The outcome has two levels. A bare SyncError is the outer error, while a RenewalFailure
        // is wrapped in Finished as the inner one, so the two kinds can't be confused in a
        // comparison.
        RenewalOutcome outcome;
        std::vector<std::string> events;
        std::vector<std::string> lines;  // a line ending in "…" is compared up to it
    };
    const std::vector<std::string> stored = {"find", "store"};
    const Case cases[] = {
        {"accepted", answer(200, "{}"), true, Finished(), {"find", "store", "save"}, {}},
        {"accepted with 204", answer(204), true, Finished(), {"find", "store", "save"}, {}},
        {"refused 400",
         answer(400, R"({"error":"x"})"),
         true,
         std::unexpected(SyncError::api(400, "x")),
         {"find", "store", "put back"},
         {}},
        {"refused 400, put-back fails",
         answer(400, R"({"error":"x"})"),
         false,
         std::unexpected(SyncError::api(400, "x")),
         {"find", "store", "put back"},
         {"kestrava: could not put the recovery code back here"}},
        {"session expired",
         answer(401, R"({"error":"unauthorized"})"),
         true,
         std::unexpected(SyncError::api(401, "unauthorized")),
         {"find", "store", "put back"},
         {}},
        {"unavailable",
         answer(503),
         true,
         Finished(std::unexpected(RenewalFailure::CodeUnconfirmed)),
         {"find", "store"},
         {"kestrava: the new recovery code was not confirmed: the server answered 503: unknown"}},
        {"connection dropped",
         Script{""},
         true,
         Finished(std::unexpected(RenewalFailure::CodeUnconfirmed)),
         {"find", "store"},
         {"kestrava: the new recovery code was not confirmed: could not reach the server: …"}},
        {"answer not JSON",
         answer(200, "ok"),
         true,
         Finished(std::unexpected(RenewalFailure::CodeUnconfirmed)),
         {"find", "store"},
         {"kestrava: the new recovery code was not confirmed: the server sent an invalid answer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VaultHolder vault;
        FakeSteps steps;
        steps.put_back = c.put_back_works;
        LoopbackServer server = renewal_server(c.put);
        const auto login = signing_key(3);
        const RenewalOutcome r =
            renew_recovery_code(client_for(server), "tok", vault.shared(), steps, 1, vault.row(), login);
        EXPECT_EQ(r, c.outcome);
        EXPECT_EQ(steps.events, c.events);
        // This must stop the test on a mismatch, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(steps.lines.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const std::string& want = c.lines[i];
            // The ellipsis takes three bytes in UTF-8, hence the size minus 3. What follows it is
            // the connection error's own text, which the test leaves open.
            if (want.ends_with("…")) {
                EXPECT_TRUE(steps.lines[i].starts_with(want.substr(0, want.size() - 3))) << steps.lines[i];
            } else {
                EXPECT_EQ(steps.lines[i], want);
            }
        }
        // The body is the material of the secret stored here, signed over the identity epoch.
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2].method, "PUT");
        // The ordered parser keeps the keys as they were sent. The default one would sort them,
        // and the order check below would fail.
        const auto body = nlohmann::ordered_json::parse(seen[2].body);
        std::vector<std::string> keys;
        for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"publicKey", "keyset", "signature"}));
        ASSERT_TRUE(steps.stored_secret.has_value());
        // Deriving from the secret the fake recorded ties the two sides together: the code kept
        // here must match the public key and keyset that were sent, even in the rows where the
        // service refused.
        const auto derived = vault::derive_recovery_keys(*steps.stored_secret, id_of(0xa0));
        EXPECT_EQ(body["publicKey"], b64(derived.recovery_login_key.public_key()));
        auto sealed = vault::split_blob(*vault::base64url_decode(body["keyset"].get<std::string>()));
        ASSERT_TRUE(sealed.has_value());
        auto opened = vault::open_recovery_keyset(*sealed, derived.recovery_key, id_of(0xa0), 1);
        ASSERT_TRUE(opened.has_value());
        // The renewal seals the vault's existing keyset under a new code; it doesn't create new
        // identity keys.
        EXPECT_EQ(opened->signing_key.public_key(), vault.keyset().signing_key.public_key());
    }
}

// Here the PUT always succeeds, and the rows vary the steps around it. Together they fix the
// order: find, sync if needed, reauthenticate, store, PUT, save.
TEST(RenewRecoveryCode, EndingsBeforeAndAfterTheRequest) {
    using Finished = std::expected<void, RenewalFailure>;
    struct Case {
        const char* name;
        std::function<void(FakeSteps&)> set_up;
        Script reauth;
        RenewalOutcome outcome;
        std::vector<std::string> events;
        // The count shows where the run stopped: 0 is before the challenge, 2 is after
        // reauthentication, and 3 includes the PUT.
        std::size_t requests;
        // A save that fails with a vault error writes a line naming it; one that fails with an
        // empty optional writes none. Both end as CodeUnconfirmed.
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no recovery-code item: one sync pass first",
         [](FakeSteps& s) {
             // One false flag is enough to cause a sync pass. The items are not looked up again
             // afterwards, since "find" appears once.
             s.found = {true, false};
         },
         answer(204),
         Finished(),
         {"find", "sync tok", "store", "save"},
         3,
         {}},
        {"neither item",
         [](FakeSteps& s) {
             s.found = {false, false};
         },
         answer(204),
         Finished(),
         {"find", "sync tok", "store", "save"},
         3,
         {}},
        {"sync pass fails",
         [](FakeSteps& s) {
             s.found = {false, true};
             // The failed pass ends the run with its own error before any request is sent or
             // anything is stored.
             s.sync_pass = std::unexpected(SyncError::closed());
         },
         answer(204),
         std::unexpected(SyncError::closed()),
         {"find", "sync tok"},
         0,
         {}},
        {"reauthentication refused",
         [](FakeSteps&) {},
         answer(401, R"({"error":"invalid_credentials"})"),
         std::unexpected(SyncError::api(401, "invalid_credentials")),
         {"find"},
         2,
         {}},
        {"storing here fails",
         [](FakeSteps& s) { s.store = std::unexpected(RenewalFailure::DeviceKeys); },
         answer(204),
         Finished(std::unexpected(RenewalFailure::DeviceKeys)),
         {"find", "store"},
         2,
         {}},
        {"item not saved",
         [](FakeSteps& s) { s.save = std::unexpected(std::optional<VaultError>(VaultError::Locked)); },
         answer(204),
         Finished(std::unexpected(RenewalFailure::CodeUnconfirmed)),
         {"find", "store", "save"},
         3,
         {"kestrava: the new recovery code was not saved: the vault is locked"}},
        {"saving did not finish",
         [](FakeSteps& s) { s.save = std::unexpected(std::optional<VaultError>()); },
         answer(204),
         Finished(std::unexpected(RenewalFailure::CodeUnconfirmed)),
         {"find", "store", "save"},
         3,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VaultHolder vault;
        FakeSteps steps;
        c.set_up(steps);
        LoopbackServer server = renewal_server(answer(204), c.reauth);
        const RenewalOutcome r = renew_recovery_code(client_for(server), "tok", vault.shared(), steps, 1,
                                                     vault.row(), signing_key(3));
        EXPECT_EQ(r, c.outcome);
        EXPECT_EQ(steps.events, c.events);
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(steps.lines, c.lines);
    }
}

// The locked check comes before the first step, so neither the fake steps nor the server see any
// call.
TEST(RenewRecoveryCode, LockedVaultSendsNothing) {
    vault::db::SharedVault empty;
    FakeSteps steps;
    LoopbackServer server = renewal_server(answer(204));
    const auto r = renew_recovery_code(client_for(server), "tok", empty, steps, 1, vault::db::AccountRow{},
                                       signing_key(3));
    EXPECT_EQ(r, RenewalOutcome(std::unexpected(SyncError::vault(VaultError::Locked))));
    EXPECT_TRUE(steps.events.empty());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kestrava::sync
