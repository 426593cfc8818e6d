// The details pane's keys, confirmations, operations and refresh over a real vault, with the
// window's services as doubles and the clock and marker timer injected.
#include "command/details/details_pane.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "command/details/details_follow.hpp"
#include "details_fixture.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::command::details {
namespace {

using namespace testing_support;
using actions::ItemAction;
using K = DetailsKey;
using E = DetailsEventKind;

// Each test calls the pane's functions directly with `pane` and `services`, then reads the
// recorders at the bottom of the fixture. SetUp fills the services with lambdas that write to
// those recorders, so a reaction of the pane shows up as a counter, a list entry or a stored
// callback.
class DetailsPaneTest : public DetailsVault {
  protected:
    void SetUp() override {
        DetailsVault::SetUp();
        services.vault = &shared;
        // The kinds pile up in order, but only the newest event is kept whole. A check on an
        // event's item, field or detail has to come before another event is sent.
        services.send_event = [this](const DetailsEvent& e) {
            events.push_back(e.kind);
            last_event = e;
        };
        services.redraw = [this] { ++redraws; };
        services.notify_vault_changed = [this] { ++changes; };
        services.request_sync = [this] { ++syncs; };
        services.copy_to_clipboard = [this](vault::SecretString text, bool secret) {
            // The secret text becomes a plain string beside its flag, so one comparison covers
            // what was copied and how it was marked.
            copies.emplace_back(std::string(text.view()), secret);
        };
        // Read at call time, so a test can switch clearing on or off between two copies.
        services.clearing_on = [this] { return clearing; };
        services.mark_used = [this](const vault::ItemId&) { ++uses; };
        // Nothing runs by itself: the callback is stored, a later start replaces it, and a test
        // plays the elapsed time by calling marker_timer().
        services.start_marker_timer = [this](std::function<void()> done) { marker_timer = std::move(done); };
        // A constant clock lets trashed and archived times be compared for equality instead of
        // within a range.
        services.now = [] { return kDetailsNow; };
        services.operations.toggle_favorite = [this](const vault::ItemId&) { ++favorites; };
    }
    // Writes only the item id and the selected row before reloading, so a test that opens several
    // items resets confirmations and the popup itself. A failed assertion here returns from this
    // helper, not from the calling test.
    void open(const vault::ItemId& id) {
        pane.item_id = id;
        pane.selected_row = 0;
        ASSERT_TRUE(reload_details(pane, services));
    }
    // Matches on the code alone and ignores the index, so for a repeated field such as a website
    // it gives the first one. A missing code records a failure and returns 0, and the test goes on
    // with the first row.
    std::size_t row_of(std::uint64_t code) const {
        for (std::size_t i = 0; i < pane.state.rows.size(); ++i)
            if (pane.state.rows[i].field.code == code) return i;
        ADD_FAILURE() << "no row " << code;
        return 0;
    }
    // Reads the item back from the vault, not from pane.state, to prove that a change was written.
    // The result is dereferenced unchecked, so the id must be readable at that moment.
    vault::Item stored(const vault::ItemId& id) {
        vault::Item out;
        in_vault([&](vault::db::OpenVault& v) { out = *vault::db::read_item(v, id); });
        return out;
    }

    DetailsServices services;
    DetailsPane pane;
    std::vector<E> events;
    DetailsEvent last_event;
    std::vector<std::pair<std::string, bool>> copies;
    // Empty until a copy starts the timer, which is how a test can tell that one was started.
    std::function<void()> marker_timer;
    bool clearing = true;
    int redraws = 0, changes = 0, syncs = 0, uses = 0, favorites = 0;
};

// The seed pairs with test_id(seed), which the tests pass to open(). The three sites are one web
// address without a scheme, one of another scheme and one of blanks only. With the notes they make
// six rows, and several tests rely on those positions.
vault::Item site_login(std::uint8_t seed) {
    vault::Item item =
        login_item(seed, "Mail", "ana", {"mail.example", "ftp://files.example", "   "}, "Tq7#vLm2!pZr9@wKs4");
    item.notes = "remember";
    return item;
}

// Everything that Escape can close is set at once, and each step lists what is still open after
// one more press. This fixes the order: removal, trash confirmation, share sheet, popup. Only the
// fifth press, with nothing left to close, sends an event.
TEST_F(DetailsPaneTest, EscapeClosesWhatIsOpenOneAtATimeThenGoesBack) {
    save(site_login(1));
    open(test_id(1));
    pane.pending_removal = FieldRef{0, 0};
    pane.confirm_trash = true;
    pane.share_sheet.emplace();
    pane.actions_open = true;
    struct Step {
        const char* name;
        bool removal, trash, sheet, popup;
        std::size_t events;
    };
    const Step steps[] = {
        {"removal first", false, true, true, true, 0},
        {"then the trash confirmation", false, false, true, true, 0},
        {"then the share sheet", false, false, false, true, 0},
        {"then the popup", false, false, false, false, 0},
        {"then back", false, false, false, false, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The key counts as handled on every press, also on the last one, where it sends GoBack.
        EXPECT_TRUE(handle_details_key(pane, services, K::Dismiss));
        EXPECT_EQ(pane.pending_removal.has_value(), step.removal);
        EXPECT_EQ(pane.confirm_trash, step.trash);
        EXPECT_EQ(pane.share_sheet.has_value(), step.sheet);
        EXPECT_EQ(pane.actions_open, step.popup);
        EXPECT_EQ(events.size(), step.events);
    }
    EXPECT_EQ(events.back(), E::GoBack);
    EXPECT_EQ(pane.focus, DetailsFocus::Pane);
}

// Row 0 is selected in each case, so the outcome depends on the item: whether that field can be
// removed, whether the item is in the trash, and which share level it has.
TEST_F(DetailsPaneTest, DeleteAsksForTheRightConfirmation) {
    save(site_login(1));
    vault::Wifi wifi;
    // Only the security is set on this network, a value that remove_field_value refuses. Delete
    // therefore has no field to offer and asks about the whole item.
    wifi.security = vault::WifiSecurity::Wpa2;
    vault::Item network = vault::new_item(wifi, 1);
    // Replaces the id from new_item with the fixed one that the case table opens.
    network.id = test_id(2);
    save(network);
    save(login_item(3, "Gone", "ana", {}, "x"));
    trash(test_id(3), kDetailsNow);
    save(login_item(4, "Theirs", "ana", {}, "x"));
    // The login itself has a user name that could be removed; this row, with another owner and
    // view level, is what makes Delete do nothing.
    server_row(test_id(4), {.owner = kDetailsOther, .level = vault::ShareLevel::View});

    struct Case {
        const char* name;
        std::uint8_t seed;
        bool open_popup;
        // False means the key is handed back to the caller. The view-level case is different: the
        // key is consumed although nothing happens.
        bool handled;
        bool pending;
        bool confirm;
        std::vector<E> events;
    };
    const Case cases[] = {
        {"a removable field", 1, false, true, true, false, {}},
        {"a field that cannot go: trash instead", 2, false, true, false, true, {}},
        {"in the trash: delete for good", 3, false, true, false, false, {E::DeleteForever}},
        {"view level: nothing", 4, false, true, false, false, {}},
        {"left to the window while the popup is open", 1, true, false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // The first case leaves a removal pending. Clearing both confirmations makes each case
        // start from none, so a value seen afterwards comes from this key press.
        pane.pending_removal.reset();
        pane.confirm_trash = false;
        open(test_id(c.seed));
        // Set after open(), so the popup state belongs to the item just loaded.
        pane.actions_open = c.open_popup;
        EXPECT_EQ(handle_details_key(pane, services, K::Delete), c.handled);
        EXPECT_EQ(pane.pending_removal.has_value(), c.pending);
        EXPECT_EQ(pane.confirm_trash, c.confirm);
        EXPECT_EQ(events, c.events);
        pane.actions_open = false;
    }
    // Only the trashed item sends an event, so last_event still holds it although two more cases
    // ran after it.
    EXPECT_EQ(last_event.item, test_id(3));
}

// Two results are checked for each step: the new row, and the child to scroll to, which is the row
// plus the number of notices above it.
TEST_F(DetailsPaneTest, StepsWrapAndCountTheNoticeBlockWhenScrolling) {
    save(site_login(1));
    open(test_id(1));
    const std::size_t n = pane.state.rows.size();
    // The table below is written in terms of n, and its last two cases need enough rows to step
    // without wrapping.
    ASSERT_EQ(n, 6u);  // user name, password, three sites, notes
    struct Case {
        const char* name;
        std::size_t from;
        int step;
        bool notices;
        std::size_t to;
        std::size_t child;
    };
    // With six rows, 5 + 1 wraps to 0 and 0 - 1 wraps to 5. Row 40 does not exist, so it counts as
    // row 5 and one step up gives 4. With one notice, row 1 steps to row 2, which is child 3 of
    // the body.
    const Case cases[] = {
        {"down from the last wraps to the top", n - 1, 1, false, 0, 0},
        {"up from the first wraps to the last", 0, -1, false, n - 1, n - 1},
        {"a selection beyond the rows starts at the last", 40, -1, false, n - 2, n - 2},
        {"notices come first in the body", 1, 1, true, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The notices are set by hand here, so the offset is exactly 0 or 1 whatever the loaded
        // item would show.
        pane.state.notices.clear();
        if (c.notices) pane.state.notices.push_back({.icon = "icons/trash.svg", .text = "x"});
        pane.selected_row = c.from;
        step_row_selection(pane, services, c.step);
        EXPECT_EQ(pane.selected_row, c.to);
        EXPECT_EQ(pane.scroll_to_child, c.child);
    }
    // Without rows there is nothing to wrap around: the selection stays at 3 and is not clamped to
    // 0.
    pane.state.rows.clear();
    pane.selected_row = 3;
    step_row_selection(pane, services, 1);
    EXPECT_EQ(pane.selected_row, 3u);
}

// While the popup is open it has its own key handler, and keys that act on rows must not reach the
// row behind it. The second half checks that a trashed item refuses Edit and Share both by key and
// in the popup's list.
TEST_F(DetailsPaneTest, PopupKeysAndTrashRefusals) {
    save(site_login(1));
    open(test_id(1));
    pane.selected_row = row_of(1);
    toggle_details_actions(pane, services, false);
    ASSERT_TRUE(pane.actions_open);
    EXPECT_EQ(pane.focus, DetailsFocus::Menu);
    const std::size_t entries = details_popup_actions(pane).size();
    // The concealed password row is selected, so a key that leaked through would reveal it. The
    // handler reports the key as handled and the value stays masked.
    EXPECT_TRUE(handle_details_menu_key(pane, services, K::ToggleReveal));
    EXPECT_TRUE(pane.revealed.empty());
    // Up from the first entry wraps to the last one, and down from there returns to 0.
    EXPECT_TRUE(handle_details_menu_key(pane, services, K::SelectPrevious));
    EXPECT_EQ(pane.menu_highlight, entries - 1);
    EXPECT_TRUE(handle_details_menu_key(pane, services, K::SelectNext));
    EXPECT_EQ(pane.menu_highlight, 0u);
    // In the popup this key runs the highlighted entry, here index 0 after the wrap, and the popup
    // closes with it.
    EXPECT_TRUE(handle_details_menu_key(pane, services, K::CopySelected));  // Edit comes first
    EXPECT_EQ(events, std::vector<E>{E::Edit});
    EXPECT_FALSE(pane.actions_open);

    save(login_item(2, "Gone", "ana", {}, "x"));
    trash(test_id(2), kDetailsNow);
    open(test_id(2));
    events.clear();
    // Both keys report true although nothing happens, so a refusal does not pass the key on to the
    // caller.
    EXPECT_TRUE(handle_details_key(pane, services, K::Edit));
    EXPECT_TRUE(handle_details_key(pane, services, K::Share));
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(pane.share_sheet);  // Share on a trashed item does nothing
    // The popup omits the same two actions, so the menu never offers what the keys refuse.
    const auto codes = details_popup_actions(pane);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ItemAction::Edit), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ItemAction::Share), 0);
}

// Follows one removal through the keys: reveal, Delete to ask, then confirm. Rows start as user
// name 0, password 1, sites 2 to 4 and notes 5. Once the password is gone the selection stays at
// index 1, which now holds the first site, code 2.
TEST_F(DetailsPaneTest, CommittingARemovalSelectsTheNearestRowAndForgetsTheRevealedValue) {
    save(site_login(1));
    open(test_id(1));
    pane.selected_row = row_of(1);
    ASSERT_TRUE(handle_details_key(pane, services, K::ToggleReveal));
    ASSERT_EQ(pane.revealed.size(), 1u);
    EXPECT_EQ(pane.revealed.begin()->second.view(), "Tq7#vLm2!pZr9@wKs4");
    ASSERT_TRUE(handle_details_key(pane, services, K::Delete));
    // Delete only records the field to remove, as code 1 at index 0; nothing is written until the
    // confirmation.
    ASSERT_EQ(pane.pending_removal, (FieldRef{1, 0}));
    EXPECT_EQ(remove_field_confirmation_texts(pane).title, "Remove Password?");
    ASSERT_TRUE(handle_details_key(pane, services, K::CopySelected));  // enter confirms
    EXPECT_FALSE(pane.pending_removal);
    // The plain text must go with its field, or the pane would hold on to a password the item no
    // longer has.
    EXPECT_TRUE(pane.revealed.empty());
    EXPECT_TRUE(std::get<vault::Login>(stored(test_id(1)).content).password.empty());
    EXPECT_EQ(pane.selected_row, 1u);
    EXPECT_EQ(pane.state.rows[1].field.code, 2u);
    EXPECT_EQ(events, std::vector<E>{E::FieldRemoved});
    // One removal asks for exactly one sync, while the number of change notices is only bounded
    // from below.
    EXPECT_EQ(syncs, 1);
    EXPECT_GE(changes, 1);

    // Removing the only row leaves the selection at 0.
    vault::Item lone = login_item(2, "Lone", "ana", {}, "");
    save(lone);
    open(test_id(2));
    // An empty password and an empty site list give no rows, so the user name stands alone.
    ASSERT_EQ(pane.state.rows.size(), 1u);
    // Skips the keys and commits directly, to reach the empty list where no neighbouring row is
    // left to select.
    pane.pending_removal = FieldRef{0, 0};
    commit_pending_change(pane, services);
    EXPECT_TRUE(pane.state.rows.empty());
    EXPECT_EQ(pane.selected_row, 0u);
}

// The selection follows the field, not the row number, and a revealed value survives only if the
// stored value is still the same.
TEST_F(DetailsPaneTest, ReloadKeepsTheSelectedFieldAndOnlyUnchangedRevealedValues) {
    vault::Item item = site_login(1);
    vault::CustomField pin{.label = "PIN", .value = "4321", .kind = vault::CustomFieldKind::Concealed};
    // Custom fields appear in the rows under code 29, which is how this one is found below.
    item.fields.push_back(pin);
    save(item);
    open(test_id(1));
    pane.selected_row = row_of(29);
    toggle_reveal(pane, services);
    pane.selected_row = row_of(1);
    toggle_reveal(pane, services);
    ASSERT_EQ(pane.revealed.size(), 2u);

    // The user name goes and the password changes elsewhere; the custom field stays.
    std::get<vault::Login>(item.content).username = "";
    std::get<vault::Login>(item.content).password = "changed-Pass-9!";
    // Saves under the same id behind the pane's back; the pane keeps its old rows until the reload
    // below.
    save(item);
    // A hovered row is only a position, and the rows may have moved, so the reload must drop it.
    pane.hovered_row = 2;
    ASSERT_TRUE(reload_details(pane, services));
    EXPECT_EQ(pane.state.rows[pane.selected_row].field.code, 1u);
    // The password was row 1. With the user name gone it is row 0, and the selection moved with
    // it.
    EXPECT_EQ(pane.selected_row, 0u);
    EXPECT_FALSE(pane.hovered_row);
    // The changed password is masked again, since its revealed text is out of date. The untouched
    // PIN stays visible.
    ASSERT_EQ(pane.revealed.size(), 1u);
    EXPECT_EQ(pane.revealed.begin()->first.code, 29u);

    // The selected field itself disappears: the main row is chosen.
    pane.selected_row = row_of(29);
    item.fields.clear();
    save(item);
    ASSERT_TRUE(reload_details(pane, services));
    EXPECT_EQ(pane.selected_row, pane.state.primary_row);
    EXPECT_TRUE(pane.revealed.empty());

    lock();
    // A locked vault cannot be read, and the reload reports that through its result.
    EXPECT_FALSE(reload_details(pane, services));
}

// A refresh compares the facts from services.context with those kept in pane.context and reloads
// the item only if they differ. Unlike the removal of a field, such a rebuild keeps the revealed
// code on screen.
TEST_F(DetailsPaneTest, ASpareKeyStateChangeRebuildsOnNewFactsOnlyAndKeepsTheShownCodeUnlessItFails) {
    vault::Item code = spare_key_item(1, "ana@example.com", vault::kRecoveryCodePrefix);
    code.title = vault::SecretString("Recovery code");
    save(code);
    DetailsContext facts;
    // Captures the local by reference and returns a copy, so facts changed later in the test reach
    // the next refresh.
    services.context = [&facts] { return facts; };
    open(test_id(1));
    ASSERT_EQ(pane.state.spare_key_state, 0);
    // Looks for the concealed row by its flag, so the test does not depend on where the code
    // stands among the rows.
    const auto concealed = std::find_if(pane.state.rows.begin(), pane.state.rows.end(),
                                        [](const DetailRow& r) { return r.concealed; });
    ASSERT_NE(concealed, pane.state.rows.end());
    pane.selected_row = static_cast<std::size_t>(concealed - pane.state.rows.begin());
    toggle_reveal(pane, services);
    ASSERT_EQ(pane.revealed.size(), 1u);
    // Copied out as its own string, because the rebuild below may replace the map entry it came
    // from.
    const std::string shown(pane.revealed.begin()->second.view());

    // The title changes on another device meanwhile: only new facts about the key rebuild.
    code.title = vault::SecretString("Recovery code (renamed)");
    save(code);
    // The facts are the same as at open, so the item is not read again. The old title, although a
    // new one is stored, is the proof.
    refresh_details_keepers(pane, services);
    EXPECT_EQ(pane.state.title, "Recovery code");

    facts.keeper_count = 1;
    facts.keepers_text = "Bea";
    refresh_details_keepers(pane, services);
    EXPECT_EQ(pane.state.title, "Recovery code (renamed)");
    // The pane takes over the new facts, and they become the base for the next comparison.
    EXPECT_EQ(pane.context, facts);
    ASSERT_EQ(pane.revealed.size(), 1u);
    EXPECT_EQ(pane.revealed.begin()->second.view(), shown);

    // A rebuild that cannot read the vault gives the shown code up.
    facts.keeper_count = 2;
    lock();
    refresh_details_keepers(pane, services);
    EXPECT_TRUE(pane.revealed.empty());
    // The count offered was 2 but the pane still holds 1: facts are not taken over when the
    // rebuild fails.
    EXPECT_EQ(pane.context.keeper_count, 1u);
}

// For an item that is not a spare key, a refresh has work only while the share sheet is open: it
// fetches the waiting invitations and redraws if the list changed.
TEST_F(DetailsPaneTest, AnotherItemFollowsTheSpareKeyStateOnlyThroughAnOpenSheetsInvitations) {
    save(site_login(1));
    open(test_id(1));
    std::vector<sync::CheckedInvitation> waiting;
    services.share.pending_invitations = [&waiting](const vault::ItemId&) { return waiting; };
    sync::CheckedInvitation cleo;
    cleo.email = "cleo@example.com";
    waiting = {cleo};
    // Starts the count afresh, so redraws caused by opening the item are not mixed in.
    redraws = 0;
    refresh_details_keepers(pane, services);
    EXPECT_EQ(redraws, 0) << "no sheet open";

    // The new sheet has no invitations, so the first refresh goes from zero to one and redraws.
    // The second finds the same list.
    pane.share_sheet.emplace();
    refresh_details_keepers(pane, services);
    ASSERT_EQ(pane.share_sheet->invitations.size(), 1u);
    EXPECT_EQ(redraws, 1);
    refresh_details_keepers(pane, services);
    EXPECT_EQ(redraws, 1) << "the same invitations redraw nothing";
}

// The item is loaded first and the vault locked afterwards, so the confirmation is accepted for an
// item that can no longer be written. The window must then hear nothing, because nothing moved.
TEST_F(DetailsPaneTest, TrashConfirmedWhileLockedOnlyCloses) {
    save(site_login(1));
    open(test_id(1));
    pane.confirm_trash = true;
    lock();
    handle_details_key(pane, services, K::CopySelected);
    EXPECT_FALSE(pane.confirm_trash);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(syncs, 0);
}

// Choosing Trash only raises the confirmation. The move, the event and the sync request all come
// from trash_item.
TEST_F(DetailsPaneTest, TrashConfirmedMovesTheItemAndTellsTheWindow) {
    save(site_login(1));
    open(test_id(1));
    run_details_action(pane, services, ItemAction::Trash);
    ASSERT_TRUE(pane.confirm_trash);
    EXPECT_EQ(trash_confirmation_texts(pane).description,
              "“Mail” goes to the trash on all your devices. You can bring it back for 30 days; then it is "
              "deleted for good.");
    trash_item(pane, services);
    EXPECT_EQ(events, std::vector<E>{E::Trashed});
    EXPECT_EQ(syncs, 1);
    std::optional<std::int64_t> at;
    // Reads the time from the vault itself; it equals the injected clock to the millisecond.
    in_vault([&](vault::db::OpenVault& v) { at = *vault::db::read_trashed_at(v, test_id(1)); });
    EXPECT_EQ(at, kDetailsNow);
}

// The toggle goes both ways first, setting the archived time to now and clearing it again. Then
// the item is trashed without telling the pane, which still shows it as active, so the write is
// tried and refused.
TEST_F(DetailsPaneTest, ArchivingAnItemTrashedElsewhereWritesTheSaveLine) {
    save(site_login(1));
    open(test_id(1));
    toggle_archived(pane, services);
    EXPECT_EQ(stored(test_id(1)).archived_at, kDetailsNow);
    toggle_archived(pane, services);
    EXPECT_FALSE(stored(test_id(1)).archived_at);

    trash(test_id(1), kDetailsNow);
    ::testing::internal::CaptureStderr();
    toggle_archived(pane, services);
    // Ends the capture before the checks, so their own failure output is not swallowed.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("kestrava: could not save the item: ")) << err;
    EXPECT_NE(err.find("not found"), std::string::npos) << err;
    EXPECT_TRUE(events.empty());
    // The count covers all three toggles: the two that succeeded asked for no sync either.
    EXPECT_EQ(syncs, 0);
}

// The notice needs both a secret and clearing switched on. With clearing off the password is still
// handed over as secret, but the event carries no text about it leaving the clipboard.
TEST_F(DetailsPaneTest, CopiesTellTheClearingNoticeOnlyForSecretsWhileClearingIsOn) {
    save(site_login(1));
    open(test_id(1));
    struct Case {
        const char* name;
        std::uint64_t code;
        bool clearing;
        std::string copied;
        bool secret;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {"password, clearing on", 1, true, "Tq7#vLm2!pZr9@wKs4", true, "Leaves the clipboard in 90 s"},
        {"password, clearing off", 1, false, "Tq7#vLm2!pZr9@wKs4", true, std::nullopt},
        {"user name", 0, true, "ana", false, std::nullopt},
        {"notes are a secret copy", 33, true, "remember", true, "Leaves the clipboard in 90 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so the size check proves that one call makes exactly one copy.
        copies.clear();
        clearing = c.clearing;
        copy_detail_field(pane, services, {c.code, 0});
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0], std::make_pair(c.copied, c.secret));
        EXPECT_EQ(last_event.kind, E::Copied);
        EXPECT_EQ(last_event.detail, c.notice);
    }
    // Each of the four copies marks the item as used, the plain user name included.
    EXPECT_EQ(uses, 4);
}

// There is one marker, not one per field, so the second copy moves it from the user name to the
// password.
TEST_F(DetailsPaneTest, TheCopiedMarkerMovesAndGoesTwoSecondsAfterTheLastCopy) {
    save(site_login(1));
    open(test_id(1));
    copy_detail_field(pane, services, {0, 0});
    copy_detail_field(pane, services, {1, 0});
    EXPECT_EQ(pane.last_copied, (FieldRef{1, 0}));
    // Calling an empty std::function throws, so the test stops here if no timer was started.
    ASSERT_TRUE(marker_timer);
    marker_timer();  // the second copy's timer: the only one left running
    EXPECT_FALSE(pane.last_copied);
}

TEST_F(DetailsPaneTest, OnlyWebAddressesOpen) {
    save(site_login(1));
    open(test_id(1));
    // Row order: user name, password, the three sites, notes.
    open_site(pane, services, {2, 0});
    ASSERT_EQ(events, std::vector<E>{E::OpenSite});
    EXPECT_EQ(last_event.href.view(), "https://mail.example");
    EXPECT_EQ(last_event.url->host, "mail.example");
    events.clear();
    open_site(pane, services, {2, 1});
    open_site(pane, services, {2, 2});
    open_site(pane, services, {2, 9});
    EXPECT_TRUE(events.empty());
    // Enter on a website row opens it instead of copying.
    pane.selected_row = 2;
    // The 2 selected here is a row position, the first site after user name and password. In the
    // calls above, 2 was the field code of a website.
    handle_details_key(pane, services, K::CopySelected);
    EXPECT_EQ(events, std::vector<E>{E::OpenSite});
    EXPECT_TRUE(copies.empty());
    // The bar's texts follow the selected row: a website offers opening first and copying second,
    // and has nothing to reveal.
    const BottomBar bar = bottom_bar(pane);
    EXPECT_EQ(bar.copy, "Open and fill");
    EXPECT_EQ(bar.copy_site, "Copy website");
    EXPECT_FALSE(bar.reveal);
}

TEST_F(DetailsPaneTest, NoticeLinksBecomeEventsOrActions) {
    vault::Item item = site_login(1);
    // Any archived time will do; it only gives the unarchive link something to clear.
    item.archived_at = kDetailsNow - 1000;
    save(item);
    open(test_id(1));
    run_notice_action(pane, services, kNoticeUnarchive);
    EXPECT_FALSE(stored(test_id(1)).archived_at);
    // A plain number is taken as a field code, here the password, and comes back in the event.
    // Field codes and the kNotice constants share this one parameter, so their values must not
    // overlap.
    run_notice_action(pane, services, 1);
    EXPECT_EQ(last_event.kind, E::EditField);
    EXPECT_EQ(last_event.field.code, 1u);
    run_notice_action(pane, services, kNoticeDuplicate);
    EXPECT_EQ(last_event.kind, E::KeepCopy);
    run_notice_action(pane, services, kNoticeEdit);
    EXPECT_EQ(last_event.kind, E::Edit);
    events.clear();
    run_notice_action(pane, services, kNoticeLeave);  // not a shared item: nothing
    EXPECT_FALSE(pane.sheet_dialog);
}

// Needs no vault: it checks the texts alone. Each key must exist in both languages, and no
// placeholder may be left open after the values are filled in.
TEST(DetailsTexts, EveryKeyFillsItsPlaceholdersInBothLanguages) {
    struct Key {
        const char* key;
        std::vector<i18n::Placeholder> values;
    };
    // Each key is listed with the values it is filled with. A translation that uses a placeholder
    // not named here keeps its "%{" and fails the search below.
    const std::vector<Key> keys = {
        {"trash.since", {{"date", "d"}, {"when", "w"}}},
        {"trash.goneToday", {}},
        {"trash.goneTomorrow", {}},
        {"trash.goneInDays", {{"days", "3"}}},
        {"trash.restore", {}},
        {"details.archivedNotice", {{"date", "d"}}},
        {"details.restore", {}},
        {"spaces.spaceItem", {{"name", "n"}}},
        {"sharing.ownerDeletedBanner", {}},
        {"details.duplicate", {}},
        {"backup.ownNotice", {}},
        {"backup.newCode", {}},
        {"details.sharedNotice", {{"owner", "o"}}},
        {"details.sharedCanView", {{"owner", "o"}}},
        {"details.sharedCanEdit", {{"owner", "o"}}},
        {"details.leave", {}},
        {"backup.keptNotice", {{"name", "n"}}},
        {"backup.keptKeyNotice", {{"name", "n"}}},
        {"details.breached", {{"count", "2"}}},
        {"details.reusedOnce", {}},
        {"details.reused", {{"count", "2"}}},
        {"details.weak", {}},
        {"details.expired", {{"date", "d"}}},
        {"details.expiringSoon", {{"date", "d"}}},
        {"details.changePassword", {}},
        {"details.update", {}},
        {"security.kinds.breached", {}},
        {"security.kinds.reused", {}},
        {"security.kinds.weak", {}},
        {"security.kinds.expired", {}},
        {"security.kinds.expiring_soon", {}},
        {"backup.keptBy", {}},
        {"backup.keptNotes", {{"name", "n"}}},
        {"backup.keptKeyNotes", {{"name", "n"}}},
        {"backup.accountOf", {{"name", "n"}}},
        {"details.dates", {{"updated", "u"}, {"created", "c"}}},
        {"backup.generatedOn", {{"date", "d"}}},
        {"backup.onePerson", {}},
        {"backup.people", {{"count", "3"}}},
        {"item.passkeyCreated", {{"date", "d"}}},
        {"details.copy", {{"field", "f"}}},
        {"details.clearsIn", {{"seconds", "90"}}},
        {"details.seconds", {{"seconds", "9"}}},
        {"item.deleteTitle", {}},
        {"item.deleteDescription", {{"title", "t"}}},
        {"details.removeFieldTitle", {{"field", "f"}}},
        {"details.removeFieldDescription", {{"title", "t"}}},
        {"details.removeField", {}},
        {"trash.move", {}},
        {"common.cancel", {}},
        {"details.reveal", {}},
        {"details.hide", {}},
        {"command.openAndFill", {}},
        {"command.moreActions", {}},
        {"item.copied", {}},
        {"details.fieldRemoved", {}},
        {"details.fieldRemovedHint", {}},
        {"sharing.duplicated", {}},
        {"trash.moved", {}},
        {"details.labels.totp", {}},
        {"backup.removeTitle", {{"name", "n"}}},
        {"backup.removeDescription", {{"name", "n"}}},
        {"backup.removeKeyDescription", {{"name", "n"}}},
        {"backup.remove", {}},
        {"common.removing", {}},
        {"backup.newCodeToo", {}},
        {"backup.passwordForCode", {}},
        {"settingsWindow.masterPassword", {}},
        {"backup.newCodeTitle", {}},
        {"backup.newCodeNobody", {}},
        {"backup.newCodeOne", {{"name", "n"}}},
        {"backup.newCodeMany", {{"names", "n"}}},
        {"backup.newCodeKeepers", {}},
        {"backup.two", {{"first", "a"}, {"second", "b"}}},
        {"backup.andMore", {{"first", "a"}, {"count", "2"}}},
        {"common.generating", {}},
        {"backup.newCodeDone", {}},
        {"sharing.leaveTitle", {}},
        {"sharing.leaveDescription", {{"owner", "o"}}},
        {"common.leaving", {}},
        {"sharing.left", {}},
    };
    // The current locale outlives this test, so it is put back at the end for those that run
    // later.
    const std::string saved = i18n::current_locale();
    for (const char* locale : {"en", "pt-BR"}) {
        i18n::set_current_locale(locale);
        for (const auto& k : keys) {
            SCOPED_TRACE(std::string(locale) + " " + k.key);
            // Asks for the key in this very locale, so a text present in only one language is
            // reported for the other.
            ASSERT_NE(i18n::builtin_store().try_translate(locale, k.key), nullptr);
            const std::string text = i18n::tr(k.key, k.values);
            EXPECT_EQ(text.find("%{"), std::string::npos) << text;
        }
    }
    i18n::set_current_locale(saved);
}

}  // namespace
}  // namespace kestrava::command::details
