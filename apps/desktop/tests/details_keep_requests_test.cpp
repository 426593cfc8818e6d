// The keep dialogs' requests as the window binds them, against the stand-in: a new recovery code
// with a wrong and with the right master password, and leaving an item while the vault is
// locked and when the service refuses.
#include <gtest/gtest.h>

#include <QApplication>

#include "account_server_fixture.hpp"
#include "command/details/keep_dialogs.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/details/details_view.hpp"
#include "details_fixture.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "session/session.hpp"
#include "settings/stores.hpp"
#include "sync_request_counter.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command_view {
namespace {

using command::details::DetailsEventKind;
using command::details::DetailsPane;
using command::details::DetailsServices;
using command::details::MessagePlace;

// Runs the keep requests for real: bind_keep_requests connects a DetailsView to the session in
// globals, and a scripted service answers. SetUp must place the accounts, the counting sync and
// the session in globals before view_of binds a view. A test then confirms a dialog, waits until
// idle reports the end, and checks the message, toasts, sync count and calls that reached the
// service. Replacing the session through open_vault locks or unlocks the vault for the requests
// alone.
class KeepRequestsTest : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before its state is used.
        if (HasFatalFailure()) return;
        i18n::set_current_locale("en");
        globals.set(account::Accounts{state});
        syncing::testing::install_counting_syncing(globals, sync_requests);
        open_vault(true);
    }
    // The requests' threads end here, so their TLS client state goes with them.
    void TearDown() override {
        // Waits first, while globals and the vault that running requests may use still exist.
        settings::stores::api_pool().waitForDone();
        i18n::set_current_locale(saved_locale);
    }
    void open_vault(bool open) {
        // The aliasing constructor with an empty owner gives a pointer to the fixture's vault that
        // never deletes it. The fixture must outlive each session that holds it.
        std::shared_ptr<vault::db::SharedVault> shared(std::shared_ptr<void>{}, &vault);
        // A null vault is how the session says locked. The view's own services keep their pointer,
        // so its dialogs still open.
        globals.set(session::Session{nullptr, open ? shared : nullptr, 0});
    }
    // The details view of a saved item with the window's requests bound.
    std::unique_ptr<DetailsView> view_of(const vault::Item& item) {
        auto saved =
            vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
        // EXPECT, since ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(saved);
        auto pane = std::make_unique<DetailsPane>();
        pane->item_id = item.id;
        DetailsServices services;
        services.vault = &vault;
        services.send_event = [this](const command::details::DetailsEvent& e) { events.push_back(e.kind); };
        services.show_toast = [this](const std::string& text) { toasts.push_back(text); };
        services.request_sync = [this] { syncing::request_sync(globals); };
        // Pane and services move into the view, so tests reach them through view->pane() and
        // view->services() from here on.
        auto view = std::make_unique<DetailsView>(std::move(pane), std::move(services), nullptr);
        EXPECT_TRUE(command::details::reload_details(view->pane(), view->services()));
        bind_keep_requests(globals, *view, item.id);
        return view;
    }
    // Returns an empty string when the item can't be read or holds no account code.
    std::string recovery_code_of(const vault::ItemId& id) {
        auto item = vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, id); });
        if (!item) return {};
        const auto* code = std::get_if<vault::AccountCode>(&item->content);
        return code != nullptr ? std::string(code->code.view()) : std::string();
    }
    // Also true once the dialog is gone, since success closes it. After waiting, a test must still
    // check which of the two happened.
    bool idle(const DetailsPane& pane) { return !pane.sheet_dialog || !pane.sheet_dialog->busy; }

    std::string saved_locale = i18n::current_locale();
    globals::Globals globals;
    std::vector<DetailsEventKind> events;
    std::vector<std::string> toasts;
    int sync_requests = 0;
};

TEST_F(KeepRequestsTest, ANewCodeNeedsTheRightPasswordAndReplacesTheItemsCode) {
    // Uses the account's own e-mail, and the check below confirms that the loaded item counts as
    // renewable.
    const vault::Item recovery = testing_support::spare_key_item(1, acc.email, vault::kRecoveryCodePrefix);
    auto view = view_of(recovery);
    auto& pane = view->pane();
    ASSERT_TRUE(command::details::code_renewable(pane.state));
    const std::string before = recovery_code_of(recovery.id);

    command::details::open_details_dialog(pane, view->services(), command::details::NewCodeDialog{});
    command::details::edit_keep_password(pane, view->services(), "not the password");
    command::details::confirm_keep_dialog(pane, view->services());
    // Busy is set before confirm returns; the answer comes later, which is why the next step
    // waits.
    ASSERT_TRUE(pane.sheet_dialog->busy);
    ASSERT_TRUE(account::testing::wait_until([&] { return idle(pane); }));
    ASSERT_TRUE(pane.sheet_dialog);
    EXPECT_EQ(pane.sheet_dialog->message,
              (command::details::DialogMessage{"Wrong master password.", MessagePlace::PasswordField}));
    // A wrong password ends the request before anything is changed on the service, so no PUT, sync
    // or toast may show.
    EXPECT_EQ(count("PUT", "v1/account/recovery-code"), 0u);
    EXPECT_EQ(sync_requests, 0);
    EXPECT_TRUE(toasts.empty());

    // The same dialog is used again: the failure left it open, and new text replaces the old and
    // clears the message.
    command::details::edit_keep_password(pane, view->services(), "correct horse 1");
    EXPECT_FALSE(pane.sheet_dialog->message);
    command::details::confirm_keep_dialog(pane, view->services());
    ASSERT_TRUE(account::testing::wait_until([&] { return idle(pane); }));
    EXPECT_FALSE(pane.sheet_dialog)
        << pane.sheet_dialog->message.value_or(command::details::DialogMessage{}).text;
    EXPECT_EQ(toasts, std::vector<std::string>{"New recovery code made"});
    // The dialog itself asks for no sync after a new code, so this one comes from the bound
    // request.
    EXPECT_EQ(sync_requests, 1);
    EXPECT_GE(count("PUT", "v1/account/recovery-code"), 1u);
    const std::string after = recovery_code_of(recovery.id);
    EXPECT_NE(after, before);
    // Besides differing from the old code, the stored one must parse under the recovery prefix, so
    // a damaged or empty text would fail.
    EXPECT_TRUE(vault::parse_key_code(vault::kRecoveryCodePrefix, after).has_value()) << after;
    EXPECT_TRUE(events.empty());
}

TEST_F(KeepRequestsTest, LeavingEndsWithTheDialogsMessageWhenItCannotBeDone) {
    auto view = view_of(testing_support::login_item(2, "Team", "ana", {}, "Tq7#vLm2!pZr9@wKs4"));
    auto& pane = view->pane();

    // Locked: nothing is sent and the dialog says so at once.
    open_vault(false);
    command::details::open_details_dialog(pane, view->services(), command::details::LeaveDialog{});
    command::details::confirm_keep_dialog(pane, view->services());
    ASSERT_TRUE(pane.sheet_dialog);
    // Checked without waiting, because a locked vault ends the request inside confirm.
    EXPECT_FALSE(pane.sheet_dialog->busy);
    EXPECT_EQ(pane.sheet_dialog->message,
              (command::details::DialogMessage{"Something went wrong. Try again.", MessagePlace::Dialog}));

    // The service refuses: the DELETE of the user's own access went out, the pane stays.
    open_vault(true);
    // The path must name the item that view_of saved, seed 2, and the user's own id, or the
    // scripted refusal wouldn't match the call.
    const std::string path = "v1/items/" + standin::uuid_text(testing_support::test_id(2).bytes) +
                             "/access/user/" + standin::uuid_text(acc.id);
    standin->script(account::testing::scripted("DELETE", path, 409, R"({"error":"conflict"})"));
    // Confirms the dialog left open by the locked attempt, which also shows that a failed one can
    // be retried.
    command::details::confirm_keep_dialog(pane, view->services());
    ASSERT_TRUE(account::testing::wait_until([&] { return idle(pane); }));
    ASSERT_TRUE(pane.sheet_dialog);
    EXPECT_EQ(count("DELETE", path), 1u);
    EXPECT_EQ(pane.sheet_dialog->message,
              (command::details::DialogMessage{"The server refused the request. Try again.",
                                               MessagePlace::Dialog}));
    // A refused leave must not act like a finished one: no GoBack, no sync and no toast.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(sync_requests, 0);
    EXPECT_TRUE(toasts.empty());
}

}  // namespace
}  // namespace kestrava::command_view
