// The signals listener's cycles against the stand-in: what each ending reports, the count of
// cycles that never connected and the waits between them, the cached session, and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "account/server.hpp"
#include "account/signals_listener.hpp"
#include "account_server_fixture.hpp"
#include "app_main.hpp"
#include "crash/crash_filter.hpp"
#include "crash/crash_reports.hpp"
#include "crash/report_message.hpp"
#include "kestrava/testing/waits.hpp"
#include "settings/stores.hpp"
#include "syncing/sync_scheduler.hpp"

namespace kestrava::account::testing {
namespace {

using namespace std::chrono_literals;
using HeardEvent = syncing::ListenerEvent;
using HeardKind = syncing::ListenerEvent::Kind;
using ListenClock = std::chrono::steady_clock;

// Delays a hundredth of the real ones, pings within a tenth of a second.
ListenerTiming fast_listener_timing() {
    ListenerTiming t;
    // The count of failures picks the entry and stays on the last one from 4 on. A cycle that had
    // connected reports 0 failures and so waits the first delay, 10 ms.
    t.retry_delays = {10ms, 20ms, 50ms, 100ms, 300ms};
    t.socket.ping_interval = 50ms;
    // Three ping intervals without an answer pass before the server counts as quiet.
    t.socket.pong_timeout = 150ms;
    t.socket.open_timeout = 2s;
    return t;
}

// The time is taken when the event is drained from the channel, so the distance between two losses
// includes the wait and the requests of the cycle between them.
struct HeardAt {
    HeardEvent event;
    ListenClock::time_point at;
};

// The listener on a thread of its own, its events timed as they come.
class RunningListener {
  public:
    RunningListener(AccountState& state, ListenerTiming timing) {
        // The callback is set before the thread starts, so the first event already finds it. It
        // holds a plain pointer to the channel: a shared one, stored in the channel itself, would
        // keep the channel alive after close_channel().
        channel_->set_wake([this, channel = channel_.get()] {
            for (auto& e : channel->drain()) {
                std::lock_guard lock(mutex_);
                got_.push_back({std::move(e), ListenClock::now()});
            }
        });
        thread_ = std::thread([this, &state, timing] {
            run_signals_listener(state, channel_, abort_, timing);
            // Set once the listener has returned, so a test can see that the task ended by itself
            // without joining the thread.
            ended_ = true;
        });
    }
    // A test can leave early through a failed ASSERT. Destroying a thread that is still joinable
    // would end the whole process, so the destructor stops it too.
    ~RunningListener() { stop(); }

    std::vector<HeardAt> events() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    // Waits (at most 20 s, scaled) until `n` events of `kind` came; the events so far.
    std::vector<HeardAt> wait_for(HeardKind kind, std::size_t n) {
        // When the time runs out the events so far are returned all the same, so callers check the
        // size before they index.
        const auto until = ListenClock::now() + testing_support::scaled(20s);
        for (;;) {
            auto all = events();
            std::size_t seen = 0;
            for (const auto& r : all) seen += r.event.kind == kind ? 1 : 0;
            if (seen >= n || ListenClock::now() > until) return all;
            std::this_thread::sleep_for(5ms);
        }
    }
    // The order of arrival is kept, so entry i of the losses is the loss of cycle i as long as
    // each cycle ends in one.
    static std::vector<HeardAt> only(const std::vector<HeardAt>& all, HeardKind kind) {
        std::vector<HeardAt> out;
        for (const auto& r : all)
            if (r.event.kind == kind) out.push_back(r);
        return out;
    }
    void stop() {
        // The abort has to come before the join, since the listener goes on with new cycles until
        // it is told to stop. The joinable check lets the destructor call this again after a test
        // already did.
        abort_.abort();
        if (thread_.joinable()) thread_.join();
    }
    // Drops the receiving end: the task must end after its next loss.
    void close_channel() { channel_.reset(); }
    bool ended() const { return ended_; }
    sync::SignalsAbort& abort() { return abort_; }

  private:
    std::shared_ptr<syncing::ListenerChannel> channel_ = std::make_shared<syncing::ListenerChannel>();
    sync::SignalsAbort abort_;
    // Guards got_, which the wake callback fills while the test's thread reads copies of it.
    std::mutex mutex_;
    std::vector<HeardAt> got_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

using SignalsListener = ServiceFixture;

TEST_F(SignalsListener, AQuietServerEndsTheCycleAndANewTicketFollowsAfterASecond) {
    // The socket opens but pings stay unanswered, so the cycle ends by the 150 ms pong limit and
    // not by a close from the server.
    standin->signal_switches({{"answerPings", false}});
    RunningListener listener(*state, fast_listener_timing());
    const auto all = listener.wait_for(HeardKind::Lost, 2);
    listener.stop();
    const auto lost = RunningListener::only(all, HeardKind::Lost);
    ASSERT_GE(lost.size(), 2u);
    ASSERT_EQ(all.front().event.kind, HeardKind::Connected);
    // The cycle had connected before it was lost, so it doesn't count as a failure. The second
    // loss reports 0 as well.
    EXPECT_EQ(lost[0].event,
              (HeardEvent{HeardKind::Lost, "hub: could not reach the server: the server went quiet", 0}));
    EXPECT_EQ(lost[1].event.failures, 0u);
    // Every cycle asks for a ticket of its own; the session is reused.
    EXPECT_GE(count("POST", "v1/signals/ticket"), 2u);
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 1u);
}

TEST_F(SignalsListener, CyclesThatNeverConnectCountUpAndWaitLongerEachTime) {
    // The ticket is still given out and the socket upgrade is refused, which is why the reason
    // starts with "hub:" and not with "ticket:".
    standin->signal_switches({{"refuseUpgrades", {{"status", 503}}}});
    const auto timing = fast_listener_timing();
    RunningListener listener(*state, timing);
    const auto lost = RunningListener::only(listener.wait_for(HeardKind::Lost, 6), HeardKind::Lost);
    listener.stop();
    ASSERT_GE(lost.size(), 6u);
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lost[i].event,
                  (HeardEvent{HeardKind::Lost, "hub: the server answered 503: unknown", i + 1}));
    }
    // After the n-th loss the wait is the delay for n: 20, 50, 100, 300, 300 ms here.
    for (std::size_t i = 1; i < 6; ++i) {
        const auto waited = lost[i].at - lost[i - 1].at;
        // Only the lower bound is checked, because the requests of a cycle and a busy machine add
        // to the wait. For i = 1 the bound is 20 ms, and for i = 5 the index is held at 4, which
        // gives 300 ms.
        EXPECT_GE(waited, timing.retry_delays[std::min<std::size_t>(i, 4)]) << i;
    }
    for (const auto& r : listener.events()) EXPECT_NE(r.event.kind, HeardKind::Connected);

    // The application reports the lost signals once, when the count passes 4.
    syncing::Syncing sync;
    sync.listener = syncing::ListenerHandle{};
    std::vector<std::string> reported;
    crash::set_message_sink(
        [&](std::string_view message, std::string_view) { reported.emplace_back(message); });
    // The events carry the counts 1 to 6. Both 5 and 6 are above 4, yet one message is expected.
    for (const auto& r : lost) syncing::handle_listener_event(sync, r.event);
    // The sink refers to the local `reported`, so it is taken out before that goes out of scope.
    crash::set_message_sink({});
    EXPECT_EQ(reported, std::vector<std::string>{"sync: the server's signals can't be reached"});
}

// The same losses with this application's crash-report client: one message event reaches the
// collector however often the count passes 4 in a run.
TEST_F(SignalsListener, LostSignalsReachTheCollectorOncePerRun) {
    standin->signal_switches({{"refuseUpgrades", {{"status", 503}}}});
    RunningListener listener(*state, fast_listener_timing());
    const auto lost = RunningListener::only(listener.wait_for(HeardKind::Lost, 6), HeardKind::Lost);
    listener.stop();
    ASSERT_GE(lost.size(), 6u);

    // The switch is shared by the whole process, so its value is kept here and put back after the
    // reports are closed.
    const bool saved_switch = crash::crash_reports_on.load();
    crash::crash_reports_on = true;
    crash::CrashReportsStart start;
    start.data_folder = dir.path();
    start.release = "0.9.0";
    start.environment = "development";
    start.endpoint = standin->collector_endpoint();
    start.run_in_background = lib::run_report_on_api_pool;
    start.capture_crashes = false;
    crash::CrashReports reports(std::move(start));
    syncing::Syncing sync;
    sync.listener = syncing::ListenerHandle{};
    // The second pass starts again at count 1 and climbs to 6, so the count passes 4 twice in this
    // run while the collector must still hold one event.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& r : lost) syncing::handle_listener_event(sync, r.event);
    }
    // The order matters: reports are handed over on the API pool, so its jobs have to finish
    // before the flush can send what they queued. The collector is read after both.
    ASSERT_TRUE(settings::stores::api_pool().waitForDone(20000));
    ASSERT_TRUE(reports.client()->flush(std::chrono::seconds(20)));
    reports.close();
    crash::crash_reports_on = saved_switch;

    const auto collected = standin->collected_events();
    ASSERT_EQ(collected.size(), 1u);
    const auto& e = collected[0]["event"];
    EXPECT_EQ(e["message"]["formatted"], "sync: the server's signals can't be reached");
    EXPECT_EQ(e["level"], "info");
    // The report's detail ("hub: the server answered 503: unknown") is an extra value, and
    // the filter removes every extra value before the event leaves.
    EXPECT_FALSE(e.contains("extra"));
}

TEST_F(SignalsListener, OnlyAStaleSessionOnTheTicketEmptiesTheCachedSession) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* reason;
        std::size_t sessions_after;  // sessions opened by the end of the second cycle
    };
    // Each case starts with no cached session, so its first cycle opens one. After "unauthorized"
    // that session is dropped and the second cycle opens another, which makes 2; with the other
    // answers it is reused and the count stays 1.
    const Case cases[] = {
        {"stale", 401, R"({"error":"unauthorized"})", "ticket: the server answered 401: unauthorized", 2},
        {"other code", 401, R"({"error":"expired"})", "ticket: the server answered 401: expired", 1},
        {"forbidden", 403, R"({"error":"forbidden"})", "ticket: the server answered 403: forbidden", 1},
        {"not json", 500, "oops", "ticket: the server answered 500: unknown", 1},
    };
    for (const auto& c : cases) {
        forget_service_session(*state);
        standin->reset_requests();
        // The refusal is scripted once, so the second cycle gets a real ticket and connects. The
        // events are then a loss with count 1 followed by Connected.
        standin->script(scripted("POST", "v1/signals/ticket", c.status, c.body));
        RunningListener listener(*state, fast_listener_timing());
        const auto all = listener.wait_for(HeardKind::Connected, 1);
        listener.stop();
        ASSERT_FALSE(all.empty()) << c.name;
        EXPECT_EQ(all[0].event, (HeardEvent{HeardKind::Lost, c.reason, 1})) << c.name;
        ASSERT_GE(all.size(), 2u) << c.name;
        EXPECT_EQ(all[1].event.kind, HeardKind::Connected) << c.name;
        EXPECT_EQ(count("POST", "v1/auth/sessions"), c.sessions_after) << c.name;
    }
    // A refused upgrade, 401 included, leaves the session alone.
    forget_service_session(*state);
    standin->reset_requests();
    standin->signal_switches(
        {{"refuseUpgrades", {{"status", 401}, {"body", R"({"error":"unauthorized"})"}}}});
    RunningListener listener(*state, fast_listener_timing());
    // The body carries the same code that empties the cache when the ticket is refused. Three
    // cycles with one sign-in show that it has no such effect when it comes from the upgrade.
    const auto lost = RunningListener::only(listener.wait_for(HeardKind::Lost, 3), HeardKind::Lost);
    listener.stop();
    ASSERT_GE(lost.size(), 3u);
    EXPECT_EQ(lost[0].event.message, "hub: the server answered 401: unauthorized");
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 1u);
}

TEST_F(SignalsListener, ClosedSocketsAndAMissingSessionAreReportedInTheirForms) {
    auto session = obtain_service_session(*state);
    ASSERT_TRUE(session);
    // Kept to search the reported reasons for it below: a loss message must not carry the session
    // token.
    const std::string token(session->token.view());
    standin->signal_switches({{"closeAtOnce", true}});
    {
        RunningListener listener(*state, fast_listener_timing());
        const auto lost = RunningListener::only(listener.wait_for(HeardKind::Lost, 2), HeardKind::Lost);
        listener.stop();
        ASSERT_GE(lost.size(), 2u);
        // The count is 0 although the socket closed at once, so the opened connection was enough
        // for the cycle to count as connected.
        EXPECT_EQ(lost[0].event,
                  (HeardEvent{HeardKind::Lost,
                              "hub: could not reach the server: the server closed the connection", 0}));
        for (const auto& r : lost) EXPECT_EQ(r.event.message.find(token), std::string::npos);
    }
    forget_service_session(*state);
    // With the cached session gone and the server too, the cycle fails at the sign-in, before a
    // ticket or socket. The reason is therefore the bare diagnostic "Offline" without a prefix,
    // and the failures count up from 1.
    standin.reset();
    RunningListener listener(*state, fast_listener_timing());
    const auto lost = RunningListener::only(listener.wait_for(HeardKind::Lost, 2), HeardKind::Lost);
    listener.stop();
    ASSERT_GE(lost.size(), 2u);
    EXPECT_EQ(lost[0].event, (HeardEvent{HeardKind::Lost, "Offline", 1}));
    EXPECT_EQ(lost[1].event, (HeardEvent{HeardKind::Lost, "Offline", 2}));
}

TEST_F(SignalsListener, StoppingEndsTheTaskAtOnceAndAClosedChannelEndsIt) {
    auto timing = fast_listener_timing();
    // With 30 s between cycles, a stop that returns within a second must have interrupted the wait
    // and not sat it out.
    timing.retry_delays.fill(30s);
    standin->signal_switches({{"refuseUpgrades", {{"status", 503}}}});
    {
        RunningListener waiting(*state, timing);
        // After the first loss the listener has nothing left but its delay, so the stop that
        // follows meets it there.
        ASSERT_FALSE(RunningListener::only(waiting.wait_for(HeardKind::Lost, 1), HeardKind::Lost).empty());
        const auto asked = ListenClock::now();
        waiting.stop();
        EXPECT_LT(ListenClock::now() - asked, 1s);
        EXPECT_EQ(waiting.events().size(), 1u);
    }
    // Null takes the refusal back, so the next listener connects and is stopped while its socket
    // is open.
    standin->signal_switches({{"refuseUpgrades", nullptr}});
    {
        RunningListener reading(*state, timing);
        ASSERT_FALSE(reading.wait_for(HeardKind::Connected, 1).empty());
        const auto asked = ListenClock::now();
        reading.stop();
        EXPECT_LT(ListenClock::now() - asked, 1s);
        EXPECT_EQ(reading.events().size(), 1u);  // Connected only: an abort sends nothing more
    }
    // Back to the short delays: a 30 s wait after the loss could outlast the 20 s this part gives
    // the listener to end.
    RunningListener orphan(*state, fast_listener_timing());
    ASSERT_FALSE(orphan.wait_for(HeardKind::Connected, 1).empty());
    // The channel is closed before the sockets are dropped, so the loss is what the listener can
    // no longer deliver. In the other order it could report the loss and connect again.
    orphan.close_channel();
    standin->drop_signal_sockets();
    // Generous for a loaded machine: what matters is that it ends at all.
    EXPECT_TRUE(testing_support::wait_until_polled([&] { return orphan.ended(); }, 20s,
                                                   {"the orphaned listener to end"}));
}

}  // namespace
}  // namespace kestrava::account::testing
