// The recovery wait's clock texts and dates, the strength meter and the window's own rules.
#include <gtest/gtest.h>

#include "i18n/translations.hpp"
#include "signin/auth_rules.hpp"
#include "signin/recovery_clock.hpp"
#include "signin/strength_meter.hpp"

namespace kestrava::signin {
namespace {

using namespace std::chrono;

const Instant kNow = sys_days(year(2026) / December / 16) + hours(12);

// Part of a minute counts as a whole one: 60,000 ms gives 1 but 60,001 ms gives 2. Even 1 ms gives
// 1, so 0 means that the wait is over; a past end stays at 0.
TEST(RecoveryClock, MinutesLeftRoundUp) {
    struct Case {
        const char* name;
        std::int64_t ahead_ms;
        std::int64_t minutes;
    };
    const Case cases[] = {
        {"90,001 ms", 90'001, 2},
        {"60,000 ms", 60'000, 1},
        {"60,001 ms", 60'001, 2},
        {"1 ms", 1, 1},
        {"now", 0, 0},
        {"past", -5'000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(minutes_left(kNow + milliseconds(c.ahead_ms), kNow), c.minutes);
    }
}

// The count splits into hours and leftover minutes, and a zero part is dropped, except that zero
// itself keeps "0min". Hours don't roll over into days, so 1440 minutes read "24h".
TEST(RecoveryClock, TimeLeftTextInBothLanguages) {
    struct Case {
        std::int64_t minutes;
        const char* text;
    };
    const Case cases[] = {{1, "1min"},     {59, "59min"}, {60, "1h"},
                          {61, "1h 1min"}, {1440, "24h"}, {0, "0min"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(time_left_text(c.minutes, true), c.text);
        EXPECT_EQ(time_left_text(c.minutes, false), c.text);  // the same signs in pt-BR
    }
}

TEST(RecoveryClock, Progress) {
    const Instant start = kNow;
    struct Case {
        const char* name;
        Instant available;
        Instant now;
        float value;
    };
    // The first case has a length of zero, which can't be divided by and has to come out full. In
    // the third, the clock stands five minutes before the start, and -5/60 must show as 0.
    const Case cases[] = {
        {"no length is full", start, start, 1.0f},
        {"past the end is full", start + hours(1), start + hours(2), 1.0f},
        {"clock before the start is empty", start + hours(1), start - minutes(5), 0.0f},
        {"half", start + hours(2), start + hours(1), 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(wait_progress(start, c.available, c.now), c.value);
    }
}

LocalDateTime at(int y, unsigned m, unsigned d, int h, int min) {
    return LocalDateTime{year(y) / month(m) / day(d), h, min};
}

// "Today" and "tomorrow" go by the calendar day, however few hours lie between, and the date
// follows them. English takes the 12-hour clock, so 0:30 is "12:30 AM"; Portuguese pads the hour,
// as in "09:07".
TEST(RecoveryClock, ReadyText) {
    const auto dec16 = year(2026) / December / 16;
    struct Case {
        const char* name;
        year_month_day today;
        LocalDateTime ready;
        bool english;
        const char* text;
    };
    // "Tomorrow" has to come from calendar arithmetic. After Feb 28 comes Feb 29 in 2028, so Mar 1
    // gets no word there, but in 2027 Mar 1 is the very next day and does.
    const Case cases[] = {
        {"worked example, en", year(2026) / December / 10, at(2026, 12, 16, 15, 5), true, "Dec 16, 3:05 PM"},
        {"worked example, pt-BR", year(2026) / December / 10, at(2026, 12, 16, 15, 5), false,
         "16 de dez., 15:05"},
        {"today", dec16, at(2026, 12, 16, 15, 5), true, "today, Dec 16, 3:05 PM"},
        {"hoje", dec16, at(2026, 12, 16, 9, 7), false, "hoje, 16 de dez., 09:07"},
        {"tomorrow after midnight", dec16, at(2026, 12, 17, 0, 30), true, "tomorrow, Dec 17, 12:30 AM"},
        {"amanhã", dec16, at(2026, 12, 17, 0, 30), false, "amanhã, 17 de dez., 00:30"},
        {"noon two days ahead", dec16, at(2026, 12, 18, 12, 0), true, "Dec 18, 12:00 PM"},
        {"Dec 31 to Jan 1", year(2026) / December / 31, at(2027, 1, 1, 8, 0), true,
         "tomorrow, Jan 1, 8:00 AM"},
        {"Feb 28 to 29 in a leap year", year(2028) / February / 28, at(2028, 2, 29, 23, 59), true,
         "tomorrow, Feb 29, 11:59 PM"},
        {"Feb 28 to Mar 1 in a leap year", year(2028) / February / 28, at(2028, 3, 1, 13, 0), true,
         "Mar 1, 1:00 PM"},
        {"Feb 28 to Mar 1 in a common year", year(2027) / February / 28, at(2027, 3, 1, 13, 0), true,
         "tomorrow, Mar 1, 1:00 PM"},
        {"last day of 9999", year(9999) / December / 31, at(9999, 12, 31, 1, 0), true,
         "today, Dec 31, 1:00 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recovery_ready_text(c.today, c.ready, c.english), c.text);
    }
}

TEST(RecoveryClock, ReadyTextReadsTheInjectedZone) {
    // 17 Dec 02:05 UTC is 16 Dec 23:05 three hours west; "today" is the zone's date too.
    const WallClock clock{[] { return Instant(sys_days(year(2026) / December / 16) + hours(20)); },
                          [](Instant) { return seconds(-3 * 3600); }};
    // The clock says 20:00 UTC, which is 17:00 in the zone, so both local dates are the 16th.
    // Comparing the UTC dates would give "tomorrow, Dec 17" instead.
    const Instant ready = sys_days(year(2026) / December / 17) + hours(2) + minutes(5);
    EXPECT_EQ(recovery_ready_text(ready, clock, true), "today, Dec 16, 11:05 PM");
    EXPECT_EQ(recovery_ready_text(ready, clock, false), "hoje, 16 de dez., 23:05");
}

// The locale is shared state that outlives a test, so each test sets it again rather than rely on
// what ran before.
struct Meter : ::testing::Test {
    void SetUp() override { i18n::set_current_locale("en"); }
};

// An empty password shows the hint and no level, level 1 the reason it is weak, level 4 the
// closing line if there is one. The meter's last value is true only for level 1 with `insist` set,
// so "blue kettle" stays unmarked.
TEST_F(Meter, Notes) {
    const std::optional<std::string> hint = "At least 10 characters.";
    const std::optional<std::string> closing = "It never leaves your devices.";
    struct Case {
        const char* name;
        const char* password;
        bool insist;
        std::optional<std::string> closing;
        StrengthMeter meter;
    };
    // Length counts characters, not bytes: the nine accented letters take 18 bytes in UTF-8 and
    // still have 1 to go. "qwzxpmlkjh" is exactly 10 long, so it passes the length rule and needs
    // another reason.
    const Case cases[] = {
        {"empty, hint", "", true, std::nullopt, {std::nullopt, hint, false}},
        {"nine characters as a hint",
         "xk4!pq9Zw",
         false,
         std::nullopt,
         {1, "Use at least 10 characters. 1 to go.", false}},
        {"nine characters insisted",
         "xk4!pq9Zw",
         true,
         std::nullopt,
         {1, "Use at least 10 characters. 1 to go.", true}},
        {"nine two-byte characters",
         "\u00e9\u00e7\u00e3\u00f5\u00ea\u00fa\u00ed\u00f3\u00e0",
         false,
         std::nullopt,
         {1, "Use at least 10 characters. 1 to go.", false}},
        {"common", "password123", true, std::nullopt, {1, "Too common. Join 3 random words.", true}},
        {"repeated",
         "aaaaaaaaaaaaaaaa",
         true,
         std::nullopt,
         {1, "Avoid repeating the same character.", true}},
        {"fair even when insisted",
         "blue kettle",
         true,
         closing,
         {2, "One more word makes it strong.", false}},
        {"predictable", "qwzxpmlkjh", true, std::nullopt, {1, "Add one more word.", true}},
        {"level 3 without closing", "Lisbon river 7", true, std::nullopt, {3, std::nullopt, false}},
        {"strong without closing",
         "correct horse battery staple",
         true,
         std::nullopt,
         {4, std::nullopt, false}},
        {"strong with closing", "correct horse battery staple", false, closing, {4, closing, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(password_strength_meter(c.password, c.insist, hint, c.closing), c.meter);
    }
    EXPECT_EQ(password_strength_meter("", false, std::nullopt, closing), (StrengthMeter{}));
}

TEST_F(Meter, WeaknessTexts) {
    using vault::WeakReason;
    EXPECT_EQ(password_weakness_text(WeakReason::TooShort, "abc"), "Use at least 10 characters. 7 to go.");
    // Twelve characters would leave -2 to go; the count is held at 0.
    EXPECT_EQ(password_weakness_text(WeakReason::TooShort, "abcdefghijkl"),
              "Use at least 10 characters. 0 to go.");
    EXPECT_EQ(password_weakness_text(WeakReason::Sequence, "x"), "Avoid sequences like 1234 or abcd.");
    EXPECT_EQ(password_weakness_text(WeakReason::Predictable, "x"), "Add one more word.");
    // A value outside the named reasons must still give a usable text, and it falls back to the
    // one for Predictable.
    EXPECT_EQ(password_weakness_text(static_cast<WeakReason>(9), "x"), "Add one more word.");
    EXPECT_EQ(strength_label(1), "Master password strength: Weak");
    EXPECT_EQ(strength_label(4), "Master password strength: Very strong");
    i18n::set_current_locale("pt-BR");
    EXPECT_EQ(password_weakness_text(WeakReason::TooShort, "abc"), "Use pelo menos 10 caracteres. Faltam 7.");
    // Without this, a later test that sets no locale would read Portuguese.
    i18n::set_current_locale("en");
}

TEST(Gauge, ArcsAreQuartersWithGaps) {
    const auto a0 = gauge_arc(0);
    EXPECT_DOUBLE_EQ(a0.from, 0.19);
    EXPECT_NEAR(a0.to, 1.3808, 1e-4);
    const auto a3 = gauge_arc(3);
    EXPECT_NEAR(a3.from, 3 * 1.5707963 + 0.19, 1e-6);
    // Arc 0 is the upper-right quarter: its middle lies right of and above the centre.
    const auto mid = gauge_point((a0.from + a0.to) / 2);
    EXPECT_GT(mid.x, 7);
    EXPECT_LT(mid.y, 7);
    // Angle 0 points straight up from the centre (7, 7) and y grows downwards, so the radius of
    // 5.25 puts this point at y 1.75.
    const auto top = gauge_point(0);
    EXPECT_DOUBLE_EQ(top.x, 7);
    EXPECT_DOUBLE_EQ(top.y, 7 - 5.25);
}

// ---- the window's rules ----

TEST(AuthWindow, Bounds) {
    struct Case {
        const char* name;
        std::optional<Bounds> screen;
        Bounds window;
    };
    // The window wants 848 x 672, is cut to a smaller screen and then centred: on 800 x 900 the
    // width becomes 800 and y is (900 - 672) / 2 = 114. The screen's own origin is added, or the
    // window would open on another monitor.
    const Case cases[] = {
        {"1280 x 600", Bounds{0, 0, 1280, 600}, Bounds{216, 0, 848, 600}},
        {"800 x 900", Bounds{0, 0, 800, 900}, Bounds{0, 114, 800, 672}},
        {"offset screen", Bounds{1920, 100, 1920, 1080}, Bounds{1920 + 536, 100 + 204, 848, 672}},
        {"no screen", std::nullopt, Bounds{0, 0, 848, 672}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(auth_window_bounds(c.screen), c.window);
    }
}

// Without a stored recovery the flow begins at step 0. With one, an end still ahead gives 2 and an
// end reached or past gives 3; the exact instant already counts as reached.
TEST(AuthWindow, FirstRecoveryStep) {
    const auto stored = [](Instant available) {
        return std::optional(join::StoredRecovery{"ana@example.com", kNow - hours(24), available});
    };
    EXPECT_EQ(first_recover_step(std::nullopt, kNow), 0);
    EXPECT_EQ(first_recover_step(stored(kNow), kNow), 3);
    EXPECT_EQ(first_recover_step(stored(kNow + seconds(1)), kNow), 2);
    EXPECT_EQ(first_recover_step(stored(kNow - seconds(1)), kNow), 3);
}

// The vault's address comes before the stored one, and that before the given one. The flag in the
// result is true only for the vault's. An empty given e-mail and none at all come out the same.
TEST(AuthWindow, RecoveryEmailChoice) {
    const join::StoredRecovery stored{"stored@example.com", kNow, kNow};
    struct Case {
        const char* name;
        std::optional<std::string> vault;
        std::optional<join::StoredRecovery> recovery;
        std::optional<std::string> given;
        ChosenEmail chosen;
    };
    const Case cases[] = {
        {"vault wins", "vault@example.com", stored, "typed@example.com", {"vault@example.com", true}},
        {"stored over given", std::nullopt, stored, "typed@example.com", {"stored@example.com", false}},
        {"given", std::nullopt, std::nullopt, "typed@example.com", {"typed@example.com", false}},
        {"empty given", std::nullopt, std::nullopt, "", {"", false}},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, {"", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_recovery_email(c.vault, c.recovery, c.given), c.chosen);
    }
}

// The vault flag settles RecoverLeft: with a vault the window finishes, without one it goes to
// sign-in. Finishing that way carries no text, which tells it apart from a completed recovery.
TEST(AuthWindow, Reactions) {
    struct Case {
        const char* name;
        Report report;
        bool vault;
        AuthReaction reaction;
    };
    const Case cases[] = {
        {"signed in", Report::SignedIn, false, {AuthAction::Finish, "signed_in"}},
        {"create an account", Report::ShowSignUp, false, {AuthAction::SwitchToSignUp, std::nullopt}},
        {"forgot", Report::Forgot, false, {AuthAction::SwitchToRecovery, std::nullopt}},
        {"account created", Report::AccountCreated, false, {AuthAction::AccountCreated, "signed_up"}},
        {"show sign-in", Report::ShowSignIn, false, {AuthAction::SwitchToSignIn, std::nullopt}},
        {"recovered", Report::RecoverFinished, true, {AuthAction::Finish, "account_recovered"}},
        {"left with a vault", Report::RecoverLeft, true, {AuthAction::Finish, std::nullopt}},
        {"left without a vault", Report::RecoverLeft, false, {AuthAction::SwitchToSignIn, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(react_to_report(c.report, c.vault), c.reaction);
    }
}

}  // namespace
}  // namespace kestrava::signin

#include "signin/field_look.hpp"

namespace kestrava::signin {
namespace {

// The flags stand in the order error, focused, disabled, masked. An error decides the border even
// on a disabled field, and disabled hides the focus ring. The toggle, and with it 6 in place of
// 14, needs a field that is masked and enabled.
TEST(FormField, Looks) {
    using controls::Ink;
    struct Case {
        const char* name;
        FieldFlags flags;
        FieldLook look;
    };
    const Case cases[] = {
        {"resting", {false, false, false, false}, {Ink::InputBorder, 14, false, true}},
        {"focused", {false, true, false, false}, {Ink::Ring, 14, false, true}},
        {"error wins over focus", {true, true, false, false}, {Ink::Error, 14, false, true}},
        {"masked gets the toggle", {false, false, false, true}, {Ink::InputBorder, 6, true, true}},
        {"disabled, focused, masked", {false, true, true, true}, {Ink::InputBorder, 14, false, false}},
        {"disabled with an error", {true, false, true, false}, {Ink::Error, 14, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(field_look(c.flags), c.look);
    }
}

}  // namespace
}  // namespace kestrava::signin
