// The share sheet as the window binds it, against the stand-in run as a process: Ana (the local
// account) shares her item with Bea (a second real account) by e-mail, changes and takes back
// her access, invites an address without an account, and shares an item of her space with a
// group and with everyone in it.
#include <gtest/gtest.h>

#include <QApplication>
#include <nlohmann/json.hpp>

#include "../../../sync/tests/sharing_support.hpp"
#include "account/sync_pass.hpp"
#include "account_server_fixture.hpp"
#include "backup/keeper_state.hpp"
#include "command/details/details_header.hpp"
#include "command/details/share/share_operations.hpp"
#include "command/share_load/share_load.hpp"
#include "command_view/details/details_view.hpp"
#include "command_view/details/share_binding.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "opened_by_person.hpp"
#include "session/session.hpp"
#include "settings/stores.hpp"
#include "space_calls/space_items.hpp"
#include "space_calls/spaces.hpp"
#include "space_outcome.hpp"
#include "sync_request_counter.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command_view {
namespace {

namespace share = command::details::share;
using account::testing::wait_until;
using command::details::DetailsPane;
using command::details::DetailsServices;

// Each test works the sheet through the same functions the window calls, then compares what the
// sheet shows, which requests the service received and which grants it stored. SetUp signs nothing
// off until the item is on the service and the request log is empty, so the counts in a test cover
// only its own steps. Requests finish later, so a test starts one, waits with wait_until for the
// pane to change and only then checks. Toasts and sync requests are collected in fixture fields,
// because the view reaches them only through callbacks.
class ShareStandInTest : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // An ASSERT in the base SetUp only leaves that function, so without this check the lines
        // below would go on with a service that may not have started.
        if (HasFatalFailure()) return;
        // The tests compare English texts such as "Shared with 1", so the locale is fixed whatever
        // the machine uses.
        i18n::set_current_locale("en");
        globals.set(account::Accounts{state});
        globals.set(backup::State{});
        syncing::testing::install_counting_syncing(globals, sync_requests);
        open_vault(true);
        bea =
            std::make_unique<sync::testing::Person>(sync::testing::make_person(*standin, "bea@example.com"));
        item = saved_item("Router");
        // Sharing needs an item the service already has, so the new one is sent up here. The log
        // is cleared after that, which lets a test expect exactly one GET for opening the sheet.
        auto pass = account::run_sync_pass(*state, vault);
        ASSERT_TRUE(pass) << pass.error().diagnostic();
        standin->reset_requests();
    }
    // The order matters: the view goes first, then the calls still in the pool are waited for
    // while the vault and globals they may use still exist. The locale outlives the fixture, so it
    // is put back for the tests that follow.
    void TearDown() override {
        view.reset();
        settings::stores::api_pool().waitForDone();
        i18n::set_current_locale(saved_locale);
    }
    void open_vault(bool open) {
        // This shared_ptr points at the fixture's vault but owns nothing, because it is built on
        // an empty one. It tests as true and never deletes the vault, which must therefore outlive
        // every copy. A null pointer in the session stands for a locked vault.
        std::shared_ptr<vault::db::SharedVault> shared(std::shared_ptr<void>{}, &vault);
        globals.set(session::Session{nullptr, open ? shared : nullptr, 0});
    }
    vault::ItemId saved_item(std::string title) {
        vault::Login login;
        login.username = "admin";
        vault::Item it = vault::new_item(vault::ItemContent(std::move(login)), 1700000000000);
        it.title = vault::SecretString(title);
        auto saved =
            vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, it); });
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. After a failed save the id is still returned.
        EXPECT_TRUE(saved);
        return it.id;
    }
    // The details view of the item with the window's share requests, its sheet open and loaded.
    void open_sheet(const vault::ItemId& id) {
        open_details(id);
        // A fatal failure in open_details ends only that function; going on could toggle a sheet
        // on a view that was never made.
        if (HasFatalFailure()) return;
        // The pane is new and has no sheet, so the toggle opens one. The sheet exists at once,
        // while its access list arrives later, hence the plain check followed by a wait.
        share::toggle_share_sheet(p(), s());
        ASSERT_TRUE(p().share_sheet);
        ASSERT_TRUE(wait_until([&] { return p().access_loaded; }));
    }
    // Builds a new pane each time, so no access list, sheet or typed text carries over from an
    // earlier opening. The share requests are bound last because they need the finished view.
    void open_details(const vault::ItemId& id) {
        view.reset();
        auto pane = std::make_unique<DetailsPane>();
        pane->item_id = id;
        DetailsServices services;
        services.vault = &vault;
        services.show_toast = [this](const std::string& text) { toasts.push_back(text); };
        services.request_sync = [this] { syncing::request_sync(globals); };
        view = std::make_unique<DetailsView>(std::move(pane), std::move(services), nullptr);
        ASSERT_TRUE(command::details::reload_details(view->pane(), view->services()));
        bind_share_requests(globals, *view);
    }
    DetailsPane& p() { return view->pane(); }
    DetailsServices& s() { return view->services(); }
    // Also true when no sheet is open, so a test that closes the sheet cannot use this to wait for
    // a request still under way.
    bool idle() { return !p().share_sheet || !p().share_sheet->request_running; }
    void send(std::string_view text) {
        share::share_field_edited(p(), s(), text);
        share::submit_share_field(p(), s());
    }
    std::size_t row_of(const std::string& key) {
        for (std::size_t i = 0; p().access_view && i < p().access_view->rows.size(); ++i)
            if (share::share_target_key(p().access_view->rows[i].target) == key) return i;
        ADD_FAILURE() << "no row " << key;
        return 0;
    }
    void choose(const std::string& key, std::uint8_t option) {
        const std::size_t row = row_of(key);
        // The menu is opened before an option is chosen, as a person would do it, and both calls
        // must name the same row.
        share::open_share_level_menu(p(), s(), share::kMenuAccessRow, row);
        share::choose_level_option(p(), s(), share::kMenuAccessRow, row, option);
    }
    std::string item_path() const { return "v1/items/" + standin::uuid_text(item.bytes); }
    std::string bea_opens() { return testing_support::opened_by_person(*bea, item); }
    // Reads the service's own store, not the pane, so it shows what the service really kept. An
    // empty result means that the grantee has no grant on the fixture's item.
    std::string stored_permission_of(const sync::IdBytes& grantee) {
        for (const auto& g : standin->stored_grants("item", item.bytes))
            if (g.value("granteeId", "") == standin::uuid_text(grantee)) return g.value("permission", "");
        return {};
    }

    // Initialised when the fixture is constructed, so it holds the locale from before SetUp
    // changes it.
    std::string saved_locale = i18n::current_locale();
    globals::Globals globals;
    int sync_requests = 0;
    std::unique_ptr<sync::testing::Person> bea;
    vault::ItemId item;
    std::unique_ptr<DetailsView> view;
    std::vector<std::string> toasts;
};

TEST_F(ShareStandInTest, AnAddressWithAnAccountGetsTheItemAndItsLevelChangesAndGoes) {
    open_sheet(item);
    EXPECT_EQ(count("GET", item_path() + "/access"), 1u);
    p().share_sheet->level = share::kCanEdit;
    // The capitals differ from Bea's registered address on purpose: the lookup must still find
    // her, and her row is later found under the lower-case key.
    send("Bea@Example.com");
    send("Bea@Example.com");  // the second send is dropped while the first runs
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    // The streamed text is evaluated only when the expectation fails, so the empty message is not
    // dereferenced on success.
    EXPECT_FALSE(p().share_sheet->message) << *p().share_sheet->message;
    EXPECT_EQ(count("GET", "v1/users/lookup"), 1u);
    EXPECT_EQ(count("PUT", item_path() + "/access/user/" + standin::uuid_text(bea->id())), 1u);
    EXPECT_EQ(count("POST", item_path() + "/backup-invitations"), 0u);
    EXPECT_TRUE(p().share_field.empty());
    ASSERT_EQ(p().access_view->rows.size(), 1u);
    EXPECT_EQ(p().access_view->rows[0].level, share::kCanEdit);
    EXPECT_EQ(stored_permission_of(bea->id()), "edit");
    // A stored grant alone does not prove she can read the item, so it is opened as Bea and its
    // title looked for.
    EXPECT_NE(bea_opens().find("Router"), std::string::npos);
    EXPECT_TRUE(toasts.empty());
    EXPECT_GE(sync_requests, 1);

    // Her level goes down to view.
    standin->reset_requests();
    // A level change uses the same PUT as the first share. The log was just cleared, so the count
    // of 1 below belongs to this change alone.
    choose("person:bea@example.com", share::kCanView);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_FALSE(p().share_sheet->message);
    EXPECT_EQ(count("PUT", item_path() + "/access/user/" + standin::uuid_text(bea->id())), 1u);
    EXPECT_EQ(p().access_view->rows[0].level, share::kCanView);
    EXPECT_EQ(stored_permission_of(bea->id()), "view");

    // Her access goes while the service answers the removal without a list: Ana keeps her item
    // and the edit she has not sent yet.
    auto edited = vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        auto it = vault::db::read_live_item(v, item);
        if (!it) return std::unexpected(it.error());
        it->title = vault::SecretString("Router (new)");
        return vault::db::save_item(v, *it);
    });
    ASSERT_TRUE(edited);
    // Set before the removal is sent. The reply then carries no list to redraw from, yet Bea's row
    // must still go.
    standin->hostile("revoke_without_list");
    standin->reset_requests();
    choose("person:bea@example.com", share::kOptionRemove);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_FALSE(p().share_sheet->message) << *p().share_sheet->message;
    EXPECT_EQ(count("DELETE", item_path() + "/access/user/" + standin::uuid_text(bea->id())), 1u);
    EXPECT_TRUE(p().access_view->rows.empty());
    EXPECT_TRUE(stored_permission_of(bea->id()).empty());
    auto kept =
        vault.with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, item); });
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->title.view(), "Router (new)");
    // The new title surviving is not enough: the item must also still be marked as having content
    // to send, or the edit would never reach the service.
    auto pending = vault.with_unlocked([&](vault::db::OpenVault& v) {
        return vault::db::has_pending(v, vault::db::PendingTarget::content(item));
    });
    ASSERT_TRUE(pending);
    EXPECT_TRUE(*pending);
}

TEST_F(ShareStandInTest, OpeningTheDetailsOfASharedItemLoadsItsAccessListOnceForTheShareCount) {
    open_sheet(item);
    send("bea@example.com");
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    ASSERT_FALSE(p().share_sheet->message) << *p().share_sheet->message;
    // The sync pass brings the service's count of other people into the vault. The next opening
    // reads it from there, before any access list is loaded.
    auto pass = account::run_sync_pass(*state, vault);
    ASSERT_TRUE(pass) << pass.error().diagnostic();

    standin->reset_requests();
    open_details(item);
    ASSERT_EQ(p().state.others_with_access, 1u) << "the service row counts Bea";
    command::share_load::load_access_on_open(p(), s());
    // Checked straight after the call, before any waiting lets the reply be handled, to catch the
    // state in between.
    EXPECT_FALSE(command::details::details_header(p()).share->known) << "the count waits for the list";
    ASSERT_TRUE(wait_until([&] { return p().access_view.has_value(); }));
    EXPECT_EQ(count("GET", item_path() + "/access"), 1u);
    const auto header = command::details::details_header(p());
    EXPECT_EQ(*header.share, (command::details::ShareCountButton{1, true, false, "Shared with 1"}));
    EXPECT_FALSE(p().share_sheet);
    EXPECT_FALSE(p().access_failed);

    // A failed load leaves the count the vault knew, and says nothing.
    open_details(item);
    // Scripted before the load starts, so that this GET is the one that gets the 500. The button
    // must then end as known with the vault's count of 1, not stay waiting.
    standin->script(
        account::testing::scripted("GET", item_path() + "/access", 500, R"({"error":"server_error"})"));
    command::share_load::load_access_on_open(p(), s());
    ASSERT_TRUE(wait_until([&] { return p().access_failed; }));
    EXPECT_EQ(*command::details::details_header(p()).share,
              (command::details::ShareCountButton{1, true, false, "Shared with 1"}));
    EXPECT_TRUE(toasts.empty());

    // An item nobody else reaches is asked about too; its count is 0 and known.
    const vault::ItemId alone = saved_item("Printer");
    // Without this pass the item would exist only in the vault, and the on_server check below
    // would fail.
    pass = account::run_sync_pass(*state, vault);
    ASSERT_TRUE(pass) << pass.error().diagnostic();
    standin->reset_requests();
    open_details(alone);
    ASSERT_TRUE(p().state.on_server);
    command::share_load::load_access_on_open(p(), s());
    ASSERT_TRUE(wait_until([&] { return p().access_view.has_value(); }));
    // The path is written out because item_path() speaks only of the fixture's own item.
    EXPECT_EQ(count("GET", "v1/items/" + standin::uuid_text(alone.bytes) + "/access"), 1u);
    EXPECT_EQ(*command::details::details_header(p()).share,
              (command::details::ShareCountButton{0, true, false, "Share"}));
}

TEST_F(ShareStandInTest, AnAddressWithoutAnAccountIsInvited) {
    open_sheet(item);
    // Opening the sheet may already have asked for a sync, so the test compares with this number
    // instead of with 0.
    const int syncs_before = sync_requests;
    send("cleo@example.com");
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(count("POST", item_path() + "/backup-invitations"), 1u);
    EXPECT_EQ(count("PUT", item_path() + "/access/"), 0u);
    // Exactly one toast, unlike sharing with an existing account, which raises none.
    EXPECT_EQ(toasts, std::vector<std::string>{"Invitation sent to cleo@example.com"});
    ASSERT_EQ(p().share_sheet->invitations.size(), 1u);
    EXPECT_EQ(p().share_sheet->invitations[0].email, "cleo@example.com");
    EXPECT_TRUE(p().share_sheet->invitations[0].share);
    EXPECT_GT(sync_requests, syncs_before);
    // The spare-key state holds it, so the next opening lists it too.
    share::close_share_sheet(p(), s());
    // The list is checked right after this toggle with no wait, so the invitation has to come from
    // state already held here and not from a new request.
    share::toggle_share_sheet(p(), s());
    EXPECT_EQ(p().share_sheet->invitations.size(), 1u);
}

TEST_F(ShareStandInTest, AFailureAfterAReopeningIsAToastAndTheNewOpeningIsUntouched) {
    open_sheet(item);
    // The failure is prepared first. The sheet is then closed and opened again with no wait in
    // between, so the reply for the first opening arrives while the second is on screen.
    standin->script(account::testing::scripted("GET", "v1/users/lookup", 500, R"({"error":"server_error"})"));
    const int syncs_before = sync_requests;
    send("dan@example.com");
    share::close_share_sheet(p(), s());
    share::toggle_share_sheet(p(), s());
    share::share_field_edited(p(), s(), "typed again");
    // The toast marks the moment the old request has failed; only after it do the checks on the
    // new opening mean anything.
    ASSERT_TRUE(wait_until([&] { return !toasts.empty(); }));
    ASSERT_TRUE(wait_until([&] { return p().access_loaded; }));
    EXPECT_EQ(toasts.size(), 1u);
    EXPECT_FALSE(p().share_sheet->message);
    EXPECT_FALSE(p().share_sheet->request_running);
    EXPECT_EQ(p().share_field, "typed again");
    // Nothing was shared, so the failed attempt must not ask for a sync either.
    EXPECT_EQ(sync_requests, syncs_before);
}

TEST_F(ShareStandInTest, ALockedVaultAddsNoRowSendsNothingAndAnswersALoadAtOnce) {
    open_sheet(item);
    // Only the session loses its vault; the sheet stays open and the pane keeps the list it
    // loaded. This is the case of a vault that locks while someone is typing.
    open_vault(false);
    standin->reset_requests();
    send("dan@example.com");
    // No wait comes before this check: the refusal has to be in place when send returns.
    EXPECT_EQ(p().share_sheet->message, "Something went wrong. Try again.");
    EXPECT_TRUE(p().access_view->rows.empty());
    // A load asked for meanwhile answers at once, so nothing waits for it forever.
    std::optional<share::CallResult<share::LoadedAccess>> loaded;
    s().share.load_access(item, [&](share::CallResult<share::LoadedAccess> r) { loaded = std::move(r); });
    // The outer optional tells that the callback ran before load_access returned, the inner result
    // that it was given an error.
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(*loaded);
    EXPECT_EQ(loaded->error().kind, account::CallError::Internal);
    // Lets queued work run first, so a request started late would still show up in the log.
    QApplication::processEvents();
    EXPECT_TRUE(log().empty());
}

TEST_F(ShareStandInTest, AnItemOfTheSpaceGoesToAGroupAndToEveryoneThroughItsBuiltInGroup) {
    QObject context;
    const space_calls::SpaceTarget target{
        state, std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>{}, &vault)};
    account::testing::SpaceOutcome<sync::IdBytes> made;
    space_calls::create_space(&context, target, "Home", false, made.done());
    // Each step is waited for because the next one needs its result: the group and the move both
    // take the new space's id.
    auto space = made.wait();
    ASSERT_TRUE(space) << space.error().diagnostic();
    account::testing::SpaceOutcome<sync::IdBytes> grouped;
    space_calls::create_group(&context, target, *space, "Kids", grouped.done());
    auto kids = grouped.wait();
    ASSERT_TRUE(kids) << kids.error().diagnostic();
    account::testing::SpaceOutcome<void> moved;
    space_calls::move_item_into_space(&context, target, item.bytes, *space, moved.done());
    auto in = moved.wait();
    ASSERT_TRUE(in) << in.error().diagnostic();

    open_sheet(item);
    ASSERT_TRUE(p().access_view->space);
    EXPECT_EQ(*p().access_view->space, "Home");
    ASSERT_TRUE(p().share_targets.contains("space"));
    // The "space" row has no grantee of its own. This id is the group that stands for everyone,
    // and the requests for that row are expected under access/group/ with it.
    const sync::IdBytes everyone = p().share_targets.at("space");
    ASSERT_FALSE(p().access_view->rows.empty());
    EXPECT_TRUE(std::holds_alternative<share::SpaceTarget>(p().access_view->rows[0].target));

    // "kid", Enter picks the group, Enter sends it.
    standin->reset_requests();
    share::share_field_edited(p(), s(), "kid");
    // With exactly one suggestion, the first Enter can only pick Kids.
    ASSERT_EQ(share::share_suggestions(p()).size(), 1u);
    share::share_field_enter(p(), s());
    share::share_field_enter(p(), s());
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_FALSE(p().share_sheet->message) << *p().share_sheet->message;
    EXPECT_EQ(count("PUT", item_path() + "/access/group/" + standin::uuid_text(*kids)), 1u);
    // This test never sets a level, so "view" is what the sheet gives by default.
    EXPECT_EQ(stored_permission_of(*kids), "view");
    (void)row_of("group:kids");

    // Everyone in the space: its level and its removal go to the built-in group.
    standin->reset_requests();
    choose("space", share::kCanEdit);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_FALSE(p().share_sheet->message) << *p().share_sheet->message;
    EXPECT_EQ(count("PUT", item_path() + "/access/group/" + standin::uuid_text(everyone)), 1u);
    EXPECT_EQ(stored_permission_of(everyone), "edit");
    // The log is not cleared before this step; the removal is a DELETE, so the earlier PUT cannot
    // be mistaken for it.
    choose("space", share::kOptionRemove);
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_FALSE(p().share_sheet->message) << *p().share_sheet->message;
    EXPECT_EQ(count("DELETE", item_path() + "/access/group/" + standin::uuid_text(everyone)), 1u);
    EXPECT_TRUE(stored_permission_of(everyone).empty());
    // The grant to Kids is still in place, so the list keeps a first row to look at, and it must
    // no longer be the one for the space.
    EXPECT_FALSE(std::holds_alternative<share::SpaceTarget>(p().access_view->rows[0].target));
}

}  // namespace
}  // namespace kestrava::command_view
