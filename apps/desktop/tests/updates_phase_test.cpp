// The updater's phase machine and the watch loop's choice at each wake-up.
#include <gtest/gtest.h>

#include "updates/update_phase.hpp"
#include "updates/update_schedule.hpp"

namespace kestrava::updates {
namespace {

using K = UpdatePhaseKind;
using E = UpdateEvent;

// Tries all 35 pairs of seven phases and five events. Eight are listed as accepted, and the other
// 27 must be refused.
TEST(UpdatePhases, AcceptsExactlyTheTablesPairs) {
    // Both lists are kept by hand: a phase or event missing here is not tried at all, and the test
    // would still pass.
    constexpr K kPhases[] = {K::Idle,  K::Checking, K::Installing, K::UpToDate,
                             K::Ready, K::Failed,   K::Unsupported};
    constexpr E kEvents[] = {E::Check, E::FindNothing, E::Find, E::Install, E::Fail};
    struct Accepted {
        K from;
        E event;
        K to;
    };
    constexpr Accepted kAccepted[] = {
        {K::Idle, E::Check, K::Checking},      {K::UpToDate, E::Check, K::Checking},
        {K::Failed, E::Check, K::Checking},    {K::Checking, E::FindNothing, K::UpToDate},
        {K::Checking, E::Find, K::Installing}, {K::Checking, E::Fail, K::Failed},
        {K::Installing, E::Install, K::Ready}, {K::Installing, E::Fail, K::Failed},
    };
    for (K from : kPhases) {
        for (E event : kEvents) {
            SCOPED_TRACE(std::string(phase_name(from)) + " + " + std::string(event_name(event)));
            // The text is filled in even for phases that carry none, so that clearing it on a move
            // and keeping it on a refusal can be told apart.
            UpdatePhase phase{from, "1.2.3"};
            const auto r = advance_update_phase(phase, event);
            const auto* row = std::ranges::find_if(
                kAccepted, [&](const Accepted& a) { return a.from == from && a.event == event; });
            // A pair without a row in the table leaves the search at the end, which means the
            // event must be refused.
            if (row != std::end(kAccepted)) {
                ASSERT_TRUE(r.has_value());
                // The machine leaves the text empty; the check fills it after the move.
                EXPECT_EQ(phase, (UpdatePhase{row->to, ""}));
            } else {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error(), (PhaseError{phase_name(from), event_name(event)}));
                // A refused event may not change anything, neither the kind nor the text.
                EXPECT_EQ(phase, (UpdatePhase{from, "1.2.3"}));
            }
        }
    }
}

// Spells the names out, since the table test compares them with the same functions that produce
// them and would not notice a changed spelling.
TEST(UpdatePhases, RefusalNamesBothSides) {
    UpdatePhase ready{K::Ready, "0.9.1"};
    const auto r = advance_update_phase(ready, E::Check);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().phase, "Ready");
    EXPECT_EQ(r.error().event, "check");
    UpdatePhase unsupported{K::Unsupported, ""};
    const auto u = advance_update_phase(unsupported, E::FindNothing);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error(), (PhaseError{"Unsupported", "find_nothing"}));
}

TEST(UpdateSchedule, WakeUpsFollowThePhaseAndTheTimes) {
    using namespace std::chrono_literals;
    const UpdateClock::time_point t0{std::chrono::hours(1)};
    struct Case {
        const char* name;
        K phase;
        // Empty while no check has been started in this run, which is a different state from a
        // check started at t0 itself.
        std::optional<UpdateClock::duration> check_started;  // after t0
        UpdateClock::duration now;                           // after t0
        WakeStep step;
    };
    // Without an earlier check the limit is 90 seconds from t0; with one it is six hours, 21,600
    // seconds, from that check's start. A check begun at 10 s is therefore followed by nothing at
    // 21,609.999 s and by the next check at 21,610 s. A check by hand at 0 s puts 120 s under the
    // longer limit, and a negative elapsed time counts as not yet due.
    const Case kCases[] = {
        {"first wake-up", K::Idle, std::nullopt, 60s, WakeStep::Nothing},
        {"89.9 s after start", K::Idle, std::nullopt, 89s + 900ms, WakeStep::Nothing},
        {"second wake-up", K::Idle, std::nullopt, 120s, WakeStep::CheckIfAutomatic},
        {"90 s after start", K::Idle, std::nullopt, 90s, WakeStep::CheckIfAutomatic},
        {"clock before start", K::Idle, std::nullopt, -5s, WakeStep::Nothing},
        {"just under six hours after a check", K::UpToDate, 10s, 10s + 21'599s + 999ms, WakeStep::Nothing},
        {"six hours after a check", K::UpToDate, 10s, 10s + 21'600s, WakeStep::CheckIfAutomatic},
        {"failed check counts from its start", K::Failed, 100s, 200s, WakeStep::Nothing},
        {"manual check at start resets the limit", K::UpToDate, 0s, 120s, WakeStep::Nothing},
        {"checking", K::Checking, 0s, 100'000s, WakeStep::Nothing},
        {"installing", K::Installing, 0s, 100'000s, WakeStep::Nothing},
        {"unsupported", K::Unsupported, std::nullopt, 100'000s, WakeStep::Nothing},
        {"ready", K::Ready, 0s, 61s, WakeStep::RestartIfIdle},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        WakeInput in{c.phase, std::nullopt, t0, t0 + c.now};
        // The offset is turned into a time point only when there is one, so "never checked"
        // reaches wake_step as an empty value.
        if (c.check_started) in.check_started = t0 + *c.check_started;
        EXPECT_EQ(wake_step(in), c.step);
    }
}

}  // namespace
}  // namespace kestrava::updates
