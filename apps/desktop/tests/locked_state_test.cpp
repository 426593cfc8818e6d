// The lock screen's rules on its plain record: the password table, help, the Touch ID offer,
// the re-focus and the balanced width.
#include "locked/locked_state.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrava::locked {
namespace {

using K = PasswordKind;
using E = PasswordEvent;

// Four states times six events make 24 rows, so a new state or event needs its own rows here.
TEST(LockedPassword, EveryStateAndEvent) {
    struct Case {
        K from;
        E event;
        std::optional<K> to;  // none: refused
    };
    // Accept, Refuse and Fail answer a running check and are taken only from Checking. Submit is
    // taken from every state but Checking, Edit only from Wrong and Failed, and ForgetFailure only
    // from Failed.
    const Case cases[] = {
        {K::Typing, E::Submit, K::Checking},
        {K::Typing, E::Accept, {}},
        {K::Typing, E::Refuse, {}},
        {K::Typing, E::Fail, {}},
        {K::Typing, E::Edit, {}},
        {K::Typing, E::ForgetFailure, {}},
        {K::Checking, E::Submit, {}},
        {K::Checking, E::Accept, K::Typing},
        {K::Checking, E::Refuse, K::Wrong},
        {K::Checking, E::Fail, K::Failed},
        {K::Checking, E::Edit, {}},
        {K::Checking, E::ForgetFailure, {}},
        {K::Wrong, E::Submit, K::Checking},
        {K::Wrong, E::Accept, {}},
        {K::Wrong, E::Refuse, {}},
        {K::Wrong, E::Fail, {}},
        {K::Wrong, E::Edit, K::Typing},
        {K::Wrong, E::ForgetFailure, {}},
        {K::Failed, E::Submit, K::Checking},
        {K::Failed, E::Accept, {}},
        {K::Failed, E::Refuse, {}},
        {K::Failed, E::Fail, {}},
        {K::Failed, E::Edit, K::Typing},
        {K::Failed, E::ForgetFailure, K::Typing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(password_kind_name(c.from)) + " " +
                     std::string(password_event_name(c.event)));
        // Only Failed carries texts, so only that row starts with them; leaving it must then clear
        // both.
        PasswordState s{c.from, c.from == K::Failed ? "shown text" : "", c.from == K::Failed ? "advice" : ""};
        // A full copy, so that a refused event can be shown to leave the texts alone as well as
        // the kind.
        const PasswordState before = s;
        const auto refusal = apply(s, c.event);
        if (c.to) {
            EXPECT_FALSE(refusal.has_value());
            EXPECT_EQ(s.kind, *c.to);
            EXPECT_TRUE(s.failure.empty());  // a Failed state left drops its text; entering starts empty
            EXPECT_TRUE(s.advice.empty());
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(refusal->state, password_kind_name(c.from));
            EXPECT_EQ(refusal->event, password_event_name(c.event));
            EXPECT_EQ(s, before);
        }
    }
}

TEST(LockedPassword, EnterStartsOneCheckOnlyWithTextAndNoPrompt) {
    LockedState s;
    EXPECT_FALSE(submit_password(s, true));  // empty field
    EXPECT_EQ(s.password.kind, K::Typing);
    // While the Touch ID prompt is up, Enter is refused even with text in the field. The attempt
    // count stays at 0, so refused submits do not use up a number.
    s.touch_id = TouchId::Asking;
    EXPECT_FALSE(submit_password(s, false));  // the presence check is up
    EXPECT_EQ(s.attempt, 0u);
    // Once the prompt has ended the same call succeeds, and only this one raises attempt to 1; the
    // repeat is refused because a check is already running.
    s.touch_id = TouchId::Asked;
    EXPECT_TRUE(submit_password(s, false));
    EXPECT_FALSE(submit_password(s, false));  // Enter twice
    EXPECT_EQ(s.attempt, 1u);
    EXPECT_EQ(s.password.kind, K::Checking);
    EXPECT_TRUE(dimmed(s, false));
    EXPECT_FALSE(dimmed(s, true));
    // Edits while checking change nothing.
    EXPECT_FALSE(edit_password(s, false));
    EXPECT_EQ(s.password.kind, K::Checking);
}

TEST(LockedPassword, EmptyingTheFieldMasksItAgain) {
    LockedState s;
    s.password.kind = K::Wrong;
    s.revealed = true;
    // An edit that leaves text behind ends the Wrong state but keeps the password revealed. The
    // result is true only for the later edit, which empties the field and masks it.
    EXPECT_FALSE(edit_password(s, false));
    EXPECT_EQ(s.password.kind, K::Typing);
    EXPECT_TRUE(s.revealed);
    EXPECT_TRUE(edit_password(s, true));
    EXPECT_FALSE(s.revealed);
}

TEST(LockedHelp, TransitionsAndHeights) {
    LockedState s;
    EXPECT_EQ(window_height(s), kBarHeight);
    EXPECT_FALSE(close_help(s));
    EXPECT_TRUE(open_help(s));
    EXPECT_EQ(s.help, Help::Growing);
    // The height changes as soon as help opens, before the panel may be drawn; help_grown then
    // reports that the window has its new size.
    EXPECT_EQ(window_height(s), kHelpHeight);
    EXPECT_FALSE(help_panel_drawn(s));  // the window grows first
    EXPECT_FALSE(open_help(s));
    help_grown(s);
    EXPECT_EQ(s.help, Help::Shown);
    EXPECT_TRUE(help_panel_drawn(s));
    EXPECT_TRUE(close_help(s));
    EXPECT_EQ(s.help, Help::Fading);
    // Closing works the other way round: the height returns to the bar at once, while the panel is
    // still drawn until help_shrunk.
    EXPECT_EQ(window_height(s), kBarHeight);
    EXPECT_TRUE(help_panel_drawn(s));
    // Goes straight to Shown instead of through Growing, so the panel stays drawn without a gap.
    EXPECT_TRUE(open_help(s));  // reopening during the fade
    EXPECT_EQ(s.help, Help::Shown);
    EXPECT_TRUE(close_help(s));
    help_shrunk(s);
    EXPECT_EQ(s.help, Help::Hidden);
    // Double click: the second click closes a growing panel, which never draws.
    const auto generation = s.help_generation;
    EXPECT_TRUE(open_help(s));
    EXPECT_TRUE(close_help(s));
    EXPECT_EQ(s.help, Help::Hidden);
    // Opening and closing each raise the generation by one, so it moves by 2 although the panel is
    // back where it began.
    EXPECT_EQ(s.help_generation, generation + 2);
    // A late call for a panel that is already Hidden changes nothing.
    help_shrunk(s);
    EXPECT_EQ(s.help, Help::Hidden);
}

// The refusal's line under the bar: only for a wrong password, and only while the help panel
// does not hold the window.
TEST(LockedHelp, TheRefusalLineAddsItsHeightOnlyWithoutTheHelpPanel) {
    using K = PasswordKind;
    struct Case {
        K kind;
        Help help;
        bool shown;
        int height;
    };
    // Fading counts as no panel, because the window is already back to the bar's height; the
    // refusal line then adds kRefusalHeight. With Growing or Shown the height is kHelpHeight even
    // for a wrong password.
    const Case cases[] = {
        {K::Wrong, Help::Hidden, true, kBarHeight + kRefusalHeight},
        {K::Wrong, Help::Fading, true, kBarHeight + kRefusalHeight},
        {K::Wrong, Help::Growing, false, kHelpHeight},
        {K::Wrong, Help::Shown, false, kHelpHeight},
        {K::Typing, Help::Hidden, false, kBarHeight},
        {K::Checking, Help::Hidden, false, kBarHeight},
        {K::Failed, Help::Hidden, false, kBarHeight},
    };
    for (const auto& c : cases) {
        LockedState s;
        // Kind and help are set directly, so each pair is tested without the transitions that lead
        // to it.
        s.password.kind = c.kind;
        s.help = c.help;
        EXPECT_EQ(refusal_shown(s), c.shown) << int(c.kind) << " " << int(c.help);
        EXPECT_EQ(window_height(s), c.height) << int(c.kind) << " " << int(c.help);
    }
}

TEST(LockedTouchId, OfferDecision) {
    struct Case {
        const char* name;
        TouchId touch_id;
        bool asked_first;
        bool offered;
        K password;
        Offer expected;
        TouchId after;
    };
    // Only Unasked leads to a decision; Asked and Asking give Nothing and stay as they are. Three
    // of the four decisions settle the matter as Asked, while PromptLater keeps Unasked, because
    // prompt_goes_ahead refuses once the state is Asked.
    const Case cases[] = {
        {"asked first consumed", TouchId::Unasked, true, true, K::Typing, Offer::AskedFirstConsumed,
         TouchId::Asked},
        {"not fresh", TouchId::Unasked, false, false, K::Typing, Offer::NotOffered, TouchId::Asked},
        {"checking", TouchId::Unasked, false, true, K::Checking, Offer::Busy, TouchId::Asked},
        {"prompt later", TouchId::Unasked, false, true, K::Typing, Offer::PromptLater, TouchId::Unasked},
        {"already asked", TouchId::Asked, true, true, K::Typing, Offer::Nothing, TouchId::Asked},
        {"asking", TouchId::Asking, false, true, K::Typing, Offer::Nothing, TouchId::Asking},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockedState s;
        s.touch_id = c.touch_id;
        s.touch_id_offered = c.offered;
        s.password.kind = c.password;
        EXPECT_EQ(offer_touch_id(s, c.asked_first), c.expected);
        EXPECT_EQ(s.touch_id, c.after);
    }
}

TEST(LockedTouchId, PromptOnlyWhileActiveFrontmostAndLocked) {
    LockedState s;
    // All conditions hold here; each of the following checks breaks just one of them.
    EXPECT_TRUE(prompt_goes_ahead(s, true, true, false));
    EXPECT_FALSE(prompt_goes_ahead(s, false, true, false));
    EXPECT_FALSE(prompt_goes_ahead(s, true, false, false));
    EXPECT_FALSE(prompt_goes_ahead(s, true, true, true));
    s.touch_id = TouchId::Asked;
    EXPECT_FALSE(prompt_goes_ahead(s, true, true, false));
}

TEST(LockedTouchId, AttemptForgetsFailureAndDeactivationRearms) {
    LockedState s;
    s.password = {K::Failed, "text", {}};
    s.revealed = true;
    // Starting Touch ID clears an earlier failure first. While it is asking, neither a second
    // start nor a typed password is taken.
    EXPECT_TRUE(start_touch_id(s));
    EXPECT_EQ(s.password.kind, K::Typing);
    EXPECT_FALSE(start_touch_id(s));
    EXPECT_FALSE(submit_password(s, false));
    touch_id_ended(s);
    EXPECT_EQ(s.touch_id, TouchId::Asked);
    // Leaving the window masks the field and sets Unasked again, so coming back can lead to a new
    // offer.
    EXPECT_TRUE(window_deactivated(s));
    EXPECT_FALSE(s.revealed);
    EXPECT_EQ(s.touch_id, TouchId::Unasked);
    // The exclusion works both ways: a running password check keeps Touch ID from starting, as an
    // open prompt keeps a password from being submitted.
    s.password.kind = K::Checking;
    EXPECT_FALSE(start_touch_id(s));
}

TEST(LockedTouchId, RefocusRules) {
    struct Case {
        const char* name;
        TouchId touch_id;
        bool vault_open, key_is_this, active, visible;
        Refocus expected;
    };
    // The "brought back" row is the only one that brings the window forward; every other row
    // differs from it in a single condition. A prompt still up or an open vault gives Nothing, the
    // other three only move the focus.
    const Case cases[] = {
        {"asking again", TouchId::Asking, false, true, false, true, Refocus::Nothing},
        {"vault opened", TouchId::Asked, true, true, false, true, Refocus::Nothing},
        {"brought back", TouchId::Asked, false, true, false, true, Refocus::BringBackAndFocus},
        {"already active", TouchId::Asked, false, true, true, true, Refocus::FocusOnly},
        {"another key window", TouchId::Asked, false, false, false, true, Refocus::FocusOnly},
        {"nothing visible", TouchId::Asked, false, true, false, false, Refocus::FocusOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockedState s;
        s.touch_id = c.touch_id;
        EXPECT_EQ(refocus_decision(s, c.vault_open, c.key_is_this, c.active, c.visible), c.expected);
    }
}

TEST(LockedHelp, BalancedWidth) {
    // A text of 600 points of words: one line per 430 or so; as many lines as ceil(600 / w).
    const auto lines = [](double total) {
        // Stands in for text measurement. With a total of 600, a width of 430 gives ceil(1.39) = 2
        // lines, 300 still gives 2, and 299 gives 3.
        return [total](double w) -> std::optional<int> {
            if (w <= 0) return std::nullopt;
            return static_cast<int>(std::ceil(total / w));
        };
    };
    EXPECT_EQ(balanced_width(lines(400)), 430);  // one line keeps the full width
    // When the text cannot be measured, the full width is kept.
    EXPECT_EQ(balanced_width([](double) { return std::optional<int>(); }), 430);
    const double two = balanced_width(lines(600));
    // Narrower than 300 would need a third line; the bisection stops within a point of it.
    EXPECT_GE(two, 300);
    EXPECT_LE(two, 301);
    EXPECT_EQ(*lines(600)(two), 2);
    // The result lies between 300 and 301, so 1.5 less is at most 299.5, and 600 / 299.5 is just
    // over 2, which rounds up to 3 lines.
    EXPECT_EQ(*lines(600)(two - 1.5), 3);
}

}  // namespace
}  // namespace kestrava::locked
