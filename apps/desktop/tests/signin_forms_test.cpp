// The sign-in window's three forms without widgets: readiness, transitions and outcomes.
#include <gtest/gtest.h>

#include <fstream>

#include "i18n/translations.hpp"
#include "join/stored_recovery.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "signin/auth_rules.hpp"
#include "signin/recover_form.hpp"
#include "signin/sign_in_form.hpp"
#include "signin/sign_up_form.hpp"
#include "temp_folder.hpp"

namespace kestrava::signin {
namespace {

using account::CallError;
using namespace std::chrono;

// Passes the strength rule, so in a case that uses it something else has to be what blocks the
// form.
constexpr const char* kStrong = "correct horse battery staple";

struct EnglishLocale : ::testing::Test {
    void SetUp() override { i18n::set_current_locale("en"); }
};

// The e-mail rule every form shares, tested through each form's readiness.
struct EmailCase {
    const char* name;
    const char* email;
    bool ok;
};
constexpr EmailCase kEmails[] = {
    {"plain", "ana@example.com", true},
    {"one char each side", "a@b.c", true},
    {"second dot right after the first", "a@b..c", true},
    {"second dot at the end", "a@b.c.", true},
    {"leading at", "@example.com", false},
    {"no dot after at", "ana@example", false},
    {"dot right after at", "ana@.example.com", false},
    {"dot last", "ana@example.", false},
    {"two ats", "ana@ex@ample.com", false},
    {"inner blank", "ana @example.com", false},
    {"trailing blank", "ana@example.com ", false},
    {"no-break space", "ana\u00a0@example.com", false},
    {"empty", "", false},
};

// Sign-up and recovery start on step 0, where the e-mail alone decides. Sign-in has no steps, so
// its other two fields are filled first; "C1-x" is no real key, but readiness only asks that
// something is there.
TEST_F(EnglishLocale, EmailShapesGateAllThreeForms) {
    for (const auto& c : kEmails) {
        SCOPED_TRACE(c.name);
        SignUpForm up;
        (void)on_sign_up_text(up, Input::Email, c.email);
        EXPECT_EQ(sign_up_ready(up), c.ok);
        SignInForm in;
        (void)on_sign_in_text(in, Input::Email, c.email);
        (void)on_sign_in_text(in, Input::AccountKey, "C1-x");
        (void)on_sign_in_text(in, Input::Password, "pw");
        EXPECT_EQ(can_submit_sign_in(in), c.ok);
        RecoverForm rec;
        (void)on_recover_text(rec, Input::Email, c.email);
        EXPECT_EQ(can_submit_recover_step(rec), c.ok);
    }
}

// ---- sign-up ----

TEST_F(EnglishLocale, SignUpCodeReadiness) {
    struct Case {
        const char* name;
        const char* code;
        bool ok;
    };
    // Exactly six ASCII digits count. The full-width and Arabic-Indic cases are six characters
    // long as well, so counting characters, or accepting any Unicode digit, would let them
    // through.
    const Case cases[] = {
        {"six digits", "123456", true},
        {"five digits", "12345", false},
        {"seven digits", "1234567", false},
        {"a letter", "12a456", false},
        {"a blank", "123 56", false},
        {"full-width digits", "\uff11\uff12\uff13\uff14\uff15\uff16", false},
        {"arabic-indic digit", "12345\u0661", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignUpForm form;
        form.step = 1;
        (void)on_sign_up_code(form, c.code);
        EXPECT_EQ(sign_up_ready(form), c.ok);
        // The sixth box submits without a button in between, so the submit has to check readiness
        // itself. `busy` goes up only together with a request; raised without one, no answer would
        // come to lower it.
        const auto fx = on_sign_up_submit(form);  // what the sixth box does
        EXPECT_EQ(fx.request, c.ok ? Request::CheckSignUpCode : Request::None);
        EXPECT_EQ(form.busy, c.ok);
    }
}

TEST_F(EnglishLocale, SignUpPasswordReadinessNeedsStrengthRepetitionAndTick) {
    struct Case {
        const char* name;
        const char* password;
        const char* repeat;
        bool tick;
        bool ok;
    };
    // In the last three cases the repetition matches and the box is ticked, so the password's
    // strength alone decides. Sixteen times the same letter shows that length doesn't make up for
    // it.
    const Case cases[] = {
        {"strong, matching, ticked", kStrong, kStrong, true, true},
        {"not ticked", kStrong, kStrong, false, false},
        {"repetition differs in case", kStrong, "Correct horse battery staple", true, false},
        {"nine characters", "xk4!pq9Zw", "xk4!pq9Zw", true, false},
        {"common password", "password123", "password123", true, false},
        {"one character repeated", "aaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaa", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignUpForm form;
        form.step = 2;
        (void)on_sign_up_text(form, Input::Password, c.password);
        (void)on_sign_up_text(form, Input::Confirmation, c.repeat);
        (void)set_acknowledged(form, c.tick);
        EXPECT_EQ(sign_up_ready(form), c.ok);
    }
}

TEST_F(EnglishLocale, SignUpMismatchAndInsistence) {
    SignUpForm form;
    form.step = 2;
    (void)on_sign_up_text(form, Input::Password, "abc");
    EXPECT_FALSE(sign_up_mismatch(form));  // empty repetition never shows it
    EXPECT_FALSE(sign_up_insists(form));
    (void)on_sign_up_blur(form, Input::Password);
    EXPECT_TRUE(sign_up_insists(form));
    (void)on_sign_up_text(form, Input::Password, "");
    (void)on_sign_up_blur(form, Input::Password);
    EXPECT_FALSE(sign_up_insists(form));  // leaving it empty clears the mark
    (void)on_sign_up_text(form, Input::Password, "abc");
    (void)on_sign_up_text(form, Input::Confirmation, "abcd");
    EXPECT_TRUE(sign_up_mismatch(form));
    // The mark was cleared above and the password field hasn't been left since. What makes the
    // form insist now is the repetition that was typed.
    EXPECT_TRUE(sign_up_insists(form));
    (void)on_sign_up_text(form, Input::Confirmation, "abc");
    EXPECT_FALSE(sign_up_mismatch(form));
}

// The form driven through its transitions; each step names what it does and what follows.
TEST_F(EnglishLocale, SignUpTransitions) {
    SignUpForm form;
    (void)on_sign_up_text(form, Input::Email, "ana@example.com");
    auto fx = submit_sign_up_step(form);
    EXPECT_EQ(fx.request, Request::SendSignUpCode);
    EXPECT_EQ(submit_sign_up_step(form).request, Request::None) << "busy refuses a second submit";

    // A refused code request stays on the e-mail step with the error under the field.
    fx = apply_code_sent(form, CallError::of_code("rate_limited"));
    EXPECT_EQ(form.step, 0);
    EXPECT_FALSE(form.busy);
    EXPECT_EQ(form.error, "Too many attempts. Wait a few minutes and try again.");
    (void)on_sign_up_text(form, Input::Email, "ana@example.com");
    EXPECT_FALSE(form.error) << "typing on step 0 clears the error";

    ASSERT_EQ(submit_sign_up_step(form).request, Request::SendSignUpCode);
    fx = apply_code_sent(form, std::nullopt);
    EXPECT_EQ(form.step, 1);
    EXPECT_EQ(fx.focus, Input::Code);

    // Two resends: both requested, the note from the first success on.
    EXPECT_EQ(resend_sign_up_code(form).request, Request::ResendSignUpCode);
    // A resend isn't held back by an earlier one that is still unanswered, unlike a second submit.
    EXPECT_EQ(resend_sign_up_code(form).request, Request::ResendSignUpCode);
    (void)apply_resend_outcome(form, std::nullopt);
    EXPECT_TRUE(form.code_resent);
    (void)apply_resend_outcome(form, std::nullopt);
    EXPECT_TRUE(form.code_resent);

    // Back while "Checking…" returns to step 0 ready to send; the late success still moves on.
    (void)on_sign_up_code(form, "123456");
    ASSERT_EQ(submit_sign_up_step(form).request, Request::CheckSignUpCode);
    fx = sign_up_back(form);
    // Going back lowers `busy` although the check is still unanswered; otherwise the e-mail step
    // couldn't send until that answer came.
    EXPECT_EQ(form.step, 0);
    EXPECT_FALSE(form.busy);
    EXPECT_TRUE(sign_up_ready(form));
    EXPECT_EQ(fx.focus, Input::Email);
    EXPECT_TRUE(form.code_resent) << "only a code sent from step 0 clears it";
    // The answer arrives on step 0, not on the step that asked for it. It is applied all the same,
    // and a verified code goes straight on to step 2.
    fx = apply_code_verified(form, std::nullopt);
    EXPECT_EQ(form.step, 2);
    EXPECT_EQ(fx.focus, Input::Password);

    // The account creation refused with "invalid_code": back to the code, emptied and
    // marked; the passwords stay.
    (void)on_sign_up_text(form, Input::Password, kStrong);
    (void)on_sign_up_text(form, Input::Confirmation, kStrong);
    (void)set_acknowledged(form, true);
    ASSERT_EQ(submit_sign_up_step(form).request, Request::CreateAccount);
    // A code that passed its check can still be refused when the account is created. The form then
    // empties its own copy and asks through `empty_code` that the boxes be emptied too; otherwise
    // they would show digits that the form no longer holds.
    fx = apply_sign_up_outcome(form, CallError::of_code("invalid_code"));
    EXPECT_EQ(form.step, 1);
    EXPECT_TRUE(fx.empty_code);
    EXPECT_EQ(form.code, "");
    EXPECT_TRUE(form.code_wrong);
    EXPECT_EQ(form.error, "Wrong or expired code.");
    EXPECT_EQ(form.password.view(), kStrong);
    EXPECT_EQ(form.confirmation.view(), kStrong);

    // On step 1 typing elsewhere keeps the error; a code change removes it and the mark.
    (void)on_sign_up_text(form, Input::Email, "ana@example.com");
    EXPECT_TRUE(form.error);
    (void)on_sign_up_code(form, "6");
    EXPECT_FALSE(form.error);
    EXPECT_FALSE(form.code_wrong);
    (void)on_sign_up_code(form, "654321");
    ASSERT_EQ(on_sign_up_submit(form).request, Request::CheckSignUpCode);
    (void)apply_code_verified(form, std::nullopt);
    EXPECT_EQ(form.step, 2);
    EXPECT_TRUE(sign_up_ready(form)) << "the passwords and the tick survived the detour";

    ASSERT_EQ(submit_sign_up_step(form).request, Request::CreateAccount);
    // Unlike "invalid_code", this refusal stays on step 2. It also lowers `busy`, as the next
    // submit shows by getting a request again.
    fx = apply_sign_up_outcome(form, CallError::of_code("account_exists"));
    EXPECT_EQ(form.step, 2);
    EXPECT_EQ(form.error, "There is already an account with this e-mail.");
    ASSERT_EQ(submit_sign_up_step(form).request, Request::CreateAccount);
    fx = apply_sign_up_outcome(form, std::nullopt);
    EXPECT_EQ(fx.report, Report::AccountCreated);
}

TEST_F(EnglishLocale, SignUpCheckFailureOtherThanWrongCodeKeepsTheCode) {
    SignUpForm form;
    form.step = 1;
    (void)on_sign_up_code(form, "123456");
    ASSERT_EQ(submit_sign_up_step(form).request, Request::CheckSignUpCode);
    // Being offline says nothing about the code itself, so it stays in place unmarked and can be
    // sent again without retyping.
    const auto fx = apply_code_verified(form, CallError::offline());
    EXPECT_FALSE(fx.empty_code);
    EXPECT_EQ(form.code, "123456");
    EXPECT_FALSE(form.code_wrong);
    EXPECT_EQ(form.error, "Couldn't reach the Kestrava server. Check your connection and try again.");
}

// ---- sign-in ----

std::string zero_key_text(char last = '0') {
    // With `last` this makes 6 + 5 + 5 + 5 + 5 = 26 characters after the prefix. At five bits each
    // they carry 130 bits, two more than a 16-byte key holds. Those two must be zero, and a final
    // '1' sets one of them.
    std::string text = "C1-000000-00000-00000-00000-0000";
    text.push_back(last);
    return text;
}

TEST_F(EnglishLocale, SignInAccountKeyCheckBeforeSending) {
    auto expected_one = vault::parse_key_code("C1", "C1-100000-00000-00000-00000-00000");
    ASSERT_TRUE(expected_one);
    struct Case {
        const char* name;
        std::string key;
        bool sends;
    };
    const Case cases[] = {
        {"formatted", zero_key_text(), true},
        {"lower case, blanks, no hyphens", " c1 000000 00000 0000000000 00000 ", true},
        {"O read as zero", "C1-O00000-00000-00000-00000-00000", true},
        {"I read as one", "C1-I00000-00000-00000-00000-00000", true},
        {"L read as one", "c1-l00000-00000-00000-00000-00000", true},
        {"other prefix", "R1-000000-00000-00000-00000-00000", false},
        {"25 characters", "C1-000000-00000-00000-00000-0000", false},
        {"27 characters", "C1-000000-00000-00000-00000-000000", false},
        {"a U", "C1-U00000-00000-00000-00000-00000", false},
        {"non-zero unused bits", zero_key_text('1'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignInForm form;
        (void)on_sign_in_text(form, Input::Email, "ana@example.com");
        (void)on_sign_in_text(form, Input::AccountKey, c.key);
        (void)on_sign_in_text(form, Input::Password, "pw");
        // A malformed key doesn't keep the form from being submitted. It is judged on confirming,
        // which is when the field gets its mark and the focus.
        ASSERT_TRUE(can_submit_sign_in(form));
        const auto fx = confirm_sign_in(form);
        EXPECT_EQ(fx.request, c.sends ? Request::SignIn : Request::None);
        EXPECT_EQ(form.account_key_invalid, !c.sends);
        EXPECT_EQ(form.busy, c.sends);
        if (!c.sends) {
            EXPECT_EQ(fx.focus, Input::AccountKey);
            continue;
        }
        ASSERT_TRUE(fx.secret);
        if (std::string_view(c.name).ends_with("as one")) {
            EXPECT_TRUE(*fx.secret == *expected_one);
        } else {
            EXPECT_TRUE(*fx.secret == vault::Key16{});
        }
    }
}

// The two fields treat blanks differently: spaces and a tab leave the account key as good as
// empty, while in the master password they are characters like any others.
TEST_F(EnglishLocale, SignInBlanksAndTheInvalidMark) {
    SignInForm form;
    (void)on_sign_in_text(form, Input::Email, "ana@example.com");
    (void)on_sign_in_text(form, Input::AccountKey, " \t ");
    (void)on_sign_in_text(form, Input::Password, "   ");
    EXPECT_FALSE(can_submit_sign_in(form)) << "a blank account key";
    (void)on_sign_in_text(form, Input::AccountKey, "C1-nope");
    EXPECT_TRUE(can_submit_sign_in(form)) << "a blank master password counts as typed";
    (void)on_sign_in_text(form, Input::Password, "");
    EXPECT_FALSE(can_submit_sign_in(form));
    (void)on_sign_in_text(form, Input::Password, "pw");
    (void)confirm_sign_in(form);
    ASSERT_TRUE(form.account_key_invalid);
    (void)on_sign_in_text(form, Input::Password, "pw2");
    EXPECT_TRUE(form.account_key_invalid) << "typing elsewhere keeps the mark";
    (void)on_sign_in_text(form, Input::AccountKey, zero_key_text());
    EXPECT_FALSE(form.account_key_invalid);
}

TEST_F(EnglishLocale, SignInEnterTwiceStartsOneAndAFailureSelectsThePassword) {
    SignInForm form;
    (void)on_sign_in_text(form, Input::Email, "ana@example.com");
    (void)on_sign_in_text(form, Input::AccountKey, zero_key_text());
    (void)on_sign_in_text(form, Input::Password, "wrong one");
    EXPECT_EQ(confirm_sign_in(form).request, Request::SignIn);
    // The first confirm raised `busy`, so the second returns no request and two quick presses of
    // Enter send one sign-in.
    EXPECT_EQ(confirm_sign_in(form).request, Request::None);
    const auto fx = apply_sign_in_outcome(form, CallError::of_code("invalid_credentials"));
    EXPECT_FALSE(form.busy);
    EXPECT_EQ(form.error, "Wrong e-mail, account key or master password.");
    // The message doesn't say which of the three values was wrong. All of them stay as typed, and
    // the password is selected whole so that typing replaces it.
    EXPECT_EQ(fx.focus, Input::Password);
    EXPECT_TRUE(fx.select_all);
    EXPECT_EQ(form.password.view(), "wrong one");
    EXPECT_EQ(form.email, "ana@example.com");
    EXPECT_EQ(apply_sign_in_outcome(form, std::nullopt).report, Report::SignedIn);
}

TEST_F(EnglishLocale, SignInLinksReport) {
    SignInForm form;
    // The address goes along just as typed, empty or unfinished like "an" below; sign-in doesn't
    // check it before handing it over.
    auto fx = sign_in_forgot(form);
    EXPECT_EQ(fx.report, Report::Forgot);
    EXPECT_EQ(fx.report_email, "");
    (void)on_sign_in_text(form, Input::Email, "an");
    EXPECT_EQ(sign_in_forgot(form).report_email, "an");
    EXPECT_EQ(sign_in_show_sign_up().report, Report::ShowSignUp);
}

// ---- recovery ----

constexpr const char* kRecoveryCode = "R1-000000-00000-00000-00000-00000";
const Instant kFormsNow = sys_days(year(2026) / December / 16) + hours(12);

// Uses the form's own functions but sets step 1 directly, so no code was ever requested. The form
// comes back with both codes typed, not busy and without a stored recovery, ready for one submit.
RecoverForm codes_step() {
    RecoverForm form;
    (void)on_recover_text(form, Input::Email, "ana@example.com");
    (void)set_recover_step(form, 1, kFormsNow);
    (void)on_recover_text(form, Input::Code, "123456");
    (void)on_recover_text(form, Input::RecoveryCode, kRecoveryCode);
    return form;
}

TEST_F(EnglishLocale, RecoveryCodesReadiness) {
    struct Case {
        const char* name;
        const char* code;
        const char* recovery;
        bool ok;
    };
    // The six-digit code is checked in full already here, but the recovery code only has to be
    // more than blanks; its shape is judged on submitting.
    const Case cases[] = {
        {"both", "123456", kRecoveryCode, true},
        {"five digits", "12345", kRecoveryCode, false},
        {"seven digits", "1234567", kRecoveryCode, false},
        {"a space", "123 45", kRecoveryCode, false},
        {"non-ascii digit", "12345\u0663", kRecoveryCode, false},
        {"blank recovery code", "123456", "   ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = codes_step();
        (void)on_recover_text(form, Input::Code, c.code);
        (void)on_recover_text(form, Input::RecoveryCode, c.recovery);
        EXPECT_EQ(can_submit_recover_step(form), c.ok);
    }
}

TEST_F(EnglishLocale, RecoveryCodeParsing) {
    struct Case {
        const char* name;
        std::string text;
        bool sends;
    };
    // The names count in two ways. "27 left" and "29 left" include the R1 once the hyphens are
    // gone, where 2 + 26 = 28 is right. "28 after the prefix" leaves the R1 out, so that text has
    // 30 characters in all.
    const Case cases[] = {
        {"formatted", kRecoveryCode, true},
        {"lower case with blanks", "r1 000000 00000 00000 00000 00000", true},
        {"without dashes", "R1" + std::string(26, '0'), true},
        {"28 after the prefix", "R1" + std::string(28, '0'), false},
        {"27 left", "R1-000000-00000-00000-00000-0000", false},
        {"29 left", "R1-000000-00000-00000-00000-000000", false},
        {"account-key prefix", "C1-000000-00000-00000-00000-00000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = codes_step();
        (void)on_recover_text(form, Input::RecoveryCode, c.text);
        const auto fx = submit_recover_step(form);
        EXPECT_EQ(fx.request, c.sends ? Request::StartRecovery : Request::None);
        EXPECT_EQ(form.busy, c.sends);
        if (!c.sends) {
            ASSERT_TRUE(form.error);
            EXPECT_EQ(form.error->place, ErrorPlace::RecoveryCode);
            EXPECT_EQ(form.error->text, "That isn't a valid recovery code. It starts with R1-.");
            EXPECT_EQ(fx.focus, Input::RecoveryCode);
        }
    }
}

// `ahead` may be negative: -seconds(1) makes a wait that ended a second before kFormsNow, with its
// start still an hour back.
join::StoredRecovery recovery_in(milliseconds ahead) {
    return join::StoredRecovery{"ana@example.com", kFormsNow - hours(1), kFormsNow + ahead};
}

TEST_F(EnglishLocale, RecoveryStartOutcomes) {
    struct Case {
        const char* name;
        std::expected<join::StoredRecovery, CallError> outcome;
        std::uint8_t step;
        std::optional<PlacedError> error;
        bool code_emptied;
        Request request;
    };
    // The code is emptied on success and on both refusals, but kept when offline or after an
    // internal error, as neither says that it was wrong. Refused credentials also request a new
    // code at once, while the focus goes to the recovery code to be corrected.
    const Case cases[] = {
        {"started", recovery_in(hours(24)), 2, std::nullopt, true, Request::None},
        {"wrong code", std::unexpected(CallError::of_code("invalid_code")), 1,
         PlacedError{ErrorPlace::Code, "Wrong or expired code."}, true, Request::None},
        {"refused credentials", std::unexpected(CallError::of_code("invalid_credentials")), 1,
         PlacedError{ErrorPlace::RecoveryCode, "Wrong e-mail or recovery code."}, true,
         Request::ResendRecoveryCode},
        {"offline", std::unexpected(CallError::offline()), 1,
         PlacedError{ErrorPlace::Form,
                     "Couldn't reach the Kestrava server. Check your connection and try again."},
         false, Request::None},
        {"another computer's account", std::unexpected(CallError::internal()), 1,
         PlacedError{ErrorPlace::Form, "Something went wrong. Try again."}, false, Request::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = codes_step();
        // A note from an earlier resend is planted first, so that the refused-credentials case can
        // show it being dropped when a new code is requested.
        form.code_note = CodeNote{true, {}};
        ASSERT_EQ(submit_recover_step(form).request, Request::StartRecovery);
        const auto fx = apply_recovery_start_result(form, c.outcome, kFormsNow);
        EXPECT_FALSE(form.busy);
        EXPECT_EQ(form.step, c.step);
        EXPECT_EQ(form.error, c.error);
        EXPECT_EQ(fx.empty_code, c.code_emptied);
        EXPECT_EQ(form.code.empty(), c.code_emptied);
        EXPECT_EQ(fx.request, c.request);
        if (c.request == Request::ResendRecoveryCode) {
            EXPECT_EQ(fx.focus, Input::RecoveryCode);
            EXPECT_TRUE(fx.select_all);
            EXPECT_FALSE(form.code_note);
        }
    }
}

TEST_F(EnglishLocale, TheNewCodesNoteShowsOnlyOnTheCodesStep) {
    auto form = codes_step();
    (void)submit_recover_step(form);
    (void)apply_recovery_start_result(form, std::unexpected(CallError::of_code("invalid_credentials")),
                                      kFormsNow);
    (void)apply_resend_recovery_result(form, std::nullopt);
    // The refusal had cleared the note, and the result of the resend sets it again: true without a
    // text on success, false with the reason on failure. A later result replaces the earlier one.
    EXPECT_EQ(form.code_note, (CodeNote{true, {}}));
    (void)apply_resend_recovery_result(form, CallError::of_code("rate_limited"));
    EXPECT_EQ(form.code_note, (CodeNote{false, "Too many attempts. Wait a few minutes and try again."}));

    // Here the user has gone back before the resend is answered. Its result must be dropped, not
    // kept for later, which the return to step 1 checks.
    auto back = codes_step();
    (void)submit_recover_step(back);
    (void)apply_recovery_start_result(back, std::unexpected(CallError::of_code("invalid_credentials")),
                                      kFormsNow);
    (void)recover_step_back(back, kFormsNow);
    ASSERT_EQ(back.step, 0);
    (void)apply_resend_recovery_result(back, std::nullopt);
    EXPECT_FALSE(back.code_note);
    (void)set_recover_step(back, 1, kFormsNow);
    EXPECT_FALSE(back.code_note);
}

TEST_F(EnglishLocale, BackWhileStartingReenablesAndALateSuccessStillWaits) {
    auto form = codes_step();
    ASSERT_EQ(submit_recover_step(form).request, Request::StartRecovery);
    (void)recover_step_back(form, kFormsNow);
    EXPECT_EQ(form.step, 0);
    // Going back lowered `busy`, but the start can still succeed. The wait then exists whatever
    // step is shown, so the answer takes the form from step 0 to step 2.
    EXPECT_TRUE(can_submit_recover_step(form));
    (void)apply_recovery_start_result(form, recovery_in(minutes(5)), kFormsNow);
    EXPECT_EQ(form.step, 2);
    EXPECT_EQ(form.minutes_left, 5);
}

TEST_F(EnglishLocale, RecoveryFinishOutcomes) {
    testing_support::TempFolder dir;
    // The form is given the vault's path and finds the recovery file in the same folder; the test
    // never creates the vault itself.
    const auto vault_path = dir / "vault.sqlite";
    struct Case {
        const char* name;
        std::optional<CallError> outcome;
        std::uint8_t step;
        std::optional<PlacedError> error;
        bool file_left;
        Report report;
    };
    // Only "no_recovery" drops the stored recovery and returns to step 0, as there is nothing left
    // to finish. The other refusals keep it for another try. Success leaves it in place too, and
    // the form just reports RecoverFinished.
    const Case cases[] = {
        {"finished", std::nullopt, 3, std::nullopt, true, Report::RecoverFinished},
        {"no recovery", CallError::of_code("no_recovery"), 0,
         PlacedError{ErrorPlace::Form, "No recovery is waiting for this account. Start one again."}, false,
         Report::None},
        {"refused", CallError::of_code("invalid_credentials"), 3,
         PlacedError{ErrorPlace::RecoveryCode, "Wrong e-mail or recovery code."}, true, Report::None},
        {"still waiting", CallError::of_code("recovery_waiting"), 3,
         PlacedError{ErrorPlace::Form, "The wait isn't over yet. Try again when it is."}, true, Report::None},
        {"weak", CallError::weak_password(), 3,
         PlacedError{
             ErrorPlace::Form,
             "The master password is easy to guess. Use at least 10 characters and avoid sequences and "
             "common passwords."},
         true, Report::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = recovery_in(-seconds(1));
        // The stream is a temporary, so it is closed and its text written out by the end of this
        // statement, before the form works with the file.
        std::ofstream(join::recovery_file(dir.path())) << join::serialize_recovery(stored);
        RecoverForm form;
        form.recovery = stored;
        (void)set_recover_step(form, first_recover_step(stored, kFormsNow), kFormsNow);
        ASSERT_EQ(form.step, 3);
        (void)on_recover_text(form, Input::RecoveryCode, kRecoveryCode);
        (void)on_recover_text(form, Input::Password, kStrong);
        (void)on_recover_text(form, Input::Confirmation, kStrong);
        const auto submitted = submit_recover_step(form);
        ASSERT_EQ(submitted.request, Request::FinishRecovery);
        ASSERT_TRUE(submitted.secret);
        const auto fx = apply_recovery_finish_result(form, c.outcome, vault_path, kFormsNow);
        EXPECT_FALSE(form.busy);
        EXPECT_EQ(form.step, c.step);
        EXPECT_EQ(form.error, c.error);
        EXPECT_EQ(std::filesystem::exists(join::recovery_file(dir.path())), c.file_left);
        // Form and disk must agree: a recovery left only in the file would turn up again the next
        // time it is read.
        EXPECT_EQ(form.recovery.has_value(), c.file_left);
        EXPECT_EQ(fx.report, c.report);
    }
}

TEST_F(EnglishLocale, NewPasswordReadiness) {
    struct Case {
        const char* name;
        const char* recovery;
        const char* password;
        const char* confirmation;
        bool ok;
    };
    // This step wants the recovery code, a strong password and an equal repetition, but no tick as
    // in sign-up. In the weak case both texts match, so strength alone refuses it.
    const Case cases[] = {
        {"all there", kRecoveryCode, kStrong, kStrong, true},
        {"confirmation differs in case", kRecoveryCode, kStrong, "Correct horse battery staple", false},
        {"weak", kRecoveryCode, "password123", "password123", false},
        {"blank recovery code", " ", kStrong, kStrong, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoverForm form;
        form.step = 3;
        (void)on_recover_text(form, Input::RecoveryCode, c.recovery);
        (void)on_recover_text(form, Input::Password, c.password);
        (void)on_recover_text(form, Input::Confirmation, c.confirmation);
        EXPECT_EQ(can_submit_recover_step(form), c.ok);
    }
}

TEST_F(EnglishLocale, TypingClearsFormErrorsAndItsOwnPlace) {
    struct Case {
        const char* name;
        ErrorPlace place;
        Input typed;
        bool cleared;
    };
    // A form-wide error goes when the e-mail is typed, though it belongs to no input; one at the
    // recovery code goes only when that field changes. An error at the code is different: typing a
    // code leaves it standing.
    const Case cases[] = {
        {"form error, any input", ErrorPlace::Form, Input::Email, true},
        {"recovery-code error, its input", ErrorPlace::RecoveryCode, Input::RecoveryCode, true},
        {"recovery-code error, another input", ErrorPlace::RecoveryCode, Input::Password, false},
        {"code error stays", ErrorPlace::Code, Input::Code, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecoverForm form;
        form.error = PlacedError{c.place, "x"};
        (void)on_recover_text(form, c.typed, "y");
        EXPECT_EQ(!form.error.has_value(), c.cleared);
    }
}

TEST_F(EnglishLocale, WaitTicksMoveOnByThemselves) {
    RecoverForm form;
    // 90,001 ms rounds up to 2 minutes. One millisecond later 90,000 are left, still 2. After
    // 30,001 exactly 60,000 are left, which is 1 and calls for a redraw. After 90,000 one remains,
    // so the wait ends only at 90,001.
    form.recovery = recovery_in(milliseconds(90'001));
    auto fx = set_recover_step(form, 2, kFormsNow);
    EXPECT_TRUE(fx.start_wait_timer);
    EXPECT_EQ(form.step, 2);
    EXPECT_EQ(form.minutes_left, 2);
    auto tick = tick_recovery_wait(form, kFormsNow + milliseconds(1));
    EXPECT_TRUE(tick.go_on);
    EXPECT_FALSE(tick.redraw) << "still 2 minutes";
    tick = tick_recovery_wait(form, kFormsNow + milliseconds(30'001));
    EXPECT_TRUE(tick.redraw);
    EXPECT_EQ(form.minutes_left, 1);
    tick = tick_recovery_wait(form, kFormsNow + milliseconds(90'000));
    EXPECT_TRUE(tick.go_on) << "one millisecond left";
    tick = tick_recovery_wait(form, kFormsNow + milliseconds(90'001));
    EXPECT_FALSE(tick.go_on);
    EXPECT_EQ(form.step, 3);
    EXPECT_EQ(tick.effects.focus, Input::RecoveryCode);
    // A tick that comes after the move finds no wait to count down; it changes nothing that is
    // shown and again asks the timer to stop.
    EXPECT_FALSE(tick_recovery_wait(form, kFormsNow + seconds(100)).go_on) << "nothing to wait for now";

    // Setting step 2 with no time left lands on step 3 at once, without waiting for a first tick.
    RecoverForm over;
    over.recovery = recovery_in(milliseconds(0));
    (void)set_recover_step(over, 2, kFormsNow);
    EXPECT_EQ(over.step, 3);
    EXPECT_EQ(over.minutes_left, 0);
}

TEST_F(EnglishLocale, BackAndGiveUp) {
    testing_support::TempFolder dir;
    RecoverForm form;
    // What back does depends on the step: 0 and 3 leave the flow, and 2 ignores it, so the wait is
    // left by giving up instead.
    EXPECT_EQ(recover_step_back(form, kFormsNow).report, Report::RecoverLeft) << "from the e-mail step";
    form.step = 3;
    EXPECT_EQ(recover_step_back(form, kFormsNow).report, Report::RecoverLeft) << "from the new-password step";
    form.recovery = recovery_in(hours(2));
    form.step = 2;
    EXPECT_EQ(recover_step_back(form, kFormsNow).report, Report::None) << "the wait has no back";
    EXPECT_EQ(form.step, 2);

    // The file is written first so that its removal can be seen. Giving up must clear both the
    // form's copy and the file, or the recovery would be found again later.
    std::ofstream(join::recovery_file(dir.path())) << join::serialize_recovery(*form.recovery);
    const auto fx = give_up_recovery(form, dir / "vault.sqlite");
    EXPECT_EQ(fx.report, Report::RecoverLeft);
    EXPECT_FALSE(form.recovery);
    EXPECT_FALSE(std::filesystem::exists(join::recovery_file(dir.path())));
}

TEST_F(EnglishLocale, StepsDrawnAndFocus) {
    RecoverForm form;
    form.step = 2;
    // Drawing has its own rule and needn't match `form.step`. The wait can't be drawn without a
    // stored recovery, while a number past the last step is held at 3, even though none is stored
    // here either.
    EXPECT_EQ(drawn_recover_step(form), 0) << "no stored recovery draws the e-mail step";
    form.step = 7;
    EXPECT_EQ(drawn_recover_step(form), 3);
    form.email_given = true;
    EXPECT_EQ(set_recover_step(form, 0, kFormsNow).focus, Input::View);
    form.email_given = false;
    EXPECT_EQ(set_recover_step(form, 0, kFormsNow).focus, Input::Email);
    // The wait's step asks for the timer; the e-mail step has nothing to count down.
    EXPECT_EQ(set_recover_step(form, 0, kFormsNow).start_wait_timer, false);
}

// While a kept join waits: a wait the service asked for is honoured (within bounds) and told as
// such; other failures wait for "Try again".
TEST_F(EnglishLocale, AKeptJoinsNoticeFollowsWhatTheServiceSaid) {
    const auto limited = [](std::optional<seconds> wait, std::string code = "rate_limited") {
        auto e = CallError::of_code(std::move(code));
        e.retry_after = wait;
        return e;
    };
    const std::string waits = "Finishing your account… the server asked us to wait";
    struct Case {
        const char* name;
        CallError error;
        std::string text;
        seconds wait;
    };
    // A named wait of 7 s is taken as it is, a missing one becomes kDefaultFinishWait and a day is
    // cut to kLongestFinishWait. "unavailable" with a wait reads the same as a rate limit. Where
    // the wait is 0 nothing is timed, so the text itself asks the user to try again.
    const Case cases[] = {
        {"rate limited, 7 s", limited(seconds(7)), waits, seconds(7)},
        {"rate limited, no wait named", limited(std::nullopt), waits, kDefaultFinishWait},
        {"rate limited, a day", limited(hours(24)), waits, kLongestFinishWait},
        {"unavailable, 30 s", limited(seconds(30), "unavailable"), waits, seconds(30)},
        {"offline", CallError::offline(),
         "Finishing your account… couldn't reach the Kestrava server. It's kept on this computer: try again "
         "once you're online.",
         seconds(0)},
        {"failing service", CallError::of_code("internal"),
         "Finishing your account… it didn't finish this time. It's kept on this computer: try again.",
         seconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(finishing_notice(c.error), (FinishingNotice{c.text, c.wait}));
    }
}

}  // namespace
}  // namespace kestrava::signin
