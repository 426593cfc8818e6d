// The command window's record: its pane stack, the lock, return after absence, deactivation,
// search edits, the ticker, actions while a pairing waits, the pairing prompt and the created
// space announcement, and the lock card's animation values.
#include <gtest/gtest.h>

#include "command/lock_card_motion.hpp"
#include "command/pairing.hpp"
#include "command/search_bar.hpp"
#include "command/selection.hpp"
#include "command/window_state.hpp"
#include "command_english_texts.hpp"
#include "command_test_support.hpp"
#include "test_now.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Absences are measured as differences from this point, so its value is arbitrary; 1000 s leaves
// room for the step back to kT0 - 200s.
const auto kT0 = std::chrono::steady_clock::time_point(1000s);

// An unlocked window with Bank, Forum and Recipe as entries 0, 1 and 2, Recipe tagged "food", and
// one space called Family. Tests reach the entries by these indexes, so a new entry belongs at the
// end. ctx keeps a pointer to the fixture's own FakeOutside.
class Window : public ::testing::Test {
  protected:
    Window() {
        ctx.outside = &outside;
        ctx.texts = &english_texts();
        ctx.now = kFixedNowMs;
        unlock_window(state);
        auto& s = state.list;
        // No code on it yet: the ticker test turns has_totp on for this entry and reloads.
        auto coded = own_entry(login_item(1, "Bank", "ana"));
        s.entries.push_back(coded);
        s.entries.push_back(own_entry(login_item(2, "Forum", "ana")));
        s.entries.push_back(own_entry(with_tags(note_item(3, "Recipe"), {"food"})));
        s.space_labels.push_back(SpaceLabel{.name = "Family", .space_id = test_id16(0x50)});
        reload();
        // The row count of the unfiltered list, which the absence test compares with after a
        // reset.
        home_rows = row_count(s.results);
    }
    // Needed after a test changes entries or filters directly in state.list. The order counts:
    // rows and index are derived from the entries, then the results are refreshed, and only then
    // can the cursor be put on an item that is really listed.
    void reload() {
        auto& s = state.list;
        s.entry_rows = resolve_entry_rows(s.entries);
        s.search_index = build_search_index(s.entries);
        refresh_results(s, outside, english_texts(), kFixedNowMs);
        select_first_item(s);
    }
    WindowState state;
    FakeOutside outside;
    ListKeyContext ctx;
    std::size_t home_rows = 0;
};

// Panes are kept sorted by kind, whatever order they come in, with at most one of each kind, and
// the last one has the focus. Installing hands back the id of the pane it replaced, or nothing;
// closing hands back the ids of those it removed.
TEST(PaneStack, InstallKeepsKindOrderAndReplacesTheSameKind) {
    WindowState state;
    EXPECT_EQ(focus_target(state), FocusTarget{}) << "no pane: the search field";
    EXPECT_FALSE(install_pane(state, {PaneKind::Details, 1}));
    EXPECT_FALSE(install_pane(state, {PaneKind::ItemForm, 2}));
    EXPECT_FALSE(install_pane(state, {PaneKind::Generator, 3})) << "a generator goes under the form";
    EXPECT_FALSE(install_pane(state, {PaneKind::SecurityList, 4}));
    const std::vector<Pane> sorted = {{PaneKind::SecurityList, 4},
                                      {PaneKind::Details, 1},
                                      {PaneKind::Generator, 3},
                                      {PaneKind::ItemForm, 2}};
    EXPECT_EQ(state.panes, sorted);
    // The form came second but sits last in the order, so it keeps the focus although a generator
    // and a security list were installed after it.
    EXPECT_EQ(focus_target(state).pane, (Pane{PaneKind::ItemForm, 2}));

    EXPECT_EQ(install_pane(state, {PaneKind::Details, 9}), 1u) << "the old details view is handed back";
    // The new pane takes the old one's place in the order, so the stack neither grows nor changes
    // focus.
    EXPECT_EQ(state.panes[1], (Pane{PaneKind::Details, 9}));
    EXPECT_EQ(state.panes.size(), 4u);

    EXPECT_EQ(close_panes(state, PaneKind::ItemForm), std::vector<std::uint64_t>{2});
    // With the form gone, the focus falls to the next pane down.
    EXPECT_EQ(focus_target(state).pane, (Pane{PaneKind::Generator, 3}));
    EXPECT_TRUE(close_panes(state, PaneKind::MoveToSpace).empty())
        << "closing an absent kind removes nothing";
    EXPECT_EQ(state.panes.size(), 3u);
}

// A dialog counts as up when a pairing or a trash confirmation waits and the window is not locked.
// Up but not focused gives DialogFocus, focused but not up gives CurrentPane, and otherwise the
// focus is left alone. A locked window with a pairing waiting and the dialog still focused
// therefore gives CurrentPane.
TEST(FocusRule, DialogFocusFollowsTheDialogs) {
    struct Case {
        const char* name;
        bool locked, trash, pairing, dialog_focused;
        FocusFix want;
    };
    const Case cases[] = {
        {"a pairing waits", false, false, true, false, FocusFix::DialogFocus},
        {"a trash confirmation", false, true, false, false, FocusFix::DialogFocus},
        {"both: focus already there", false, true, true, true, FocusFix::Leave},
        {"nothing up, dialog focus left behind", false, false, false, true, FocusFix::CurrentPane},
        {"nothing up, focus elsewhere", false, false, false, false, FocusFix::Leave},
        {"locked with a pairing waiting", true, false, true, false, FocusFix::Leave},
        {"locked holding the dialog focus", true, false, true, true, FocusFix::CurrentPane},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowState state;
        state.locked = c.locked;
        // Only the presence of the confirmation counts here, not which item it names.
        if (c.trash) state.list.trash_confirmation = TrashConfirmation{{test_id(1)}};
        EXPECT_EQ(settle_focus(state, c.pairing, c.dialog_focused), c.want);
    }
}

// Leaving stores the time in hidden_at and coming back uses it up. The limit belongs to the reset:
// 89 s keeps the window, exactly 90 s resets it. The cases share one state, so each pass sets the
// filters and the pane again before leaving.
TEST_F(Window, ReturnAfterAbsence) {
    struct Case {
        const char* name;
        std::chrono::seconds away;
        bool pinned;
        bool reset;
    };
    const Case cases[] = {
        {"89 s away keeps the window", 89s, false, false},
        {"90 s away resets it", 90s, false, true},
        {"91 s away resets it", 91s, false, true},
        {"pinned never resets", 3600s, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.list.search_text = "bank";
        state.list.tag_filters = {"food"};
        state.list.category = kCategoryMine;
        state.popup = 3;
        (void)install_pane(state, {PaneKind::Details, 7});
        EXPECT_TRUE(on_deactivated(state, kT0, {}));
        // Two answers in one: no value means the window was kept, a value means it was reset and
        // lists the ids of the panes that were closed.
        const auto dropped = reset_after_absence(state, kT0 + c.away, c.pinned, ctx);
        EXPECT_FALSE(state.hidden_at) << "the return check takes the time";
        EXPECT_EQ(dropped.has_value(), c.reset);
        if (c.reset) {
            EXPECT_EQ(*dropped, std::vector<std::uint64_t>{7});
            EXPECT_TRUE(state.panes.empty());
            EXPECT_EQ(state.list.search_text, "");
            EXPECT_TRUE(state.list.tag_filters.empty());
            EXPECT_EQ(state.list.category, kCategoryAll);
            EXPECT_EQ(state.popup, kNoPopup);
            EXPECT_EQ(row_count(state.list.results), home_rows) << "the home list again";
        } else {
            EXPECT_EQ(state.list.search_text, "bank");
            EXPECT_EQ(state.panes.size(), 1u);
        }
        // The cases that keep the window leave pane 7 behind; clearing it lets the next pass start
        // from an empty stack.
        state.panes.clear();
    }
    // The last pass used up hidden_at, so even 1000 s counts for nothing without a new
    // deactivation.
    EXPECT_FALSE(reset_after_absence(state, kT0 + 1000s, false, ctx)) << "no time taken: nothing to check";
    state.hidden_at = kT0;
    // The difference is -200 s, which is below the limit. hidden_at is set by hand because the
    // call before had none to take.
    EXPECT_FALSE(reset_after_absence(state, kT0 - 200s, false, ctx))
        << "a clock that went back resets nothing";
    state.locked = true;
    // Set again so that a stored time is there and 200 s is past the limit: the lock is then the
    // only thing that stops the reset.
    state.hidden_at = kT0;
    EXPECT_FALSE(reset_after_absence(state, kT0 + 200s, false, ctx)) << "the lock screen stays as it is";
}

// Two results that must stay apart: whether the window hides, which a pin, a waiting pairing or a
// busy lock screen prevents, and the time of leaving, which is stored in either case so that the
// return check has something to measure from.
TEST_F(Window, DeactivationHidesUnlessSomethingHoldsTheWindow) {
    struct Case {
        const char* name;
        bool locked;
        Deactivation why;
        bool hides;
    };
    const Case cases[] = {
        {"plain", false, {}, true},
        {"pinned", false, {.pinned = true}, false},
        {"a pairing waits", false, {.pairing_waiting = true}, false},
        {"fingerprint prompt up on the lock screen", true, {.lock_screen_busy = true}, false},
        {"lock screen idle", true, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.locked = c.locked;
        // Emptied first, so that the time found after the call can only come from this call.
        state.hidden_at.reset();
        EXPECT_EQ(on_deactivated(state, kT0, c.why), c.hides);
        EXPECT_EQ(state.hidden_at, kT0) << "the time is kept whatever happens";
    }
}

// Text made only of blanks is replaced by the empty text and reported as cleared. Any other text
// is kept exactly, outer spaces included. Empty text reports false, as there was nothing to clear.
// The no-break and ideographic spaces take two and three bytes in UTF-8, so a check of single
// bytes against ASCII blanks would miss them.
TEST_F(Window, SearchEditsAndBlankText) {
    struct Case {
        const char* name;
        std::string text;
        bool cleared;
        std::string kept;
    };
    const Case cases[] = {
        {"spaces only", "   ", true, ""},
        {"tab and no-break space", "\t\xc2\xa0", true, ""},
        {"ideographic space", "\xe3\x80\x80", true, ""},
        {"a word with spaces", "  bank ", false, "  bank "},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers of an earlier search: closed completions, a moved completion cursor, a
        // selection and a range anchor. Each edit has to drop them all, even one that ends in
        // empty text, because they refer to a list that is being replaced.
        state.list.completions_closed = true;
        state.list.completion_cursor = 2;
        state.list.multi_selection = {state.list.entries[1].item_id};
        state.list.range_anchor = 1;
        EXPECT_EQ(on_search_edited(state, c.text, ctx), c.cleared);
        EXPECT_EQ(state.list.search_text, c.kept);
        EXPECT_FALSE(state.list.completions_closed);
        EXPECT_EQ(state.list.completion_cursor, 0u);
        EXPECT_TRUE(state.list.multi_selection.empty());
        EXPECT_FALSE(state.list.range_anchor);
    }
    (void)on_search_edited(state, "forum", ctx);
    // The answer is an index into entries, not a row number, so it is looked up there to get the
    // title.
    const auto chosen = chosen_entry(state.list);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(state.list.entries[*chosen].title, "Forum")
        << "the cursor is on the first item of the new list";
}

// A redraw needs three things at once: an entry with a code, its row in the current results, and
// an unlocked window. The test takes them away one at a time.
TEST_F(Window, TickerRedrawsOnlyWhileARowShowsACode) {
    EXPECT_FALSE(ticker_redraws(state)) << "no entry with a code";
    state.list.entries[0].has_totp = true;  // "Bank"
    // The flag alone is not enough to go by; the rows and results derived from the entries are
    // built anew here.
    reload();
    EXPECT_TRUE(ticker_redraws(state));
    (void)on_search_edited(state, "recipe", ctx);
    EXPECT_FALSE(ticker_redraws(state)) << "the coded login is not in the list";
    (void)on_search_edited(state, "", ctx);
    // The search was emptied just before, so the coded row is listed again and the lock is the
    // only reason left for a false answer.
    state.locked = true;
    EXPECT_FALSE(ticker_redraws(state));
}

// The last argument of run_action says that a pairing waits. With it set, each action in the list
// below is swallowed: Consumed comes back and the list stays as it was.
TEST_F(Window, APairingWaitingTakesEveryListAction) {
    using K = WindowAction::Kind;
    // A search text and a selected item are set up so that an action that got through would leave
    // a trace: Dismiss would clear something, SelectNext would move the cursor.
    state.list.search_text = "bank";
    reload();
    state.list.multi_selection = {state.list.entries[0].item_id};
    const auto before_cursor = state.list.cursor;
    const WindowAction actions[] = {{K::Confirm},
                                    {K::Dismiss},
                                    {K::SelectNext},
                                    {K::SelectPrevious},
                                    {K::Extend, true},
                                    {K::Jump, false, 1},
                                    {K::ChooseSpace, false, 9},
                                    {K::Delete},
                                    {K::CreateItem}};
    for (const auto& a : actions) {
        // An action has no name to print, so a failure shows the number of its kind.
        SCOPED_TRACE(int(a.kind));
        EXPECT_EQ(run_action(state, ctx, a, true), ActionOutcome::Consumed);
    }
    EXPECT_EQ(state.list.search_text, "bank") << "Escape does not clear the search under the prompt";
    EXPECT_EQ(state.list.multi_selection.size(), 1u);
    EXPECT_EQ(state.list.cursor, before_cursor);
    // A plain key is treated differently from an action: it is passed on, not swallowed.
    EXPECT_EQ(on_list_key_down(state, ctx, ListKey::Backspace, true), ActionOutcome::PassOn);

    // The same action on the same state, with only the pairing flag changed, so the Consumed
    // results above come from the flag. The selection is what Escape drops here.
    EXPECT_EQ(run_action(state, ctx, {K::Dismiss}, false), ActionOutcome::Redraw)
        << "without it, Escape works";
    EXPECT_TRUE(state.list.multi_selection.empty());
}

// The state carries over from line to line, so the order of these checks matters. While locked,
// Dismiss closes the window and SelectNext is passed on; afterwards the checks turn to what a
// popup changes.
TEST_F(Window, ActionsWhileLockedAndWithAPopup) {
    using K = WindowAction::Kind;
    state.locked = true;
    EXPECT_EQ(run_action(state, ctx, {K::Dismiss}, false), ActionOutcome::DismissWindow);
    EXPECT_EQ(run_action(state, ctx, {K::SelectNext}, false), ActionOutcome::PassOn)
        << "the lock screen's own keys go on";
    state.locked = false;
    state.popup = 3;
    // The action closes the popup and reports Lock but does not lock the state itself, which is
    // why the category choices below still work without another unlock.
    EXPECT_EQ(run_action(state, ctx, {K::LockVault}, false), ActionOutcome::Lock);
    EXPECT_EQ(state.popup, kNoPopup);
    state.popup = 3;
    // A number that names no category is still swallowed, but it changes nothing: the popup stays
    // open. The valid choice after it sets the category, closes the popup and sends the focus to
    // the search.
    EXPECT_EQ(run_action(state, ctx, {K::ChooseSpace, false, 6}, false), ActionOutcome::Consumed)
        << "6 with one space names no category";
    EXPECT_EQ(state.popup, 3);
    EXPECT_EQ(run_action(state, ctx, {K::ChooseSpace, false, 1}, false), ActionOutcome::FocusSearch);
    EXPECT_EQ(state.list.category, kCategoryMine);
    EXPECT_EQ(state.popup, kNoPopup);
    EXPECT_EQ(on_list_key_down(state, ctx, ListKey::Right, false), ActionOutcome::OpenDetails);
    // 0 is the number of a real popup and not the mark for none, which is kNoPopup. Right is
    // therefore passed on here, while the line before, without a popup, opened the details.
    state.popup = 0;
    EXPECT_EQ(on_list_key_down(state, ctx, ListKey::Right, false), ActionOutcome::PassOn);
    EXPECT_EQ(run_action(state, ctx, {K::Delete, true}, false), ActionOutcome::Hook);
}

// The fields are given values before the lock, so that finding them empty afterwards means the
// lock cleared them. A new field that holds vault data belongs in both halves: set before
// lock_window, checked after it.
TEST_F(Window, ALockWithAFormOpenKeepsNothingFromTheVault) {
    auto& s = state.list;
    s.search_text = "ban";
    s.tag_filters = {"food"};
    // 0 is a real kind, so it stands for an active filter; the check below compares with kNoKind
    // for that reason.
    s.kind_filter = 0;
    reload();
    s.completions = std::vector<CompletionRow>{{.tag = "food", .count = 1}};
    s.multi_selection = {s.entries[0].item_id};
    s.range_anchor = 0;
    s.trash_confirmation = TrashConfirmation{{s.entries[0].item_id}};
    s.delete_confirmation = DeleteConfirmation{s.entries[1].item_id, "Forum"};
    s.shown_codes[s.entries[0].item_id] = ShownCode{vault::SecretString("123456"), {}, 30};
    // Notices and the key summary hold names, titles and an address as plain strings outside the
    // entries, so dropping the entries alone would leave them in memory.
    HomeNoticeRow notice;
    notice.kind = 1;
    notice.texts = {"Bia", "Bank"};
    s.notices.push_back(notice);
    SpareKeySummary summary;
    summary.keeper = "bia@example.com";
    s.spare_key_summary = summary;
    s.received_notices.push_back(ItemReceived{"Bia", "Bank", test_id(1), 0});
    s.security_issue_count = 2;
    s.category = kCategoryMine;
    state.pending_created_space = CreatedSpace{test_id16(0x50), 1};
    (void)install_pane(state, {PaneKind::Details, 1});
    (void)install_pane(state, {PaneKind::ItemForm, 2});

    // The ids come back in stack order, details before the form. An open form does not hold the
    // lock up: its pane goes like the others.
    const auto dropped = lock_window(state);
    EXPECT_EQ(dropped, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(state.locked);
    EXPECT_TRUE(state.panes.empty());
    EXPECT_TRUE(s.entries.empty());
    EXPECT_TRUE(s.entry_rows.empty());
    EXPECT_TRUE(s.space_labels.empty());
    EXPECT_TRUE(s.received_notices.empty());
    EXPECT_EQ(s.security_issue_count, 0u);
    EXPECT_TRUE(s.shown_codes.empty());
    EXPECT_TRUE(s.results.sections.empty());
    EXPECT_TRUE(s.results.matched.empty());
    EXPECT_TRUE(s.results.match_words.empty());
    EXPECT_TRUE(s.multi_selection.empty());
    EXPECT_FALSE(s.range_anchor);
    EXPECT_FALSE(s.trash_confirmation);
    EXPECT_FALSE(s.delete_confirmation);
    EXPECT_FALSE(s.completions);
    // The flag has to fall together with the counts: empty counts still marked valid would read as
    // a vault without tags.
    EXPECT_FALSE(s.tag_counts.valid);
    EXPECT_TRUE(s.tag_counts.counts.empty());
    EXPECT_TRUE(s.notices.empty());
    EXPECT_FALSE(s.spare_key_summary);
    EXPECT_EQ(s.search_text, "");
    EXPECT_TRUE(s.tag_filters.empty());
    EXPECT_EQ(s.kind_filter, kNoKind);
    EXPECT_EQ(s.category, kCategoryAll);
    // A space waiting to be announced is dropped as well, so nothing about it shows up after the
    // next unlock.
    EXPECT_FALSE(state.pending_created_space);
    EXPECT_EQ(s.cursor, 0u);
}

// The code is cut in two, with the odd character going to the first half: 6 gives 3 + 3, 7 gives 4
// + 3. Characters are counted, not bytes: "ÄÖÜ123" has 9 bytes, and a cut after the fifth would
// split the Ü. The client name is shown as it came unless it is blank, in which case the fallback
// is used.
TEST(PairingPrompt, CodeHalvesAndTheBrowserName) {
    struct Case {
        const char* name;
        std::string code, client;
        std::string code_text, where;
    };
    const Case cases[] = {
        {"six characters", "ABC123", "Firefox", "ABC 123", "Firefox"},
        {"seven characters", "ABCD123", "Firefox", "ABCD 123", "Firefox"},
        {"multi-byte characters count once", "ÄÖÜ123", "Chromium", "ÄÖÜ 123", "Chromium"},
        {"blank client", "ABC123", "   ", "ABC 123", "your browser"},
        {"empty client", "ABC123", "", "ABC 123", "your browser"},
        {"leading spaces kept", "ABC123", "  Brave", "ABC 123", "  Brave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = pending_pairing_prompt(PairingRequest{c.code, c.client, 1}, "your browser");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->code_text, c.code_text);
        EXPECT_EQ(text->where, c.where);
    }
    EXPECT_FALSE(pending_pairing_prompt(std::nullopt, "your browser"));
}

// An answer first takes the request out, then asks the bridge once, passing the request's number,
// the choice and the time, and turns the reply into a toast key. A refusal has no toast, Failed
// and NothingPending share one, and only Paired is reported as an event.
TEST(PairingPrompt, AnswersGoToTheBridgeAndEndInTheirToast) {
    struct Case {
        const char* name;
        bool accept;
        BridgeAnswer reply;
        std::optional<std::string> toast;
        bool tracked;
    };
    const Case cases[] = {
        {"paired", true, BridgeAnswer::Paired, "pairing.connected", true},
        {"refused", false, BridgeAnswer::Refused, std::nullopt, false},
        {"connect after the extension gave up", true, BridgeAnswer::Failed, "pairing.expired", false},
        {"nothing pending at the bridge", true, BridgeAnswer::NothingPending, "pairing.expired", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::tuple<std::uint32_t, bool, std::int64_t>> calls;
        std::vector<std::string> events;
        // The first function stands in for the bridge's answer and the second for the event
        // report. Both record what they get, so the test can check the number of calls as well as
        // their arguments.
        PairingBridge bridge{[&](std::uint32_t n, bool a, std::int64_t t) {
                                 calls.emplace_back(n, a, t);
                                 return c.reply;
                             },
                             [&](std::string_view e) { events.emplace_back(e); }};
        std::optional<PairingRequest> pending = PairingRequest{"ABC123", "Firefox", 42};
        EXPECT_EQ(answer_pairing_prompt(pending, c.accept, &bridge, kFixedNowMs), c.toast);
        EXPECT_FALSE(pending) << "the prompt goes at once";
        ASSERT_EQ(calls.size(), 1u);
        // 42 is the third value of the request, which shows that the bridge is told the request's
        // own number.
        EXPECT_EQ(calls[0], std::make_tuple(std::uint32_t(42), c.accept, kFixedNowMs));
        EXPECT_EQ(events,
                  c.tracked ? std::vector<std::string>{"extension_paired"} : std::vector<std::string>{});
        EXPECT_FALSE(answer_pairing_prompt(pending, c.accept, &bridge, kFixedNowMs))
            << "a second answer finds nothing";
        // Still one call: with the request gone, the second answer ends before it reaches the
        // bridge.
        EXPECT_EQ(calls.size(), 1u);
    }
    std::optional<PairingRequest> pending = PairingRequest{"ABC123", "", 1};
    EXPECT_FALSE(answer_pairing_prompt(pending, true, nullptr, kFixedNowMs))
        << "no bridge: the prompt only goes";
    EXPECT_FALSE(pending);
}

// Two steps: take_created_space moves the report into the state, and announce_created_spaces turns
// it into a text once the space is among the known labels. The fixture knows 0x50 as Family, while
// 0x51 is unknown and has to wait.
TEST_F(Window, CreatedSpaceAnnouncement) {
    // Returns the key and both arguments joined by bars, so one comparison shows which text was
    // chosen and what was filled in.
    const auto translate = [](std::string_view key, const std::string& space, const std::string& count) {
        return std::string(key) + "|" + space + "|" + count;
    };
    std::optional<CreatedSpace> reported = CreatedSpace{test_id16(0x50), 3};
    state.locked = true;
    // While locked the report is taken and dropped, not kept for later, so unlocking does not
    // bring up an old announcement.
    take_created_space(state, reported);
    EXPECT_FALSE(reported) << "taken out even while locked";
    EXPECT_FALSE(state.pending_created_space) << "but not announced";

    state.locked = false;
    reported = CreatedSpace{test_id16(0x51), 0};
    take_created_space(state, reported);
    EXPECT_FALSE(announce_created_spaces(state, ctx, translate)) << "not among the spaces yet: it waits";
    EXPECT_TRUE(state.pending_created_space);

    struct Case {
        const char* name;
        std::uint64_t invitations;
        std::string text;
    };
    // The number of invitations picks the key: 0 gives createdNone, 1 createdOne, and 3
    // createdMany. The first pass also replaces the 0x51 report that was still waiting.
    const Case cases[] = {
        {"none", 0, "spaceWindow.createdNone|Family|0"},
        {"one", 1, "spaceWindow.createdOne|Family|1"},
        {"three", 3, "spaceWindow.createdMany|Family|3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back to all items each time, so that the category found after the announcement shows
        // the move to the new space.
        state.list.category = kCategoryAll;
        reported = CreatedSpace{test_id16(0x50), c.invitations};
        take_created_space(state, reported);
        const auto shown = announce_created_spaces(state, ctx, translate);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text, c.text);
        EXPECT_FALSE(state.pending_created_space);
        EXPECT_EQ(state.list.category, kCategorySpace);
        EXPECT_EQ(state.list.category_space, test_id16(0x50));
    }
}

TEST(LockCardMotion, PopAndWaveAtTheirEndsAndInTheOvershoot) {
    // The insets are taken from the card's own size: 1 % of 560 is 5.6 and 1 % of 72 is 0.72.
    // Width and height count separately, so a height of 239 gives 2.39.
    const auto pop0 = pop_step(0, 560, 72);
    EXPECT_DOUBLE_EQ(pop0.opacity, 0);
    EXPECT_NEAR(pop0.inset_x, 5.6, 1e-9) << "1 % of the width on each side";
    EXPECT_NEAR(pop0.inset_y, 0.72, 1e-9);
    EXPECT_NEAR(pop_step(0, 560, 239).inset_y, 2.39, 1e-9) << "the help panel's height";
    const auto pop1 = pop_step(1, 560, 72);
    EXPECT_DOUBLE_EQ(pop1.opacity, 1);
    EXPECT_DOUBLE_EQ(pop1.inset_x, 0);
    EXPECT_DOUBLE_EQ(pop1.inset_y, 0);

    // The pop's curve passes 1 before the end; find such a point and check it holds at full size.
    bool overshot = false;
    // Beyond 1 the values have to be held. Without that an eased value of 1.02 would give an
    // opacity above 1 and an inset of 5.6 * (1 - 1.02) = -0.112, a card larger than its full size.
    for (double p = 0.05; p < 1; p += 0.05) {
        if (cubic_bezier_ease(p, 0.34, 1.3, 0.64, 1.0) <= 1) continue;
        overshot = true;
        const auto f = pop_step(p, 560, 72);
        EXPECT_DOUBLE_EQ(f.opacity, 1);
        EXPECT_DOUBLE_EQ(f.inset_x, 0);
        EXPECT_DOUBLE_EQ(f.inset_y, 0);
    }
    // Without this the loop could skip each point and pass without having checked anything.
    EXPECT_TRUE(overshot);

    const design::Hsla from{0.6f, 0.5f, 0.4f, 0.5f};
    // Saturation 0 makes this a grey, for which a hue has no meaning; the end of the wave is
    // therefore expected to report hue 0.
    const design::Hsla to{0.0f, 0.0f, 0.2f, 1.0f};
    const design::Hsla ring{0.3f, 0.7f, 0.5f, 0.8f};
    const auto w0 = wave_step(0, from, to, ring);
    EXPECT_NEAR(w0.border.h, from.h, 1e-5);
    EXPECT_NEAR(w0.border.s, from.s, 1e-5);
    EXPECT_NEAR(w0.border.l, from.l, 1e-5);
    EXPECT_FLOAT_EQ(w0.border.a, from.a);
    EXPECT_DOUBLE_EQ(w0.ring_width, 0);
    // The ring starts at a fifth of its own opacity, 0.2 * 0.8 = 0.16, and fades to 0 while its
    // width grows from 0 to 7.
    EXPECT_NEAR(w0.ring.a, 0.2f * 0.8f, 1e-6);
    const auto w1 = wave_step(1, from, to, ring);
    EXPECT_FLOAT_EQ(w1.border.h, 0) << "a grey end colour has hue 0";
    EXPECT_FLOAT_EQ(w1.border.s, 0);
    EXPECT_NEAR(w1.border.l, 0.2f, 1e-6);
    EXPECT_FLOAT_EQ(w1.border.a, 1);
    EXPECT_DOUBLE_EQ(w1.ring_width, 7);
    EXPECT_FLOAT_EQ(w1.ring.a, 0);
    // Halfway in time the wave is already past halfway (its curve starts fast).
    EXPECT_GT(wave_step(0.5, from, to, ring).ring_width, 3.5);
}

}  // namespace
}  // namespace kestrava::command

namespace kestrava::command {
namespace {

using namespace testing_support;

// A smaller window than the other fixture's: a login tagged "work" and a note tagged "work" and
// "home". The results are not built here, only the rows and the index, so a test goes through
// type() or sets the results itself.
class SearchBar : public ::testing::Test {
  protected:
    SearchBar() {
        ctx.outside = &outside;
        ctx.texts = &english_texts();
        ctx.now = 1'750'000'000'000;
        unlock_window(state);
        state.list.entries.push_back(own_entry(with_tags(login_item(1, "Bank"), {"work"})));
        state.list.entries.push_back(own_entry(with_tags(note_item(2, "Plan"), {"work", "home"})));
        state.list.entry_rows = resolve_entry_rows(state.list.entries);
        state.list.search_index = build_search_index(state.list.entries);
    }
    // Goes through the real edit path, which also works out the completions; writing search_text
    // directly would leave them as they were.
    void type(std::string text) { (void)on_search_edited(state, text, ctx); }
    WindowState state;
    FakeOutside outside;
    ListKeyContext ctx;
};

// A word after # completes to a tag and one after $ to a kind. Picking removes the typed word,
// shortens the blanks before it and sets the filter: "bank   #wo" becomes "bank " and "work" is
// added behind "home". Tags add up, while there is one kind at a time.
TEST_F(SearchBar, PickingACompletion) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> tags_before;
        std::string text_after;
        std::vector<std::string> tags_after;
        std::uint8_t kind_after;
    };
    const Case cases[] = {
        {"a lone tag word", "#wo", {}, "", {"work"}, kNoKind},
        {"after other words", "bank   #wo", {"home"}, "bank ", {"home", "work"}, kNoKind},
        {"a kind word after a blank", " $lo", {}, "", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.list.tag_filters = c.tags_before;
        state.list.kind_filter = kNoKind;
        type(c.text);
        // Two checks, because no completions at all and an empty list of them are different
        // states, and the pick needs a first entry.
        ASSERT_TRUE(state.list.completions);
        ASSERT_FALSE(state.list.completions->empty());
        EXPECT_TRUE(pick_completion(state, 0, ctx));
        EXPECT_EQ(state.list.search_text, c.text_after);
        EXPECT_EQ(state.list.tag_filters, c.tags_after);
        EXPECT_EQ(state.list.kind_filter, c.kind_after);
        EXPECT_EQ(state.list.completion_cursor, 0u);
    }
    state.list.kind_filter = 0;
    type("$se");
    ASSERT_TRUE(state.list.completions);
    EXPECT_TRUE(pick_completion(state, 0, ctx));
    EXPECT_EQ(state.list.kind_filter, 1) << "a second kind replaces the first";

    // The text is typed once and then both failing picks run against it: neither the text nor the
    // tags may change when the pick finds nothing.
    type("#wo");
    const auto tags = state.list.tag_filters;
    EXPECT_FALSE(pick_completion(state, 99, ctx)) << "past the end";
    state.list.completions.reset();
    EXPECT_FALSE(pick_completion(state, 0, ctx)) << "no completions";
    EXPECT_EQ(state.list.search_text, "#wo");
    EXPECT_EQ(state.list.tag_filters, tags);
}

TEST_F(SearchBar, ChipButtonsAndPlaceholder) {
    // The same tag twice, to show that removal takes out all equal chips. The second call then
    // finds none left and reports false.
    state.list.tag_filters = {"work", "home", "work"};
    state.list.kind_filter = 2;
    EXPECT_TRUE(remove_tag_filter(state, "work", ctx));
    EXPECT_EQ(state.list.tag_filters, std::vector<std::string>{"home"}) << "both equal chips go";
    EXPECT_FALSE(remove_tag_filter(state, "work", ctx));
    EXPECT_TRUE(clear_kind_filter(state, ctx));
    EXPECT_FALSE(clear_kind_filter(state, ctx));

    // The kind filter is already cleared, so the one tag chip is enough to hide the hint.
    EXPECT_FALSE(search_placeholder(state.list, outside).filter_hint) << "a chip hides the hint";
    state.list.tag_filters.clear();
    auto p = search_placeholder(state.list, outside);
    EXPECT_EQ(p.key, "command.search");
    EXPECT_TRUE(p.filter_hint);
    // All chips are gone by now, so the missing hint below is due to the link alone.
    outside.link = std::make_pair(std::string(), std::string("ana@example.com"));
    p = search_placeholder(state.list, outside);
    EXPECT_EQ(p.key, "codeLink.search");
    EXPECT_EQ(p.name, "ana@example.com") << "no issuer: the account name";
    EXPECT_FALSE(p.filter_hint);
}

// An area without rows shows one thing in each of these cases: a picture state for the trash or
// archive, a line for the shared lists, or a message. A search changes the choice: the empty trash
// gives TrashEmpty, but with "zzz" typed it gives vault.noResults.
TEST_F(SearchBar, EmptyStatesAndMessages) {
    struct Case {
        const char* name;
        std::uint8_t category;
        std::string search;
        bool empty_vault;
        bool autofill;
        EmptyState state;
        std::optional<std::string> shared, message;
    };
    const Case cases[] = {
        {"empty trash", kCategoryTrash, "", false, false, EmptyState::TrashEmpty, {}, {}},
        {"trash with an unmatched search",
         kCategoryTrash,
         "zzz",
         false,
         false,
         EmptyState::None,
         {},
         "vault.noResults"},
        {"empty archive", kCategoryArchived, "", false, false, EmptyState::ArchiveEmpty, {}, {}},
        {"nothing found", kCategoryAll, "zzz", false, false, EmptyState::None, {}, "vault.noResults"},
        {"empty vault", kCategoryAll, "", true, false, EmptyState::None, {}, "vault.empty"},
        {"empty vault, a page asks",
         kCategoryAll,
         "",
         true,
         true,
         EmptyState::None,
         {},
         "command.noneForSite.password"},
        {"shared with me, none",
         kCategoryShared,
         "",
         false,
         false,
         EmptyState::None,
         "command.nothingSharedWithMe",
         {}},
        {"shared by me, none",
         kCategorySharedByMe,
         "",
         false,
         false,
         EmptyState::None,
         "command.nothingSharedByMe",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = state.list;
        // The entries are not put back afterwards, so the cases that follow run on an empty vault
        // as well. A case that needs entries has to come before these.
        if (c.empty_vault) {
            s.entries.clear();
            s.entry_rows.clear();
            s.search_index = build_search_index(s.entries);
        }
        // Dropped in each pass, so that a page's request does not reach the next case.
        outside.request.reset();
        if (c.autofill)
            outside.request =
                PendingAutofillRequest{vault::parse_url("https://shop.example.com/login"), {}, false, {}};
        s.category = c.category;
        type(c.search);
        s.results = {};  // each case lists nothing; what the area shows then is the question
        const auto area = area_content(s, outside, english_texts(), false);
        EXPECT_EQ(area.empty_state, c.state);
        EXPECT_EQ(area.nothing_shared, c.shared);
        EXPECT_EQ(area.message, c.message);
        if (c.autofill) {
            EXPECT_EQ(area.site, "shop.example.com");
        }
    }
    auto& s = state.list;
    s.category = kCategoryAll;
    // The vault is still empty here and would give vault.empty with nothing listed; a single
    // suggestion row is enough to drop the message.
    s.results.sections = {ResultSection{"Results", {ResultRow::suggestion(SuggestionCode::NewItem)}}};
    const auto listed = area_content(s, outside, english_texts(), false);
    EXPECT_EQ(listed.empty_state, EmptyState::None);
    EXPECT_FALSE(listed.message) << "rows of any kind leave no message";
}

// While the first pull runs, its block replaces the messages for an empty list. The trash and a
// typed search are the exceptions and keep their own. The heading depends on items alone: a
// suggestion row leaves it up, an item takes it away.
TEST_F(SearchBar, FirstPullBlockTakesThePlaceOfTheEmptyMessages) {
    struct Case {
        const char* name;
        std::uint8_t category;
        std::string search;
        std::vector<ResultRow> rows;
        bool block, heading;
        EmptyState state;
        std::optional<std::string> shared, message;
    };
    const auto item = ResultRow::item(0);
    const auto suggestion = ResultRow::suggestion(SuggestionCode::NewItem);
    const Case cases[] = {
        {"nothing listed", kCategoryAll, "", {}, true, true, EmptyState::None, {}, {}},
        {"items listed", kCategoryAll, "", {item}, true, false, EmptyState::None, {}, {}},
        {"only a suggestion", kCategoryAll, "", {suggestion}, true, true, EmptyState::None, {}, {}},
        {"shared with me, none", kCategoryShared, "", {}, true, true, EmptyState::None, {}, {}},
        {"archive", kCategoryArchived, "", {}, true, true, EmptyState::None, {}, {}},
        {"trash", kCategoryTrash, "", {}, false, false, EmptyState::TrashEmpty, {}, {}},
        {"a search", kCategoryAll, "zzz", {}, false, false, EmptyState::None, {}, "vault.noResults"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = state.list;
        s.first_sync = true;
        s.category = c.category;
        type(c.search);
        // type() has just filled the results from the entries, so they are emptied and replaced
        // with the rows the case asks for.
        s.results = {};
        if (!c.rows.empty()) s.results.sections = {ResultSection{"Results", c.rows}};
        const auto area = area_content(s, outside, english_texts(), false);
        EXPECT_EQ(area.first_sync, c.block);
        EXPECT_EQ(area.first_sync_heading, c.heading);
        EXPECT_EQ(area.empty_state, c.state);
        EXPECT_EQ(area.nothing_shared, c.shared);
        EXPECT_EQ(area.message, c.message);
    }
}

}  // namespace
}  // namespace kestrava::command
