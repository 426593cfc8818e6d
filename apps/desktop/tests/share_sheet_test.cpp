// The share sheet through the details pane's record, with the application's side as doubles that
// hold each request until the test answers it: the field and its suggestions, sending, the
// requests' ends in the same or a later opening, the access list's load, the level menus and the
// keys that step through the sheet.
#include <gtest/gtest.h>

#include "command/details/details_follow.hpp"
#include "command/details/details_header.hpp"
#include "command/details/details_pane.hpp"
#include "command/details/share/share_operations.hpp"
#include "command/share_load/share_load.hpp"
#include "locale_guard.hpp"

namespace kestrava::command::details::share {
namespace {

using testing_support::LocaleGuard;
using K = DetailsKey;

// An id made of one repeated byte, so a test can name the same item, group or person in a list and
// in the action it expects.
Id16 seed_id(std::uint8_t seed) {
    Id16 out{};
    out.fill(seed);
    return out;
}

// The seeds of the ids that come back in the expected actions.
constexpr std::uint8_t kFinance = 10, kKids = 11, kEveryone = 12, kBea = 20, kOut = 21;

// Ana's item in the space Family: everyone can view, the group Kids can edit, Bea (a member) and
// Olaf (outside the space) have their own grants.
LoadedAccess family_access() {
    LoadedAccess loaded;
    auto& a = loaded.access;
    a.in_space = true;
    a.space = seed_id(1);
    a.members = 3;
    a.everyone = vault::ShareLevel::View;
    a.groups = {{"Kids", seed_id(kKids), vault::ShareLevel::Edit}};
    // The first person is both the owner and the account itself and gets no row, so the view has
    // four: everyone, the group and two people.
    a.people = {{"ana@example.com", "Ana", seed_id(2), true, true, false, true, false, true,
                 vault::ShareLevel::Manage, true},
                {"bea@example.com", "Bea Lima", seed_id(kBea), false, false, false, true, false, true,
                 vault::ShareLevel::View, true},
                {"olaf@example.com", std::nullopt, seed_id(kOut), false, false, false, true, false, true,
                 vault::ShareLevel::Edit, false}};
    // The context lists the space's groups whether they have a grant or not. Two of them have none
    // and can be suggested. The last id is the group that stands for everyone.
    loaded.context =
        SpaceShareContext{"Family",
                          {{seed_id(kFinance), "Finance"}, {seed_id(kKids), "Kids"}, {seed_id(13), "Tennis"}},
                          seed_id(kEveryone)};
    return loaded;
}

// The item is the same as the pane's, seed 50, so the invitation belongs to the item the sheet is
// opened for.
sync::CheckedInvitation invitation(std::uint8_t seed, std::string email) {
    sync::CheckedInvitation out;
    out.invitation = seed_id(seed);
    out.item = seed_id(50);
    out.email = std::move(email);
    out.share = true;
    return out;
}

// Fixture for the sheet. A request is not answered when it is made: its callback is stored, and
// the test calls it later, so it can close, reopen or edit the sheet in between. The vectors hold
// what was sent and what still waits for an answer.
class ShareSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A shared item the account manages, the state in which the sheet opens. A test changes
        // one of these values to see it refused.
        pane.item_id = vault::ItemId{seed_id(50)};
        pane.state.access_level = kManages;
        pane.state.spare_key_state = 2;
        // In mixed case on purpose: the account's own address has to be recognized however it is
        // typed.
        pane.state.account_email = "Ana@Example.com";
        services.redraw = [this] { ++redraws; };
        services.request_sync = [this] { ++syncs; };
        services.show_toast = [this](const std::string& t) { toasts.push_back(t); };
        services.send_event = [this](const DetailsEvent& e) { events.push_back(e.kind); };
        auto& s = services.share;
        // Read at each call, so a test can take the accounts away while the sheet is open.
        s.accounts_ready = [this] { return ready; };
        // Gives the list as it is at the time of the call. A test that expects a change has to
        // edit invitations before it answers the request.
        s.pending_invitations = [this](const vault::ItemId&) { return invitations; };
        s.load_access = [this](const vault::ItemId&, std::function<void(CallResult<LoadedAccess>)> done) {
            loads.push_back(std::move(done));
        };
        s.run_action = [this](const vault::ItemId&, const ShareAction& a,
                              std::function<void(ShareOutcome)> done) {
            // Both vectors grow together, so pending[i] answers sent[i] as long as a test clears
            // neither on its own.
            sent.push_back(a);
            pending.push_back(std::move(done));
        };
        s.resend_invitation = [this](const sync::CheckedInvitation& i,
                                     std::function<void(CallResult<backup::KeeperOutcome>)> done) {
            resent.push_back(i.email);
            resends.push_back(std::move(done));
        };
        s.cancel_invitation = [this](const sync::CheckedInvitation& i,
                                     std::function<void(CallResult<void>)> done) {
            cancelled.push_back(i.email);
            cancels.push_back(std::move(done));
        };
    }

    // Opens the sheet and answers its load with Family's list.
    void open_loaded() {
        // This toggles, so the sheet has to be closed before. An assertion that fails in here ends
        // this helper, not the test that called it.
        toggle_share_sheet(pane, services);
        ASSERT_TRUE(pane.share_sheet);
        ASSERT_EQ(loads.size(), 1u);
        // Taken out and the list cleared before the call, so a load that starts later is the first
        // entry again.
        auto done = std::move(loads.back());
        loads.clear();
        done(family_access());
        ASSERT_TRUE(pane.access_view);
    }
    void type(std::string_view text) { share_field_edited(pane, services, text); }
    bool key(K k) { return handle_details_key(pane, services, k); }
    // Finds a row by its target key, so the tests do not depend on the order of rows. A missing
    // key fails the test and gives 0, which lets it run on without an index past the end.
    std::size_t row_of(std::string_view key) const {
        for (std::size_t i = 0; i < pane.access_view->rows.size(); ++i)
            if (share_target_key(pane.access_view->rows[i].target) == key) return i;
        ADD_FAILURE() << "no row " << key;
        return 0;
    }

    // Stands before the pane, so English is set before the pane is built and stays until after it
    // is gone; the tests compare texts.
    LocaleGuard en{"en"};
    DetailsPane pane;
    DetailsServices services;
    bool ready = true;
    std::vector<sync::CheckedInvitation> invitations;
    std::vector<std::function<void(CallResult<LoadedAccess>)>> loads;
    std::vector<ShareAction> sent;
    std::vector<std::function<void(ShareOutcome)>> pending;
    std::vector<std::string> resent, cancelled;
    std::vector<std::function<void(CallResult<backup::KeeperOutcome>)>> resends;
    std::vector<std::function<void(CallResult<void>)>> cancels;
    std::vector<std::string> toasts;
    std::vector<DetailsEventKind> events;
    int redraws = 0, syncs = 0;
};

// Opening the sheet closes the actions menu, clears what was left in the field, takes the focus
// and sets the level back to viewing. It opens for a manager of an item that is not in the trash.
TEST_F(ShareSheetTest, OpensOnlyForManagersWithTheItemsInvitationsAndFocusesTheField) {
    // Set before the opening, which is when the sheet reads them.
    invitations = {invitation(60, "cleo@example.com")};
    pane.share_field = "left over";
    pane.actions_open = true;
    open_loaded();
    EXPECT_FALSE(pane.actions_open);
    EXPECT_EQ(pane.share_sheet->opening, 1u);
    EXPECT_EQ(pane.share_sheet->level, kCanView);
    EXPECT_EQ(pane.share_sheet->invitations.size(), 1u);
    EXPECT_TRUE(pane.share_field.empty());
    EXPECT_EQ(pane.focus, DetailsFocus::ShareInput);
    EXPECT_TRUE(pane.access_loaded);
    // The same key closes it again and gives the focus back to the pane.
    EXPECT_TRUE(key(K::Share));
    EXPECT_FALSE(pane.share_sheet);
    EXPECT_EQ(pane.focus, DetailsFocus::Pane);
    // The access view outlives the sheet; a new opening takes the next number and loads again.
    EXPECT_TRUE(pane.access_view);
    toggle_share_sheet(pane, services);
    EXPECT_EQ(pane.share_sheet->opening, 2u);
    // The helper had emptied the list, so the one entry is the second opening's own load.
    EXPECT_EQ(loads.size(), 1u);
    close_share_sheet(pane, services);

    for (std::uint8_t level : {kCanView, kCanEdit}) {
        pane.state.access_level = level;
        toggle_share_sheet(pane, services);
        EXPECT_FALSE(pane.share_sheet);
    }
    pane.state.access_level = kManages;
    pane.state.trashed_at = 1;
    // The key counts as handled even though nothing opens, so it does not go on to another
    // meaning.
    EXPECT_TRUE(key(K::Share));
    EXPECT_FALSE(pane.share_sheet);
}

// The first Enter takes the highlighted suggestion into the field, and the second sends it. Both
// come as CopySelected, and what it does depends on the state of the sheet.
TEST_F(ShareSheetTest, FinEnterEnterSendsTheGroupAtTheNewRecipientsLevel) {
    open_loaded();
    // Not the level a fresh sheet starts with, so the action below shows that the chosen level is
    // the one sent.
    pane.share_sheet->level = kCanEdit;
    type("fin");
    const auto shown = share_suggestions(pane);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].label, "Finance");
    EXPECT_EQ(shown[0].match_end, 3u);
    EXPECT_TRUE(key(K::CopySelected));
    EXPECT_EQ(pane.share_field, "Finance");
    EXPECT_TRUE(pane.share_sheet->picked);
    EXPECT_TRUE(share_suggestions(pane).empty());  // none while a pick waits
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(key(K::CopySelected));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (ShareAction{GrantGroup{seed_id(kFinance), kCanEdit}}));
    EXPECT_TRUE(pane.share_sheet->request_running);
    // Remembers that the field started this request, as opposed to a row's menu, where the same
    // flag stays false.
    EXPECT_TRUE(pane.share_sheet->from_field);
    EXPECT_FALSE(pane.share_sheet->picked);
}

// Blanks around the text and its case do not matter, but a group has to be named in full:
// "finances" holds a group's name and is refused. An address is sent in lower case, and the
// account's own is refused.
TEST_F(ShareSheetTest, WhatTheFieldSendsOrRefuses) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<ShareAction> action;  // none: refused with the field marked
    };
    const Case cases[] = {
        {"a group's full name in other case", "  fINANCE ", GrantGroup{seed_id(kFinance), kCanView}},
        {"everyone by its label", "everyone in the space", GrantGroup{seed_id(kEveryone), kCanView}},
        {"an address, lower-cased", " Cleo@Example.COM ", InviteEmail{kCanView, "cleo@example.com"}},
        {"the account's own address", " ana@EXAMPLE.com ", std::nullopt},
        {"a word that is no group", "finances", std::nullopt},
        {"a group of no space", "Elsewhere", std::nullopt},
    };
    open_loaded();
    // Everyone is not shared with yet, so it is offered.
    auto loaded = family_access();
    loaded.access.everyone.reset();
    // Put straight into the pane in place of the loaded list, which has a grant to everyone and so
    // would not offer it.
    build_access_view(pane.access_view, pane.share_targets, loaded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        type(c.text);
        submit_share_field(pane, services);
        if (c.action) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], *c.action);
            // Answered before the next case, since a running request would block it. The same list
            // comes back, so everyone stays on offer.
            pending.back()(loaded);
            EXPECT_TRUE(pane.share_field.empty());
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(pane.share_sheet->field_error);
            // A refused text marks the field and says nothing more; messages are for requests that
            // failed.
            EXPECT_FALSE(pane.share_sheet->message);
            // Any change of the text takes the mark off again, even if the new text would be
            // refused too.
            type(std::string(c.text) + "x");
            EXPECT_FALSE(pane.share_sheet->field_error);
        }
    }
    // Blank text sends nothing and marks nothing.
    type("   ");
    submit_share_field(pane, services);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(pane.share_sheet->field_error);
}

// A pick belongs to the exact text it put into the field. Once the text differs, the text alone
// decides, and "Finance x" is neither a group nor an address.
TEST_F(ShareSheetTest, ChangingTheTextDropsThePick) {
    open_loaded();
    type("fin");
    pick_share_suggestion(pane, services, 0);
    ASSERT_TRUE(pane.share_sheet->picked);
    type("Finance");  // the same text keeps it
    EXPECT_TRUE(pane.share_sheet->picked);
    type("Finance x");
    EXPECT_FALSE(pane.share_sheet->picked);
    submit_share_field(pane, services);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(pane.share_sheet->field_error);
}

// An open menu hides the suggestions, so that the keys have one list to move in. Closing it gives
// the focus back to the field.
TEST_F(ShareSheetTest, MenusHideSuggestionsAndEnterOnARowOpensItsMenu) {
    invitations = {invitation(60, "cleo@example.com")};
    open_loaded();
    type("e");
    EXPECT_FALSE(share_suggestions(pane).empty());
    EXPECT_TRUE(key(K::PickLevel));
    ASSERT_TRUE(pane.share_sheet->menu);
    EXPECT_EQ(pane.share_sheet->menu->kind, kMenuNewLevel);
    EXPECT_TRUE(share_suggestions(pane).empty());
    EXPECT_TRUE(key(K::Dismiss));
    EXPECT_FALSE(pane.share_sheet->menu);
    EXPECT_EQ(pane.focus, DetailsFocus::ShareInput);

    type("");
    const std::size_t rows = pane.access_view->rows.size();
    // The invitations follow the access rows in one numbering, so the index just past the last row
    // is the first invitation.
    hover_share_row(pane, services, rows);  // the invitation
    EXPECT_TRUE(key(K::CopySelected));
    ASSERT_TRUE(pane.share_sheet->menu);
    // Inside the menu record the index counts from the first invitation again: 0, not the row
    // number of the sheet.
    EXPECT_EQ(*pane.share_sheet->menu, (LevelMenu{kMenuInvitation, 0, 0}));  // on "Resend invitation"
    EXPECT_EQ(pane.focus, DetailsFocus::ShareMenu);
    close_share_level_menu(pane, services);
    hover_share_row(pane, services, row_of("group:kids"));
    EXPECT_TRUE(key(K::CopySelected));
    // A row's menu opens on the level the row has now, here 1 for editing.
    EXPECT_EQ(*pane.share_sheet->menu, (LevelMenu{kMenuAccessRow, row_of("group:kids"), 1}));  // its level
    EXPECT_TRUE(sent.empty());
}

// The first case meets all conditions, and each of the others breaks one of them, so a failing
// case names the condition at fault.
TEST_F(ShareSheetTest, OpeningASharedItemTheUserManagesLoadsItsAccessListOnce) {
    struct Case {
        const char* name;
        std::uint8_t spare_key_state;
        bool trashed;
        bool on_server;
        std::uint8_t level;
        bool accounts;
        bool loads;
    };
    const Case cases[] = {
        {"shared and managed", 2, false, true, kManages, true, true},
        {"a spare key", 0, false, true, kManages, true, false},
        {"kept for someone", 1, false, true, kManages, true, false},
        {"in the trash", 2, true, true, kManages, true, false},
        {"not on the service yet", 2, false, false, kManages, true, false},
        {"only editable", 2, false, true, kCanEdit, true, false},
        {"no open vault or accounts", 2, false, true, kManages, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pane for each case, so the count of loads starts from nothing.
        DetailsPane fresh;
        fresh.state.spare_key_state = c.spare_key_state;
        if (c.trashed) fresh.state.trashed_at = 1;
        fresh.state.on_server = c.on_server;
        fresh.state.access_level = c.level;
        ready = c.accounts;
        loads.clear();
        share_load::load_access_on_open(fresh, services);
        EXPECT_EQ(loads.size(), c.loads ? 1u : 0u);
        EXPECT_EQ(fresh.access_loads, c.loads ? 1u : 0u);
    }
}

// The load at the item's opening fills in the count on the share button while the sheet is closed.
// It is the weakest source: it must not replace a list that came with a share request, nor come in
// while such a request runs.
TEST_F(ShareSheetTest, TheOpeningsLoadShowsTheCountAndYieldsToNewerLists) {
    pane.state.on_server = true;
    pane.state.others_with_access = 2;
    share_load::load_access_on_open(pane, services);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_FALSE(details_header(pane).share->known) << "the count waits for the list";
    redraws = 0;
    // The list is emptied before the callback runs, so the next load is again its only entry.
    std::exchange(loads, {}).back()(family_access());
    EXPECT_EQ(redraws, 1);
    const auto header = details_header(pane);
    EXPECT_EQ(header.share->count, 4u);  // everyone, Kids, Bea and Olaf
    EXPECT_TRUE(header.share->known);
    EXPECT_FALSE(pane.share_sheet) << "the sheet stays closed";

    // A failure is only marked: the count known before stays, nothing is said.
    DetailsPane failed;
    // Takes over the state with its two others, the count that stays when the load fails.
    failed.state = pane.state;
    share_load::load_access_on_open(failed, services);
    std::exchange(loads, {}).back()(std::unexpected(account::CallError::offline()));
    EXPECT_TRUE(failed.access_failed);
    EXPECT_FALSE(failed.access_view);
    EXPECT_EQ(*details_header(failed).share, (ShareCountButton{2, true, false, "Shared with 2"}));
    EXPECT_TRUE(toasts.empty());

    // A list that a share request brought first, or one while a request runs, is not replaced.
    DetailsPane later;
    later.state = pane.state;
    share_load::load_access_on_open(later, services);
    auto late = std::exchange(loads, {}).back();
    // An empty view stands for a list that arrived first. The late load brings four rows, so an
    // empty list afterwards shows that it was dropped.
    later.access_view.emplace();
    late(family_access());
    EXPECT_TRUE(later.access_view->rows.empty());
    later.access_view.reset();
    later.share_sheet.emplace();
    later.share_sheet->request_running = true;
    // False means not applied. The same call goes through as soon as no request runs.
    EXPECT_FALSE(share_load::apply_access_result(later, share_load::kDetailsOpening, family_access()));
    EXPECT_FALSE(later.access_view);
    later.share_sheet->request_running = false;
    EXPECT_TRUE(share_load::apply_access_result(later, share_load::kDetailsOpening, family_access()));
    EXPECT_EQ(later.access_view->rows.size(), 4u);
    EXPECT_FALSE(later.share_sheet->message);
}

// Rows are matched to people by id. One entry is a member with a new name, the other is someone
// without a row here, who has no effect.
TEST_F(ShareSheetTest, PersonRowsTakeTheNamesOfTheKnownPeople) {
    open_loaded();
    std::map<vault::db::Id16, vault::db::PersonRow> people;
    people[seed_id(kBea)] = {seed_id(kBea), "bea@example.com", "Beatriz Lima", std::nullopt};
    people[seed_id(99)] = {seed_id(99), "zoe@example.com", "Zoe", std::nullopt};
    redraws = 0;
    EXPECT_TRUE(refresh_share_target_names(pane, services, people));
    EXPECT_EQ(redraws, 1);
    const auto& bea = std::get<PersonTarget>(pane.access_view->rows[row_of("person:bea@example.com")].target);
    EXPECT_EQ(bea.name, "Beatriz Lima");
    const auto& olaf =
        std::get<PersonTarget>(pane.access_view->rows[row_of("person:olaf@example.com")].target);
    EXPECT_FALSE(olaf.name) << "not known: as the list gave it";
    // The second pass finds the names already in place, reports no change and asks for no redraw.
    EXPECT_FALSE(refresh_share_target_names(pane, services, people)) << "nothing new";
    EXPECT_EQ(redraws, 1);
}

// A load remembers the opening that started it. An answer for an earlier one is dropped even
// though a sheet is open again.
TEST_F(ShareSheetTest, LoadsApplyOnlyToTheirOpeningWhileNoRequestRuns) {
    toggle_share_sheet(pane, services);
    // Kept past the close, to be answered when the second opening is already there.
    auto first = std::move(loads.back());
    close_share_sheet(pane, services);
    toggle_share_sheet(pane, services);
    first(family_access());
    EXPECT_FALSE(pane.access_view);
    EXPECT_FALSE(pane.access_loaded);

    // "not_found": the item is not on the service yet, nothing to say.
    pane.share_sheet->message = "an earlier failure";
    // Counts as loaded with nothing in it, and leaves the message that was there alone.
    loads.back()(std::unexpected(account::CallError::of_code("not_found")));
    EXPECT_TRUE(pane.access_loaded);
    EXPECT_EQ(pane.share_sheet->message, "an earlier failure");
    pane.share_sheet->message.reset();
    // The reload takes back the loaded mark until its answer comes.
    share_load::reload_item_access(pane, services);
    EXPECT_FALSE(pane.access_loaded);
    loads.back()(std::unexpected(account::CallError::offline()));
    EXPECT_EQ(pane.share_sheet->message, account::sharing_error_text(account::CallError::offline()));

    // The request brings a newer list itself, so a load that ends meanwhile must not overwrite it.
    pane.share_sheet->request_running = true;
    EXPECT_FALSE(share_load::apply_access_result(pane, pane.share_sheet->opening, family_access()));
    EXPECT_FALSE(pane.access_view);

    ready = false;
    loads.clear();
    share_load::reload_item_access(pane, services);
    EXPECT_TRUE(loads.empty());
}

// Three requests in a row, answered by index: a failure, an invitation, and an access list. The
// field keeps its text after the failure and is emptied after the invitation, and a sync is asked
// for after each success.
TEST_F(ShareSheetTest, OneRequestAtATimeAndItsEndInTheSameOpening) {
    open_loaded();
    type("cleo@example.com");
    submit_share_field(pane, services);
    submit_share_field(pane, services);  // the second send is dropped
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(pane.share_sheet->level, kCanView);

    // Failure: the message at the field, the address kept, no sync.
    pending[0](account::CallError::of_code("not_found"));
    EXPECT_EQ(pane.share_sheet->message, "Nobody with that e-mail has a Kestrava account yet.");
    EXPECT_TRUE(pane.share_sheet->field_error);
    EXPECT_FALSE(pane.share_sheet->request_running);
    EXPECT_EQ(pane.share_field, "cleo@example.com");
    EXPECT_EQ(syncs, 0);
    EXPECT_TRUE(toasts.empty());

    // An invitation: the toast names the address, the invitations are read again, one sync.
    submit_share_field(pane, services);
    // Changed before the answer, because the sheet reads the invitations again when the answer
    // comes.
    invitations = {invitation(61, "cleo@example.com")};
    pending[1](invitation(61, "cleo@example.com"));
    EXPECT_EQ(toasts, std::vector<std::string>{"Invitation sent to cleo@example.com"});
    EXPECT_EQ(pane.share_sheet->invitations.size(), 1u);
    EXPECT_TRUE(pane.share_field.empty());
    EXPECT_FALSE(pane.share_sheet->message);
    EXPECT_FALSE(pane.share_sheet->field_error);
    EXPECT_EQ(syncs, 1);

    // An access list: the view is rebuilt, no toast.
    type("dan@example.com");
    submit_share_field(pane, services);
    auto access = family_access();
    // A fifth row for the new list, so that a rebuilt view can be told from the old one.
    access.access.people.push_back({"dan@example.com", "Dan", seed_id(22), false, false, false, true, false,
                                    true, vault::ShareLevel::View, true});
    pending[2](access);
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_EQ(std::get<PersonTarget>(pane.access_view->rows.back().target).email, "dan@example.com");
    EXPECT_EQ(syncs, 2);
}

// The outcome still has to be told, since the user asked for it, but the new opening's text,
// message and running state are not touched.
TEST_F(ShareSheetTest, AnOutcomeOfAnEarlierOpeningOnlyToasts) {
    open_loaded();
    type("cleo@example.com");
    submit_share_field(pane, services);
    close_share_sheet(pane, services);
    toggle_share_sheet(pane, services);
    type("typed again");
    pane.share_sheet->message = "the new opening's own";
    pending[0](account::CallError::offline());
    // No failure toast is set in this test, so the text comes through the plain one. The test on
    // row failures sets one and expects the plain toast to stay empty.
    EXPECT_EQ(toasts, std::vector<std::string>{account::sharing_error_text(account::CallError::offline())});
    EXPECT_EQ(pane.share_sheet->message, "the new opening's own");
    EXPECT_FALSE(pane.share_sheet->request_running);  // the new opening never ran one
    EXPECT_EQ(pane.share_field, "typed again");
    EXPECT_EQ(syncs, 0);
    // Its request runs freely.
    type("dan@example.com");
    submit_share_field(pane, services);
    // The earlier request does not block this opening from sending its own.
    EXPECT_EQ(sent.size(), 2u);
}

// A sign-out that comes while the sheet is open closes it at once: what was typed is not sent.
TEST_F(ShareSheetTest, TheSignOutClosesTheOpenSheetAndSendsNothing) {
    bool signed_out = false;
    // Reads the variable at each call, so the test can change the answer while the sheet is open.
    services.context = [&] {
        DetailsContext c;
        c.signed_out = signed_out;
        return c;
    };
    open_loaded();
    type("cleo@example.com");
    // False means that there was nothing to follow, and the sheet stays.
    EXPECT_FALSE(follow_details_context(pane, services));
    ASSERT_TRUE(pane.share_sheet) << "nothing changed yet";
    signed_out = true;
    (void)follow_details_context(pane, services);
    EXPECT_FALSE(pane.share_sheet);
    EXPECT_EQ(pane.focus, DetailsFocus::Pane);
    // Both calls come with no sheet open, as a key press still on its way could. They have to
    // return without sending.
    submit_share_field(pane, services);
    share_field_enter(pane, services);
    EXPECT_TRUE(sent.empty());
}

// The vault goes away after the list has loaded, so there are rows and targets to act on and the
// refusal comes from the missing accounts alone. The text stays in the field for another try.
TEST_F(ShareSheetTest, WithoutAnOpenVaultNothingIsAddedOrSent) {
    open_loaded();
    // A copy, to compare the whole list with afterwards: no row may appear or vanish for a request
    // that was not sent.
    const auto rows = pane.access_view->rows;
    ready = false;
    for (const char* text : {"cleo@example.com", "Finance"}) {
        SCOPED_TRACE(text);
        type(text);
        submit_share_field(pane, services);
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(pane.access_view->rows, rows);
        EXPECT_EQ(pane.share_sheet->message, "Something went wrong. Try again.");
        EXPECT_EQ(pane.share_field, text);
    }
    open_share_level_menu(pane, services, kMenuAccessRow, row_of("person:bea@example.com"));
    choose_level_option(pane, services, kMenuAccessRow, row_of("person:bea@example.com"), kOptionRemove);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(pane.access_view->rows, rows);
    // The menu closes although nothing was sent, so the message is not left behind it.
    EXPECT_FALSE(pane.share_sheet->menu);
    EXPECT_EQ(pane.share_sheet->message, "Something went wrong. Try again.");
}

// The options are numbered 0 view, 1 edit, 2 manages and 3 remove. For an outsider 2 is out of
// reach, so the steps go 1, 3, 0 and back 3, 1.
TEST_F(ShareSheetTest, AnOutsidersMenuSkipsManagesAndWrapsBothWays) {
    open_loaded();
    const std::size_t olaf = row_of("person:olaf@example.com");
    EXPECT_EQ(level_ceiling(pane, kMenuAccessRow, olaf), kCanEdit);
    EXPECT_EQ(level_ceiling(pane, kMenuAccessRow, row_of("group:kids")), kManages);
    open_share_level_menu(pane, services, kMenuAccessRow, olaf);
    EXPECT_EQ(pane.share_sheet->menu->highlighted, 1u);  // Can edit, his level
    move_level_highlight(pane, services, 1);
    EXPECT_EQ(pane.share_sheet->menu->highlighted, 3u);  // Manages skipped: Remove
    move_level_highlight(pane, services, 1);
    EXPECT_EQ(pane.share_sheet->menu->highlighted, 0u);  // wrapped to the first
    move_level_highlight(pane, services, -1);
    EXPECT_EQ(pane.share_sheet->menu->highlighted, 3u);  // and back to the last
    move_level_highlight(pane, services, -1);
    EXPECT_EQ(pane.share_sheet->menu->highlighted, 1u);
    // Choosing Manages directly does nothing and keeps the menu open.
    choose_level_option(pane, services, kMenuAccessRow, olaf, kManages);
    EXPECT_TRUE(pane.share_sheet->menu);
    EXPECT_TRUE(sent.empty());
    // Choosing his own level closes the menu and sends nothing.
    choose_level_option(pane, services, kMenuAccessRow, olaf, kCanEdit);
    EXPECT_FALSE(pane.share_sheet->menu);
    EXPECT_TRUE(sent.empty());

    // The new recipients' menu has three options and takes the choice.
    EXPECT_TRUE(key(K::PickLevel));
    // The menu starts on the current level, 0, and one step back wraps to the last of its three
    // options. It has no option to remove, as there is no row yet.
    EXPECT_TRUE(key(K::SelectPrevious));
    EXPECT_EQ(pane.share_sheet->menu->highlighted, 2u);
    EXPECT_TRUE(key(K::CopySelected));
    EXPECT_EQ(pane.share_sheet->level, kManages);
    EXPECT_FALSE(pane.share_sheet->menu);
}

// Everyone is changed like any group, through the id of the built-in one. A person is given a
// level by address but removed by id.
TEST_F(ShareSheetTest, RowChoicesSendTheirActions) {
    struct Case {
        const char* row;
        std::uint8_t option;
        ShareAction action;
    };
    const Case cases[] = {
        {"space", kOptionRemove, RemoveGroup{seed_id(kEveryone)}},
        {"space", kCanEdit, GrantGroup{seed_id(kEveryone), kCanEdit}},
        {"group:kids", kOptionRemove, RemoveGroup{seed_id(kKids)}},
        {"group:kids", kCanView, GrantGroup{seed_id(kKids), kCanView}},
        {"person:bea@example.com", kOptionRemove, RemovePerson{seed_id(kBea)}},
        {"person:bea@example.com", kManages, GrantPerson{kManages, "bea@example.com"}},
    };
    open_loaded();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        sent.clear();
        open_share_level_menu(pane, services, kMenuAccessRow, row_of(c.row));
        choose_level_option(pane, services, kMenuAccessRow, row_of(c.row), c.option);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.action);
        // A choice in a row's menu does not come from the field, so its end must not clear or mark
        // the field.
        EXPECT_FALSE(pane.share_sheet->from_field);
        EXPECT_FALSE(pane.share_sheet->menu);
        // The unchanged list comes back, so the next case finds the same rows, and the finished
        // request lets it send.
        pending.back()(family_access());
        EXPECT_FALSE(pane.share_sheet->request_running);
        EXPECT_FALSE(pane.share_sheet->field_error);
    }
}

// A row's failed request: in its own opening the sheet says why, in a later one a toast with the
// alert mark says it; "Try again" only where a second try can go otherwise. Gone (not_found)
// also reads the access list again.
TEST_F(ShareSheetTest, ARowsFailureSaysWhyAndOffersATryOnlyWhereOneCanHelp) {
    std::vector<std::string> failures;
    // Set in this test alone, to keep the failures apart from the plain toasts.
    services.show_failure_toast = [&](const std::string& t) { failures.push_back(t); };
    // The sheet closed, nothing waiting, nothing shown yet.
    const auto fresh = [&] {
        close_share_sheet(pane, services);
        failures.clear();
        toasts.clear();
        loads.clear();
        pending.clear();
        resends.clear();
    };
    struct Case {
        const char* name;
        account::CallError error;
        std::string text;
        bool reloads;
    };
    const Case cases[] = {
        {"gone", account::CallError::of_code("not_found"), "That was not found.", true},
        {"not the user's to do", account::CallError::of_code("forbidden"),
         "You don't have permission to do that.", false},
        {"offline", account::CallError::offline(),
         "Couldn't reach the Kestrava server. Check your connection and try again.", false},
        {"refused otherwise", account::CallError::of_code("unavailable"),
         "The server refused the request. Try again.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each error is answered twice, once to the opening that sent the request and once to a
        // later one.
        for (const bool reopened : {false, true}) {
            SCOPED_TRACE(reopened ? "after a reopening" : "in its opening");
            fresh();
            open_loaded();
            const std::size_t bea = row_of("person:bea@example.com");
            open_share_level_menu(pane, services, kMenuAccessRow, bea);
            choose_level_option(pane, services, kMenuAccessRow, bea, kOptionRemove);
            ASSERT_EQ(pending.size(), 1u);
            if (reopened) {
                close_share_sheet(pane, services);
                toggle_share_sheet(pane, services);
                // The reopening started a load of its own, which is not to be taken for the one
                // that follows a missing item.
                loads.clear();
            }
            pending.back()(c.error);
            pending.clear();
            EXPECT_TRUE(toasts.empty()) << "no toast wears the success mark";
            if (reopened) {
                EXPECT_EQ(failures, std::vector<std::string>{c.text});
                EXPECT_FALSE(pane.share_sheet->message);
            } else {
                EXPECT_TRUE(failures.empty());
                EXPECT_EQ(pane.share_sheet->message, c.text);
                // When the row's person or grant is gone, the list shown is out of date, so it is
                // read again. The other errors say nothing about the list and start no load.
                EXPECT_EQ(loads.size(), c.reloads ? 1u : 0u);
            }
            EXPECT_FALSE(pane.share_sheet->request_running);
        }
    }
    // An invitation that is gone by the time it is resent, the sheet closed meanwhile.
    fresh();
    invitations = {invitation(60, "cleo@example.com")};
    open_loaded();
    open_share_level_menu(pane, services, kMenuInvitation, 0);
    choose_level_option(pane, services, kMenuInvitation, 0, kOptionResend);
    ASSERT_EQ(resends.size(), 1u);
    // No sheet is open at all when the answer comes, and the failure is told by the same toast.
    close_share_sheet(pane, services);
    resends.back()(std::unexpected(account::CallError::of_code("not_found")));
    EXPECT_EQ(failures, std::vector<std::string>{"That was not found."});
    EXPECT_TRUE(toasts.empty());
}

// A resend can end in two ways: the invitation went out again, or the address has an account by
// now and got the item directly. Each has its own toast.
TEST_F(ShareSheetTest, ResendAndCancelOfInvitations) {
    invitations = {invitation(60, "cleo@example.com"), invitation(61, "dan@example.com")};
    open_loaded();
    // While a share request runs, a resend sends nothing and the menu closes.
    type("eve@example.com");
    submit_share_field(pane, services);
    open_share_level_menu(pane, services, kMenuInvitation, 0);
    choose_level_option(pane, services, kMenuInvitation, 0, kOptionResend);
    EXPECT_TRUE(resent.empty());
    EXPECT_FALSE(pane.share_sheet->menu);
    // Ends the request, so the next choice can send. The stored invitations stay at two, as the
    // fixture's list is not changed.
    pending.back()(invitation(62, "eve@example.com"));

    toasts.clear();
    loads.clear();
    open_share_level_menu(pane, services, kMenuInvitation, 0);
    // The menu of an invitation opens on its first option, the resend.
    choose_highlighted_option(pane, services);
    ASSERT_EQ(resent, std::vector<std::string>{"cleo@example.com"});
    EXPECT_TRUE(pane.share_sheet->request_running);
    resends.back()(backup::KeeperOutcome{invitation(60, "cleo@example.com")});
    EXPECT_EQ(toasts, std::vector<std::string>{"Invitation resent to cleo@example.com"});
    EXPECT_FALSE(pane.share_sheet->request_running);
    EXPECT_EQ(loads.size(), 1u);  // the access list is read again

    // The address has an account by now: the item went to it at once.
    open_share_level_menu(pane, services, kMenuInvitation, 1);
    choose_level_option(pane, services, kMenuInvitation, 1, kOptionResend);
    resends.back()(backup::KeeperOutcome{sync::ItemAccess{}});
    EXPECT_EQ(toasts.back(), "dan@example.com already has an account and got the item");

    // A cancel that fails after a reopening shows as a toast and leaves the new opening alone.
    open_share_level_menu(pane, services, kMenuInvitation, 1);
    // One step down is the second option, the cancel.
    move_level_highlight(pane, services, 1);
    choose_highlighted_option(pane, services);
    ASSERT_EQ(cancelled, std::vector<std::string>{"dan@example.com"});
    close_share_sheet(pane, services);
    toggle_share_sheet(pane, services);
    pane.share_sheet->message = "mine";
    cancels.back()(std::unexpected(account::CallError::offline()));
    EXPECT_EQ(toasts.back(), account::sharing_error_text(account::CallError::offline()));
    EXPECT_EQ(pane.share_sheet->message, "mine");
    // The new opening had no request of its own, and the late answer must not leave it looking
    // busy.
    EXPECT_FALSE(pane.share_sheet->request_running);

    // A cancel in the same opening: its toast, the invitation gone from the reloaded list.
    open_share_level_menu(pane, services, kMenuInvitation, 1);
    choose_level_option(pane, services, kMenuInvitation, 1, kOptionCancelInvitation);
    // Taken out before the answer, since the sheet reads the list again once the cancel has gone
    // through.
    invitations.pop_back();
    // An empty result is success here.
    cancels.back()({});
    EXPECT_EQ(toasts.back(), "Invitation canceled");
    EXPECT_EQ(pane.share_sheet->invitations.size(), 1u);
    EXPECT_FALSE(pane.share_sheet->message);
}

// The field and the rows form one ring: with four access rows and one invitation, a step back from
// the field goes to row 4, the next step forward to the field, and another to row 0.
TEST_F(ShareSheetTest, KeysStepTheSheetAndEscapeClosesOneLayerAtATime) {
    invitations = {invitation(60, "cleo@example.com")};
    open_loaded();
    const std::size_t n = sheet_row_count(pane);
    ASSERT_EQ(n, pane.access_view->rows.size() + 1);
    EXPECT_TRUE(key(K::SelectPrevious));  // from the field to the last row, the invitation
    EXPECT_TRUE(pane.share_sheet->row_selected);
    EXPECT_EQ(pane.share_sheet->selected_row, n - 1);
    EXPECT_TRUE(key(K::SelectNext));  // back to the field
    EXPECT_FALSE(pane.share_sheet->row_selected);
    EXPECT_TRUE(key(K::SelectNext));
    EXPECT_EQ(pane.share_sheet->selected_row, 0u);
    // While suggestions show, the keys move their highlight instead.
    type("e");
    const auto shown = share_suggestions(pane).size();
    // The two groups without a grant. The highlight starts on 0 and wraps after 1.
    ASSERT_EQ(shown, 2u);  // Finance and Tennis: everyone is shared already
    EXPECT_TRUE(key(K::SelectNext));
    EXPECT_EQ(pane.share_sheet->highlighted, 1u);
    EXPECT_TRUE(key(K::SelectNext));
    EXPECT_EQ(pane.share_sheet->highlighted, 0u);

    type("");
    open_share_level_menu(pane, services, kMenuAccessRow, 0);
    // Escape takes one layer at a time: the menu, then the sheet. With neither open it asks the
    // pane's owner to go back, which is the first event sent in this test.
    EXPECT_TRUE(key(K::Dismiss));
    EXPECT_TRUE(pane.share_sheet);
    EXPECT_FALSE(pane.share_sheet->menu);
    EXPECT_TRUE(key(K::Dismiss));
    EXPECT_FALSE(pane.share_sheet);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(key(K::Dismiss));
    EXPECT_EQ(events, std::vector<DetailsEventKind>{DetailsEventKind::GoBack});
}

}  // namespace
}  // namespace kestrava::command::details::share
