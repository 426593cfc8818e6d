// The onboarding record: the step list, moving on and finishing, the progress and labels, the
// paired kinds, the bounds, the envelope document, the invitation machine with the Invite
// action, the browser detection over a fake PATH and the fingerprint step over the real
// quick-unlock switch with the key provider's double.
#include "onboarding/onboarding.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "account/kept_key.hpp"
#include "i18n/translations.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "settings/prefs.hpp"
#include "temp_folder.hpp"

namespace kestrava::onboarding {
namespace {

using bridge::BrowserChoice;
using S = OnboardingStep;
using testing_support::TempFolder;

// Sets English for the life of the object and puts the earlier locale back, also when an assertion
// leaves the test early. The old locale is saved in the initializer, before the body replaces it.
struct English {
    English() : saved(i18n::current_locale()) { i18n::set_current_locale("en"); }
    ~English() { i18n::set_current_locale(saved); }
    std::string saved;
};

TEST(OnboardingSteps, ListByConditions) {
    struct Case {
        const char* name;
        StepConditions conditions;
        std::vector<S> want;
    };
    // The steps present under all conditions. The conditions only insert between BrowserExtension
    // and Shortcut: the first flag adds MacAutoFill, the second adds TouchId unless the third says
    // quick unlock is already enrolled. The third flag alone changes nothing.
    const std::vector<S> five{S::Import, S::BrowserExtension, S::Shortcut, S::AccountKey, S::RecoveryCode};
    const Case cases[] = {
        {"no AutoFill, no fingerprint", {false, false, false}, five},
        {"both",
         {true, true, false},
         {S::Import, S::BrowserExtension, S::MacAutoFill, S::TouchId, S::Shortcut, S::AccountKey,
          S::RecoveryCode}},
        {"quick unlock already enrolled",
         {true, true, true},
         {S::Import, S::BrowserExtension, S::MacAutoFill, S::Shortcut, S::AccountKey, S::RecoveryCode}},
        {"fingerprint only",
         {false, true, false},
         {S::Import, S::BrowserExtension, S::TouchId, S::Shortcut, S::AccountKey, S::RecoveryCode}},
        {"enrolled but no reader", {false, false, true}, five},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(onboarding_steps(c.conditions), c.want);
    }
}

TEST(OnboardingSteps, NextFromWelcomeLastAndWhileSending) {
    auto view = new_onboarding({true, true, false});
    // Welcome is the starting step but no member of the step list, so moving on from it leads to
    // the first listed step.
    ASSERT_EQ(view.current, S::Welcome);
    EXPECT_EQ(next_onboarding_step(view), StepMove::Moved);
    EXPECT_EQ(view.current, S::Import);

    // An invitation in flight on either page holds the step where it is.
    for (std::size_t page : {0u, 1u}) {
        SCOPED_TRACE(page);
        view.invites[page].state = InviteState::Sending;
        // The failure mark is set to show that Stay leaves the whole view alone: only a real move
        // clears it.
        view.touch_id_failed = true;
        EXPECT_EQ(next_onboarding_step(view), StepMove::Stay);
        EXPECT_EQ(view.current, S::Import);
        EXPECT_TRUE(view.touch_id_failed);
        // Put back so that the second round tests page 1 alone; otherwise page 0 would still hold
        // the step.
        view.invites[page].state = InviteState::Typing;
    }

    // Moving on without the fingerprint is allowed and drops the failure mark, so it does not show
    // up again on a later step.
    view.current = S::TouchId;
    view.touch_id_failed = true;
    EXPECT_EQ(next_onboarding_step(view), StepMove::Moved);
    EXPECT_EQ(view.current, S::Shortcut);
    EXPECT_FALSE(view.touch_id_failed);

    view.current = S::RecoveryCode;
    EXPECT_EQ(next_onboarding_step(view), StepMove::Finish);
    // Finish is only an answer to the caller. The current step stays on the last one.
    EXPECT_EQ(view.current, S::RecoveryCode);

    // A step that is not in the list finishes too.
    auto five = new_onboarding({});
    five.current = S::TouchId;
    EXPECT_EQ(next_onboarding_step(five), StepMove::Finish);
}

TEST(OnboardingFrame, ProgressAndPrimaryLabel) {
    English english;
    auto seven = new_onboarding({true, true, false});
    seven.current = S::TouchId;
    const auto p = onboarding_progress(seven);
    // Positions count from 1 and Welcome is not counted: Import 1, BrowserExtension 2, MacAutoFill
    // 3, TouchId 4, out of seven.
    EXPECT_EQ(p.position, 4u);
    EXPECT_EQ(p.total, 7u);
    EXPECT_EQ(i18n::tr("onboarding.step",
                       {{"current", std::to_string(p.position)}, {"total", std::to_string(p.total)}}),
              "4 of 7");

    // The function gives a translation key, not a text, so these cases do not depend on the
    // locale. The finish key is for a last step without a label of its own.
    struct Case {
        std::vector<S> steps;
        S current;
        std::string_view want;
    };
    const Case cases[] = {
        {seven.steps, S::Import, "onboarding.chooseFile"},
        {seven.steps, S::TouchId, "onboarding.enableTouchId"},
        {seven.steps, S::BrowserExtension, "onboarding.continue"},
        {seven.steps, S::AccountKey, "onboarding.continue"},
        {seven.steps, S::RecoveryCode, "onboarding.finish"},
        // Import and the fingerprint step keep their own label even as the last step.
        {{S::Import}, S::Import, "onboarding.chooseFile"},
        {{S::Import, S::TouchId}, S::TouchId, "onboarding.enableTouchId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.current));
        // Built by hand and not through new_onboarding, so that a case can use a list the
        // conditions would never give, such as Import alone.
        Onboarding view;
        view.steps = c.steps;
        view.current = c.current;
        EXPECT_EQ(primary_label_key(view), c.want);
    }
}

TEST(OnboardingFrame, PairedBrowserKinds) {
    struct Case {
        const char* name;
        std::vector<std::string> clients;
        std::vector<BrowserChoice> want;
    };
    // Names are matched without regard to case, and only neighbours of the same kind are merged:
    // brave, chrome, brave stays three entries. Vivaldi and Chromium both count as Chrome and so
    // merge into one. A name that holds both Edge and Arc is taken as Edge, which fixes the order
    // of the checks.
    const Case cases[] = {
        {"two brave in a row", {"Brave on Linux", "BRAVE beta"}, {BrowserChoice::Brave}},
        {"brave chrome brave",
         {"brave", "Chrome", "Brave"},
         {BrowserChoice::Brave, BrowserChoice::Chrome, BrowserChoice::Brave}},
        {"edge before arc", {"Edge Arc"}, {BrowserChoice::Edge}},
        {"unknown counts as chrome", {"Vivaldi", "Chromium"}, {BrowserChoice::Chrome}},
        {"arc", {"The Arc browser"}, {BrowserChoice::Arc}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paired_browser_kinds(c.clients), c.want);
    }
}

TEST(OnboardingFrame, Bounds) {
    // Without a screen the full size of 600 by 644 is placed at the origin.
    EXPECT_EQ(onboarding_bounds(std::nullopt), (Rect{0, 0, 600, 644}));
    // A narrow screen cuts the width to 500, which leaves x at 0. The height fits, so y is (900 -
    // 644) / 2 = 128.
    EXPECT_EQ(onboarding_bounds(Rect{0, 0, 500, 900}), (Rect{0, 128, 500, 644}));
    // The screen's own origin is added to the centred offset: x is 1920 + (1920 - 600) / 2 and y
    // is (1080 - 644) / 2 = 218. Leaving the origin out would put the window on another screen.
    EXPECT_EQ(onboarding_bounds(Rect{1920, 0, 1920, 1080}), (Rect{1920 + 660, 218, 600, 644}));
    // A low screen cuts the height to 600, so y is 0, while x is (1024 - 600) / 2 = 212.
    EXPECT_EQ(onboarding_bounds(Rect{0, 0, 1024, 600}), (Rect{212, 0, 600, 600}));
}

TEST(OnboardingFrame, EnvelopeDocumentEscapes) {
    const auto svg = envelope_svg("A&B <C> \"D\"");
    // The name lands in the text of an element, where &, < and > must be escaped but quotes may
    // stay. The ampersand has to be replaced first or in a single pass, or the < would come out as
    // &amp;lt;.
    EXPECT_NE(svg.find(">A&amp;B &lt;C&gt; \"D\"</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("width=\"568\" height=\"298\""), std::string::npos);
    EXPECT_NE(svg.find("translate(273.7 185.3) rotate(-11)"), std::string::npos);
    EXPECT_NE(svg.find("letter-spacing=\"1.44\""), std::string::npos);
}

// Every cell of the transition table: allowed cells move and clear the texts, the others leave
// the machine exactly as it was.
TEST(InviteMachineTable, AllThirtyCells) {
    using St = InviteState;
    using Ev = InviteEvent;
    const std::optional<St> X;  // not allowed
    // Rows are states and columns are events, both in the order of their enumerators, because the
    // loops below cast plain numbers. A new or reordered enumerator has to be followed here and in
    // the loop limits. The third row, Sending, is the only one that takes the three outcomes, and
    // the last two rows are finished states that take no event.
    const std::array<std::array<std::optional<St>, 6>, 5> table{{
        {St::Refused, St::Sending, X, X, X, X},
        {St::Refused, St::Sending, X, X, X, St::Typing},
        {X, X, St::Invited, St::Shared, St::Refused, X},
        {X, X, X, X, X, X},
        {X, X, X, X, X, X},
    }};
    for (int s = 0; s < 5; ++s) {
        for (int e = 0; e < 6; ++e) {
            SCOPED_TRACE(std::string(invite_state_name(St(s))) + " " + std::string(invite_event_name(Ev(e))));
            InviteMachine m;
            m.state = St(s);
            // Every text slot is filled beforehand, so a slot that a move forgets to clear, or a
            // refused event clears by mistake, shows up.
            for (std::size_t i = 0; i < m.texts.size(); ++i) m.texts[i] = "text " + std::to_string(i);
            const auto before = m;
            const auto moved = invite_transition(m, Ev(e));
            if (const auto& want = table[s][e]) {
                ASSERT_TRUE(moved);
                EXPECT_EQ(m.state, *want);
                for (std::size_t i = 0; i < m.texts.size(); ++i) {
                    // The texts are indexed by state. A move leaves an empty string in the new
                    // state's slot, ready for its text, and empties all the others.
                    if (i == std::size_t(*want)) {
                        EXPECT_EQ(m.texts[i], std::optional<std::string>(""));
                    } else {
                        EXPECT_FALSE(m.texts[i]);
                    }
                }
            } else {
                ASSERT_FALSE(moved);
                // The error names the state the machine was in and the event it refused, so a
                // caller can report both without keeping them itself.
                EXPECT_EQ(moved.error().state, St(s));
                EXPECT_EQ(moved.error().event, Ev(e));
                EXPECT_EQ(m.state, before.state);
                EXPECT_EQ(m.texts, before.texts);
            }
        }
    }
    // The message puts the event before the state, each by its name.
    EXPECT_EQ((InviteTransitionError{St::Sending, Ev::Edit}.message()), "no edit in Sending");
}

TEST(InviteMachineTable, SubmitChecksAndOutcomes) {
    English english;
    // want_text is the text of the state the machine ends in, and want_send is the address the
    // caller has to send to. It is set only when the machine really went to Sending.
    struct Case {
        const char* name;
        std::string typed;
        bool has_spare_key;
        InviteState want_state;
        std::optional<std::string> want_text;
        std::optional<std::string> want_send;
    };
    const Case cases[] = {
        {"blank", "   ", true, InviteState::Typing, std::nullopt, std::nullopt},
        {"not an address", "friend", true, InviteState::Refused, "Check the e-mail and try again.",
         std::nullopt},
        {"own address in another case with spaces", "  Me@Example.COM ", true, InviteState::Refused,
         "That's your own e-mail. Pick someone else.", std::nullopt},
        {"no spare item", "friend@example.com", false, InviteState::Refused,
         "Something went wrong. Try again.", std::nullopt},
        {"sent trimmed", " friend@example.com ", true, InviteState::Sending, "friend@example.com",
         "friend@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InviteMachine m;
        const auto r = submit_keeper_invite(m, c.typed, "me@example.com", c.has_spare_key);
        EXPECT_EQ(m.state, c.want_state);
        EXPECT_EQ(m.text(), c.want_text);
        EXPECT_EQ(r.send_to, c.want_send);
    }

    // Editing after a refusal goes back to typing and drops the message; in typing it changes nothing.
    InviteMachine m;
    (void)submit_keeper_invite(m, "me@example.com", "me@example.com", true);
    ASSERT_EQ(m.state, InviteState::Refused);
    // The return value tells whether anything changed: true for the edit that leaves Refused,
    // false for the next one, when the machine is already in Typing.
    EXPECT_TRUE(invite_field_edited(m));
    EXPECT_EQ(m.state, InviteState::Typing);
    EXPECT_EQ(m.texts[std::size_t(InviteState::Refused)], std::nullopt);
    EXPECT_FALSE(invite_field_edited(m));

    // A second Invite while sending is ignored.
    ASSERT_TRUE(submit_keeper_invite(m, "a@example.com", "me@example.com", true).send_to);
    const auto again = submit_keeper_invite(m, "b@example.com", "me@example.com", true);
    // Nothing is given out for the second address and the first one stays, so one press too many
    // cannot send two invitations.
    EXPECT_FALSE(again.send_to);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(m.text(), "a@example.com");

    // The outcomes land with their address; a failure is a refusal with its text.
    auto failed = m;
    // Each outcome is applied to its own copy of m, because an outcome is accepted only in Sending
    // and the first one would end that state.
    apply_keeper_invite_result(failed, {.error_text = "offline", .shared = false});
    EXPECT_EQ(failed.state, InviteState::Refused);
    EXPECT_EQ(failed.text(), "offline");
    auto invited = m;
    // An empty result has no error and is not shared, which means Invited. The address typed
    // earlier is carried over from Sending to the new state's text.
    apply_keeper_invite_result(invited, {});
    EXPECT_EQ(invited.state, InviteState::Invited);
    EXPECT_EQ(invited.text(), "a@example.com");
    auto shared = m;
    apply_keeper_invite_result(shared, {.error_text = std::nullopt, .shared = true});
    EXPECT_EQ(shared.state, InviteState::Shared);
    EXPECT_EQ(shared.text(), "a@example.com");
    // A late outcome on a finished page changes nothing.
    apply_keeper_invite_result(shared, {.error_text = "late", .shared = false});
    EXPECT_EQ(shared.state, InviteState::Shared);
}

// Builds a made-up PATH out of temporary folders. Detection sees only these and the given answer
// about the default browser, so the browsers of the machine running the tests do not matter.
class BrowserPath : public ::testing::Test {
  protected:
    // Puts a small script at root/dir/name and returns its path. With executable false the file is
    // there but has no execute bit, which is how a test sets up a browser that must not count as
    // installed.
    std::filesystem::path bin(const std::string& dir, const std::string& name, bool executable = true) {
        const auto folder = root / dir;
        std::filesystem::create_directories(folder);
        const auto path = folder / name;
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), executable ? 0755 : 0644);
        return path;
    }
    // The first member stands in for asking the system for its default browser; nullopt means that
    // no answer could be had. The output is captured by value, so the returned object may outlive
    // the argument.
    BrowserSystem system(std::optional<std::string> output, const std::string& path) {
        return {[output] { return output; }, path};
    }
    TempFolder root;
};

TEST_F(BrowserPath, DefaultFirstAndPlaceholders) {
    const auto chrome = bin("a", "google-chrome-stable");
    const auto brave = bin("b", "brave-browser");
    (void)bin("a", "microsoft-edge", false);  // not executable: not installed
    // The empty entry between the two colons and the relative one must add nothing to the result.
    // Folder c is on with_chromium only, so the same files serve the cases with and without
    // Chromium.
    const std::string path = (root / "a").string() + "::relative:" + (root / "b").string();
    const auto chromium = bin("c", "chromium");
    const std::string with_chromium = path + ":" + (root / "c").string();
    // Builds an expected entry: the path, whether it is the default, the kind, and whether it is
    // Chromium, which shares its kind with Chrome.
    const auto entry = [](std::optional<std::filesystem::path> at, bool d, BrowserChoice b,
                          bool chromium = false) {
        return BrowserEntry{std::move(at), d, b, chromium};
    };
    struct Case {
        const char* name;
        std::optional<std::string> output;
        std::string path;
        std::vector<BrowserEntry> want;
    };
    // An installed default comes first and the others keep the order Chrome, Chromium, Brave. A
    // default that is not installed marks no entry: with chromium.desktop and no Chromium, Chrome
    // stays unmarked although both are of the Chrome kind. Output that is not valid UTF-8 is
    // dropped whole, so the "brave" in front of the \xff byte does not count. With nothing
    // installed the placeholders are returned instead of an empty list.
    const Case cases[] = {
        {"brave default with chrome installed",
         "brave-browser.desktop\n",
         path,
         {entry(brave, true, BrowserChoice::Brave), entry(chrome, false, BrowserChoice::Chrome)}},
        {"chromium is not google chrome",
         "chromium.desktop\n",
         path,
         {entry(chrome, false, BrowserChoice::Chrome), entry(brave, false, BrowserChoice::Brave)}},
        {"chromium installed and default, beside chrome",
         "chromium.desktop\n",
         with_chromium,
         {entry(chromium, true, BrowserChoice::Chrome, true), entry(chrome, false, BrowserChoice::Chrome),
          entry(brave, false, BrowserChoice::Brave)}},
        {"chrome default, chromium installed",
         "google-chrome.desktop\n",
         with_chromium,
         {entry(chrome, true, BrowserChoice::Chrome), entry(chromium, false, BrowserChoice::Chrome, true),
          entry(brave, false, BrowserChoice::Brave)}},
        {"edge default, not installed",
         "microsoft-edge.desktop\n",
         path,
         {entry(chrome, false, BrowserChoice::Chrome), entry(brave, false, BrowserChoice::Brave)}},
        {"no xdg-settings",
         std::nullopt,
         path,
         {entry(chrome, false, BrowserChoice::Chrome), entry(brave, false, BrowserChoice::Brave)}},
        {"not UTF-8",
         std::string("brave\xff.desktop"),
         path,
         {entry(chrome, false, BrowserChoice::Chrome), entry(brave, false, BrowserChoice::Brave)}},
        {"firefox marks nothing",
         "firefox-esr.desktop\n",
         path,
         {entry(chrome, false, BrowserChoice::Chrome), entry(brave, false, BrowserChoice::Brave)}},
        {"nothing installed", "brave-browser.desktop\n", (root / "none").string(), initial_browsers()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_browsers(system(c.output, c.path)), c.want);
    }
    const auto four = initial_browsers();
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[3].browser, BrowserChoice::Arc);
    // Placeholders have neither a path nor a default mark, which tells them apart from browsers
    // that were found.
    for (const auto& e : four) EXPECT_FALSE(e.app_path || e.is_default);
}

TEST(BrowserDefault, DesktopEntries) {
    struct Case {
        const char* entry;
        std::optional<BrowserChoice> want;
    };
    // Case is ignored, and Chromium gives the Chrome kind here; telling the two apart is left to
    // detect_browsers. "research" contains the letters "arc" but must not match, so a plain
    // substring search for Arc would be wrong.
    const Case cases[] = {
        {"google-chrome.desktop", BrowserChoice::Chrome},
        {"com.brave.Browser.desktop", BrowserChoice::Brave},
        {"microsoft-edge.desktop", BrowserChoice::Edge},
        {"msedge.desktop", BrowserChoice::Edge},
        {"arc.desktop", BrowserChoice::Arc},
        {"research.desktop", std::nullopt},
        {"Chromium.desktop", BrowserChoice::Chrome},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(default_browser_of(c.entry), c.want);
    }
}

// The fingerprint step's primary action over the real quick-unlock switch.
class FingerprintStep : public ::testing::Test {
  protected:
    // Without AutoFill but with a fingerprint reader the list has six steps, and Shortcut comes
    // right after TouchId. Each test starts on the fingerprint step itself.
    void SetUp() override {
        view = new_onboarding({false, true, false});
        view.current = S::TouchId;
    }
    // Turns quick unlock on through the real switch and reduces its result to the bool that the
    // primary action expects. The time is fixed, so the outcome does not depend on the clock.
    bool turn_on(const std::filesystem::path& settings_path) {
        return account::set_quick_unlock(
                   kept, settings_path, store, true,
                   std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)))
            .has_value();
    }
    TempFolder dir;
    platform::FakeEnclaveKeys keys;
    // Holds a pointer to keys and a path inside dir, so both must be declared before it: members
    // are built in this order and destroyed in reverse.
    account::QuickUnlockStore store{dir / "quick-unlock.json", &keys, 1209600};
    // Starts without an account key, which is the locked vault. A test that needs an unlocked one
    // calls remember_account_key first.
    account::KeptKey kept;
    Onboarding view;
};

TEST_F(FingerprintStep, LockedVaultFailsAndWritesNoSetting) {
    const auto settings_path = dir / "settings.json";
    // With no key kept, the switch fails before it writes anything. The action turns that into
    // Stay and the failure mark, and the checks below make sure that neither the settings nor the
    // enrolment file was left behind.
    EXPECT_EQ(onboarding_primary_action(view, [&] { return turn_on(settings_path); }), PrimaryResult::Stay);
    EXPECT_EQ(view.current, S::TouchId);
    EXPECT_TRUE(view.touch_id_failed);
    EXPECT_FALSE(std::filesystem::exists(settings_path));
    EXPECT_FALSE(std::filesystem::exists(store.path));
    // Skip still leaves the step and clears the failure.
    EXPECT_EQ(next_onboarding_step(view), StepMove::Moved);
    EXPECT_FALSE(view.touch_id_failed);
}

TEST_F(FingerprintStep, UnwritableSettingsKeepsEnrolmentAndStep) {
    std::array<std::uint8_t, 32> key{};
    key.fill(0x42);
    // Enrolling needs a kept key. With it the switch gets past the point where the locked vault
    // fails, so the settings file is what stops it here.
    account::remember_account_key(kept, key);
    // The settings file's folder is a plain file: nothing can be written under it.
    std::ofstream(dir / "blocked") << "x";
    const auto settings_path = dir / "blocked" / "settings.json";
    EXPECT_EQ(onboarding_primary_action(view, [&] { return turn_on(settings_path); }), PrimaryResult::Stay);
    EXPECT_EQ(view.current, S::TouchId);
    EXPECT_TRUE(view.touch_id_failed);
    // The enrolment is stored although the setting could not be written, and it is not taken back
    // on that failure. The step reports the failure all the same, so trying again is possible.
    EXPECT_TRUE(account::read_quick_unlock(store));

    // With a writable file the step moves on and the setting is on.
    view.touch_id_failed = false;
    const auto good = dir / "settings.json";
    // The second try runs with the enrolment of the first one still in the store and must succeed
    // regardless.
    EXPECT_EQ(onboarding_primary_action(view, [&] { return turn_on(good); }), PrimaryResult::Moved);
    EXPECT_EQ(view.current, S::Shortcut);
    // Read back from the file, which shows that the setting was saved and not only reported as on.
    EXPECT_TRUE(settings::load_settings(good).quickUnlock);
}

TEST(OnboardingPrimary, ByStep) {
    auto view = new_onboarding({});
    view.current = S::Import;
    int calls = 0;
    // Counts its calls and returns true through the comma operator. Only the fingerprint step may
    // turn quick unlock on, so the count must still be 0 at the end, whatever the other steps do.
    const auto never = [&] { return ++calls, true; };
    // Import does not move by itself: the answer asks the caller to have a file chosen, and the
    // step stays until then.
    EXPECT_EQ(onboarding_primary_action(view, never), PrimaryResult::ChooseFile);
    EXPECT_EQ(view.current, S::Import);
    view.current = S::Shortcut;
    EXPECT_EQ(onboarding_primary_action(view, never), PrimaryResult::Moved);
    EXPECT_EQ(view.current, S::AccountKey);
    // The primary action obeys the same rule as next_onboarding_step: an invitation being sent on
    // either page holds the step. Once it is Invited, the action goes through again.
    view.invites[1].state = InviteState::Sending;
    EXPECT_EQ(onboarding_primary_action(view, never), PrimaryResult::Stay);
    view.invites[1].state = InviteState::Invited;
    view.current = S::RecoveryCode;
    EXPECT_EQ(onboarding_primary_action(view, never), PrimaryResult::Finish);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kestrava::onboarding
