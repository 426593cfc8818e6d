// The sync run's work against the stand-in, and its failure form as the scheduler reads it.
#include <gtest/gtest.h>

#include <QObject>
#include <atomic>
#include <functional>
#include <stdexcept>

#include "account/sync_run.hpp"
#include "account_server_fixture.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::account::testing {
namespace {

using SyncRunWork = ServiceFixture;

TEST_F(SyncRunWork, ALapsedSessionRunsThePassAgainWithANewSession) {
    ASSERT_TRUE(obtain_service_session(*state));
    standin->reset_requests();
    standin->script(scripted("GET", "v1/sync", 401, R"({"error":"unauthorized"})"));
    auto result = run_sync_work(*state, vault);
    ASSERT_TRUE(result) << result.error().diagnostic();
    // Other requests the run makes are left out, so the check pins only the order of pulls and
    // sign-in. Both pulls carry cursor 0: the refused one must not move the cursor.
    std::vector<std::string> pulls_and_sessions;
    for (const auto& line : log())
        if (line.starts_with("GET v1/sync?") || line.starts_with("POST v1/auth/"))
            pulls_and_sessions.push_back(line);
    EXPECT_EQ(pulls_and_sessions,
              (std::vector<std::string>{"GET v1/sync?cursor=0", "POST v1/auth/challenges",
                                        "POST v1/auth/sessions", "GET v1/sync?cursor=0"}));
}

// The pulled entries are checked on the account's pass runner, the threads the application lends,
// not one by one on the run's own thread: a new computer's first pull may bring thousands.
TEST_F(SyncRunWork, ThePullChecksItsEntriesOnThePassRunner) {
    for (std::uint8_t n = 0; n < 2; ++n) {
        const auto item = vault::new_item(vault::ItemContent(vault::Login{}), 1700000000000 + n);
        ASSERT_TRUE(
            vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    }
    ASSERT_TRUE(run_sync_work(*state, vault));
    // This second computer has pulled nothing yet, so its run must bring in both items the first
    // one has just uploaded.
    Computer desk;
    set_up_computer(desk, "desk");
    std::atomic<std::size_t> lent{0};
    // This runner lends no threads: it adds up the tasks it is handed and runs them in place
    // before returning. Entries checked without it would leave the count at zero.
    desk.state->service.pass_runner = [&lent](std::size_t count,
                                              const std::function<void(std::size_t)>& task) {
        lent += count;
        for (std::size_t i = 0; i < count; ++i) task(i);
    };
    auto report = run_sync_work(*desk.state, desk.vault);
    ASSERT_TRUE(report) << report.error().diagnostic();
    EXPECT_EQ(report->applied, 2u);
    // This is a lower bound because other work of the run may also go through the runner, while
    // two entries need at least two tasks.
    EXPECT_GE(lent.load(), 2u);
}

TEST_F(SyncRunWork, AStoppedServiceIsOffline) {
    ASSERT_TRUE(obtain_service_session(*state));
    standin.reset();
    auto result = run_sync_work(*state, vault);
    ASSERT_FALSE(result);
    EXPECT_EQ(run_failure_of(result.error()).kind, syncing::RunFailure::Kind::Offline);
}

TEST(SyncRunFailure, EachCallErrorReadsAsTheSchedulerExpects) {
    using K = syncing::RunFailure::Kind;
    struct Case {
        CallError error;
        syncing::RunFailure expected;
    };
    const Case cases[] = {
        {CallError::offline(), {K::Offline, "", "Offline"}},
        {CallError::of_code("device_revoked"), {K::Server, "device_revoked", "Server(\"device_revoked\")"}},
        {CallError::of_code("forbidden"), {K::Server, "forbidden", "Server(\"forbidden\")"}},
        {CallError::device_keys(CallError::DeviceKeysCause::Unavailable),
         {K::Other, "", "DeviceKeys(Unavailable)"}},
        {CallError::wrong_password(), {K::Other, "", "WrongPassword"}},
        {CallError::internal(), syncing::RunFailure::internal()},
        {CallError::unwritable(), {K::Unwritable, "", "Unwritable"}},
    };
    // The expected text is printed on a mismatch, which tells the rows of the table apart.
    for (const auto& c : cases) EXPECT_EQ(run_failure_of(c.error), c.expected) << c.expected.text;
}

TEST(SyncRunTask, AWorkThatFaultsEndsAsInternal) {
    QObject context;
    std::optional<syncing::RunResult> got;
    // The exception must not escape the run: it has to arrive at the callback as a result without
    // a report. That result may come later than this call returns, hence the wait below.
    start_sync_run(
        &context, []() -> CallResult<sync::SyncReport> { throw std::runtime_error("broken"); },
        [&](syncing::RunResult r) { got = std::move(r); });
    ASSERT_TRUE(wait_until([&] { return got.has_value(); }));
    EXPECT_FALSE(got->report);
    EXPECT_EQ(got->failure, syncing::RunFailure::internal());
}

}  // namespace
}  // namespace kestrava::account::testing
