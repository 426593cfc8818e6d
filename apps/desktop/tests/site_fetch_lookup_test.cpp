// The site fetch's name lookups: a few threads for any number of hosts and callers, one lookup
// per host at a time, answers kept, and callers that give up leaving nothing queued behind.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "site_fetch/name_lookup.hpp"

namespace kestrava::site_fetch {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A lookup the test holds until it lets a host through; it counts the calls per host and the
// most that ran at once.
struct HeldLookups {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> released;
    bool release_all = false;
    std::map<std::string, int> calls;
    std::map<std::string, LookupResult> answers;  // default: one documentation address
    int running = 0;
    int most = 0;

    LookupFunction function() {
        return [this](const std::string& host) -> LookupResult {
            std::unique_lock lock(mutex);
            ++calls[host];
            most = std::max(most, ++running);
            changed.notify_all();
            changed.wait(lock, [&] { return release_all || released.contains(host); });
            --running;
            changed.notify_all();
            auto it = answers.find(host);
            return it != answers.end() ? it->second : LookupResult(std::vector<std::string>{"198.51.100.7"});
        };
    }
    void release(const std::string& host) {
        std::lock_guard lock(mutex);
        released.insert(host);
        changed.notify_all();
    }
    void release_everything() {
        std::lock_guard lock(mutex);
        release_all = true;
        changed.notify_all();
    }
    bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
    int calls_of(const std::string& host) {
        std::lock_guard lock(mutex);
        return calls[host];
    }
};

NameResolverOptions options_with(HeldLookups& held, std::size_t threads) {
    NameResolverOptions o;
    o.threads = threads;
    o.lookup = held.function();
    return o;
}

TEST(NameLookup, ManyCallersOfManyHostsShareOneLookupPerHostOnAtMostItsThreads) {
    HeldLookups held;
    NameResolver resolver(options_with(held, 4));
    const std::vector<std::string> hosts = {"a.test", "b.test", "c.test", "d.test",
                                            "e.test", "f.test", "g.test"};
    std::vector<std::thread> callers;
    std::mutex results_mutex;
    std::vector<LookupResult> results;
    for (int round = 0; round < 3; ++round) {
        for (const auto& host : hosts) {
            callers.emplace_back([&, host] {
                auto r = resolver.resolve(host, Clock::now() + 30s);
                std::lock_guard lock(results_mutex);
                results.push_back(std::move(r));
            });
        }
    }
    // Four lookups run; the other hosts wait their turn instead of getting threads of their own.
    ASSERT_TRUE(held.wait_until([&] { return held.running == 4; }));
    EXPECT_EQ(resolver.threads_running(), 4u);
    held.release_everything();
    for (auto& t : callers) t.join();
    ASSERT_EQ(results.size(), 21u);
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, std::vector<std::string>{"198.51.100.7"});
    }
    for (const auto& host : hosts) EXPECT_EQ(held.calls_of(host), 1) << host;
    EXPECT_EQ(held.most, 4);
    EXPECT_LE(resolver.threads_running(), 4u);
}

TEST(NameLookup, AnswersAndTheNetworksFailuresAreKeptForTheirOwnTimes) {
    struct Case {
        const char* name;
        LookupResult answer;
        std::chrono::milliseconds keep_answer;
        std::chrono::milliseconds keep_unreachable;
        int calls_after_two;
    };
    const Case cases[] = {
        {"addresses kept", std::vector<std::string>{"2001:db8::5", "198.51.100.9"}, 1h, 0ms, 1},
        {"addresses no longer kept", std::vector<std::string>{"198.51.100.9"}, 0ms, 1h, 2},
        {"no such name kept like an answer", std::unexpected(LookupFailure::NoSuchName), 1h, 0ms, 1},
        {"the network down kept for its own time", std::unexpected(LookupFailure::Unreachable), 0ms, 1h, 1},
        {"the network down asked again", std::unexpected(LookupFailure::Unreachable), 1h, 0ms, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldLookups held;
        held.answers["a.test"] = c.answer;
        held.release_everything();
        auto o = options_with(held, 2);
        o.keep_answer = c.keep_answer;
        o.keep_unreachable = c.keep_unreachable;
        NameResolver resolver(std::move(o));
        EXPECT_EQ(resolver.resolve("a.test", Clock::now() + 10s), c.answer);
        EXPECT_EQ(resolver.resolve("a.test", Clock::now() + 10s), c.answer);
        EXPECT_EQ(held.calls_of("a.test"), c.calls_after_two);
    }
}

TEST(NameLookup, ACallerThatGivesUpLeavesNothingQueuedAndALateAnswerIsKept) {
    HeldLookups held;
    NameResolver resolver(options_with(held, 1));
    std::thread busy([&] { (void)resolver.resolve("busy.test", Clock::now() + 30s); });
    ASSERT_TRUE(held.wait_until([&] { return held.running == 1; }));
    // The only thread is busy: these wait in the queue, and their callers give up.
    EXPECT_EQ(resolver.resolve("given-up.test", Clock::now() + 50ms),
              std::unexpected(LookupFailure::TimedOut));
    held.release("busy.test");
    busy.join();
    held.release("next.test");
    EXPECT_TRUE(resolver.resolve("next.test", Clock::now() + 10s).has_value());
    // The queue is served in order: had the given-up host stayed queued, it would have gone first.
    EXPECT_EQ(held.calls_of("given-up.test"), 0);

    // A lookup under way when its caller gives up still ends, and its answer serves the next one.
    std::thread slow_caller([&] {
        EXPECT_EQ(resolver.resolve("slow.test", Clock::now() + 50ms),
                  std::unexpected(LookupFailure::TimedOut));
    });
    ASSERT_TRUE(held.wait_until([&] { return held.calls["slow.test"] == 1; }));
    slow_caller.join();
    held.release("slow.test");
    ASSERT_TRUE(held.wait_until([&] { return held.running == 0; }));
    EXPECT_TRUE(resolver.resolve("slow.test", Clock::now() + 10s).has_value());
    EXPECT_EQ(held.calls_of("slow.test"), 1);
    held.release_everything();
}

TEST(NameLookup, StoppingAnswersEveryWaitingCallerAtOnce) {
    HeldLookups held;
    NameResolver resolver(options_with(held, 2));
    std::vector<std::thread> callers;
    std::atomic<int> unreachable{0};
    for (const char* host : {"a.test", "b.test", "c.test"}) {
        callers.emplace_back([&, host] {
            if (resolver.resolve(host, Clock::now() + 1h) == std::unexpected(LookupFailure::Unreachable))
                ++unreachable;
        });
    }
    ASSERT_TRUE(held.wait_until([&] { return held.running == 2; }));
    const auto before = Clock::now();
    resolver.stop();
    for (auto& t : callers) t.join();
    EXPECT_EQ(unreachable.load(), 3);
    EXPECT_LT(Clock::now() - before, 10s);
    EXPECT_EQ(resolver.resolve("d.test", Clock::now() + 1h), std::unexpected(LookupFailure::Unreachable));
    held.release_everything();
}

// The names are items' sites: forgetting (at the lock) drops every kept answer, a caller of a
// lookup under way hears Unreachable at once, and that lookup's late answer is not kept; the
// next caller looks the name up again.
TEST(NameLookup, ForgettingDropsKeptAnswersAndLookupsUnderWay) {
    HeldLookups held;
    NameResolver resolver(options_with(held, 2));
    held.release("kept.test");
    ASSERT_TRUE(resolver.resolve("kept.test", Clock::now() + 10s).has_value());
    ASSERT_TRUE(resolver.resolve("kept.test", Clock::now() + 10s).has_value());
    EXPECT_EQ(held.calls_of("kept.test"), 1) << "the answer was kept";

    std::optional<LookupResult> waiting;
    std::thread caller([&] { waiting = resolver.resolve("held.test", Clock::now() + 30s); });
    ASSERT_TRUE(held.wait_until([&] { return held.calls["held.test"] == 1; }));
    const auto forgot_at = Clock::now();
    resolver.forget();
    caller.join();
    EXPECT_LT(Clock::now() - forgot_at, 5s) << "the caller did not wait for the lookup";
    ASSERT_TRUE(waiting.has_value());
    ASSERT_FALSE(waiting->has_value());
    EXPECT_EQ(waiting->error(), LookupFailure::Unreachable);

    held.release("held.test");
    ASSERT_TRUE(held.wait_until([&] { return held.running == 0; }));
    ASSERT_TRUE(resolver.resolve("kept.test", Clock::now() + 10s).has_value());
    EXPECT_EQ(held.calls_of("kept.test"), 2) << "the kept answer was forgotten";
    ASSERT_TRUE(resolver.resolve("held.test", Clock::now() + 10s).has_value());
    EXPECT_EQ(held.calls_of("held.test"), 2) << "the late answer was not kept";
}

TEST(NameLookup, TheSystemResolverAnswersForThisComputersOwnName) {
    auto found = system_lookup("localhost");
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(std::find_if(found->begin(), found->end(), [](const std::string& a) {
                    return a == "127.0.0.1" || a == "::1";
                }) != found->end());
}

}  // namespace
}  // namespace kestrava::site_fetch
