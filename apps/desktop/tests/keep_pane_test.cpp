// The keep pane through the details pane's record, with the application's side as doubles that
// hold each request until the test answers it: opening and closing, the e-mail field and its
// invitation, resends and cancels, the keeper rows' menus, the row check after the spare-key
// state changed, and the keys that step through it.
#include "command/details/keep/keep_pane.hpp"

#include <gtest/gtest.h>

#include "command/details/details_pane.hpp"
#include "command/details/keep_dialogs.hpp"
#include "locale_guard.hpp"

namespace kestrava::command::details::keep {
namespace {

using testing_support::LocaleGuard;
using K = DetailsKey;

// Equal seeds give equal ids, so an expectation can name a person by the seed their row was built
// with: person_id(1) is Bea in the rows below.
vault::db::Id16 person_id(std::uint8_t seed) {
    vault::db::Id16 out{};
    out.fill(seed);
    return out;
}

KeeperRow keeper(std::string email, std::optional<std::string> name, std::uint8_t seed) {
    return {false, std::move(email), std::move(name), person_id(seed), std::nullopt};
}

// The address is copied into the record before the return moves it into the row, so both carry the
// same one. The resend and cancel doubles note the record's copy.
KeeperRow invited(std::string email, std::optional<std::string> name = std::nullopt) {
    sync::CheckedInvitation record;
    record.email = email;
    record.invitation = person_id(90);
    return {true, std::move(email), std::move(name), {}, record};
}

// Drives the pane's free functions on a plain DetailsPane, with no window. Each double notes what
// it was asked and stores the completion callback instead of calling it, so a request stays
// running until the test calls, say, invites[0] with a result. That lets a test press keys, close
// the pane or change the rows in between.
class KeepPaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pane.item_id = vault::ItemId{person_id(50)};
        // State 0 is the user's own key, which the pane needs in order to open; the first test
        // sets 1 to see it refused.
        pane.state.spare_key_state = 0;
        pane.state.spare_key_kind = 1;  // the recovery code
        pane.state.account_email = "ana@example.com";
        services.redraw = [this] { ++redraws; };
        services.show_toast = [this](const std::string& t) { toasts.push_back(t); };
        auto& k = services.keep;
        // The rows are read again at each call, so a test changes the member and then runs the row
        // check to play a fetch that brought something new.
        k.rows = [this](const vault::ItemId&) { return rows; };
        k.fetch_holders = [this](const vault::ItemId&) { ++fetches; };
        k.invite = [this](const vault::ItemId&, const std::string& email,
                          std::function<void(CallResult<backup::KeeperOutcome>)> done) {
            invited_emails.push_back(email);
            // Callbacks are kept in sending order, so invites[1] answers the second invitation of
            // the test even if the first was answered long before.
            invites.push_back(std::move(done));
        };
        k.resend = [this](const sync::CheckedInvitation& i,
                          std::function<void(CallResult<backup::KeeperOutcome>)> done) {
            resent.push_back(i.email);
            resends.push_back(std::move(done));
        };
        k.cancel = [this](const sync::CheckedInvitation& i, std::function<void(CallResult<void>)> done) {
            cancelled.push_back(i.email);
            cancels.push_back(std::move(done));
        };
    }
    void open() {
        open_keep_pane(pane, services);
        ASSERT_TRUE(pane.keep_pane);
    }
    void type(std::string_view text) { keep_field_edited(pane, services, text); }
    // The result tells whether the details pane took the key; false means the key is left for
    // whoever is above it.
    bool key(K k) { return handle_details_key(pane, services, k); }

    LocaleGuard en{"en"};
    DetailsPane pane;
    DetailsServices services;
    // Tests address these by index: 0 is Bea, with a name, 1 is Carl, without one, and 2 is Dora,
    // who is only invited.
    std::vector<KeeperRow> rows = {keeper("bea@example.com", "Bea Lima", 1),
                                   keeper("carl@example.com", {}, 2), invited("dora@example.com")};
    int fetches = 0, redraws = 0;
    std::vector<std::string> toasts, invited_emails, resent, cancelled;
    std::vector<std::function<void(CallResult<backup::KeeperOutcome>)>> invites, resends;
    std::vector<std::function<void(CallResult<void>)>> cancels;
};

TEST_F(KeepPaneTest, OpensOnlyForTheOwnKeyWithoutADialogAndFocusesAnEmptyField) {
    // An open dialog blocks the pane, even though the key is the user's own.
    pane.sheet_dialog.emplace();
    open_keep_pane(pane, services);
    EXPECT_FALSE(pane.keep_pane);
    pane.sheet_dialog.reset();
    pane.state.spare_key_state = 1;  // kept for someone else
    open_keep_pane(pane, services);
    EXPECT_FALSE(pane.keep_pane);
    pane.state.spare_key_state = 0;

    // Leftovers of earlier use, set so that the checks below prove opening clears the field and
    // closes the actions and the share sheet.
    pane.keep_field = "left over";
    pane.actions_open = true;
    pane.share_sheet.emplace();
    EXPECT_TRUE(key(K::Share));
    ASSERT_TRUE(pane.keep_pane);
    EXPECT_FALSE(pane.actions_open);
    EXPECT_FALSE(pane.share_sheet);
    EXPECT_TRUE(pane.keep_field.empty());
    EXPECT_EQ(pane.focus, DetailsFocus::KeepInput);
    // Still one fetch after three attempts: the two refused openings asked for nothing.
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(pane.keep_pane->opening, 1u);
    // Each entry joins the row's kind and its address, so the same person moving from invited to
    // keeper would read as a different row.
    EXPECT_EQ(pane.keep_pane->seen_rows,
              (std::vector<std::string>{"keeper bea@example.com", "keeper carl@example.com",
                                        "invited dora@example.com"}));
    EXPECT_TRUE(key(K::Share));
    EXPECT_FALSE(pane.keep_pane);
    EXPECT_EQ(pane.focus, DetailsFocus::Pane);
}

TEST_F(KeepPaneTest, TheFieldRefusesWhatCannotBeAKeeperAndSendsOnce) {
    open();
    type("  ANA@example.COM ");
    submit_keep_invite(pane, services);
    EXPECT_EQ(pane.keep_pane->message, "That's your own e-mail. Pick someone else.");
    EXPECT_TRUE(invited_emails.empty());
    type("   ");
    EXPECT_FALSE(pane.keep_pane->message);  // typing clears it
    EXPECT_TRUE(key(K::CopySelected));      // Enter on blanks does nothing
    EXPECT_FALSE(pane.keep_pane->message);
    EXPECT_TRUE(invited_emails.empty());

    type(" Cleo@Example.com ");
    EXPECT_TRUE(key(K::CopySelected));
    EXPECT_TRUE(key(K::CopySelected));  // the second Enter while sending is ignored
    // The address is sent trimmed but with its capitals kept, and two presses of Enter gave one
    // request.
    ASSERT_EQ(invited_emails, std::vector<std::string>{"Cleo@Example.com"});
    EXPECT_TRUE(pane.keep_pane->sending);
    EXPECT_TRUE(pane.keep_pane->request_running);

    // Failure: in the pane, the address kept, no toast.
    invites[0](std::unexpected(account::CallError::offline()));
    EXPECT_EQ(pane.keep_pane->message, account::sharing_error_text(account::CallError::offline()));
    EXPECT_FALSE(pane.keep_pane->sending);
    // The field keeps even the blanks that were trimmed for sending, so the user can retry from
    // exactly what was typed.
    EXPECT_EQ(pane.keep_field, " Cleo@Example.com ");
    EXPECT_TRUE(toasts.empty());

    // Success: the field empties and the toast names the address as typed.
    submit_keep_invite(pane, services);
    sync::CheckedInvitation sent;
    sent.email = "cleo@example.com";
    // The answer carries the address in lower case, which is how the toast below shows that it
    // uses the typed form.
    invites[1](backup::KeeperOutcome{sent});
    EXPECT_TRUE(pane.keep_field.empty());
    EXPECT_FALSE(pane.keep_pane->request_running);
    EXPECT_EQ(toasts, std::vector<std::string>{"Invitation sent to Cleo@Example.com"});
}

TEST_F(KeepPaneTest, APersonWhoHoldsTheKeyAlreadyIsNamedByTheFirstWordOfTheirName) {
    open();
    type("bea@example.com");
    submit_keep_invite(pane, services);
    sync::ItemAccess access;
    sync::PersonGrant bea;
    bea.email = "bea@example.com";
    bea.name = "Bea Lima";
    bea.person = person_id(1);
    access.people.push_back(bea);
    // An access list in place of an invitation means the person already holds the key. The toast
    // looks for the invited address in it, and "Bea Lima" becomes "Bea".
    invites[0](backup::KeeperOutcome{access});
    EXPECT_EQ(toasts, std::vector<std::string>{"Bea now keeps your recovery code"});
}

TEST_F(KeepPaneTest, AnEarlierOpeningsResultIsAToastAndTheNewOneKeepsItsState) {
    open();
    type("cleo@example.com");
    submit_keep_invite(pane, services);
    close_keep_pane(pane, services);
    open();
    type("typed again");
    // A marker: if the late failure were written into the pane, it would replace this text.
    pane.keep_pane->message = "mine";
    // This answers the request of the first opening while the second is on screen, so the failure
    // goes to a toast instead of the pane's message.
    invites[0](std::unexpected(account::CallError::of_code("too_many_invitations")));
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_EQ(pane.keep_pane->message, "mine");
    EXPECT_FALSE(pane.keep_pane->request_running);
    EXPECT_EQ(pane.keep_field, "typed again");
    // A success of an earlier opening still toasts but leaves the new field alone.
    close_keep_pane(pane, services);
    open();
    type("eve@example.com");
    submit_keep_invite(pane, services);
    close_keep_pane(pane, services);
    open();
    type("mine too");
    sync::CheckedInvitation sent;
    sent.email = "eve@example.com";
    // The second invitation was sent from the opening before this one, so its success must not
    // empty the field as it would for a request of the current opening.
    invites[1](backup::KeeperOutcome{sent});
    EXPECT_EQ(toasts.back(), "Invitation sent to eve@example.com");
    EXPECT_EQ(pane.keep_field, "mine too");
}

TEST_F(KeepPaneTest, InvitationRowsResendAndCancel) {
    open();
    hover_keeper_row(pane, services, 2);
    EXPECT_TRUE(key(K::CopySelected));  // Enter after hovering opens that row's menu
    ASSERT_TRUE(pane.keep_pane->menu_open);
    EXPECT_EQ(pane.keep_pane->active_row, 2u);
    EXPECT_EQ(pane.focus, DetailsFocus::KeepMenu);
    // On an invited row option 0 is Resend and option 1 is Cancel, and a freshly opened menu
    // highlights option 0.
    EXPECT_TRUE(key(K::CopySelected));  // Resend, highlighted first
    ASSERT_EQ(resent, std::vector<std::string>{"dora@example.com"});
    EXPECT_FALSE(pane.keep_pane->menu_open);
    EXPECT_EQ(pane.focus, DetailsFocus::KeepInput);
    // While it runs, no menu opens and nothing else is sent.
    open_keeper_menu(pane, services, 2);
    EXPECT_FALSE(pane.keep_pane->menu_open);
    resends[0](std::unexpected(account::CallError::offline()));
    EXPECT_EQ(pane.keep_pane->message, account::sharing_error_text(account::CallError::offline()));
    EXPECT_TRUE(toasts.empty());
    open_keeper_menu(pane, services, 2);
    choose_keeper_option(pane, services, 2, 0);
    sync::CheckedInvitation again;
    again.email = "dora@example.com";
    resends[1](backup::KeeperOutcome{again});
    EXPECT_EQ(toasts, std::vector<std::string>{"Invitation resent to dora@example.com"});
    // The message left by the failed resend is gone once the second one has gone through.
    EXPECT_FALSE(pane.keep_pane->message);

    // A cancel that succeeds says nothing; one that fails says why in the pane.
    choose_keeper_option(pane, services, 2, 1);
    ASSERT_EQ(cancelled, std::vector<std::string>{"dora@example.com"});
    cancels[0]({});
    // The single toast is still the one from the resend.
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_FALSE(pane.keep_pane->message);
    choose_keeper_option(pane, services, 2, 1);
    cancels[1](std::unexpected(account::CallError::of_code("forbidden")));
    EXPECT_TRUE(pane.keep_pane->message);
    EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(KeepPaneTest, AMenuNeverPassesToAnotherPersonWhenTheRowsChange) {
    open();
    open_keeper_menu(pane, services, 1);  // Carl's
    check_keep_rows(pane, services);      // an unchanged fetch keeps it
    EXPECT_TRUE(pane.keep_pane->menu_open);
    EXPECT_EQ(pane.keep_pane->active_row, 1u);

    // Carl moves from index 1 to 2 and Bea takes index 1. A menu kept by index alone would now act
    // on Bea, so the check has to close it.
    rows.insert(rows.begin(), keeper("abe@example.com", {}, 3));  // a keeper arrives ahead of him
    check_keep_rows(pane, services);
    EXPECT_FALSE(pane.keep_pane->menu_open);
    EXPECT_FALSE(pane.keep_pane->active_row);
    EXPECT_EQ(pane.focus, DetailsFocus::KeepInput);
    EXPECT_EQ(pane.keep_pane->seen_rows.front(), "keeper abe@example.com");

    // A hovered row beyond both lists stays.
    pane.keep_pane->active_row = 9;
    check_keep_rows(pane, services);
    EXPECT_EQ(pane.keep_pane->active_row, 9u);
}

TEST_F(KeepPaneTest, KeeperMenusOfferTwoEntriesAndRemoveOpensTheDialog) {
    open();
    open_keeper_menu(pane, services, 0);
    EXPECT_EQ(pane.keep_pane->highlighted, 0u);
    EXPECT_TRUE(key(K::SelectNext));
    EXPECT_EQ(pane.keep_pane->highlighted, 1u);
    EXPECT_TRUE(key(K::SelectPrevious));
    EXPECT_EQ(pane.keep_pane->highlighted, 0u);
    // Stepping back from entry 0 wraps round to entry 1, the last of the two.
    EXPECT_TRUE(key(K::SelectPrevious));
    EXPECT_EQ(pane.keep_pane->highlighted, 1u);
    const auto look = keep_pane_look(pane, services);
    ASSERT_TRUE(look);
    ASSERT_EQ(look->options.size(), 2u);
    EXPECT_EQ(look->options[0].label, "Can view");
    EXPECT_TRUE(look->options[0].checked);
    EXPECT_EQ(look->options[1].label, "Remove");
    EXPECT_TRUE(look->options[1].danger);
    EXPECT_EQ(look->rows[0].id, "keep-bea@example.com");
    // A row with a name is 48 high; Carl's, with only an address, is 40.
    EXPECT_EQ(look->rows[0].height, 48);
    EXPECT_EQ(look->rows[1].height, 40);
    EXPECT_EQ(look->rows[2].status, "Invitation sent");

    // "Can view" closes the menu and changes nothing else.
    choose_keeper_option(pane, services, 0, 0);
    EXPECT_FALSE(pane.keep_pane->menu_open);
    EXPECT_EQ(pane.focus, DetailsFocus::KeepInput);
    EXPECT_FALSE(pane.sheet_dialog);

    // Remove on the recovery code: the dialog with a new code ticked; on the account key none.
    open_keeper_menu(pane, services, 0);
    EXPECT_TRUE(key(K::SelectNext));
    EXPECT_TRUE(key(K::CopySelected));
    ASSERT_TRUE(pane.sheet_dialog);
    EXPECT_EQ(std::get<KeeperToRemove>(pane.sheet_dialog->kind),
              (KeeperToRemove{"bea@example.com", "Bea Lima", person_id(1)}));
    // Removing a keeper of the recovery code starts with the new code ticked, and the dialog then
    // needs the password.
    EXPECT_TRUE(pane.sheet_dialog->new_code);
    EXPECT_TRUE(dialog_needs_password(pane));
    pane.sheet_dialog.reset();
    // Kind 0 is the account key, for which the dialog has no new-code option at all, rather than
    // one left unticked.
    pane.state.spare_key_kind = 0;
    open_keeper_menu(pane, services, 1);
    choose_keeper_option(pane, services, 1, 1);
    ASSERT_TRUE(pane.sheet_dialog);
    EXPECT_FALSE(pane.sheet_dialog->new_code);
    EXPECT_FALSE(keep_dialog_look(pane)->option);
}

TEST_F(KeepPaneTest, KeysStepTheFieldAndRowsAndEscapeClosesOneLayerAtATime) {
    open();
    // The field and the three rows form a ring: back from the field lands on row 2, and forward
    // from row 2 returns to the field, shown as no active row.
    EXPECT_TRUE(key(K::SelectPrevious));  // from the field to the last row
    EXPECT_EQ(pane.keep_pane->active_row, 2u);
    EXPECT_TRUE(key(K::SelectNext));  // and back to the field
    EXPECT_FALSE(pane.keep_pane->active_row);
    EXPECT_TRUE(key(K::SelectNext));
    EXPECT_EQ(pane.keep_pane->active_row, 0u);
    // With a row's menu open, the details' own step does nothing.
    open_keeper_menu(pane, services, 0);
    // The step would otherwise move from row 0 to row 1 and leave the open menu on a row that is
    // no longer active.
    move_keeper_selection(pane, services, 1);
    EXPECT_EQ(pane.keep_pane->active_row, 0u);
    EXPECT_TRUE(pane.keep_pane->menu_open);
    // Delete and archiving pass up while the pane is open.
    EXPECT_FALSE(key(K::Delete));
    EXPECT_FALSE(key(K::ToggleArchive));

    std::vector<DetailsEventKind> events;
    // Listening starts here, so the list holds just what the three Dismiss presses send: the first
    // closes the menu, the second the pane, both silently, and the third asks to go back.
    services.send_event = [&events](const DetailsEvent& e) { events.push_back(e.kind); };
    EXPECT_TRUE(key(K::Dismiss));
    EXPECT_FALSE(pane.keep_pane->menu_open);
    EXPECT_EQ(pane.focus, DetailsFocus::KeepInput);
    EXPECT_TRUE(key(K::Dismiss));
    EXPECT_FALSE(pane.keep_pane);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(key(K::Dismiss));
    EXPECT_EQ(events, std::vector<DetailsEventKind>{DetailsEventKind::GoBack});
}

}  // namespace
}  // namespace kestrava::command::details::keep
