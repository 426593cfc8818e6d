// The keep pane and its dialog as the window binds them, against the stand-in run as a process:
// Ana's recovery code is kept by Bea and Cleo (two more real accounts); Bea is removed with a new
// code made at once, with a wrong password, after her access went already, and while the
// service cannot be reached; the password typed into the dialog leaves no copy behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>

#include "../../../sync/tests/sharing_support.hpp"
#include "account/sync_pass.hpp"
#include "account_server_fixture.hpp"
#include "backup/keeper_state.hpp"
#include "command/details/keep/keep_pane.hpp"
#include "command/details/keep_dialogs.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/details/details_view.hpp"
#include "command_view/details/keep_binding.hpp"
#include "controls/secret_input.hpp"
#include "details_fixture.hpp"
#include "globals/globals.hpp"
#include "keepers/keepers.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "memory_scan.hpp"
#include "opened_by_person.hpp"
#include "session/session.hpp"
#include "settings/stores.hpp"
#include "sync_request_counter.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command_view {
namespace {

namespace keep = command::details::keep;
using account::testing::wait_until;
using command::details::DetailsPane;
using command::details::DetailsServices;

// SetUp brings the account to the state the tests start from: a recovery code item in the vault
// and on the service, shared with two keepers, and the pane open with both rows. The tests then
// act through the same calls the widgets use and compare three things: the requests logged, the
// local vault, and what each keeper can still open.
class KeepStandInTest : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A fatal failure in the base leaves just the base's SetUp, so without this check the
        // lines below would run on a fixture that is half built.
        if (HasFatalFailure()) return;
        // The tests compare English texts; TearDown puts the earlier locale back.
        i18n::set_current_locale("en");
        globals.set(account::Accounts{state});
        globals.set(backup::State{});
        syncing::testing::install_counting_syncing(globals, sync_requests);
        // The aliasing constructor with an empty owner gives a pointer that never deletes: the
        // vault remains the fixture's, and the session merely points to it.
        std::shared_ptr<vault::db::SharedVault> shared(std::shared_ptr<void>{}, &vault);
        globals.set(session::Session{nullptr, shared, 0});
        bea =
            std::make_unique<sync::testing::Person>(sync::testing::make_person(*standin, "bea@example.com"));
        cleo =
            std::make_unique<sync::testing::Person>(sync::testing::make_person(*standin, "cleo@example.com"));
        const vault::Item code = testing_support::spare_key_item(1, acc.email, vault::kRecoveryCodePrefix);
        item = code.id;
        ASSERT_TRUE(
            vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, code); }));
        // The pass comes before the sharing, because up to here the item exists just in the local
        // vault and the service has nothing to give access to.
        auto pass = account::run_sync_pass(*state, vault);
        ASSERT_TRUE(pass) << pass.error().diagnostic();
        for (const char* keeper : {"bea@example.com", "cleo@example.com"}) {
            auto shared_with = keepers::share_by_email(*state, vault, item, keeper, vault::ShareLevel::View);
            ASSERT_TRUE(shared_with) << shared_with.error().diagnostic();
        }
        old_code = code_of_item();
        open_pane();
        // Forgets the traffic of the set-up, so that the counts and the empty log in the tests
        // speak of the removal alone.
        standin->reset_requests();
    }
    // The order matters: the view goes first, since its closures and bindings refer to this
    // fixture and its globals, and then the pool runs dry, so that no job is still at work while
    // the members are destroyed.
    void TearDown() override {
        view.reset();
        settings::stores::api_pool().waitForDone();
        i18n::set_current_locale(saved_locale);
    }
    // The bindings need a finished view, so they follow its construction, and they precede
    // open_keep_pane, which needs them in place. The spare keys are loaded before the details,
    // whose context is read from that state. The rows arrive later, hence the wait for both
    // keepers at the end.
    void open_pane() {
        auto pane = std::make_unique<DetailsPane>();
        pane->item_id = item;
        DetailsServices services;
        services.vault = &vault;
        services.show_toast = [this](const std::string& text) { toasts.push_back(text); };
        services.request_sync = [this] { syncing::request_sync(globals); };
        services.send_event = [this](const command::details::DetailsEvent& e) { events.push_back(e.kind); };
        services.context = [this] { return details_context_of(globals.try_get<backup::State>(), item); };
        view = std::make_unique<DetailsView>(std::move(pane), std::move(services), nullptr);
        bind_keep_requests(globals, *view, item);
        bind_keep_pane(globals, *view);
        backup::load_spare_keys(globals);
        ASSERT_TRUE(command::details::reload_details(p(), s()));
        ASSERT_EQ(p().state.spare_key_state, 0);
        keep::open_keep_pane(p(), s());
        ASSERT_TRUE(p().keep_pane);
        ASSERT_TRUE(wait_until([&] { return keep::keeper_rows(p(), s()).size() == 2; }));
    }
    DetailsPane& p() { return view->pane(); }
    DetailsServices& s() { return view->services(); }
    // Looks the index up at the time of use, as the order of the rows is no promise. A missing
    // address is recorded with ADD_FAILURE because ASSERT cannot be used in a function that
    // returns a value; the caller then goes on with row 0.
    std::size_t row_of(std::string_view email) {
        const auto rows = keep::keeper_rows(p(), s());
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].email == email) return i;
        ADD_FAILURE() << "no row " << email;
        return 0;
    }
    // Removes Bea through her row's menu and the dialog; the dialog's end.
    void remove_bea(std::optional<std::string> password) {
        // Takes the menu's path: option 1 opens the dialog with the new code switched on. A
        // password keeps it on and is typed in; nullopt switches it off, and then no password is
        // asked for. An ASSERT here leaves just this helper, so the tests check the dialog again
        // themselves.
        const std::size_t row = row_of("bea@example.com");
        keep::open_keeper_menu(p(), s(), row);
        keep::choose_keeper_option(p(), s(), row, 1);
        ASSERT_TRUE(p().sheet_dialog);
        ASSERT_TRUE(p().sheet_dialog->new_code);
        if (!password) command::details::choose_keep_option(p(), s(), false);
        if (password) command::details::edit_keep_password(p(), s(), *password);
        command::details::confirm_keep_dialog(p(), s());
        // Two ends are possible: the dialog is gone after a success, or it stays, no longer busy,
        // with a message after a failure.
        ASSERT_TRUE(wait_until([&] { return !p().sheet_dialog || !p().sheet_dialog->busy; }));
    }
    // Gives an empty string when the vault cannot be read, the item is missing or it holds no
    // account code, so a caller that expects a changed code has to rule out empty first.
    std::string code_of_item() {
        auto it = vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, item); });
        if (!it) return {};
        const auto* c = std::get_if<vault::AccountCode>(&it->content);
        return c != nullptr ? std::string(c->code.view()) : std::string();
    }
    // What this person can read of the item through the service with their own keys; empty once
    // the access is gone.
    std::string opened_by(sync::testing::Person& who) { return testing_support::opened_by_person(who, item); }
    std::string bea_access() const {
        return "v1/items/" + standin::uuid_text(item.bytes) + "/access/user/" + standin::uuid_text(bea->id());
    }

    // Read when the test object is built, which is before SetUp switches the locale to English.
    std::string saved_locale = i18n::current_locale();
    globals::Globals globals;
    int sync_requests = 0;
    std::unique_ptr<sync::testing::Person> bea, cleo;
    vault::ItemId item;
    std::string old_code;
    std::unique_ptr<DetailsView> view;
    std::vector<std::string> toasts;
    std::vector<command::details::DetailsEventKind> events;
};

TEST_F(KeepStandInTest, RemovingAKeeperWithANewCodeLeavesTheOtherKeeperTheNewOne) {
    // The set-up may have asked for syncs already, so the tests compare with a count taken now and
    // not with zero.
    const int syncs_before = sync_requests;
    remove_bea(acc.password);
    // The streamed text is evaluated just when the assertion fails, which is when there is a
    // dialog to read from.
    ASSERT_FALSE(p().sheet_dialog) << p().sheet_dialog->message->text;
    EXPECT_EQ(count("DELETE", bea_access()), 1u);
    EXPECT_EQ(count("PUT", "v1/account/recovery-code"), 1u);
    EXPECT_GT(sync_requests, syncs_before);
    EXPECT_EQ(toasts, std::vector<std::string>{"New recovery code made"});
    const std::string fresh = code_of_item();
    // An unreadable item would give "" and so differ from the old code as well; this check keeps
    // the next one meaningful.
    ASSERT_FALSE(fresh.empty());
    EXPECT_NE(fresh, old_code);
    // The sync it asked for takes the new code to the service.
    ASSERT_TRUE(account::run_sync_pass(*state, vault));
    EXPECT_NE(opened_by(*cleo).find(fresh), std::string::npos);
    EXPECT_TRUE(opened_by(*bea).empty());
    ASSERT_TRUE(wait_until([&] { return keep::keeper_rows(p(), s()).size() == 1; }));
    EXPECT_EQ(keep::keeper_rows(p(), s())[0].email, "cleo@example.com");
}

TEST_F(KeepStandInTest, AWrongPasswordSendsNothingAndSaysSoUnderTheField) {
    const int syncs_before = sync_requests;
    remove_bea("not the password");
    ASSERT_TRUE(p().sheet_dialog);
    ASSERT_TRUE(p().sheet_dialog->message);
    EXPECT_EQ(p().sheet_dialog->message->text, "Wrong master password.");
    EXPECT_EQ(p().sheet_dialog->message->place, command::details::MessagePlace::PasswordField);
    // The password is checked on the device before anything is sent: were the removal sent first,
    // Bea would lose her access although no new code could follow.
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(sync_requests, syncs_before);
    EXPECT_EQ(code_of_item(), old_code);
}

TEST_F(KeepStandInTest, AKeeperAlreadyGoneCountsAsRemovedWithTheListReadAfter) {
    // Her access is taken behind the pane's back, so the pane still lists her and the dialog can
    // be opened. Clearing the log afterwards leaves the dialog's own DELETE as the one counted
    // below.
    ASSERT_TRUE(keepers::take_access(*state, vault, item, bea->id()));
    standin->reset_requests();
    remove_bea(std::nullopt);
    ASSERT_FALSE(p().sheet_dialog) << p().sheet_dialog->message->text;
    EXPECT_EQ(count("DELETE", bea_access()), 1u);
    EXPECT_GE(count("GET", "v1/items/" + standin::uuid_text(item.bytes) + "/access"), 1u);
    EXPECT_EQ(count("PUT", "v1/account/recovery-code"), 0u);
    EXPECT_TRUE(toasts.empty());  // no new code, no toast
    ASSERT_TRUE(wait_until([&] { return keep::keeper_rows(p(), s()).size() == 1; }));
}

TEST_F(KeepStandInTest, ARenewalThatCannotReachTheServiceLeavesTheKeeperRemovedWithoutACode) {
    // Cut before the new code is made: the old one stays in force.
    auto cut = account::testing::scripted("POST", "v1/auth/challenges/reauth", 200, "{}");
    // The connection ends before the first byte of the answer, so the client sees a lost
    // connection and not the scripted 200. The reauthentication comes after the removal and before
    // the new code is sent, which is why one DELETE and no PUT are expected.
    cut.cut_after = 0;
    standin->script(cut);
    ::testing::internal::CaptureStderr();
    remove_bea(acc.password);
    // Ends the capture ahead of the first assertion that can leave the test, as stderr would
    // otherwise stay captured.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(p().sheet_dialog);
    EXPECT_EQ(p().sheet_dialog->message->text,
              "The person was removed, but the new code wasn't made. Try again.");
    EXPECT_NE(err.find("kestrava: the person was removed but the code stayed: Offline"), std::string::npos)
        << err;
    EXPECT_EQ(count("DELETE", bea_access()), 1u);
    EXPECT_EQ(count("PUT", "v1/account/recovery-code"), 0u);
    EXPECT_EQ(code_of_item(), old_code);
    EXPECT_TRUE(opened_by(*bea).empty());
}

TEST_F(KeepStandInTest, ARemovalThatCannotReachTheServiceReloadsTheKeepersAndAsksForASync) {
    // A lost answer to the DELETE tells the client nothing about whether the service acted. It
    // therefore reads the access list again; here the scripted answer replaced the removal, so Bea
    // is still in the list and can still open the item.
    auto cut = account::testing::scripted("DELETE", bea_access(), 200, "{}");
    cut.cut_after = 0;
    standin->script(cut);
    const int syncs_before = sync_requests;
    remove_bea(std::nullopt);
    ASSERT_TRUE(p().sheet_dialog);
    EXPECT_EQ(p().sheet_dialog->message->text, account::sharing_error_text(account::CallError::offline()));
    EXPECT_GE(count("GET", "v1/items/" + standin::uuid_text(item.bytes) + "/access"), 1u);
    EXPECT_GT(sync_requests, syncs_before);
    EXPECT_EQ(keep::keeper_rows(p(), s()).size(), 2u);
    EXPECT_FALSE(opened_by(*bea).empty());
}

TEST_F(KeepStandInTest, TheShownCodeStaysThroughTheKeeperChangeThatRebuildsTheDetails) {
    const auto& rows = p().state.rows;
    const auto concealed = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.concealed; });
    ASSERT_NE(concealed, rows.end());
    // toggle_reveal works on the selected row, so the iterator's distance from the start becomes
    // the selection.
    p().selected_row = std::size_t(concealed - rows.begin());
    command::details::toggle_reveal(p(), s());
    ASSERT_EQ(p().revealed.size(), 1u);
    ASSERT_EQ(p().context.keeper_count, 2u);
    // A copy, because the rebuild may replace the entry this text comes from.
    const std::string shown(p().revealed.begin()->second.view());

    // Serves to notice the rebuild. Without waiting for the context to differ, the checks on the
    // revealed code could pass before anything had been rebuilt.
    const auto before = p().context;

    // Bea goes without a new code: the spare-key state changes twice (her removal, then the
    // sync's spare keys), the code does not.
    remove_bea(std::nullopt);
    ASSERT_FALSE(p().sheet_dialog);
    ASSERT_TRUE(wait_until([&] { return p().context != before; })) << "the details were rebuilt";
    ASSERT_EQ(p().revealed.size(), 1u);
    EXPECT_EQ(p().revealed.begin()->second.view(), shown);
    ASSERT_TRUE(account::run_sync_pass(*state, vault));
    backup::load_spare_keys(globals);
    ASSERT_TRUE(wait_until([&] { return p().context.keepers.size() == 1; }));
    EXPECT_EQ(p().context.keepers[0].email, "cleo@example.com");
    ASSERT_EQ(p().revealed.size(), 1u);
    EXPECT_EQ(p().revealed.begin()->second.view(), shown);
}

TEST_F(KeepStandInTest, TheTypedPasswordLeavesNoCopyInMemoryOnceTheRemovalEndedAndTheDialogWent) {
    namespace scan = testing_support::memory_scan;
    // The scan finds what is there: a marker of the same kind left in the heap on purpose.
    {
        // The marker is kept with each character one higher than the text it stands for, so
        // holding it does not count as an occurrence: an 'n' in it is searched for as 'm'.
        const std::string other = scan::shifted_marker("mp-", 16);
        std::string planted;
        // Reserved up front, since growing would move the text and could leave parts of it in
        // freed blocks, spoiling the exact count of 1.
        planted.reserve(other.size());
        for (char c : other) planted += char(c - 1);
        EXPECT_EQ(scan::occurrences(other), 1u);
        // A plain memset on memory that is not read again may be optimised away; explicit_bzero is
        // not. The 0 afterwards shows that the scan had found this copy and no other.
        explicit_bzero(planted.data(), planted.size());
        EXPECT_EQ(scan::occurrences(other), 0u);
    }

    const std::string marker = scan::shifted_marker("mp-", 16);
    const std::size_t row = row_of("bea@example.com");
    keep::open_keeper_menu(p(), s(), row);
    keep::choose_keeper_option(p(), s(), row, 1);
    ASSERT_TRUE(p().sheet_dialog);
    view->resize(440, 640);
    view->show();
    view->redraw();
    QApplication::processEvents();
    auto* field = view->findChild<controls::SecretInput*>("keep-password");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Typed key by key, so the whole text is never built in the test, and the password takes the
    // real way through key events and the input's own buffer.
    for (char c : marker) QTest::keyClick(field, char(c - 1));
    ASSERT_EQ(p().sheet_dialog->password.size(), marker.size());
    QTest::keyClick(field, Qt::Key_Return);
    // A wrong password has to keep the dialog open, so unlike in remove_bea a vanished dialog does
    // not end this wait.
    ASSERT_TRUE(wait_until([&] { return p().sheet_dialog && !p().sheet_dialog->busy; }));
    ASSERT_TRUE(p().sheet_dialog->message);
    EXPECT_EQ(p().sheet_dialog->message->text, "Wrong master password.");
    // A job on the pool may hold the password until it has ended, even when its result has already
    // been shown.
    settings::stores::api_pool().waitForDone();

    command::details::cancel_keep_dialog(p(), s());
    view->redraw();
    // processEvents leaves objects given to deleteLater alone, so their deletion is sent here by
    // hand; otherwise the input and its buffer would still exist during the scan.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    ASSERT_EQ(view->findChild<controls::SecretInput*>("keep-password"), nullptr);
    // Scanned in both forms, because the text passes through byte strings as well as through Qt's
    // strings, which hold UTF-16.
    EXPECT_EQ(scan::occurrences(marker), 0u) << "as typed";
    EXPECT_EQ(scan::occurrences(marker, true), 0u) << "in UTF-16";
}

}  // namespace
}  // namespace kestrava::command_view
