// The service session, authorised calls, the password check and change against the stand-in
// running as a real process, read from its request log.
#include <gtest/gtest.h>

#include <thread>

#include "account/server.hpp"
#include "account_server_fixture.hpp"
#include "kestrava/sync/client/account_calls.hpp"

namespace kestrava::account {
namespace {

using testing::scripted;
using testing::ServiceFixture;

// Two requests of the service; between them in its first run `between` runs once.
struct TwoRequests {
    // The count sits behind a shared pointer, so copies of the object add to one count and
    // operator() can count while it stays const.
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    std::function<void()> between;
    sync::SyncResult<int> operator()(const sync::ServiceClient& client, std::string_view token) const {
        ++*runs;
        auto first = sync::send_request(client, sync::Method::Get, "v1/account", token);
        if (!first) return std::unexpected(first.error());
        // The hook fires in run 1 alone. What it breaks hits the second request of that run, and
        // run 2 then goes through undisturbed.
        if (*runs == 1 && between) between();
        auto second = sync::send_request(client, sync::Method::Get, "v1/devices?locale=en", token);
        if (!second) return std::unexpected(second.error());
        return *runs;
    }
};

// The smallest operation for run_authorised: one request and the value 1. The error is passed on
// as it came, because its code decides whether the session is renewed.
sync::SyncResult<int> get_account(const sync::ServiceClient& client, std::string_view token) {
    auto a = sync::send_request(client, sync::Method::Get, "v1/account", token);
    if (!a) return std::unexpected(a.error());
    return 1;
}

TEST_F(ServiceFixture, TwoCallsOnAnEmptyCacheShareOneExchange) {
    // Each optional is filled by its own thread and read after both joins. The first dereference
    // below reaches the call's result, the second the session in it.
    std::optional<CallResult<ServiceSession>> a, b;
    std::thread t1([&] { a = obtain_service_session(*state); });
    std::thread t2([&] { b = obtain_service_session(*state); });
    t1.join();
    t2.join();
    ASSERT_TRUE(*a);
    ASSERT_TRUE(*b);
    EXPECT_EQ((*a)->token.view(), (*b)->token.view());
    // Whichever thread comes first signs in, and the other must get the same token. One challenge
    // and one session in the log rule out a second exchange whose result was thrown away.
    EXPECT_EQ(count("POST", "v1/auth/challenges"), 1u);
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 1u);
    EXPECT_EQ((*a)->identity_epoch, acc.identity_epoch);
}

TEST_F(ServiceFixture, SessionIsReusedUnder3300SecondsOfUptime) {
    auto first = obtain_service_session(*state);
    ASSERT_TRUE(first);
    // The fake uptime starts at 1000 s, so the session is stored at 1000 and asked for again at
    // 4299, an age of 3299 s. One second more makes the age exactly 3300, which already counts as
    // too old.
    uptime.advance(3299);
    auto reused = obtain_service_session(*state);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->token.view(), first->token.view());
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 1u);
    uptime.advance(1);
    auto renewed = obtain_service_session(*state);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->token.view(), first->token.view());
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 2u);
    // A clock reading before the stored moment counts as no time passed.
    uptime.advance(-100000);
    // The renewed session was stored at 4300 and the clock now reads 4300 - 100000 = -95700. The
    // session count stays at 2, so the negative age neither expires the session nor wraps into a
    // huge one.
    ASSERT_TRUE(obtain_service_session(*state));
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 2u);
}

TEST_F(ServiceFixture, ExpiredSessionIsRenewedOnceAndTheOperationRerunsFromItsStart) {
    ASSERT_TRUE(obtain_service_session(*state));
    // The first sign-in is cleared from the log but its session stays cached, so the log compared
    // below starts with the operation's own first request.
    standin->reset_requests();
    TwoRequests op;
    op.between = [this] { standin->expire_sessions(); };
    auto result = run_authorised(*state, op);
    ASSERT_TRUE(result) << result.error().diagnostic();
    // The value is the number of the run that succeeded. Run 1 read the account and was refused at
    // the devices, and run 2 sent both requests again, so an operation given to run_authorised
    // must bear being repeated from its start.
    EXPECT_EQ(*result, 2);
    const std::vector<std::string> expected = {
        "GET v1/account",        "GET v1/devices?locale=en", "POST v1/auth/challenges",
        "POST v1/auth/sessions", "GET v1/account",           "GET v1/devices?locale=en",
    };
    EXPECT_EQ(log(), expected);
}

TEST_F(ServiceFixture, UnauthorizedTwiceEndsAfterExactlyTwoRuns) {
    // Two scripted refusals cover one request in each of two runs. A third run would get the
    // ordinary answer and succeed, and the test would notice it.
    standin->script(scripted("GET", "v1/account", 401, R"({"error":"unauthorized"})", 2));
    int runs = 0;
    auto result = run_authorised(*state, [&](const sync::ServiceClient& c, std::string_view t) {
        ++runs;
        return get_account(c, t);
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CallError::of_code("unauthorized"));
    EXPECT_EQ(runs, 2);
    // One session was opened for the empty cache and one after the first refusal. The second
    // refusal ends the call without another sign-in.
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 2u);
}

TEST_F(ServiceFixture, OtherRefusalsAreNotRetried) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* code;
    };
    // A renewal needs the exact code "unauthorized": the status 401 alone isn't enough, a capital
    // letter makes it another code, and a body that can't be read becomes "unknown".
    const Case cases[] = {
        {"revoked", 401, R"({"error":"device_revoked"})", "device_revoked"},
        {"forbidden", 403, R"({"error":"forbidden"})", "forbidden"},
        {"capital", 401, R"({"error":"Unauthorized"})", "Unauthorized"},
        {"unreadable body", 401, "<html>", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin->reset_requests();
        // The answer is scripted for one request, so a wrong retry would reach the ordinary answer
        // and show up as a success with two runs.
        standin->script(scripted("GET", "v1/account", c.status, c.body));
        int runs = 0;
        auto result = run_authorised(*state, [&](const sync::ServiceClient& cl, std::string_view t) {
            ++runs;
            return get_account(cl, t);
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), CallError::of_code(c.code));
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(count("GET", "v1/account"), 1u);
    }
}

TEST_F(ServiceFixture, TrickledSessionAnswerEndsAndTheNextCallGoesThrough) {
    // The session answer drips a byte every 200 ms: the stall limit never strikes, the
    // whole-call deadline does, and the call waiting behind the session lock then runs.
    sync::HttpSettings http;
    http.stall_timeout = std::chrono::milliseconds(1000);
    http.total_timeout = std::chrono::milliseconds(1500);
    http.min_speed_time = std::chrono::seconds(1);
    // The HTTP settings go into the client when it is built, so the state is made anew. It uses
    // the same folder and so finds the same device.json, but its session cache is empty and the
    // first call has to sign in.
    make_state(http);
    // 200 bytes at 200 ms each would take 40 s. Each gap is well below the 1000 ms stall limit, so
    // the 1500 ms total is what ends the call. The script holds for one answer, and the second
    // call's sign-in is answered normally.
    auto drip = scripted("POST", "v1/auth/sessions", 200, std::string(200, ' '));
    drip.trickle_ms = 200;
    standin->script(drip);
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    std::optional<CallResult<int>> first, next;
    std::thread t1([&] { first = run_authorised(*state, get_account); });
    // The second call starts once the first holds the session lock and waits for its answer.
    testing_support::wait_until_polled([&] { return count("POST", "v1/auth/sessions") != 0; },
                                       std::chrono::seconds(5), {"the first call's sign-in request"});
    std::thread t2([&] { next = run_authorised(*state, get_account); });
    t1.join();
    t2.join();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error(), CallError::offline());
    EXPECT_TRUE(*next) << next->error().diagnostic();
    // The first call takes about 1.5 s and the second a normal exchange. The bound of 6 s leaves
    // room for a slow machine and is still far from the 40 s of the full drip.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

TEST_F(ServiceFixture, StoppedServiceIsOfflineWithOneLine) {
    standin->stop();
    ::testing::internal::CaptureStderr();
    auto result = run_authorised(*state, get_account);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CallError::offline());
    EXPECT_TRUE(err.starts_with("kestrava: could not reach the server: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST_F(ServiceFixture, WithoutDeviceSecretsNothingIsSent) {
    // No session is cached yet, so the call has to sign in and needs the secrets of this file. It
    // fails before the operation runs and before a request leaves.
    std::filesystem::remove(state->device_path);
    int runs = 0;
    auto result = run_authorised(*state, [&](const sync::ServiceClient& c, std::string_view t) {
        ++runs;
        return get_account(c, t);
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CallError::device_keys());
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(log().empty());
}

TEST_F(ServiceFixture, SessionOfAnotherAccountIsRefusedAndNotCached) {
    auto other = standin->create_account("bo@example.com");
    ASSERT_TRUE(other) << other.error();
    // A real session answer for Bo, handed out when Ana's device signs in. Status and form are in
    // order, so what is left to refuse is whose session it is.
    const auto foreign = standin->session_answer(*other, other->device);
    ASSERT_EQ(foreign.status, 200);
    standin->script(scripted("POST", "v1/auth/sessions", 200, foreign.body));
    ::testing::internal::CaptureStderr();
    auto result = obtain_service_session(*state);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CallError::of_code("invalid_response"));
    EXPECT_NE(err.find("kestrava: server error: "), std::string::npos);
    // Had the entry been kept, later calls would have taken Bo's token from the cache without
    // another check at sign-in.
    EXPECT_FALSE(state->sessions.entry.has_value());
}

TEST_F(ServiceFixture, SessionWorksWhileLocked) {
    (void)vault.take();
    // The account state was built without the vault, and signing in takes the device secrets, so
    // the call succeeds with the open vault taken out.
    auto result = run_authorised(*state, get_account);
    ASSERT_TRUE(result) << result.error().diagnostic();
}

// An outcome that is there before the caller has returned (a task that ended at once) reaches
// `apply` from the event loop all the same, never inside the caller; and not at all once its
// context is gone.
TEST(ApplyOnMainThread, AnOutcomeComesFromTheEventLoopWhileItsContextLives) {
    struct Case {
        const char* name;
        bool context_kept;
    };
    for (const auto& c : {Case{"context kept", true}, Case{"context gone", false}}) {
        SCOPED_TRACE(c.name);
        auto context = std::make_unique<QObject>();
        int applied = 0;
        // The future is finished before the call. Applying it directly would make `applied` 7 by
        // the next check; the value 0 there shows that it was deferred. An error would give -1,
        // which ends the wait below but fails the last check.
        apply_on_main_thread<CallResult<int>>(QtFuture::makeReadyFuture(std::optional<CallResult<int>>(7)),
                                              context.get(),
                                              [&](CallResult<int> r) { applied = r ? *r : -1; });
        EXPECT_EQ(applied, 0) << "applied inside the caller";
        if (c.context_kept) {
            EXPECT_TRUE(
                testing_support::wait_with_events([&] { return applied != 0; }, std::chrono::seconds(2)));
        } else {
            // The context goes before events are processed, so an outcome already queued for it
            // has to be dropped and `applied` stays 0.
            context.reset();
            QCoreApplication::processEvents();  // what was posted for it is delivered now
        }
        EXPECT_EQ(applied, c.context_kept ? 7 : 0);
    }
}

TEST(CallErrorDiagnostic, NamesTheKindAndItsData) {
    EXPECT_EQ(CallError::of_code("unauthorized").diagnostic(), "Server(unauthorized)");
    EXPECT_EQ(CallError::offline().diagnostic(), "Offline");
    EXPECT_EQ(CallError::device_keys().diagnostic(), "DeviceKeys(Failed)");
    EXPECT_EQ(CallError::internal().diagnostic(), "Internal");
}

vault::SecretString secret(std::string_view text) {
    return vault::SecretString(text);
}

TEST_F(ServiceFixture, DeletingTheAccountNeedsTheReauthentication) {
    // Without it the service refuses; with it the account goes.
    auto bare = run_authorised(*state, [](const sync::ServiceClient& c, std::string_view t) {
        return sync::send_request(c, sync::Method::Delete, "v1/account", t);
    });
    ASSERT_FALSE(bare);
    // The kind shows that the service answered and refused, as opposed to a call that never
    // reached it.
    EXPECT_EQ(bare.error().kind, CallError::Code);
    // Saving the profile works after the refused deletion, so the account is still there.
    auto profile = save_profile(*state, std::string("Ana"), std::nullopt);
    ASSERT_TRUE(profile) << profile.error().diagnostic();
    EXPECT_EQ(profile->name, std::optional<std::string>("Ana"));
    // This is the password the fixture created the account with. The confirmation it yields is
    // what delete_account takes beyond the session.
    auto confirmation = confirm_master_password(*state, secret("correct horse 1"));
    ASSERT_TRUE(confirmation);
    auto deleted = delete_account(*state, *confirmation);
    ASSERT_TRUE(deleted) << deleted.error().diagnostic();
}

TEST(AvatarPath, NamesThePersonAndVersion) {
    vault::IdBytes id{};
    // Byte i becomes i * 0x11: 0 gives 00, 1 gives 11 and 15 gives ff. Each byte is different, so
    // a swapped byte or a misplaced hyphen in the path would show.
    for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i * 0x11);
    EXPECT_EQ(avatar_path(id, 7), "v1/users/00112233-4455-6677-8899-aabbccddeeff/avatar?v=7");
}

}  // namespace
}  // namespace kestrava::account
