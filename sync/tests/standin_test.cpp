// The client against the local stand-in of the service, run as a program: real accounts,
// reauthentication, keyset uploads, the recovery-code renewal, and scripted and hostile answers.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_renewal_steps.hpp"
#include "kestrava/standin/harness.hpp"
#include "kestrava/sync/account/account.hpp"
#include "kestrava/sync/client/account_calls.hpp"
#include "kestrava/sync/recovery/recovery.hpp"
#include "test_support.hpp"
#include "vault_holder.hpp"

namespace kestrava::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using standin::StandIn;
using standin::TestAccount;

// GoogleTest builds a new fixture for each test, so every test gets its own service and account.
// Keyset versions, removed devices and scripted answers left by one test don't reach the next.
class StandInTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can use `service_` and
    // `*client_` without checking them.
    void SetUp() override {
        auto s = StandIn::start();
        ASSERT_TRUE(s.has_value()) << s.error();
        service_ = std::move(*s);
        auto account = service_->create_account("ana@example.com");
        ASSERT_TRUE(account.has_value()) << account.error();
        account_ = std::move(*account);
        HttpSettings settings;
        // Short, so that the stalled answer in ScriptedAnswers ends well inside that test's 5
        // second bound.
        settings.stall_timeout = 700ms;
        auto client = ServiceClient::create(service_->url(), "0.1.0", settings);
        ASSERT_TRUE(client.has_value());
        client_ = std::move(*client);
    }

    // Fills just the id, e-mail and device id; the other columns keep their defaults. The device
    // is a parameter because it has to be the one whose session token goes with the call.
    vault::db::AccountRow row(const standin::TestDevice& device) const {
        vault::db::AccountRow r;
        r.id = account_.id;
        r.email = account_.email;
        r.device_id = device.id;
        return r;
    }
    const std::string& token() const { return account_.device.token; }

    // A master-password change: a new login key and keyset version `version`, sent as the
    // service expects it. Gives the new login key.
    NewKeyset new_keyset(std::uint64_t version, const vault::SigningKey& login) const {
        // The sealed keyset, salt and KDF parameters are the account's existing ones; what changes
        // is the version and the login key.
        NewKeyset k;
        k.sealed_keyset = account_.sealed_keyset;
        k.keyset_version = version;
        k.login_public_key = login.public_key();
        // The new key signs a transcript of the account id, the version and its own public key.
        // The version signed here must therefore be the one sent in `keyset_version`.
        k.login_key_signature =
            vault::ed25519_sign(login, vault::login_key_transcript(account_.id, version, k.login_public_key));
        k.kdf.salt = account_.salt;
        k.kdf.params = account_.kdf;
        return k;
    }

    // Declared before `client_`, so it is destroyed after it: the service outlives the client that
    // talks to it.
    std::unique_ptr<StandIn> service_;
    TestAccount account_;
    // Optional because the client can't be built until SetUp knows the service's URL.
    std::optional<ServiceClient> client_;
};

// Checks both ends of the accepted KDF range, with the parameters coming from the service.
TEST_F(StandInTest, PreloginOfARealAccountAndTheKdfChecks) {
    auto prelogin = fetch_prelogin(*client_, account_.email);
    ASSERT_TRUE(prelogin.has_value()) << prelogin.error().message();
    EXPECT_EQ(prelogin->account_id, account_.id);
    EXPECT_EQ(prelogin->kdf.salt, account_.salt);
    EXPECT_EQ(prelogin->kdf.params, account_.kdf);
    EXPECT_EQ(service_->requests().back().body, R"({"email":"ana@example.com"})");

    struct Case {
        const char* name;
        const char* mode;
        std::uint32_t memory, iterations, lanes;
        // Empty means the parameters are accepted and must come back unchanged.
        std::optional<SyncError> error;
    };
    // The floor is 19456 KiB, 2 passes and 1 lane. The first three rows each fall one short in a
    // single value, and the fourth sits exactly on the floor and passes. Parameters that are too
    // costly give a different error from weak ones: 4194304 KiB is 4 GiB, refused as an invalid
    // answer.
    const Case cases[] = {
        {"memory one below", "weak_kdf", 19455, 2, 1, SyncError::weak_kdf()},
        {"one pass", "weak_kdf", 19456, 1, 1, SyncError::weak_kdf()},
        {"no lane", "weak_kdf", 19456, 2, 0, SyncError::weak_kdf()},
        {"the minimum itself", "weak_kdf", 19456, 2, 1, std::nullopt},
        {"4 GiB for 64 passes", "oversized_kdf", 4'194'304, 64, 4, SyncError::invalid_response()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode names the kind of distortion, "in" the answer it applies to, and the numbers
        // replace the account's real parameters.
        service_->hostile(c.mode, {{"in", "prelogin"},
                                   {"memoryKib", c.memory},
                                   {"iterations", c.iterations},
                                   {"parallelism", c.lanes}});
        auto r = fetch_prelogin(*client_, account_.email);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error().message();
            EXPECT_EQ(r->kdf.params, (vault::KdfParams{c.memory, c.iterations, c.lanes}));
        }
        // The mode is switched off before the next row sets its own.
        service_->clear_hostile();
    }
    // The recovery pre-login runs the same check.
    service_->hostile("weak_kdf", {{"in", "prelogin"}});
    EXPECT_EQ(recovery_prelogin(*client_, account_.email, account_.recovery_code).error(),
              SyncError::weak_kdf());
}

TEST_F(StandInTest, ReadsTheServiceRecords) {
    auto sync = request_json<SyncJson>(*client_, Method::Get, "v1/sync?cursor=0", token());
    ASSERT_TRUE(sync.has_value()) << sync.error().message();
    auto manifest = request_json<ManifestJson>(*client_, Method::Get, "v1/sync/manifest", token());
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
    // The cursors have to match just when the first sync page was the last one. With `more` set,
    // that page's cursor is only partway, so the manifest's cursor is compared with itself and the
    // check always holds.
    EXPECT_EQ(manifest->cursor, sync->more ? manifest->cursor : sync->cursor);
    auto records = request_json<RecordsJson>(*client_, Method::Get, "v1/records", token());
    ASSERT_TRUE(records.has_value()) << records.error().message();
    auto account = request_json<AccountJson>(*client_, Method::Get, "v1/account", token());
    ASSERT_TRUE(account.has_value()) << account.error().message();
    // The parsed answer goes through verification first, and the id, epoch and KDF parameters are
    // read from the checked result.
    auto checked = verify_account_json(*account);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->id, account_.id);
    EXPECT_EQ(checked->identity_epoch, 1u);
    EXPECT_TRUE(check_service_kdf(checked->kdf.params).has_value());
    auto expired = request_json<AccountJson>(*client_, Method::Get, "v1/account", "not-a-session");
    ASSERT_FALSE(expired.has_value());
    // Matches the status and the error code together; a 401 with another code would fail.
    EXPECT_TRUE(expired.error().is_api(401, "unauthorized")) << expired.error().message();
}

TEST_F(StandInTest, ScriptedSignInAnswers) {
    const std::string id = "\"" + uuid_text(account_.id) + "\"";
    // The memory is passed as text, not as a number, so a row can write JSON numbers that don't
    // fit the field: 4294967296 is one above the largest 32-bit unsigned value, and -1 is below
    // zero.
    const auto kdf = [](const std::string& salt, const std::string& memory) {
        return R"({"salt":")" + salt + R"(","memoryKib":)" + memory + R"(,"iterations":2,"parallelism":1})";
    };
    // The accepted length; the rows with 15 and 17 bytes fail on either side of it.
    const std::string salt16 = b64(std::vector<std::uint8_t>(16, 1));
    struct Case {
        const char* name;
        std::string path;
        int status;
        std::string body;
        std::optional<SyncError> error;
    };
    // An unknown key is ignored, even with a nested value, but a known key given twice is refused
    // although both copies are equal. Text after the closing brace spoils an otherwise good
    // answer. A 429 whose body isn't an error object keeps its status and gets the code "unknown".
    const Case cases[] = {
        {"salt of 15 bytes", "v1/auth/prelogin", 200,
         R"({"accountId":)" + id + R"(,"kdf":)" + kdf(b64(std::vector<std::uint8_t>(15, 1)), "19456") + "}",
         SyncError::invalid_response()},
        {"salt of 17 bytes", "v1/auth/prelogin", 200,
         R"({"accountId":)" + id + R"(,"kdf":)" + kdf(b64(std::vector<std::uint8_t>(17, 1)), "19456") + "}",
         SyncError::invalid_response()},
        {"memoryKib 4294967296", "v1/auth/prelogin", 200,
         R"({"accountId":)" + id + R"(,"kdf":)" + kdf(salt16, "4294967296") + "}",
         SyncError::invalid_response()},
        {"memoryKib -1", "v1/auth/prelogin", 200,
         R"({"accountId":)" + id + R"(,"kdf":)" + kdf(salt16, "-1") + "}", SyncError::invalid_response()},
        {"extra key", "v1/auth/prelogin", 200,
         R"({"x":[{}],"accountId":)" + id + R"(,"kdf":)" + kdf(salt16, "19456") + "}", std::nullopt},
        {"known key twice", "v1/auth/prelogin", 200,
         R"({"accountId":)" + id + R"(,"accountId":)" + id + R"(,"kdf":)" + kdf(salt16, "19456") + "}",
         SyncError::invalid_response()},
        {"trailing text", "v1/auth/prelogin", 200,
         R"({"accountId":)" + id + R"(,"kdf":)" + kdf(salt16, "19456") + "}x", SyncError::invalid_response()},
        {"429 not an error object", "v1/auth/prelogin", 429, "later", SyncError::api(429, "unknown")},
        {"204 to the challenge", "v1/auth/challenges", 204, "", SyncError::invalid_response()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::ScriptedAnswer s;
        s.method = "POST";
        s.path = c.path;
        s.status = c.status;
        s.body = c.body;
        service_->script(s);
        // Starts as a success. The two calls return different value types, so only their error is
        // carried over and one check below serves both.
        SyncResult<void> r;
        // The path decides which call is made; a script for a path that isn't requested would not
        // be exercised.
        if (c.path == "v1/auth/prelogin") {
            auto p = fetch_prelogin(*client_, account_.email);
            if (!p) r = std::unexpected(p.error());
        } else {
            auto p = fetch_challenge(*client_, account_.email);
            if (!p) r = std::unexpected(p.error());
        }
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r.has_value()) << r.error().message();
        }
    }
    // The e-mail goes out exactly as given.
    service_->reset_requests();
    (void)fetch_prelogin(*client_, " Ana@Example.COM ");
    // The log was just reset, so entry 0 is this request. Spaces and capitals arrive untouched,
    // which shows the client neither trims nor lowercases.
    EXPECT_EQ(service_->requests().at(0).body, R"({"email":" Ana@Example.COM "})");
    // The code requests take 204 and any JSON value.
    JsonObject code;
    code.insert("email", JsonValue::text(account_.email));
    code.insert("locale", JsonValue::text("en"));
    EXPECT_TRUE(post_unauthenticated_any(*client_, "v1/auth/email-codes", code).has_value());
}

// Compares the bare delete with the call that reauthenticates first, and checks the requests each
// one leaves in the log.
TEST_F(StandInTest, RemovingAnotherDeviceNeedsReauthentication) {
    auto second = service_->sign_in_device(account_);
    ASSERT_TRUE(second.has_value()) << second.error();
    // A valid session token alone isn't enough to remove another device: the service answers 403.
    auto refused = remove_device(*client_, token(), second->id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), SyncError::Api);
    EXPECT_EQ(refused.error().status(), 403);

    // Clears the sign-in and the refused attempt, so that the count of three below covers this
    // call alone.
    service_->reset_requests();
    auto removed =
        remove_other_device(*client_, token(), row(account_.device), account_.login_key, second->id);
    ASSERT_TRUE(removed.has_value()) << removed.error().message();
    const auto log = service_->requests();
    // The order is the point: a challenge, the signed reply to it, then the delete. Fatal, because
    // the lines below index the log.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].target, "v1/auth/challenges/reauth");
    EXPECT_EQ(log[0].body, "{}");
    EXPECT_EQ(log[1].target, "v1/auth/reauth");
    EXPECT_EQ(log[2].method, "DELETE");
    EXPECT_EQ(log[2].target, "v1/devices/" + uuid_text(second->id));
    // The effect on the service: the removed device can no longer open a session.
    EXPECT_FALSE(service_->open_session(account_, *second).has_value());

    // A wrong login key is refused and nothing follows the reauthentication.
    auto third = service_->sign_in_device(account_, "third");
    ASSERT_TRUE(third.has_value());
    service_->reset_requests();
    auto wrong = remove_other_device(*client_, token(), row(account_.device), signing_key(9), third->id);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), SyncError::Api);
    // Two requests, the challenge and the refused reply; no delete was sent.
    EXPECT_EQ(service_->requests().size(), 2u);
    auto deleted = delete_account(*client_, token(), row(account_.device), signing_key(9));
    ASSERT_FALSE(deleted.has_value());
    // The log wasn't reset in between, so this is the two requests from before plus two more. The
    // account deletion also stops at the failed reauthentication.
    EXPECT_EQ(service_->requests().size(), 4u);
}

// The service echoes the keyset it stored, and the client compares that echo with what it sent.
TEST_F(StandInTest, UploadKeysetAndEchoDrift) {
    vault::SigningKey login = signing_key(20);
    // Reauthentication uses the current login key, while the keyset carries the new one. From here
    // on the account signs in with `login`.
    auto accepted =
        upload_keyset(*client_, token(), row(account_.device), account_.login_key, new_keyset(2, login));
    ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
    EXPECT_EQ(accepted->keyset_version, 2u);
    EXPECT_EQ(accepted->identity_epoch, 1u);
    EXPECT_EQ(vault::join_blob(accepted->keyset), account_.sealed_keyset);

    // The version the service holds, which must be kept in step with it: the next upload has to be
    // `version` + 1, signed in with the key uploaded last.
    std::uint64_t version = 2;
    for (const char* what : {"version+1", "version-1", "keyset-byte", "salt"}) {
        SCOPED_TRACE(what);
        service_->hostile("echo_drift", {{"in", "keyset"}, {"what", what}});
        // Gives a new key per round: 21 + 2 = 23 in the first, then 24, 25 and 26.
        vault::SigningKey next = signing_key(static_cast<std::uint8_t>(21 + version));
        auto r = upload_keyset(*client_, token(), row(account_.device), login, new_keyset(version + 1, next));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), SyncError::invalid_response());
        // The service took the keyset all the same.
        ++version;
        // Must follow the service even though the client reported an error. With the old key the
        // next round would fail at reauthentication and never reach the echo check.
        login = next;
        service_->clear_hostile();
    }
}

// Uses the profile update as a plain call to see how the client turns odd answers into errors,
// then checks that the same client still works.
TEST_F(StandInTest, ScriptedAnswers) {
    struct Case {
        const char* name;
        standin::ScriptedAnswer script;
        SyncError error;
    };
    // `cut` ends the answer early and `stall` holds it back; the defaults do neither.
    const auto scripted = [](int status, std::string body, std::optional<std::size_t> cut = {},
                             bool stall = false, standin::Headers headers = {}) {
        standin::ScriptedAnswer s;
        s.method = "PUT";
        s.path = "v1/account/profile";
        s.status = status;
        s.body = std::move(body);
        s.cut_after = cut;
        s.stall = stall;
        s.headers = std::move(headers);
        return s;
    };
    // An error status without a usable error object becomes the code "unknown" with the status
    // kept. A success status is judged by its body: 204, a second JSON value or trailing text is
    // an invalid answer. The 302 row shows that redirects aren't followed, since the status itself
    // comes back as the error.
    const Case cases[] = {
        {"401 with a message", scripted(401, R"({"error":"unauthorized","message":"expired"})"),
         SyncError::api(401, "unauthorized")},
        {"500 empty", scripted(500, ""), SyncError::api(500, "unknown")},
        {"500 text", scripted(500, "oops"), SyncError::api(500, "unknown")},
        {"500 without error", scripted(500, R"({"e":1})"), SyncError::api(500, "unknown")},
        {"429 not an error object", scripted(429, "[]"), SyncError::api(429, "unknown")},
        {"204 for a record", scripted(204, ""), SyncError::invalid_response()},
        {"a second value", scripted(200, R"({"name":null} {})"), SyncError::invalid_response()},
        {"trailing text", scripted(200, R"({"name":null}x)"), SyncError::invalid_response()},
        {"3xx", scripted(302, "", {}, false, {{"location", "http://127.0.0.1:1/elsewhere"}}),
         SyncError::api(302, "unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->script(c.script);
        auto r = update_profile(*client_, token(), "Ana", std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error) << r.error().message();
    }

    // A cut connection is a network error, not an invalid answer, although the part that arrived
    // is broken JSON too.
    service_->script(scripted(200, R"({"name":"Ana","avatarVersion":1})", 10));
    auto cut = update_profile(*client_, token(), "Ana", std::nullopt);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind(), SyncError::Network) << cut.error().message();

    service_->script(scripted(200, "", {}, true));
    const auto start = std::chrono::steady_clock::now();
    auto stalled = update_profile(*client_, token(), "Ana", std::nullopt);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().kind(), SyncError::Network);
    // The stall timeout is 700 ms, so 5 seconds leaves room for a slow machine and still catches a
    // client that waits without end. The steady clock isn't moved by changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // A token with a line feed never leaves the client.
    service_->reset_requests();
    // Put into a header as it is, the line feed would start a second header, "x-admin". The empty
    // log below shows the request was stopped before sending.
    auto injected = update_profile(*client_, token() + "\nx-admin: 1", "Ana", std::nullopt);
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error().kind(), SyncError::Network);
    EXPECT_TRUE(service_->requests().empty());

    // The real answer after all that.
    auto named = update_profile(*client_, token(), std::nullopt, std::nullopt);
    ASSERT_TRUE(named.has_value()) << named.error().message();
    // A missing name is sent as an explicit null, while the missing second value is left out of
    // the body.
    EXPECT_EQ(service_->requests().back().body, R"({"name":null})");
    ASSERT_TRUE(update_locale(*client_, token(), "pt-BR").has_value());
}

// After a password change the keyset version is 2 and the identity epoch still 1. With the two
// numbers apart, the test can tell which one the service checks the signature against.
TEST_F(StandInTest, RenewalAfterAPasswordChange) {
    // Keyset version 2, identity epoch 1: the material must be signed over the epoch.
    vault::SigningKey login = signing_key(40);
    ASSERT_TRUE(
        upload_keyset(*client_, token(), row(account_.device), account_.login_key, new_keyset(2, login)));
    // The holder is given the new keyset version, 2, to match what the service now has.
    VaultHolder vault(account_.keyset, account_.id, 2);

    FakeSteps steps;
    // The 1 is the identity epoch, and `login` is the key from the upload above, since the
    // account's first login key has been replaced.
    auto renewed =
        renew_recovery_code(*client_, token(), vault.shared(), steps, 1, row(account_.device), login);
    ASSERT_TRUE(renewed.has_value()) << renewed.error().message();
    // The result is nested. The outer level says whether the service refused, the inner one
    // whether a finished renewal was also confirmed.
    EXPECT_TRUE(renewed->has_value());
    EXPECT_EQ(steps.events, (std::vector<std::string>{"find", "store", "save"}));

    // Material signed over the keyset version instead is refused, and the old code goes back.
    FakeSteps wrong;
    auto refused =
        renew_recovery_code(*client_, token(), vault.shared(), wrong, 2, row(account_.device), login);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), SyncError::Api);
    EXPECT_EQ(refused.error().status(), 400);
    EXPECT_EQ(wrong.events, (std::vector<std::string>{"find", "store", "put back"}));
}

// Sorts the service's answers into three ends: accepted, refused and unknown.
TEST_F(StandInTest, RenewalOutcomes) {
    VaultHolder vault(account_.keyset, account_.id, 1);
    using Finished = std::expected<void, RenewalFailure>;
    const auto put = [](int status, std::string body, std::optional<std::size_t> cut = {}) {
        standin::ScriptedAnswer s;
        s.method = "PUT";
        s.path = "v1/account/recovery-code";
        s.status = status;
        s.body = std::move(body);
        s.cut_after = cut;
        return s;
    };
    struct Case {
        const char* name;
        std::optional<standin::ScriptedAnswer> script;
        RenewalOutcome outcome;
        std::vector<std::string> events;
        std::vector<std::string> lines;
    };
    // A 400 or 401 means the service didn't take the new code, so the old one is put back. After a
    // 503 or a dropped connection the service may or may not have taken it, so the steps stop
    // after "store": the old code isn't put back, the new one isn't saved, and a line is logged.
    // That counts as finished, with `CodeUnconfirmed` inside, and not as an outer error.
    const Case cases[] = {
        {"accepted by the stand-in itself", std::nullopt, Finished(), {"find", "store", "save"}, {}},
        {"200", put(200, "{}"), Finished(), {"find", "store", "save"}, {}},
        {"400 x",
         put(400, R"({"error":"x"})"),
         std::unexpected(SyncError::api(400, "x")),
         {"find", "store", "put back"},
         {}},
        {"401 unauthorized",
         put(401, R"({"error":"unauthorized"})"),
         std::unexpected(SyncError::api(401, "unauthorized")),
         {"find", "store", "put back"},
         {}},
        {"503",
         put(503, ""),
         Finished(std::unexpected(RenewalFailure::CodeUnconfirmed)),
         {"find", "store"},
         {"kestrava: the new recovery code was not confirmed: the server answered 503: unknown"}},
        {"dropped",
         put(200, "{}", 0),
         Finished(std::unexpected(RenewalFailure::CodeUnconfirmed)),
         {"find", "store"},
         {"kestrava: the new recovery code was not confirmed: could not reach the server: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.script) service_->script(*c.script);
        // New for each row, as the events and lines are compared in full.
        FakeSteps steps;
        const auto r = renew_recovery_code(*client_, token(), vault.shared(), steps, 1, row(account_.device),
                                           account_.login_key);
        EXPECT_EQ(r, c.outcome) << (r ? "finished" : r.error().message());
        EXPECT_EQ(steps.events, c.events);
        // Fatal, because the loop below indexes `steps.lines` by the expected count. The lines are
        // compared by their start, since the text of a network failure after "could not reach the
        // server: " varies.
        ASSERT_EQ(steps.lines.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_TRUE(steps.lines[i].starts_with(c.lines[i])) << steps.lines[i];
    }
}

}  // namespace
}  // namespace kestrava::sync
