// The spare-keys card's operations and the panel's submission over the window's record, with
// the outside scripted: which invitations start and in what order, the checks before any, how
// outcomes taken in order end the panel, and where the card's button leads.
#include <gtest/gtest.h>

#include <deque>

#include "command/spare_keys/keep_pane_open.hpp"
#include "command/spare_keys/spare_keys_panel.hpp"
#include "command_test_support.hpp"
#include "keepers/keeper_invitations.hpp"
#include "kestrava/sync/backup/spare_key_state.hpp"
#include "locale_guard.hpp"

namespace kestrava::command::spare_keys {
namespace {

using testing_support::test_id;

// The scripted account maps kRecovery to test_id(1) and kKey to test_id(2), so an item id in an
// expectation tells which of the two keys an invitation or pane was for.
constexpr std::uint8_t kKey = sync::kAccountKeyKind;
constexpr std::uint8_t kRecovery = sync::kRecoveryCodeKind;

// One call to the scripted start_invitation, kept until answer() runs its done. Nothing finishes
// by itself, so a test picks the order in which outcomes arrive, and it can read the shared
// dropped flag at any time afterwards.
struct Started {
    vault::ItemId item;
    std::string email;
    std::shared_ptr<bool> dropped;
    std::function<void(InvitationResult)> done;
};

// A success that carries an invitation. The type inside InvitationResult decides the wording: this
// one leads to "Invitation sent to ...", an ItemAccess to "... now keeps your ...".
sync::CheckedInvitation sent_to(std::string email) {
    sync::CheckedInvitation inv;
    inv.email = std::move(email);
    return inv;
}

// A success that carries an access list with one person. The toast takes its name from here: "Kim
// Lee" is shown as "Kim".
sync::ItemAccess held_by(std::string email, std::string name) {
    sync::PersonGrant person;
    person.email = std::move(email);
    person.name = std::move(name);
    sync::ItemAccess access;
    access.people.push_back(std::move(person));
    return access;
}

// The failure side of the result. The code selects the text shown, so "rate_limited" ends up as
// "Too many attempts. Wait a few minutes and try again."
InvitationResult failed(std::string code) {
    return std::unexpected(account::CallError::of_code(std::move(code)));
}

class SpareKeysPanelTest : public ::testing::Test {
  protected:
    void SetUp() override { make_panel(); }
    void make_panel() {
        SpareKeysPanelServices s;
        // The flags are read when the panel asks, not when it is built, so a test can take a key
        // away between two submissions without making a new panel.
        s.own_spare_key = [this](std::uint8_t kind) -> std::optional<vault::ItemId> {
            if (kind == kRecovery && has_recovery) return test_id(1);
            if (kind == kKey && has_key) return test_id(2);
            return std::nullopt;
        };
        s.own_email = [] { return std::optional<std::string>("ana@example.com"); };
        // The real address check runs here, against the own address given above, so the address
        // test covers the actual rules and not scripted answers.
        s.check_email = [](std::string_view typed, std::string_view own) {
            return keepers::check_keeper_email(typed, own);
        };
        s.start_invitation = [this](const vault::ItemId& item, std::string email,
                                    std::shared_ptr<bool> dropped,
                                    std::function<void(InvitationResult)> done) {
            // Recorded and not answered. The stored done outlives the panel, which the test of a
            // closed window relies on.
            started.push_back({item, std::move(email), std::move(dropped), std::move(done)});
        };
        s.open_keep_pane = [this](const vault::ItemId& item) { keep_panes.push_back(item); };
        s.open_account_settings = [this] { ++account_pages; };
        s.resend = [this](const std::vector<std::uint8_t>& kinds) { resent.push_back(kinds); };
        s.show_toast = [this](const std::string& text) { toasts.push_back(text); };
        s.refresh = [this] { ++refreshes; };
        s.focus_search = [this] { ++search_focus; };
        panel = std::make_unique<SpareKeysPanel>(state, std::move(s));
    }
    // The address is set after opening because opening empties it. It is written straight into the
    // record, without passing through spare_keys_email_edited.
    void open_with(std::string email) {
        open_spare_keys_menu(state);
        state.spare_keys_email = std::move(email);
    }
    // True when the press was handled, even if it led to an error or to nothing being sent; false
    // when it was ignored because a submission is still running.
    bool submit() { return spare_keys_invite_pressed(state, *panel); }
    // The index is the order of starting, and entries stay in place after being answered. An index
    // that was not started throws from at().
    void answer(std::size_t i, InvitationResult result) { started.at(i).done(std::move(result)); }
    void card(std::uint8_t variant, std::vector<std::uint8_t> kinds) {
        state.spare_key_summary = SpareKeySummary{.variant = variant, .kinds = std::move(kinds)};
    }

    // The expectations compare English wording, so the guard is held for the whole test. Declared
    // first, it is destroyed last.
    testing_support::LocaleGuard english{"en"};
    // The panel is built over this record. Members are destroyed in reverse order, so the record
    // outlives the panel.
    CommandState state;
    std::unique_ptr<SpareKeysPanel> panel;
    bool has_recovery = true, has_key = true;
    std::vector<Started> started;
    std::vector<vault::ItemId> keep_panes;
    std::vector<std::vector<std::uint8_t>> resent;
    std::vector<std::string> toasts;
    int account_pages = 0, refreshes = 0, search_focus = 0;
};

// An invitation needs a key that is both chosen and present. With both chosen but no recovery code
// in the account, only test_id(2) is started and no error is shown; an error appears when nothing
// at all remains.
TEST_F(SpareKeysPanelTest, TheChosenKeysTheAccountHasEachGetOneInvitationRecoveryCodeFirst) {
    struct Case {
        const char* name;
        bool recovery_chosen, key_chosen, has_recovery, has_key;
        std::vector<vault::ItemId> items;  // empty: "Choose at least one key", nothing sent
    };
    const Case cases[] = {
        {"both chosen and present", true, true, true, true, {test_id(1), test_id(2)}},
        {"only the account key chosen", false, true, true, true, {test_id(2)}},
        {"the recovery code chosen but missing", true, true, false, true, {test_id(2)}},
        {"both chosen, neither present", true, true, false, false, {}},
        {"none chosen", false, false, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        started.clear();
        has_recovery = c.has_recovery;
        has_key = c.has_key;
        open_with("  kim@example.com ");
        // Set after opening, since opening puts the choices back to their defaults.
        state.recovery_chosen = c.recovery_chosen;
        state.key_chosen = c.key_chosen;
        EXPECT_TRUE(submit());
        std::vector<vault::ItemId> items;
        for (const auto& s : started) {
            items.push_back(s.item);
            EXPECT_EQ(s.email, "kim@example.com") << "trimmed, its own copy each";
        }
        // Comparing whole vectors checks the order too: with both keys, test_id(1) must come
        // before test_id(2).
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(state.spare_keys_sending, !c.items.empty());
        EXPECT_EQ(state.spare_keys_error,
                  c.items.empty() ? std::optional<std::string>("Choose at least one key") : std::nullopt);
        // No outcome is given in this test, so the panel is closed by hand before the next case.
        close_spare_keys_menu(state);
    }
}

// Blank input is handled quietly, with no error and no refresh. The two refused addresses each set
// an error and ask for one refresh.
TEST_F(SpareKeysPanelTest, TheAddressIsCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        const char* typed;
        std::optional<std::string> error;
        int refreshes;
    };
    const Case cases[] = {
        {"only blanks", " \t ", std::nullopt, 0},
        {"not an address", "kim@example", "Check the e-mail and try again.", 1},
        {"the account's own in other case", " ANA@Example.com ", "That's your own e-mail. Pick someone else.",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refreshes = 0;
        open_with(c.typed);
        EXPECT_TRUE(submit());
        // The list is not cleared between cases, so an invitation started by an earlier case would
        // fail here as well.
        EXPECT_TRUE(started.empty());
        EXPECT_FALSE(state.spare_keys_sending);
        EXPECT_EQ(state.spare_keys_error, c.error);
        EXPECT_EQ(refreshes, c.refreshes);
        EXPECT_EQ(state.spare_keys_email, c.typed) << "the typed text stays";
    }
}

TEST_F(SpareKeysPanelTest, AnErrorGoesWhenTheAddressChangesOrAKeyIsToggled) {
    open_with("kim@");
    submit();
    ASSERT_TRUE(state.spare_keys_error);
    // The result tells whether there was an error to clear. The address is stored either way, as
    // the second edit shows.
    EXPECT_TRUE(spare_keys_email_edited(state, "kim@e"));
    EXPECT_FALSE(state.spare_keys_error);
    EXPECT_FALSE(spare_keys_email_edited(state, "kim@ex")) << "nothing left to clear";
    EXPECT_EQ(state.spare_keys_email, "kim@ex");
    submit();
    ASSERT_TRUE(state.spare_keys_error);
    // Toggling a key clears the error just as an edit does, though the address is still
    // unfinished.
    EXPECT_TRUE(choose_spare_key(state, kKey));
    EXPECT_FALSE(state.spare_keys_error);
}

// "First" means first started, not first to arrive. The outcome of invitation 1 is held back until
// invitation 0 has answered.
TEST_F(SpareKeysPanelTest, EnterWhileSendingIsIgnoredAndTheFirstOutcomeGivesTheToast) {
    open_with("Kim@example.com");
    submit();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_FALSE(submit());
    EXPECT_EQ(started.size(), 2u);
    answer(1, held_by("kim@example.com", "Kim Lee"));  // the second answers first: still waiting
    EXPECT_TRUE(state.spare_keys_input_open);
    EXPECT_TRUE(toasts.empty());
    // Invitation 0 decides: the panel closes and one toast appears, with no second one for the
    // outcome held back. The toast shows the address as typed, with its capital K, not the one in
    // the answer.
    answer(0, sent_to("kim@example.com"));
    EXPECT_FALSE(state.spare_keys_input_open);
    EXPECT_EQ(search_focus, 1);
    EXPECT_EQ(toasts, std::vector<std::string>{"Invitation sent to Kim@example.com"});
}

// The key named is that of the first invitation started. Without a recovery code the account key
// is started alone, at index 0, and gives its name to the toast.
TEST_F(SpareKeysPanelTest, AnAccessListOutcomeIsWordedForTheKeyItWasAbout) {
    struct Case {
        const char* name;
        bool has_recovery;
        std::string toast;
    };
    const Case cases[] = {
        {"the recovery code first", true, "Kim now keeps your recovery code"},
        {"the recovery code missing, the account key first", false, "Kim now keeps your account key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        started.clear();
        toasts.clear();
        has_recovery = c.has_recovery;
        open_with("kim@example.com");
        submit();
        // Two answers in the first case, one in the second; the single toast expected below shows
        // that the later answer adds none.
        for (std::size_t i = 0; i < started.size(); ++i) answer(i, held_by("kim@example.com", "Kim Lee"));
        EXPECT_EQ(toasts, std::vector<std::string>{c.toast});
    }
}

// A failure of invitation 0 ends the submission whether or not invitation 1 has already answered,
// and the panel stays open for another try.
TEST_F(SpareKeysPanelTest, AFailureEndsTheWaitKeepsThePanelOpenAndDropsWhatIsStillRunning) {
    struct Case {
        const char* name;
        bool second_done_first;
    };
    for (const Case c :
         {Case{"the second already finished", true}, Case{"the second still running", false}}) {
        SCOPED_TRACE(c.name);
        started.clear();
        open_with("kim@example.com");
        submit();
        ASSERT_EQ(started.size(), 2u);
        if (c.second_done_first) answer(1, sent_to("kim@example.com"));
        answer(0, failed("rate_limited"));
        EXPECT_TRUE(state.spare_keys_input_open);
        EXPECT_FALSE(state.spare_keys_sending);
        EXPECT_EQ(state.spare_keys_error, "Too many attempts. Wait a few minutes and try again.");
        EXPECT_TRUE(toasts.empty());
        // The flag is set in both cases, even when invitation 1 had finished but its outcome was
        // not yet taken. The failed invitation's own flag stays unset.
        EXPECT_TRUE(*started[1].dropped) << "not waited for, not recorded when it ends";
        EXPECT_FALSE(*started[0].dropped);
        // A late success must not replace the error, close the panel or be taken as the result;
        // the error is compared again afterwards.
        if (!c.second_done_first) answer(1, sent_to("kim@example.com"));
        EXPECT_EQ(state.spare_keys_error, "Too many attempts. Wait a few minutes and try again.");
        close_spare_keys_menu(state);
    }
}

TEST_F(SpareKeysPanelTest, AnOutcomeAfterThePanelClosedIsAToastAndAfterTheWindowWentNothing) {
    open_with("kim@example.com");
    // With one key chosen there is one invitation, so answer(0) below is the whole outcome.
    state.key_chosen = false;
    submit();
    close_spare_keys_menu(state);  // the backdrop, while sending
    // The panel is closed and cannot show the error, so the same kind of text goes to a toast.
    answer(0, failed("too_many_invitations"));
    EXPECT_EQ(toasts,
              std::vector<std::string>{
                  "Too many invitations are waiting on this item. Cancel one before inviting someone else."});

    toasts.clear();
    started.clear();
    open_with("kim@example.com");
    submit();
    // The done callbacks are still held in started, so calling them now checks that they notice
    // the panel is gone. The toast list belongs to the fixture and would still record one.
    panel.reset();  // the window is gone
    answer(0, sent_to("kim@example.com"));
    answer(1, sent_to("kim@example.com"));
    EXPECT_TRUE(toasts.empty());
    EXPECT_TRUE(state.spare_keys_sending) << "nothing touched the record";
}

// Variant 0 with one kind opens that key's keep pane, or the account settings if the account lacks
// the key; with two kinds it opens the panel. Variants 1 and 2 resend for the card's kinds.
TEST_F(SpareKeysPanelTest, TheCardsButtonLeadsByTheCard) {
    struct Case {
        const char* name;
        std::uint8_t variant;
        std::vector<std::uint8_t> kinds;
        bool has_recovery;
        std::vector<vault::ItemId> keep_panes;
        int account_pages;
        bool panel_open;
        std::size_t resends;
    };
    const Case cases[] = {
        {"nobody keeps the recovery code", 0, {kRecovery}, true, {test_id(1)}, 0, false, 0},
        {"an empty list counts as the recovery code", 0, {}, true, {test_id(1)}, 0, false, 0},
        {"nobody keeps the account key", 0, {kKey}, true, {test_id(2)}, 0, false, 0},
        {"the account lacks that key", 0, {kRecovery}, false, {}, 1, false, 0},
        {"nobody keeps either", 0, {kRecovery, kKey}, true, {}, 0, true, 0},
        {"an invitation waits", 1, {kRecovery, kKey}, true, {}, 0, false, 1},
        {"a counted invitation waits", 2, {kRecovery}, true, {}, 0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keep_panes.clear();
        resent.clear();
        account_pages = 0;
        // A press while the panel is open closes it, so the case after the one that opens it must
        // start from a closed panel.
        close_spare_keys_menu(state);
        has_recovery = c.has_recovery;
        card(c.variant, c.kinds);
        panel->notice_action(state);
        EXPECT_EQ(keep_panes, c.keep_panes);
        EXPECT_EQ(account_pages, c.account_pages);
        EXPECT_EQ(state.spare_keys_input_open, c.panel_open);
        // Has to stop the test on a mismatch, because resent[0] is read next.
        ASSERT_EQ(resent.size(), c.resends);
        if (c.resends) {
            EXPECT_EQ(resent[0], c.kinds);
        }
    }
    keep_panes.clear();
    resent.clear();
    state.spare_key_summary.reset();
    panel->notice_action(state);
    EXPECT_TRUE(keep_panes.empty() && resent.empty()) << "no card, nothing";
}

// The second press acts as a close even with a half-typed address, and the third opens a fresh
// panel.
TEST_F(SpareKeysPanelTest, LeaveWithSomeoneTwiceClosesThePanelAndFocusesTheSearch) {
    card(0, {kRecovery, kKey});
    panel->notice_action(state);
    ASSERT_TRUE(state.spare_keys_input_open);
    // Both values differ from the defaults, so the checks after the third press prove a reset.
    state.spare_keys_email = "kim@";
    state.key_chosen = false;
    panel->notice_action(state);
    EXPECT_FALSE(state.spare_keys_input_open);
    EXPECT_EQ(search_focus, 1);
    panel->notice_action(state);
    EXPECT_EQ(state.spare_keys_email, "") << "each opening starts empty";
    EXPECT_TRUE(state.key_chosen);
}

// keep_pane_entry picks the list index or refuses; make_way_for_keep_pane then removes the panes
// in the way. Security list, details and generator stay.
TEST(KeepPaneOpen, WhereASpareKeyOpens) {
    struct Case {
        const char* name;
        bool locked;
        std::vector<PaneKind> panes;
        bool listed;
        std::optional<std::size_t> entry;
        std::vector<PaneKind> left;
    };
    using K = PaneKind;
    const Case cases[] = {
        {"listed",
         false,
         {K::SecurityList, K::Details, K::ItemHistory, K::MoveToSpace, K::NewItem, K::Generator},
         true,
         1u,
         {K::SecurityList, K::Details, K::Generator}},
        {"the lock screen", true, {}, true, std::nullopt, {}},
        {"an item form open",
         false,
         {K::Details, K::ItemForm},
         true,
         std::nullopt,
         {K::Details, K::ItemForm}},
        {"not listed", false, {K::NewItem}, false, std::nullopt, {K::NewItem}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowState state;
        state.locked = c.locked;
        std::uint64_t view = 1;
        // Views are numbered from 1 in pane order. In the first case history is 3, move 4 and new
        // item 5, which makes the expected {5, 4, 3} a removal from the top down.
        for (const auto kind : c.panes) state.panes.push_back({kind, view++});
        state.list.entries.resize(2);
        // Another item takes index 0, so a found entry must be 1 and cannot be mistaken for a
        // default of zero.
        state.list.entries[0].item_id = test_id(5);
        if (c.listed) state.list.entries[1].item_id = test_id(1);
        // Both confirmations concern the other item, yet they must go when the keep pane opens.
        state.list.trash_confirmation = TrashConfirmation{{test_id(5)}, "Recipes"};
        state.list.delete_confirmation = DeleteConfirmation{test_id(5), "Recipes"};
        const auto entry = keep_pane_entry(state, test_id(1));
        EXPECT_EQ(entry, c.entry);
        if (entry) {
            const auto dropped = make_way_for_keep_pane(state);
            EXPECT_EQ(dropped, (std::vector<std::uint64_t>{5, 4, 3})) << "new item, move, history";
            EXPECT_FALSE(state.list.trash_confirmation) << "no choice left waiting";
            EXPECT_FALSE(state.list.delete_confirmation);
        } else {
            // A refusal leaves the confirmations and the panes as they were, so asking for the
            // entry has no side effects here.
            EXPECT_TRUE(state.list.trash_confirmation) << "nothing opens: nothing changes";
            EXPECT_TRUE(state.list.delete_confirmation);
        }
        std::vector<PaneKind> left;
        for (const auto& p : state.panes) left.push_back(p.kind);
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace
}  // namespace kestrava::command::spare_keys
